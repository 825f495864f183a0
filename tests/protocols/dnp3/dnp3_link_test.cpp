// The DNP 3.0 link frame: sizes, the CRC blocks and the frame check, with
// tshark's DNP 3.0 dissector judging the same frames in a capture file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <sstream>

#include "protocols/dnp3/dnp3_link.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/tshark.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Counting(size_t n, uint8_t first = 0) {
    Bytes out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// A read of class 1, 2 and 3 data from master 3 to outstation 4.
const Bytes kReadEvents = {0xC0, 0xC1, 0x01, 0x3C, 0x02, 0x06, 0x3C, 0x03, 0x06, 0x3C, 0x04, 0x06};

TEST(Dnp3LinkTest, FrameSizeFollowsLengthAndIsRefusedOutsideFiveTo255) {
    struct Case {
        int length;
        int userData;
        int frame;
    };
    const Case cases[] = {
        {5, 0, 10}, {6, 1, 13}, {21, 16, 28}, {22, 17, 31}, {255, 250, 292}, {4, -1, -1}, {0, -1, -1}, {256, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(dnp3::UserDataOctets(c.length), c.userData);
        EXPECT_EQ(dnp3::FrameOctets(c.length), c.frame);
    }
}

TEST(Dnp3LinkTest, BuiltFramesCheckGoodAndGiveTheirUserDataBack) {
    for (size_t n : {0, 1, 15, 16, 17, 32, 249, 250}) {
        SCOPED_TRACE(n);
        const Bytes data = Counting(n, 0x40);
        const Bytes frame = dnp3::BuildLinkFrame(0xC4, 4, 3, data);
        ASSERT_EQ(static_cast<int>(frame.size()), dnp3::FrameOctets(static_cast<int>(5 + n)));
        EXPECT_EQ(frame[2], 5 + n);
        const dnp3::LinkCheck check = dnp3::CheckLinkFrame(frame);
        EXPECT_TRUE(check.Good());
        EXPECT_EQ(check.octets, static_cast<int>(frame.size()));
        EXPECT_EQ(dnp3::UserData(frame), data);
    }
    // More than a frame holds is cut to 250 octets.
    EXPECT_EQ(dnp3::BuildLinkFrame(0xC4, 4, 3, Counting(300)).size(), 292u);
}

TEST(Dnp3LinkTest, CheckNamesWhatIsWrongAndReadsNothingPastTheOctets) {
    const Bytes good = dnp3::BuildLinkFrame(0xC4, 4, 3, Counting(40));  // blocks of 16, 16 and 8
    Bytes shortLength = dnp3::BuildLinkFrame(0xC4, 4, 3);
    shortLength[2] = 4;  // LENGTH below 5 with a header CRC that fits it
    const uint16_t crc = dnp3::Crc(std::span<const uint8_t>(shortLength).first(8));
    shortLength[8] = static_cast<uint8_t>(crc);
    shortLength[9] = static_cast<uint8_t>(crc >> 8);

    struct Case {
        const char* what;
        Bytes octets;
        dnp3::LinkCheck::Status status;
        int octetCount;
        std::vector<int> badBlocks;
    };
    auto damaged = [&](size_t at) {
        Bytes b = good;
        b[at] ^= 0x01;
        return b;
    };
    const Case cases[] = {
        {"nothing yet", {}, dnp3::LinkCheck::NeedMore, 1, {}},
        {"first start octet only", {0x05}, dnp3::LinkCheck::NeedMore, 10, {}},
        {"header cut short", Bytes(good.begin(), good.begin() + 9), dnp3::LinkCheck::NeedMore, 10, {}},
        {"data cut short", Bytes(good.begin(), good.end() - 1), dnp3::LinkCheck::NeedMore, 56, {}},
        {"no start octet", {0x64, 0x05}, dnp3::LinkCheck::NotFrame, 1, {}},
        {"wrong second octet", {0x05, 0x65, 0x05}, dnp3::LinkCheck::NotFrame, 1, {}},
        {"header damaged", damaged(4), dnp3::LinkCheck::BadHeader, 10, {}},
        {"header CRC damaged", damaged(9), dnp3::LinkCheck::BadHeader, 10, {}},
        {"LENGTH below 5", shortLength, dnp3::LinkCheck::BadHeader, 10, {}},
        {"first block damaged", damaged(10), dnp3::LinkCheck::Complete, 56, {0}},
        {"last block's CRC damaged", damaged(good.size() - 1), dnp3::LinkCheck::Complete, 56, {2}},
        {"good", good, dnp3::LinkCheck::Complete, 56, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of exactly the octets, so that a read past them is caught.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(c.octets.size(), 1)]);
        std::copy(c.octets.begin(), c.octets.end(), exact.get());
        const dnp3::LinkCheck check = dnp3::CheckLinkFrame(std::span<const uint8_t>(exact.get(), c.octets.size()));
        EXPECT_EQ(check.status, c.status);
        EXPECT_EQ(check.octets, c.octetCount);
        EXPECT_EQ(check.badBlocks, c.badBlocks);
    }
}

