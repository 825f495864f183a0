// Any octets through the DNP 3.0 link frame reader: the stream is cut into
// frames, noise and bad headers; every octet lands in exactly one piece, in
// order, and a frame found complete checks the same on its own.
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocols/dnp3/dnp3_link.h"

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
    return 0;
}
