// The emulated adapter tapping two real serial lines (pseudo-terminals): the
// far ends of the pairs play the two directions of a monitored link.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/adapter.h"
#include "platform/adapter_emulated.h"
#include "support/adapter_samples.h"
#include "support/serial_fixtures.h"

namespace {

using namespace std::chrono_literals;
constexpr int kA = CQorEmulatedAdapter::kPortA;
constexpr int kB = CQorEmulatedAdapter::kPortB;

void Send(kxtest::PtyPair& line, std::vector<BYTE> bytes) {
    ASSERT_EQ(write(line.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Reads records until count have come or a few seconds passed.
std::vector<AdapterEventRecord> ReadRecords(CQorAdapterPort& port, size_t count) {
    std::vector<AdapterEventRecord> out;
    AdapterRecordReader reader;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        BYTE buf[64];
        DWORD got = 0;
        port.Read(buf, 4, &got, 100);
        reader.Feed(buf, got, out);
    }
    return out;
}

struct TapBench {
    kxtest::PtyPair lineA, lineB;
    std::shared_ptr<CQorEmulatedAdapter> unit;
    std::shared_ptr<CQorAdapterPort> a, b;

    explicit TapBench(DWORD baud = 9600) {
        EmulatedAdapterConfig c;
        c.tapA = lineA.path;
        c.tapB = lineB.path;
        c.tapFormat = AdapterCharFormat{baud, 8, 0, 1};
        unit = CQorEmulatedAdapter::Create(c);
        CString error;
        a = unit->OpenPort(kA, &error);
        EXPECT_TRUE(a) << error.c_str();
        b = unit->OpenPort(kB, &error);
        EXPECT_TRUE(b) << error.c_str();
    }
};

TEST(AdapterTap, TwoSerialLinesMergeIntoOneTimeOrderedStream) {
    TapBench bench;
    ASSERT_TRUE(bench.a && bench.b);
    ASSERT_TRUE(bench.a->SetLine(9600, 8, 0, 1));
    ASSERT_TRUE(bench.b->SetLine(9600, 8, 0, 1));

    Send(bench.lineA, {0x05, 0x64, 0xFF});  // 0xFF goes through the tty's error marking
    std::this_thread::sleep_for(60ms);
    Send(bench.lineB, {0x0A, 0x0B});
    std::this_thread::sleep_for(60ms);
    Send(bench.lineA, {0x10});

    const auto a = ReadRecords(*bench.a, 6);
    const auto b = ReadRecords(*bench.b, 6);
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), 6u);
    const BYTE data[] = {0x05, 0x64, 0xFF, 0x0A, 0x0B, 0x10};
    const BYTE typesA[] = {1, 1, 1, 2, 2, 1};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(a[i].data, data[i]) << i;
        EXPECT_EQ(b[i].data, data[i]) << i;
        EXPECT_EQ(a[i].type, typesA[i]) << i;
        EXPECT_EQ(b[i].type, 3 - typesA[i]) << i;  // port B sees line B as its own
        EXPECT_EQ(a[i].time, b[i].time) << i;      // one timer for both ports
    }
    // Time order, and the pauses of 60 ms between the writes in the stamps
    // (0.1 ms units; what the scheduler delays a read by is allowed for).
    for (size_t i = 1; i < 6; ++i) EXPECT_LT(AdapterTimerDiff(a[i - 1].time, a[i].time, 0x10000), 0x8000u) << i;
    // Back to back at 9600 baud: 1.0417 ms apart, stamped in whole 0.1 ms.
    EXPECT_NEAR(AdapterTimerDiff(a[0].time, a[1].time, 0x10000), 10.4, 0.7);
    EXPECT_GE(AdapterTimerDiff(a[2].time, a[3].time, 0x10000), 300u);
    EXPECT_GE(AdapterTimerDiff(a[4].time, a[5].time, 0x10000), 300u);
}

// The serial port reads a data byte FF as FF FF. With 511 bytes ahead of it
// in one write, the tap's first read of 512 bytes ends between the two, and
// the next read starts with the second: the byte still comes out once, in
// its place. With 510 ahead the pair stays in one read.
TEST(AdapterTap, AnFFSplitBetweenTwoReadsComesOutOnce) {
    for (size_t ahead : {size_t(511), size_t(510)}) {
        SCOPED_TRACE(ahead);
        TapBench bench(115200);
        ASSERT_TRUE(bench.a && bench.b);
        ASSERT_TRUE(bench.a->SetLine(115200, 8, 0, 1));
        std::vector<BYTE> sent;
        for (size_t i = 0; i < ahead; ++i) sent.push_back(static_cast<BYTE>(0x20 + i % 0x50));
        sent.push_back(0xFF);
        sent.push_back(0x41);
        Send(bench.lineA, sent);

        const auto records = ReadRecords(*bench.a, sent.size());
        BYTE more[4];
        DWORD got = 0;
        bench.a->Read(more, sizeof more, &got, 300);
        EXPECT_EQ(got, 0u) << "a byte more than was sent";
        std::vector<BYTE> data;
        for (const AdapterEventRecord& r : records) {
            EXPECT_EQ(r.type, kAdapterOwnByte);
            data.push_back(r.data);
        }
        EXPECT_EQ(data, sent);
        for (size_t i = 1; i < records.size(); ++i)
            EXPECT_LT(AdapterTimerDiff(records[i - 1].time, records[i].time, 0x10000), 0x8000u) << i;
    }
}