TEST(Dnp3LinkTest, StreamResynchronisesAfterNoiseAndABadHeader) {
    const Bytes first = dnp3::BuildLinkFrame(0xC4, 4, 3, kReadEvents);
    Bytes badHeader = dnp3::BuildLinkFrame(0x44, 3, 4, Counting(20));
    badHeader[5] ^= 0x80;  // its header CRC no longer fits
    const Bytes last = dnp3::BuildLinkFrame(0x0B, 3, 4);

    Bytes stream = {0xFF, 0x00, 0x05};  // noise, one of them a lone first start octet
    const size_t firstAt = stream.size();
    stream.insert(stream.end(), first.begin(), first.end());
    const size_t badAt = stream.size();
    stream.insert(stream.end(), badHeader.begin(), badHeader.end());
    const size_t lastAt = stream.size();
    stream.insert(stream.end(), last.begin(), last.end());
    stream.insert(stream.end(), {0x05, 0x64, 0x0A});  // the start of a frame still coming

    const std::vector<dnp3::LinkFrame> frames = dnp3::SplitLinkFrames(stream);
    // The bad header costs its ten octets; its data blocks hold no start
    // octets and are passed over as one run, and the next frame is found.
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0].status, dnp3::LinkCheck::NotFrame);
    EXPECT_EQ(frames[0].octets, 3);
    EXPECT_EQ(frames[1].offset, firstAt);
    EXPECT_EQ(frames[1].status, dnp3::LinkCheck::Complete);
    EXPECT_EQ(frames[2].offset, badAt);
    EXPECT_EQ(frames[2].status, dnp3::LinkCheck::BadHeader);
    EXPECT_EQ(frames[2].octets, 10);
    EXPECT_EQ(frames[3].status, dnp3::LinkCheck::NotFrame);
    EXPECT_EQ(frames[3].offset + static_cast<size_t>(frames[3].octets), lastAt);
    EXPECT_EQ(frames[4].offset, lastAt);
    EXPECT_EQ(frames[4].status, dnp3::LinkCheck::Complete);
    EXPECT_EQ(frames[5].status, dnp3::LinkCheck::NeedMore);
    EXPECT_EQ(frames[5].octets, 3);
}

TEST(Dnp3LinkTest, BroadcastAddressesAndLinkIndex) {
    for (uint32_t a : {0xFFFDu, 0xFFFEu, 0xFFFFu}) EXPECT_TRUE(dnp3::IsBroadcast(a)) << a;
    for (uint32_t a : {0u, 1u, 0xFFFCu, 0x10000u}) EXPECT_FALSE(dnp3::IsBroadcast(a)) << a;
    EXPECT_EQ(dnp3::LinkIndex(0xC4), 0);  // master's primary
    EXPECT_EQ(dnp3::LinkIndex(0x00), 0);  // outstation's answer to it
    EXPECT_EQ(dnp3::LinkIndex(0x44), 1);  // outstation's primary
    EXPECT_EQ(dnp3::LinkIndex(0x80), 1);  // master's answer to it
}

