#include "protocols/dnp3/dnp3_link.h"

#include <algorithm>
#include <array>

namespace dnp3 {

namespace {

constexpr uint16_t kReflectedPoly = 0xA6BC;

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t reg = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ kReflectedPoly) : reg >> 1;
        table[i] = reg;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

uint16_t ReadCrc(std::span<const uint8_t> octets, size_t at) {
    return static_cast<uint16_t>(octets[at] | (octets[at + 1] << 8));
}

void PutCrc(std::vector<uint8_t>& out, std::span<const uint8_t> block) {
    const uint16_t crc = Crc(block);
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
}

}  // namespace

uint16_t Crc(std::span<const uint8_t> octets) {
    uint16_t reg = 0;
    for (uint8_t d : octets) reg = static_cast<uint16_t>((reg >> 8) ^ kTable[(reg ^ d) & 0xFF]);
    return static_cast<uint16_t>(~reg);
}

int UserDataOctets(int length) { return length < kMinLength || length > kMaxLength ? -1 : length - kMinLength; }

int FrameOctets(int length) {
    const int n = UserDataOctets(length);
    if (n < 0) return -1;
    return kHeaderOctets + n + 2 * ((n + kBlockOctets - 1) / kBlockOctets);
}

LinkCheck CheckLinkFrame(std::span<const uint8_t> octets) {
    LinkCheck check;
    if (octets.empty()) {
        check.octets = 1;
        return check;
    }
    if (octets[0] != kStart1 || (octets.size() >= 2 && octets[1] != kStart2)) {
        check.status = LinkCheck::NotFrame;
        check.octets = 1;
        return check;
    }
    if (octets.size() < static_cast<size_t>(kHeaderOctets)) {
        check.octets = kHeaderOctets;
        return check;
    }
    const int length = octets[2];
    if (length < kMinLength || Crc(octets.first(8)) != ReadCrc(octets, 8)) {
        check.status = LinkCheck::BadHeader;
        check.octets = kHeaderOctets;
        return check;
    }
    const int total = FrameOctets(length);
    check.octets = total;
    if (octets.size() < static_cast<size_t>(total)) return check;
    check.status = LinkCheck::Complete;
    int left = UserDataOctets(length);
    size_t at = kHeaderOctets;
    for (int block = 0; left > 0; ++block) {
        const size_t size = static_cast<size_t>(std::min(left, kBlockOctets));
        if (Crc(octets.subspan(at, size)) != ReadCrc(octets, at + size)) check.badBlocks.push_back(block);
        at += size + 2;
        left -= static_cast<int>(size);
    }
    return check;
}

std::vector<LinkFrame> SplitLinkFrames(std::span<const uint8_t> octets) {
    std::vector<LinkFrame> frames;
    size_t at = 0;
    while (at < octets.size()) {
        const LinkCheck check = CheckLinkFrame(octets.subspan(at));
        if (check.status == LinkCheck::NotFrame) {
            // One entry for the whole run of octets before the next start.
            size_t end = at + 1;
            while (end < octets.size() &&
                   !(octets[end] == kStart1 && (end + 1 == octets.size() || octets[end + 1] == kStart2)))
                ++end;
            if (!frames.empty() && frames.back().status == LinkCheck::NotFrame &&
                frames.back().offset + static_cast<size_t>(frames.back().octets) == at)
                frames.back().octets += static_cast<int>(end - at);
            else
                frames.push_back({at, static_cast<int>(end - at), LinkCheck::NotFrame, {}});
            at = end;
            continue;
        }
        if (check.status == LinkCheck::NeedMore) {
            frames.push_back({at, static_cast<int>(octets.size() - at), LinkCheck::NeedMore, {}});
            break;
        }
        frames.push_back({at, check.octets, check.status, check.badBlocks});
        at += static_cast<size_t>(check.octets);
    }
    return frames;
}

std::vector<uint8_t> UserData(std::span<const uint8_t> frame) {
    std::vector<uint8_t> data;
    if (frame.size() < static_cast<size_t>(kHeaderOctets)) return data;
    int left = UserDataOctets(frame[2]);
    size_t at = kHeaderOctets;
    while (left > 0 && at < frame.size()) {
        const size_t size = std::min({static_cast<size_t>(std::min(left, kBlockOctets)), frame.size() - at});
        data.insert(data.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                    frame.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size + 2;
        left -= static_cast<int>(size);
    }
    return data;
}

std::vector<uint8_t> BuildLinkFrame(uint8_t control, uint16_t destination, uint16_t source,
                                    std::span<const uint8_t> userData) {
    if (userData.size() > static_cast<size_t>(kMaxUserData)) userData = userData.first(kMaxUserData);
    const int length = kMinLength + static_cast<int>(userData.size());
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(FrameOctets(length)));
    out.insert(out.end(), {kStart1, kStart2, static_cast<uint8_t>(length), control,
                           static_cast<uint8_t>(destination & 0xFF), static_cast<uint8_t>(destination >> 8),
                           static_cast<uint8_t>(source & 0xFF), static_cast<uint8_t>(source >> 8)});
    PutCrc(out, std::span<const uint8_t>(out.data(), 8));
    for (size_t at = 0; at < userData.size(); at += kBlockOctets) {
        const auto block = userData.subspan(at, std::min<size_t>(kBlockOctets, userData.size() - at));
        out.insert(out.end(), block.begin(), block.end());
        PutCrc(out, block);
    }
    return out;
}

}  // namespace dnp3
