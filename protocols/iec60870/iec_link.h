// The frames of IEC 870-5 on the line, as octets: the FT 1.2 frames of
// IEC 870-5-1/-2 (fixed length, variable length, single character) and the
// APDU of IEC 870-5-104. Multi-octet fields go least significant octet first.
//
// FT 1.2 fixed frame:    10h, C, A (0-2 octets), CS, 16h
// FT 1.2 variable frame: 68h, L, L, 68h, C, A, ASDU, CS, 16h (L counts C to
//                        the ASDU's last octet; CS is the sum of those octets)
// single character:      E5h
// 104 APDU:              68h, length (the octets after it), four control
//                        octets, the ASDU of an I-format APDU
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace iec {

using Octets = std::vector<uint8_t>;

inline constexpr uint8_t kStartFixed = 0x10;
inline constexpr uint8_t kStartVariable = 0x68;
inline constexpr uint8_t kSingleAck = 0xE5;
inline constexpr uint8_t kSingleNack = 0xA2;
inline constexpr uint8_t kEnd = 0x16;

// The FT 1.2 control field.
inline constexpr uint8_t kCtlDir = 0x80;
inline constexpr uint8_t kCtlPrm = 0x40;
inline constexpr uint8_t kCtlFcb = 0x20;  // ACD in a secondary frame
inline constexpr uint8_t kCtlFcv = 0x10;  // DFC in a secondary frame
inline constexpr uint8_t kCtlFunction = 0x0F;

// Largest L of a variable frame, and of a 104 APDU's length.
inline constexpr int kMaxVariableLength = 255;
inline constexpr int kMaxApduLength = 253;
// Octets of a 104 APDU's header: start, length, control field.
inline constexpr int kApduHeader = 6;
inline constexpr int kApciLength = 4;

// 104 control-field formats.
enum class ApciFormat { I, S, U };
// U-format function bits of the first control octet (with its low bits 11).
inline constexpr uint32_t kStartDtAct = 0x07;
inline constexpr uint32_t kStartDtCon = 0x0B;
inline constexpr uint32_t kStopDtAct = 0x13;
inline constexpr uint32_t kStopDtCon = 0x23;
inline constexpr uint32_t kTestFrAct = 0x43;
inline constexpr uint32_t kTestFrCon = 0x83;

inline ApciFormat FormatOf(uint32_t control) {
    if ((control & 1) == 0) return ApciFormat::I;
    return (control & 3) == 1 ? ApciFormat::S : ApciFormat::U;
}
// Send and receive sequence numbers (modulo 32768).
inline int SendSequence(uint32_t control) { return static_cast<int>((control >> 1) & 0x7FFF); }
inline int ReceiveSequence(uint32_t control) { return static_cast<int>((control >> 17) & 0x7FFF); }
inline uint32_t IControl(int ns, int nr) {
    return (static_cast<uint32_t>(ns & 0x7FFF) << 1) | (static_cast<uint32_t>(nr & 0x7FFF) << 17);
}
inline uint32_t SControl(int nr) { return 1u | (static_cast<uint32_t>(nr & 0x7FFF) << 17); }

// The additive checksum of FT 1.2 over the octets.
uint8_t Checksum(std::span<const uint8_t> octets);

// Frames as they go on the line; the address takes addressSize octets (0-2).
Octets FixedFrame(uint8_t control, unsigned address, int addressSize);
// Empty when control, address and ASDU would not fit L (255).
Octets VariableFrame(uint8_t control, unsigned address, int addressSize, std::span<const uint8_t> asdu);
// Empty when the ASDU would not fit the length field (253).
Octets Apdu(uint32_t control, std::span<const uint8_t> asdu = {});

// The octets of one whole frame at the start of the octets, by its start
// octet and length fields; nullopt while they do not tell (too few octets),
// 1 for an octet that starts no frame.
std::optional<int> Ft12FrameOctets(std::span<const uint8_t> octets, int addressSize);
std::optional<int> ApduOctets(std::span<const uint8_t> octets);

}  // namespace iec
