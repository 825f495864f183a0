// The DNP link CRC, checked by tshark's DNP3 dissector on frames written to a
// capture file: the dissector must call the CRCs we compute good, and a frame
// with one bit of a CRC changed bad.
#include "engine/checkcode/security.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <unistd.h>

#include "support/pcap_writer.h"
#include "support/tshark.h"

namespace {

// The DNP link CRC: polynomial 0x3D65 least significant bit first (0xA6BC
// reflected), initial value 0, complemented, low octet first.
SecuritySettings DnpSettings() {
    SecuritySettings s;
    s.poly = 0xA6BC;
    s.initial = 0;
    s.flags = 0x300;
    s.high_first = 1;
    return s;
}

// A link frame: the 8-octet header and its CRC, then the user data in blocks
// of at most 16 octets, each followed by its CRC.
std::vector<uint8_t> DnpFrame(CSecurity& crc, int direction, BYTE control, WORD dest, WORD src,
                              const std::vector<uint8_t>& user) {
    std::vector<INT> words = {0x05,       0x64,    static_cast<INT>(5 + user.size()), control, dest & 0xFF, dest >> 8,
                              src & 0xFF, src >> 8};
    auto appendCrc = [&](size_t from) {
        DWORD value = 0;
        EXPECT_EQ(crc.ComputeRangeCheck(words, static_cast<int>(from), static_cast<int>(words.size()), direction,
                                        value),
                  1);
        words.push_back(static_cast<INT>(value & 0xFF));  // low octet first
        words.push_back(static_cast<INT>(value >> 8));
    };
    appendCrc(0);
    for (size_t i = 0; i < user.size(); i += 16) {
        const size_t start = words.size();
        for (size_t j = i; j < user.size() && j < i + 16; ++j) words.push_back(user[j]);
        appendCrc(start);
    }
    return std::vector<uint8_t>(words.begin(), words.end());
}

TEST(SecurityDnpTest, TsharkAgreesWithTheLinkCrc) {
    ASSERT_TRUE(kxtest::FindTshark()) << "tshark is not installed (scripts/setup.sh installs it)";
    CSecurityCRC16 crc(DnpSettings());

    // Reset link states, a master read request and a response with two blocks.
    const auto reset = DnpFrame(crc, 0, 0xC0, 1, 0x400, {});
    EXPECT_EQ(reset, (std::vector<uint8_t>{0x05, 0x64, 0x05, 0xC0, 0x01, 0x00, 0x00, 0x04, 0xE9, 0x21}));
    const auto read = DnpFrame(crc, 0, 0xC4, 1, 2, {0xC0, 0xC1, 0x01, 0x3C, 0x02, 0x06});
    std::vector<uint8_t> responseData = {0xC0, 0xC2, 0x81, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x13};
    for (int i = 0; i < 20; ++i) responseData.push_back(static_cast<uint8_t>(0x01 + i * 7));
    const auto response = DnpFrame(crc, 1, 0x44, 2, 1, responseData);
    auto badHeader = read;
    badHeader[9] ^= 0x01;
    auto badBlock = response;
    badBlock.back() ^= 0x80;

    const auto pcap = std::filesystem::temp_directory_path() / ("kx_dnp_crc_" + std::to_string(::getpid()) + ".pcap");
    {
        kxtest::PcapWriter w(pcap.string());
        for (const auto& f : {reset, read, response, badHeader, badBlock}) w.AddUdp(20000, 20000, f);
        ASSERT_TRUE(w.ok());
    }
    const auto lines =
        kxtest::TsharkFields(pcap, {"frame.protocols", "dnp.hdr.CRC.status", "dnp.data_chunk.CRC.status"});
    std::filesystem::remove(pcap);
    ASSERT_TRUE(lines) << "tshark failed";
    // Status 1 is good, 0 bad, one value per data block. A frame whose header
    // CRC fails is not taken for DNP at all.
    const std::vector<std::string> expected = {
        "eth:ethertype:ip:udp:dnp3\t1\t",     // reset: header only
        "eth:ethertype:ip:udp:dnp3\t1\t1",    // read: one block
        "eth:ethertype:ip:udp:dnp3\t1\t1,1",  // response: two blocks
        "eth:ethertype:ip:udp:data\t\t",      // header CRC changed
        "eth:ethertype:ip:udp:dnp3\t1\t1,0",  // last block CRC changed
    };
    EXPECT_EQ(*lines, expected);
}

}  // namespace
