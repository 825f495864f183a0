// The DNP 3.0 link frame as it travels on a serial line or inside a TCP or
// UDP stream:
//
//   0x05 0x64 LENGTH CONTROL DEST(2) SOURCE(2) CRC(2)   the 10-octet header
//   user data in blocks of 16 octets (the last 1-16), each followed by its CRC
//
// LENGTH counts CONTROL, the two addresses and the user data (5 + n); every
// CRC covers exactly the octets of its block and goes least significant octet
// first. The CRC is the link CRC: polynomial 0x3D65 taken least significant
// bit first (0xA6BC reflected), register starting at 0, result complemented.
//
// Everything read from the line is checked before it is used: a LENGTH below
// 5 or a header whose CRC fails ends the frame at the header's ten octets, and
// the reader looks for the next start octets from there.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dnp3 {

inline constexpr uint8_t kStart1 = 0x05;
inline constexpr uint8_t kStart2 = 0x64;
inline constexpr int kHeaderOctets = 10;  // start octets, LENGTH, CONTROL, addresses, CRC
inline constexpr int kBlockOctets = 16;   // user data octets between two CRCs
inline constexpr int kMinLength = 5;
inline constexpr int kMaxLength = 255;
inline constexpr int kMaxUserData = kMaxLength - kMinLength;  // 250
inline constexpr int kMaxFrameOctets = 292;

// CONTROL octet.
inline constexpr uint8_t kCtlDir = 0x80;  // sent by the master
inline constexpr uint8_t kCtlPrm = 0x40;  // primary frame
inline constexpr uint8_t kCtlFcb = 0x20;  // primary: frame count bit
inline constexpr uint8_t kCtlFcv = 0x10;  // primary: frame count valid; secondary: data flow control
inline constexpr uint8_t kCtlFunction = 0x0F;

// Transport octet.
inline constexpr uint8_t kTpFin = 0x80;
inline constexpr uint8_t kTpFir = 0x40;
inline constexpr uint8_t kTpSequence = 0x3F;

// Application control octet.
inline constexpr uint8_t kApFir = 0x80;
inline constexpr uint8_t kApFin = 0x40;
inline constexpr uint8_t kApCon = 0x20;
inline constexpr uint8_t kApUns = 0x10;
inline constexpr uint8_t kApSequence = 0x0F;

// Link function codes.
enum LinkFunction : uint8_t {
    kResetLink = 0,        // primary; secondary: ACK
    kResetUser = 1,        // primary; secondary: NACK
    kTestLink = 2,         // primary
    kUserDataConfirm = 3,  // primary
    kUserDataNoConfirm = 4,
    kRequestLinkStatus = 9,
    kLinkStatus = 11,  // secondary
    kNotFunctioning = 14,
    kNotUsed = 15,
};

// Destinations that every outstation takes: 0xFFFD (no confirmation
// requested), 0xFFFE (shall not confirm) and 0xFFFF (confirmation optional).
inline constexpr uint16_t kBroadcastFirst = 0xFFFD;
inline bool IsBroadcast(uint32_t destination) { return destination >= kBroadcastFirst && destination <= 0xFFFF; }

// Link index of a frame: PRM xor DIR. 0 for the transactions the master
// starts, 1 for those the outstation starts.
inline int LinkIndex(uint8_t control) { return ((control & kCtlPrm) != 0) != ((control & kCtlDir) != 0) ? 1 : 0; }

// The link CRC of the octets, as the frame carries it (before the octet order).
uint16_t Crc(std::span<const uint8_t> octets);

// Octets of user data a LENGTH gives; -1 outside 5-255.
int UserDataOctets(int length);
// Octets of the whole frame of a LENGTH (header, data, block CRCs); -1
// outside 5-255.
int FrameOctets(int length);

// What the octets at the start of a buffer hold.
struct LinkCheck {
    enum Status {
        Complete,   // a whole frame of `octets`; badBlocks lists the data blocks whose CRC fails
        NeedMore,   // a frame has begun; `octets` is the whole it needs so far
        NotFrame,   // no start octets here: `octets` (1) octet is no frame
        BadHeader,  // LENGTH below 5 or the header CRC fails: the header's `octets` (10) are in error
    };
    Status status = NeedMore;
    int octets = 0;
    std::vector<int> badBlocks;  // 0-based block numbers, in order
    bool Good() const { return status == Complete && badBlocks.empty(); }
};

// Checks the frame that starts at octets[0]. Reads nothing past the span.
LinkCheck CheckLinkFrame(std::span<const uint8_t> octets);

// A frame found by SplitLinkFrames.
struct LinkFrame {
    size_t offset = 0;  // of its first octet in the input
    int octets = 0;
    LinkCheck::Status status = LinkCheck::Complete;
    std::vector<int> badBlocks;
};

// Cuts a stream into frames: each frame in order, a run of octets that holds
// no start octets as one NotFrame entry, a bad header as a BadHeader entry of
// ten octets (the reader then looks for the next start octets), and a frame
// cut short by the end of the input as NeedMore.
std::vector<LinkFrame> SplitLinkFrames(std::span<const uint8_t> octets);

// The user data of a whole frame without its CRCs (the frame as checked by
// CheckLinkFrame; what the blocks hold whatever their CRCs).
std::vector<uint8_t> UserData(std::span<const uint8_t> frame);

// Builds a frame: header with LENGTH 5 + user data, CRCs in place. The user
// data is cut to 250 octets.
std::vector<uint8_t> BuildLinkFrame(uint8_t control, uint16_t destination, uint16_t source,
                                    std::span<const uint8_t> userData = {});

}  // namespace dnp3
