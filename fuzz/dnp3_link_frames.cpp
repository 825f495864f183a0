// Any octets through the DNP 3.0 link frame reader: the stream is cut into
// frames, noise and bad headers; every octet lands in exactly one piece, in
// order, and a frame found complete checks the same on its own. The same
// octets, as received characters, go through the protocol's frame test and
// decoder, cut or whole, which must ask for no more than a frame can hold.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/message.h"
#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/protocol_dnp3.h"
#include "tests/support/receive_fixtures.h"

namespace {

// The protocol with the settings of its installed section that framing reads.
CProtocolAsynchDNP& Protocol() {
    static CProtocolAsynchDNP* protocol = [] {
        auto* p = new CProtocolAsynchDNP;
        CKTDict defaults;
        for (const auto& [key, value] : {std::pair<const char*, int>{"data_bits", 8},
                                         {"per_entity", 8},
                                         {"max_know_len", 10},
                                         {"flags", 0x301},
                                         {"poly", 0xA6BC},
                                         {"security_init", 0},
                                         {"security_high_1st", 1}})
            defaults.SetInt(key, value);
        p->Configure(defaults, defaults, CKTDict(), CKTDict(), ValueList(3, NOT_SET));
        return p;
    }();
    return *protocol;
}

void Decode(const uint8_t* data, size_t size, BOOL complete) {
    CProtocolAsynchDNP& p = Protocol();
    CQorBitArray records;
    for (size_t i = 0; i < size; ++i) kxtest::AppendChar(p, records, data[i]);
    ComponentList components;
    int direction = 0;
    CKTExchange* exchange = nullptr;
    int element = 0;
    int length = 0;
    if (p.CheckFrame(records, nullptr, components, direction, exchange, element, length) != FS_COMPLETE) return;
    CKTMessage message;
    DWORD errorFlags = 0;
    const FrameStatus status =
        p.DecodeFrame(records, complete, exchange, element, components, direction, message, errorFlags, length);
    if (status == FS_UNKNOWN && (length <= 0 || length > dnp3::kMaxFrameOctets)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> octets(data, size);
    const std::vector<dnp3::LinkFrame> frames = dnp3::SplitLinkFrames(octets);
    size_t at = 0;
    for (const dnp3::LinkFrame& f : frames) {
        if (f.offset != at || f.octets <= 0 || f.offset + static_cast<size_t>(f.octets) > size) __builtin_trap();
        const auto piece = octets.subspan(f.offset, static_cast<size_t>(f.octets));
        if (f.status == dnp3::LinkCheck::Complete) {
            const dnp3::LinkCheck again = dnp3::CheckLinkFrame(piece);
            if (again.status != dnp3::LinkCheck::Complete || again.badBlocks != f.badBlocks) __builtin_trap();
            const std::vector<uint8_t> user = dnp3::UserData(piece);
            if (static_cast<int>(user.size()) != dnp3::UserDataOctets(piece[2])) __builtin_trap();
            if (f.badBlocks.empty() && dnp3::BuildLinkFrame(piece[3], static_cast<uint16_t>(piece[4] | (piece[5] << 8)),
                                                            static_cast<uint16_t>(piece[6] | (piece[7] << 8)),
                                                            user) != std::vector<uint8_t>(piece.begin(), piece.end()))
                __builtin_trap();
        }
        at += static_cast<size_t>(f.octets);
    }
    if (at != size) __builtin_trap();
    Decode(data, size, TRUE);
    Decode(data, size, FALSE);
    return 0;
}
