// Reads words out of character records and word buffers of any content under
// any word size and character format, and parses typed-in point values:
// nothing may divide by zero, read outside a buffer or fail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/protocol/protocol.h"
#include "platform/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Header: word size, data bits, stop bits, parity mode, words per read.
    constexpr size_t kHeader = 5;
    if (size < kHeader) return 0;
    static CProtocol p;
    p.m_wordSize = static_cast<int8_t>(data[0]);
    p.m_dataBits = static_cast<int8_t>(data[1]);
    p.m_stopBits = data[2] & 3;
    p.m_parity = data[3] % 5;
    const int count = static_cast<int8_t>(data[4]);
    data += kHeader;
    size -= kHeader;

    CQorBitArray bits(static_cast<UINT>(size));
    bits.SetByteLength(static_cast<UINT>(size));
    if (size) std::memcpy(bits.GetData(), data, size);

    const int words = p.WordCountFromRecordBits(bits.GetBitLength());
    int index = 0;
    ReceivedWord word;
    while (p.ReadNextWord(bits, index, word)) {
        if (index > words) __builtin_trap();  // more words than the records hold
    }
    (void)p.RecordBitsFromWordIndex(index);

    UINT position = 0;
    ULONGLONG value = 0;
    for (int i = 0; i < 64 && position < static_cast<UINT>(bits.GetBitLength()); ++i)
        p.ReadWords(bits, position, count, value, 0);

    UINT end = static_cast<UINT>(bits.GetBitLength());
    p.StoreCharRecord(bits, end, 1, 2, 3, size ? data[0] : 1, 4, 5);
    // A run of the input's bytes, from wherever the records end (a part
    // record included).
    const int run = static_cast<int>(std::min<size_t>(size, 64));
    if (p.StoreByteRecords(bits, end, data, run) != run) __builtin_trap();

    const CString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    CQorTypeData parsed;
    p.ParseMcdValue(parsed, text);
    p.ParseDigitalOutputValue(parsed, text);
    PointKey key;
    p.ParsePointIdPart(key, PointKey::PointNumber, text);
    if (size >= 2) (void)CProtocol::HexDigitsToByte(LoadBe16(data));
    return 0;
}