TEST(AdapterTap, AWriteGoesOutOnTheOwnSerialPortAndIsReportedAsTheOtherDirection) {
    TapBench bench;
    ASSERT_TRUE(bench.a && bench.b);
    ASSERT_TRUE(bench.a->SetLine(9600, 8, 0, 1));
    const BYTE frame[] = {'H', 'E', 'L', 'L', 'O'};
    ASSERT_TRUE(bench.a->Write(frame, sizeof frame, 1000));

    std::vector<BYTE> out;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (out.size() < sizeof frame && std::chrono::steady_clock::now() < deadline) {
        pollfd p{bench.lineA.master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        BYTE buf[16];
        const ssize_t n = read(bench.lineA.master, buf, sizeof buf);
        if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    EXPECT_EQ(out, std::vector<BYTE>(frame, frame + sizeof frame));

    const auto echo = ReadRecords(*bench.a, 5);
    ASSERT_EQ(echo.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(echo[i].data, frame[i]);
        EXPECT_EQ(echo[i].type, i == 4 ? kAdapterOtherEnd : kAdapterOtherByte);
    }
    const auto received = ReadRecords(*bench.b, 5);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[4].type, kAdapterOwnByte);
}

TEST(AdapterTap, RawSamplingOfATappedLine) {
    TapBench bench;
    ASSERT_TRUE(bench.a && bench.b);
    CQorAdapterControl control(bench.a);
    ASSERT_TRUE(control.SetLine(9600, 0, 0, 1));
    const std::vector<BYTE> sent = {0x55, 0x00, 0xC3, 0x7E};
    Send(bench.lineA, sent);
    std::vector<AdapterEventRecord> records;
    AdapterRecordReader reader;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<BYTE> chars;
    while (chars != sent && std::chrono::steady_clock::now() < deadline) {
        BYTE buf[256];
        DWORD got = 0;
        bench.a->Read(buf, sizeof buf, &got, 50);
        reader.Feed(buf, got, records);
        std::vector<kxtest::SampleByte> samples;
        for (const auto& r : records) {
            EXPECT_EQ(r.type, kAdapterOwnByte);
            samples.push_back({static_cast<LONGLONG>(r.time) * kAdapterTimeUnitNs, r.data});
        }
        chars = kxtest::DecodeSamples8N1(samples, 9600);
    }
    EXPECT_EQ(chars, sent);
}

// In character mode a port's serial port runs the port's format; sampling
// raw bits it runs the monitored link's format of the settings.
TEST(AdapterTap, TheSerialPortRunsTheFormatTheModeNeeds) {
    TapBench bench;
    ASSERT_TRUE(bench.a && bench.b);
    auto speed = [&] {
        serial::LineFormat f;
        EXPECT_TRUE(serial::GetLineFormat(bench.lineA.slave, &f, nullptr));
        return f.baud;
    };
    EXPECT_EQ(speed(), 9600u);
    ASSERT_TRUE(bench.a->SetLine(19200, 7, 2, 1));
    EXPECT_EQ(speed(), 19200u);
    CQorAdapterControl control(bench.a);
    ASSERT_TRUE(control.SetLine(38400, 0, 0, 1));  // raw sampling at 38400
    EXPECT_EQ(speed(), 9600u);
    ASSERT_TRUE(control.SetLine(4800, 8, 0, 1));
    EXPECT_EQ(speed(), 4800u);
}

TEST(AdapterTap, ALineInUseOrHungUpIsReported) {
    TapBench bench;
    ASSERT_TRUE(bench.a && bench.b);

    EmulatedAdapterConfig c = bench.unit->Config();
    auto second = CQorEmulatedAdapter::Create(c);
    CString error;
    EXPECT_FALSE(second->OpenPort(kA, &error));
    EXPECT_NE(error.Find("line A"), -1) << error.c_str();
    EXPECT_NE(error.Find("in use"), -1) << error.c_str();

    bench.lineA.CloseMaster();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (bench.unit->GetTapError().IsEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(bench.unit->GetTapError().Find("line A"), -1);
    // Line B still works.
    ASSERT_TRUE(bench.b->SetLine(9600, 8, 0, 1));
    Send(bench.lineB, {0x42});
    const auto r = ReadRecords(*bench.b, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data, 0x42);
}

}  // namespace