// ---- tshark's judgement ---------------------------------------------------------------------

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) out.push_back(item);
    if (!text.empty() && text.back() == separator) out.emplace_back();
    return out;
}

TEST(Dnp3LinkTest, TsharkChecksTheFramesAsTheLinkCheckDoes) {
    struct Frame {
        const char* what;
        Bytes octets;
    };
    std::vector<Frame> frames = {
        {"link status request", dnp3::BuildLinkFrame(0xC9, 1024, 1)},
        {"read", dnp3::BuildLinkFrame(0xC4, 4, 3, kReadEvents)},
        {"16 octets of user data", dnp3::BuildLinkFrame(0x44, 3, 4, Counting(16))},
        {"17 octets", dnp3::BuildLinkFrame(0x44, 3, 4, Counting(17, 0x80))},
        {"longest", dnp3::BuildLinkFrame(0x44, 0xFFFD, 65519, Counting(250, 7))},
    };
    Frame header{"damaged header", dnp3::BuildLinkFrame(0xC4, 4, 3, kReadEvents)};
    header.octets[6] ^= 0x10;
    Frame block{"damaged second block", dnp3::BuildLinkFrame(0x44, 3, 4, Counting(40))};
    block.octets[10 + 18 + 3] ^= 0x20;
    frames.push_back(header);
    frames.push_back(block);

    const std::string pcap =
        (std::filesystem::temp_directory_path() / ("kx_dnp3_link_" + std::to_string(getpid()) + ".pcap")).string();
    {
        kxtest::PcapWriter writer(pcap);
        for (const Frame& f : frames) writer.AddUdp(40000, 20000, f.octets);
        ASSERT_TRUE(writer.ok());
    }
    const auto lines = kxtest::TsharkFields(pcap, {"dnp3.len", "dnp.hdr.CRC.status", "dnp.data_chunk.CRC.status"});
    std::filesystem::remove(pcap);
    ASSERT_TRUE(lines.has_value()) << "tshark is missing or failed";
    ASSERT_EQ(lines->size(), frames.size());

    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i].what);
        const std::vector<std::string> fields = Split((*lines)[i], '\t');
        ASSERT_EQ(fields.size(), 3u) << (*lines)[i];
        const dnp3::LinkCheck ours = dnp3::CheckLinkFrame(frames[i].octets);
        // A header whose CRC fails is no DNP 3.0 frame to tshark: it leaves
        // the datagram undissected, as the link check ends the frame there.
        if (ours.status == dnp3::LinkCheck::BadHeader) {
            EXPECT_EQ(fields[0], "") << (*lines)[i];
            continue;
        }
        EXPECT_EQ(ours.status, dnp3::LinkCheck::Complete);
        ASSERT_NE(fields[0], "") << "tshark did not take a good frame as DNP 3.0";
        EXPECT_EQ(std::stoi(fields[0]), frames[i].octets[2]);
        // tshark's checksum status: 1 good, 0 bad.
        EXPECT_EQ(fields[1], "1") << (*lines)[i];
        const std::vector<std::string> chunks = fields[2].empty() ? std::vector<std::string>{} : Split(fields[2], ',');
        // tshark reports the blocks up to the first whose CRC fails.
        const int blocks = (frames[i].octets[2] - 5 + 15) / 16;
        const int shown = ours.badBlocks.empty() ? blocks : ours.badBlocks.front() + 1;
        ASSERT_EQ(static_cast<int>(chunks.size()), shown) << (*lines)[i];
        for (int b = 0; b < shown; ++b) {
            const bool ourBad = std::find(ours.badBlocks.begin(), ours.badBlocks.end(), b) != ours.badBlocks.end();
            EXPECT_EQ(chunks[static_cast<size_t>(b)] == "0", ourBad) << "block " << b;
        }
    }
    // The damaged frames are the ones found wrong.
    EXPECT_EQ(dnp3::CheckLinkFrame(header.octets).status, dnp3::LinkCheck::BadHeader);
    EXPECT_EQ(dnp3::CheckLinkFrame(block.octets).badBlocks, std::vector<int>{1});
}

}  // namespace
