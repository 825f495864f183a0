// Check codes computed bit by bit, written apart from the engine's check
// objects so that a test holds a frame's check code against an independent
// computation. No test framework here: fuzz targets and benchmarks use it too.
#pragma once

#include <cstdint>
#include <vector>

namespace kxtest {

// A CRC in the usual parameter form: width (1-32 bits), polynomial without
// its top bit in normal (most significant first) form, initial register,
// whether each input octet and the result are reflected, and the value the
// result is XORed with.
struct CrcModel {
    int width = 16;
    uint32_t poly = 0x8005;
    uint32_t init = 0;
    bool reflectIn = true;
    bool reflectOut = true;
    uint32_t xorOut = 0;
};

inline uint32_t ReflectBits(uint32_t value, int bits) {
    uint32_t out = 0;
    for (int i = 0; i < bits; ++i)
        if (value & (1u << i)) out |= 1u << (bits - 1 - i);
    return out;
}

// Feeds `bits` bits of each word, most significant first (or least
// significant first when the model reflects its input), one bit at a time.
inline uint32_t BitwiseCrc(const CrcModel& m, const std::vector<uint32_t>& words, int bits = 8) {
    const uint32_t top = 1u << (m.width - 1);
    const uint32_t mask = m.width >= 32 ? 0xFFFFFFFFu : (1u << m.width) - 1;
    uint32_t reg = m.init & mask;
    for (uint32_t w : words) {
        for (int i = 0; i < bits; ++i) {
            const int at = m.reflectIn ? i : bits - 1 - i;
            const bool in = (w >> at) & 1;
            const bool out = (reg & top) != 0;
            reg = (reg << 1) & mask;
            if (in != out) reg ^= m.poly & mask;
        }
    }
    if (m.reflectOut) reg = ReflectBits(reg, m.width);
    return (reg ^ m.xorOut) & mask;
}

inline uint32_t BitwiseCrc(const CrcModel& m, const std::vector<uint8_t>& octets) {
    return BitwiseCrc(m, std::vector<uint32_t>(octets.begin(), octets.end()), 8);
}

// The reflected CRC-16 of polynomial 0x8005 (0xA001 reflected) from an
// initial register, as serial telemetry lines use it (0 or 0xFFFF).
inline uint16_t Crc16Reflected(const std::vector<uint8_t>& octets, uint16_t init = 0) {
    return static_cast<uint16_t>(BitwiseCrc(CrcModel{16, 0x8005, init, true, true, 0}, octets));
}

// XOR of the octets (longitudinal redundancy check).
inline uint8_t XorCheck(const std::vector<uint8_t>& octets) {
    uint8_t x = 0;
    for (uint8_t o : octets) x ^= o;
    return x;
}

// The 8-bit sum of the octets, and its two's complement.
inline uint8_t SumCheck(const std::vector<uint8_t>& octets) {
    uint8_t s = 0;
    for (uint8_t o : octets) s = static_cast<uint8_t>(s + o);
    return s;
}
inline uint8_t NegatedSumCheck(const std::vector<uint8_t>& octets) {
    return static_cast<uint8_t>(-static_cast<int>(SumCheck(octets)));
}

}  // namespace kxtest
