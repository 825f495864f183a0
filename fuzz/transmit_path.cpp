// Arbitrary exchanges through the transmit path under a protocol
// configuration taken from the input: every element type with any value,
// step, count and repeat group, links that loop, forced errors, and a file
// element whose file holds the rest of the input. Encoding either direction,
// turning the words into line characters and adding idle fill may fail, but
// never crash, hang or write outside a buffer; a frame that is encoded holds
// no more words than the longest frame, and the element index stays inside
// the exchange.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/exchange.h"
#include "platform/byte_order.h"
#include "tests/support/receive_fixtures.h"

namespace {

using kxtest::Param;

void Configure(CProtocol& p, const uint8_t* h) {
    static constexpr int kWordSizes[] = {8, 4, 16, 7, 12, 1, 32, 0};
    p.m_wordSize = kWordSizes[h[0] & 7];
    p.m_dataBits = (h[0] >> 3) & 31;
    p.m_lenLoc = (h[1] & 7) - 1;
    p.m_lenWords = (h[1] >> 3) & 3;
    p.m_lenFactor = (h[1] >> 5) & 3;
    p.m_lenBias = static_cast<int8_t>(h[2]);
    p.m_perAi = h[3] & 127;
    p.m_perDi = h[4] & 31;
    p.m_perPi = (h[4] >> 3) & 31;
    p.m_perMcd = h[5] & 63;
    p.m_mcdBitOffset = static_cast<int8_t>(h[5]) % 40;
    p.m_aiType = h[6] % 11;
    p.m_piType = (h[6] >> 4) % 8;
    p.m_funcIndex = h[7];
    p.m_pointSpcl = h[8] & 3;
    p.m_valueSpcl = (h[8] >> 2) & 3;
    p.m_forceError = static_cast<int8_t>(h[9]) % 8;
    p.m_flags = (h[10] & 0x3) | (h[10] & 0x4 ? PF_SWAP_HALVES : 0) | (h[10] & 0x8 ? PF_SWAP_OCTETS : 0) |
                (h[10] & 0x10 ? PF_INVERT_DATA : 0);
    p.m_analogLow = -(h[11] << 4);
    p.m_analogHigh = h[11] << 4;
    p.m_pulseWrap = h[11] * 97;
    p.m_accumulator.m_unitBits = static_cast<UINT>(p.m_wordSize);
    p.m_accumulator.m_lsbFirst = (p.m_flags & PF_LOW_WORD_FIRST) ? TRUE : FALSE;
}

// The file the file elements name: the tail of the input. Removed when the
// fuzzer ends.
struct FileOfTheInput {
    std::string path = "/tmp/kx_fuzz_transmit_" + std::to_string(::getpid()) + ".txt";
    ~FileOfTheInput() { ::unlink(path.c_str()); }
};

const std::string& FilePath() {
    static const FileOfTheInput file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 14;
    constexpr size_t kElementBytes = 5;
    if (size < kHeader || size > 4096) return 0;
    static kxtest::LrcProtocol checked;
    static CProtocol plain;
    CProtocol& p = data[12] & 1 ? static_cast<CProtocol&>(checked) : plain;
    Configure(p, data);
    p.SeedRandom(data[12]);
    ComponentList components = {Param(0xFF, {0}, CKTComponent::kAttrPointId, data[13] & 0x3),
                                Param(0x0F, {-4}, 0, (data[13] >> 2) & 0x7), Param(0xFFFF, {0, 8}, 0, data[13] >> 5)};

    // Elements: direction and type, value, step (addl), count.
    const size_t count = std::min<size_t>((data[12] >> 1) & 31, (size - kHeader) / kElementBytes);
    auto exchange = kxtest::Exchange("fuzz", {}, 3);
    auto linked = kxtest::Exchange("linked", {kxtest::El(1, ET_ANALOG, 5, 3), kxtest::El(1, ET_LINK)}, 3);
    linked->GetElements()[1].SetLinkPtr(exchange.get());
    bool file = false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = data + kHeader + i * kElementBytes;
        const int type = (e[0] & 0x7F) % 30;
        CKTExchangeElement element =
            kxtest::El(e[0] >> 7, type, static_cast<int16_t>(LoadLe16(e + 1)), static_cast<int8_t>(e[3]), e[4] % 6);
        element.SetMatchMask(e[3]);
        if (type == ET_BLOCK) {
            element.SetValue(CQorTypeData(CString(FilePath())));
            file = true;
        }
        if (type == ET_LINK) element.SetLinkPtr(e[1] & 1 ? linked.get() : exchange.get());
        exchange->AddElement(element);
    }
    exchange->SetValueAt(0, data[2]);
    exchange->SetValueAt(1, data[6] & 1 ? NOT_SET : data[7]);
    const size_t tail = kHeader + count * kElementBytes;
    if (FILE* f = file ? std::fopen(FilePath().c_str(), "wb") : nullptr) {
        std::fwrite(data + tail, 1, size - tail, f);
        std::fclose(f);
    }

    for (int direction : {0, 1}) {
        int index = direction == 0 ? 0 : exchange->FindElementByFlags(0, 1, FALSE);
        if (index < 0) index = 0;
        CQorBitArray lineBits;
        const int before = index;
        const int status = p.TransmitFrame(lineBits, *exchange, index, components, {}, direction);
        if (status == 0) {
            if (index < before || index > exchange->GetElementCount()) __builtin_trap();
            if (p.m_wordBuffer.GetBitLength() > static_cast<LONG>(kMaxEncodedWords) * 32) __builtin_trap();
            p.WriteFillBits(lineBits, direction, data[9] & 15, data[10] >> 4);
            if (lineBits.GetBitLength() % 8 != 0) __builtin_trap();
        } else if (index != before) {
            __builtin_trap();
        }
    }
    return 0;
}
