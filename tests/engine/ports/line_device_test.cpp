/*
 * Tests CQorLineDevice over a pseudo-terminal pair: the device holds the terminal end and the test
 * plays the far side through the master descriptor. The fixture opens the device before each of
 * its tests; bytes are then checked by reading or writing the master, and line settings by reading
 * the termios there. Calls that block run on a second thread while the test thread ends them by a
 * stop event, a purge or a hang-up, and results are looked at only after the join. The last two
 * tests build their own device, one never successfully opened and one opened next to a fake USB
 * latency timer.
 */
#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "engine/ports/line_device.h"
#include "support/serial_fixtures.h"

using kxtest::PtyPair;

namespace {

// A device opened on the terminal end of a fresh pseudo-terminal pair.
class LineDeviceTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can take an open device
    // for granted.
    void SetUp() override {
        ASSERT_GE(pty.master, 0);
        ASSERT_TRUE(dev.OpenPath(pty.path)) << dev.GetErrorText().c_str();
    }

    // Both ends of a pseudo-terminal share one set of terminal settings, so the speed the device
    // set can be read back from the master.
    speed_t OtherSideSpeed() {
        termios t{};
        EXPECT_EQ(tcgetattr(pty.master, &t), 0);
        return cfgetospeed(&t);
    }

    // Gives up after 1000 tries, sleeping 1 ms after each read that brings nothing, and returns
    // what came so far, so that the caller's comparison shows what is missing. A single read takes
    // up to 256 bytes, so the result can also be longer than asked for.
    std::vector<BYTE> ReadMaster(size_t want) {
        std::vector<BYTE> got;
        for (int i = 0; i < 1000 && got.size() < want; ++i) {
            BYTE buf[256];
            ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
            else
                usleep(1000);
        }
        return got;
    }

