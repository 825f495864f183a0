/*
 * Lays out FT 1.2 frames and 104 APDUs as octet lists, and works out from the first octets
 * received how long a frame will be. The builders return an empty list when the content exceeds
 * the length limit, so callers must test for it. The length functions return nothing while too few
 * octets have arrived.
 */
#include "protocols/iec60870/iec_link.h"

namespace iec {

namespace {

void PutLe(Octets& out, unsigned value, int octets) {
    for (int i = 0; i < octets; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// The sum modulo 256: F0 and 20 give 10.
uint8_t Checksum(std::span<const uint8_t> octets) {
    unsigned sum = 0;
    for (uint8_t o : octets) sum += o;
    return static_cast<uint8_t>(sum);
}

Octets FixedFrame(uint8_t control, unsigned address, int addressSize) {
    Octets out{kStartFixed, control};
    PutLe(out, address, addressSize);
    out.push_back(Checksum(std::span(out).subspan(1)));
    out.push_back(kEnd);
    return out;
}

Octets VariableFrame(uint8_t control, unsigned address, int addressSize, std::span<const uint8_t> asdu) {
    // Counts control, address and ASDU, but not the four octets before them or the two after.
    const size_t length = 1 + static_cast<size_t>(addressSize) + asdu.size();
    if (length > kMaxVariableLength) return {};
    Octets out{kStartVariable, static_cast<uint8_t>(length), static_cast<uint8_t>(length), kStartVariable, control};
    PutLe(out, address, addressSize);
    out.insert(out.end(), asdu.begin(), asdu.end());
    out.push_back(Checksum(std::span(out).subspan(4)));
    out.push_back(kEnd);
    return out;
}

Octets Apdu(uint32_t control, std::span<const uint8_t> asdu) {
    const size_t length = kApciLength + asdu.size();
    if (length > kMaxApduLength) return {};
    Octets out{kStartVariable, static_cast<uint8_t>(length)};
    PutLe(out, control, 4);
    out.insert(out.end(), asdu.begin(), asdu.end());
    return out;
}

std::optional<int> Ft12FrameOctets(std::span<const uint8_t> octets, int addressSize) {
    if (octets.empty()) return std::nullopt;
    switch (octets[0]) {
    case kSingleAck: return 1;
    case kStartFixed: return addressSize + 4;
    case kStartVariable:
        if (octets.size() < 2) return std::nullopt;
        // Start, two lengths, start, check code and end make the 6: a length of 9 means 15 octets.
        return octets[1] + 6;
    // An unknown start counts as one octet.
    default: return 1;
    }
}

std::optional<int> ApduOctets(std::span<const uint8_t> octets) {
    if (octets.empty()) return std::nullopt;
    if (octets[0] != kStartVariable) return 1;
    if (octets.size() < 2) return std::nullopt;
    return octets[1] + 2;
}

}  // namespace iec