    void WriteMaster(const std::vector<BYTE>& bytes) {
        ASSERT_EQ(write(pty.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Starts a read of 64 bytes without time-out on another thread, calls wake
    // while it waits, and returns how the read ended and what it got.
    LineResult BlockedReadEndedBy(const std::function<void()>& wake, CEvent* stop = nullptr,
                                  std::vector<BYTE>* got = nullptr) {
        LineResult result = LineResult::Done;
        std::thread reader([&] {
            BYTE buf[64];
            DWORD n = 0, errors = 0;
            result = dev.Read(buf, sizeof buf, &n, -1, &errors, stop);
            if (got) got->assign(buf, buf + n);
        });
        // Gives the thread time to reach the wait inside Read, so that wake acts on a read in
        // progress.
        usleep(50000);
        wake();
        // The thread writes to result and got by reference; neither may be read, or go out of
        // scope, before the join.
        reader.join();
        return result;
    }

    static long long MsSince(std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    }

    PtyPair pty;
    // Declared after pty and so destroyed before it: the device goes while the pair still exists.
    // The 7 is what GetComNumber returns.
    CQorLineDevice dev{7, FALSE, FALSE, FALSE};
};

}  // namespace

TEST_F(LineDeviceTest, OpensAt1200AndTakesNewLineSettings) {
    EXPECT_EQ(OtherSideSpeed(), B1200);
    EXPECT_EQ(dev.GetBaud(), 1200u);
    EXPECT_EQ(dev.GetComNumber(), 7);
    ASSERT_TRUE(dev.SetLine(19200, 8, 2, 2)) << dev.GetErrorText().c_str();
    EXPECT_EQ(OtherSideSpeed(), B19200);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    // The last SetLine argument, 2, asks for two stop bits.
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(dev.GetBaud(), 19200u);
    // The time-outs follow the new baud: 11000 / 19200 + 1 = 1 ms per byte.
    EXPECT_EQ(dev.GetReadTimeouts(), (LineTimeouts{1, 2000}));
}

TEST_F(LineDeviceTest, BadBaudIsRefusedAndTheLineKeepsItsSettings) {
    ASSERT_TRUE(dev.SetLine(9600, 8, 0, 1));
    // At 9600 this is 11000 / 9600 + 1 = 2 ms per byte; a refused baud must not have been worked
    // into it.
    const LineTimeouts before = dev.GetReadTimeouts();
    for (DWORD baud : {0u, 14400u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(dev.SetLine(baud, 8, 0, 1));
        EXPECT_EQ(dev.GetErrorText(), CString::Formatted("baud rate %u is not supported", baud));
        EXPECT_EQ(OtherSideSpeed(), B9600);  // never B0, which would hang the line up
        EXPECT_EQ(dev.GetBaud(), 9600u);
        EXPECT_EQ(dev.GetReadTimeouts(), before);
    }
    // The line still carries bytes.
    DWORD errors = 0;
    ASSERT_TRUE(dev.Write(reinterpret_cast<const BYTE*>("ok"), 2, 100, &errors));
    EXPECT_EQ(ReadMaster(2), (std::vector<BYTE>{'o', 'k'}));
}

// The first number is the time per byte, 11000 / baud + 1 in whole milliseconds; the second is the
// time-out asked for, raised to 20 if it is smaller. At 115200 the division gives 0, and the added
// 1 keeps the time per byte from vanishing.
TEST_F(LineDeviceTest, TimeoutsFollowTheBaud) {
    struct Case {
        DWORD baud;
        int ms;
        LineTimeouts expected;
    };
    const Case cases[] = {
        {1200, 5, {10, 20}},     // at least 20 ms
        {1200, 100, {10, 100}},  // 11000 / 1200 + 1
        {9600, 2000, {2, 2000}}, {115200, 30, {1, 30}},
        {9600, -1, {0, 0}},  // no time-out: reads wait for the full count
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(dev.SetLine(c.baud, 8, 0, 1));
        dev.SetReadTimeout(c.ms);
        dev.SetWriteTimeout(c.ms);
        EXPECT_EQ(dev.GetReadTimeouts(), c.expected) << c.baud << " " << c.ms;
        EXPECT_EQ(dev.GetWriteTimeouts(), c.expected) << c.baud << " " << c.ms;
    }
}

TEST_F(LineDeviceTest, BytesPassBothWaysIncludingFFAndZero) {
    ASSERT_TRUE(dev.SetLine(115200, 8, 2, 1));
    const std::vector<BYTE> out = {0x05, 0x64, 0xFF, 0x00, 0xFF, 0xFF, 0x16, 0x00};
    // Starts at a value other than 0, so that the 0 below shows that Write set it.
    DWORD errors = 99;
    ASSERT_TRUE(dev.Write(out.data(), static_cast<DWORD>(out.size()), 100, &errors)) << dev.GetErrorText().c_str();
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(ReadMaster(out.size()), out);
    EXPECT_GT(dev.GetLastIoTime(), 0);

    // A terminal that marks bad input bytes (PARMRK) puts FF 00 before them and doubles a genuine
    // FF. Runs of FF, and FF followed by 00, are therefore the data that decoding such marks could
    // garble.
    const std::vector<BYTE> in = {0x68, 0xFF, 0xFF, 0x00, 0xFF, 0x16};
    WriteMaster(in);
    BYTE buf[16];
    DWORD got = 0;
    EXPECT_EQ(dev.Read(buf, static_cast<DWORD>(in.size()), &got, 500, &errors), LineResult::Done);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + got), in);
    EXPECT_EQ(errors, 0u);

    // What is waiting can be taken without waiting.
    WriteMaster({1, 2, 3});
    // ReadAvailable does not wait, so the bytes need time to reach the device's queue first.
    usleep(20000);
    EXPECT_EQ(dev.ReadAvailable(buf, 2, &errors), 2);
    // The first call took two of the three bytes and left the third queued; this one puts it at
    // the start of buf. An empty queue then gives 0.
    EXPECT_EQ(dev.ReadAvailable(buf, 16, &errors), 1);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(dev.ReadAvailable(buf, 16, &errors), 0);
}

TEST_F(LineDeviceTest, ReadReturnsWhatArrivedWhenTheTimeoutRunsOut) {
    ASSERT_TRUE(dev.SetLine(9600, 8, 0, 1));
    WriteMaster({0x10, 0x20, 0x30});
    BYTE buf[10];
    DWORD got = 0, errors = 0;
    auto t0 = std::chrono::steady_clock::now();
    // 10 x (11000 / 9600 + 1) + 50 = 70 ms in all.
    EXPECT_EQ(dev.Read(buf, 10, &got, 50, &errors), LineResult::TimedOut);
    const long long elapsed = MsSince(t0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buf[2], 0x30);
    // The limit counts the 10 bytes asked for, not the 3 that came: 3 x 2 + 50 = 56 ms would be
    // too early. The upper bound is wide to allow for a busy machine.
    EXPECT_GE(elapsed, 65);
    EXPECT_LT(elapsed, 2000);
    // The time-out passed to Read stays in force as the device's read time-out.
    EXPECT_EQ(dev.GetReadTimeouts(), (LineTimeouts{2, 50}));
}

TEST_F(LineDeviceTest, StopEventWakesABlockedRead) {
    // Two bytes are fewer than the 64 the read wants, so it goes on waiting; the stop must still
    // hand them over.
    WriteMaster({0xAA, 0xBB});
    CEvent stop;
    std::vector<BYTE> got;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(BlockedReadEndedBy([&] { stop.Set(); }, &stop, &got), LineResult::Stopped);
    EXPECT_LT(MsSince(t0), 1000);
    EXPECT_EQ(got, (std::vector<BYTE>{0xAA, 0xBB}));
}

TEST_F(LineDeviceTest, PurgeAbortsABlockedReadAndClearsTheQueue) {
    // An abort by purge is reported as Aborted, which callers can tell from the Stopped of a stop
    // event.
    EXPECT_EQ(BlockedReadEndedBy([&] { ASSERT_TRUE(dev.Purge(serial::kPurgeRxAbort)); }), LineResult::Aborted);

    WriteMaster({1, 2});
    usleep(20000);
    ASSERT_TRUE(dev.Purge(serial::kPurgeRxClear));
    // Both start at 9, so an input count of 0 can only come from the call.
    DWORD in = 9, out = 9;
    ASSERT_TRUE(dev.GetQueueCounts(&in, &out));
    EXPECT_EQ(in, 0u);
    // The abort that ended the earlier read does not end this one.
    WriteMaster({3});
    BYTE buf[1];
    DWORD got = 0, errors = 0;
    EXPECT_EQ(dev.Read(buf, 1, &got, 1000, &errors), LineResult::Done);
    EXPECT_EQ(buf[0], 3);
}

TEST_F(LineDeviceTest, HangUpEndsABlockedReadInsteadOfHanging) {
    // The read has no time-out and no byte can come any more, so the closed master itself has to
    // end it.
    EXPECT_EQ(BlockedReadEndedBy([&] { pty.CloseMaster(); }), LineResult::Failed);
    EXPECT_EQ(dev.GetErrorText(), "the line was hung up");
}

TEST_F(LineDeviceTest, StopEventEndsAWriteTheLineCannotTake) {
    // Nobody reads the other end, so the terminal's queue fills up.
    std::vector<BYTE> big(1 << 20, 0x55);
    CEvent stop;
    BOOL ok = TRUE;
    std::thread writer([&] {
        DWORD errors = 0;
        ok = dev.Write(big.data(), static_cast<DWORD>(big.size()), -1, &errors, &stop);
    });
    usleep(50000);
    stop.Set();
    writer.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(dev.GetErrorText(), "the write was stopped");
}

TEST_F(LineDeviceTest, ModemLineCallsFailCleanlyWhereTheDeviceHasNone) {
    int carrier = 5, cts = 5, dsr = 5;
    EXPECT_FALSE(dev.GetModemStatus(&carrier, &cts, &dsr));
    EXPECT_EQ(dev.GetErrorText(), "the device has no modem lines");
    EXPECT_FALSE(dev.SetModemLines(1, 1));
    EXPECT_FALSE(dev.SetEventMask(serial::kEvCts | serial::kEvDsr | serial::kEvCarrier));
    EXPECT_EQ(dev.GetErrorText(), "the device has no modem lines");
    // Starts at 1 to show that a failed wait clears the mask.
    DWORD mask = 1;
    EXPECT_EQ(dev.WaitEvent(&mask, 10), LineResult::Failed);
    EXPECT_EQ(mask, 0u);
    EXPECT_FALSE(dev.SetRtsKeying(1));
    EXPECT_FALSE(dev.SetDsrSensitivity(TRUE));
    // Switching these off asks nothing of the modem lines, so it succeeds even here.
    EXPECT_TRUE(dev.SetEventMask(0));
    EXPECT_TRUE(dev.SetDsrSensitivity(FALSE));

    // Keyed transmission still writes where there is no RTS to key.
    EXPECT_FALSE(dev.SetRtsKeying(0));
    DWORD errors = 0;
    ASSERT_TRUE(dev.Write(reinterpret_cast<const BYTE*>("k"), 1, 100, &errors)) << dev.GetErrorText().c_str();
    EXPECT_EQ(ReadMaster(1), std::vector<BYTE>{'k'});
    EXPECT_FALSE(dev.SetRtsToggle());
    ASSERT_TRUE(dev.Write(reinterpret_cast<const BYTE*>("t"), 1, 100, &errors));
    EXPECT_EQ(ReadMaster(1), std::vector<BYTE>{'t'});
    EXPECT_TRUE(dev.SetBreak(TRUE));
    EXPECT_TRUE(dev.SetBreak(FALSE));
}

TEST_F(LineDeviceTest, AdapterFunctionsFailCleanlyOnAPlainPort) {
    struct Case {
        const char* name;
        std::function<BOOL()> call;
    };
    const Case cases[] = {
        {"adapter enable", [&] { return dev.SetAdapterEnable(0); }},
        {"keying delays", [&] { return dev.SetKeyingDelays(25, 8); }},
        {"sync pair", [&] { return dev.SetSyncPair(0x7E, 0x7E); }},
        {"carrier delay", [&] { return dev.SetCarrierDelay(5); }},
        {"transmit mode", [&] { return dev.SetTransmitMode(0, 10000); }},
        {"frame mode", [&] { return dev.SetFrameMode(TRUE, 1); }},
        {"resync", [&] { return dev.UsbResync(); }},
        {"reset", [&] { return dev.UsbReset(); }},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(dev.GetErrorText(), "not an adapter port") << c.name;
    }
    // These getters have no failure result, so a plain port gives the default period, an empty
    // version and serial number 0.
    EXPECT_EQ(dev.GetTimerPeriod(), CQorLineDevice::kDefaultTimerPeriod);
    EXPECT_EQ(dev.GetFirmwareVersion(), "");
    EXPECT_EQ(dev.GetSerialNumber(), 0u);
    // The line is untouched by all of them.
    DWORD errors = 0;
    ASSERT_TRUE(dev.Write(reinterpret_cast<const BYTE*>("x"), 1, 100, &errors));
    EXPECT_EQ(ReadMaster(1), std::vector<BYTE>{'x'});
}

TEST(LineDevice, ClosedDeviceFailsEveryCall) {
    CQorLineDevice dev(1, FALSE, FALSE, FALSE);
    BYTE buf[4];
    DWORD got = 0, errors = 0;
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_EQ(dev.Read(buf, 4, &got, 10, &errors), LineResult::Failed);
    EXPECT_FALSE(dev.Write(buf, 4, 10, &errors));
    EXPECT_FALSE(dev.SetLine(9600, 8, 0, 1));
    EXPECT_EQ(dev.GetErrorText(), "the device is not open");
    // Time-outs before any baud is known never divide by zero.
    dev.SetReadTimeout(5);
    // The time per byte is 1, not the 2 that 9600 baud would give, so the refused SetLine above
    // left no baud behind. The 5 ms are raised to 20 as usual.
    EXPECT_EQ(dev.GetReadTimeouts(), (LineTimeouts{1, 20}));
    // This path can be opened but is no terminal, so OpenPath has to check the kind of device too.
    EXPECT_FALSE(dev.OpenPath("/dev/null"));
    EXPECT_EQ(dev.GetErrorText(), "/dev/null: not a serial device");
}

TEST(LineDeviceLatency, OpeningASerialDeviceBringsItsUsbLatencyTimerDown) {
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    // Must stand before OpenPath, which is the call that lowers the timer from 16 to 1.
    kxtest::FakeUsbSerialTimer sysfs(pty.path, "16");
    CQorLineDevice dev(0, FALSE, FALSE, FALSE);
    ASSERT_TRUE(dev.OpenPath(pty.path)) << dev.GetErrorText().c_str();
    EXPECT_EQ(sysfs.Read(), "1");
    EXPECT_TRUE(dev.GetLowLatency().hasTimer);
    EXPECT_EQ(dev.GetLowLatency().timerMs, 1);
    // The pseudo-terminal refused the flag; the line runs all the same.
    EXPECT_FALSE(dev.GetLowLatency().flag);
    EXPECT_TRUE(dev.SetLine(9600, 8, 2, 1)) << dev.GetErrorText().c_str();
}
