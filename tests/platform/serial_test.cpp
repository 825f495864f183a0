/*
 * Exercises the serial layer without hardware. Most tests use a pseudo-terminal pair: the code
 * under test opens one end by its path, while the test writes to the other end or reads its
 * settings. The mark decoder gets byte arrays and then the output of a real terminal, and device
 * listing runs on a fake sysfs tree. Device events are tested as literal messages and as one real
 * kernel event, which is skipped where the system does not allow it. Low latency combines a
 * pseudo-terminal with a fake adapter timer.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial.h"
#include "support/serial_fixtures.h"

using kxtest::FakeUsbSerialTimer;
using kxtest::PtyPair;
using kxtest::ScopedFd;

TEST(SerialLine, FormatsAreAppliedToTheTerminal) {
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    CString err;
    ScopedFd dev(serial::OpenDevice(pty.path, &err));
    ASSERT_GE(dev.fd, 0) << err.c_str();

    EXPECT_TRUE(serial::IsPseudoTerminal(dev.fd));
    ScopedFd null(open("/dev/null", O_RDONLY));
    EXPECT_FALSE(serial::IsPseudoTerminal(null.fd));

    // A pseudo-terminal keeps speed and stop bits but always carries 8-bit
    // bytes without parity, so the character format is set without refusal.
    struct Case {
        serial::LineFormat f;
        speed_t speed;
        bool twoStops;
    };
    // Stop bits of 0 count as one: CSTOPB stays clear and the format reads back as 1. The data
    // bits and parity asked for vary, though the terminal reports 8 and none each time.
    const Case cases[] = {
        {{1200, 8, serial::kParityNone, 1}, B1200, false},      {{9600, 7, serial::kParityEven, 1}, B9600, false},
        {{19200, 8, serial::kParityOdd, 2}, B19200, true},      {{300, 5, serial::kParityMark, 1}, B300, false},
        {{115200, 6, serial::kParitySpace, 0}, B115200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f.baud);
        ASSERT_TRUE(serial::SetLineFormat(dev.fd, c.f, &err)) << err.c_str();
        // The other end of the pair sees what the device set.
        termios t{};
        ASSERT_EQ(tcgetattr(pty.master, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
        // CLOCAL makes the line ignore the carrier signal, and CREAD turns the receiver on.
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_TRUE(t.c_cflag & CREAD);
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
        // Any of these would alter a binary stream: line buffering, echo and signal characters
        // here, and below swallowed XON and XOFF bytes, CR turned into NL, a stripped eighth bit
        // and output rewriting.
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP));
        EXPECT_FALSE(t.c_oflag & OPOST);
        // PARMRK puts FF 00 before a character with an error and doubles a real FF.
        // ErrorMarkDecoder undoes both, so the two must be changed together.
        EXPECT_TRUE(t.c_iflag & PARMRK);

        serial::LineFormat back;
        // Reads through the fixture's own descriptor, which shows that the settings belong to the
        // terminal and not to the descriptor that set them.
        ASSERT_TRUE(serial::GetLineFormat(pty.slave, &back, &err));
        EXPECT_EQ(back.baud, c.f.baud);
        EXPECT_EQ(back.dataBits, 8);
        EXPECT_EQ(back.parity, serial::kParityNone);
        EXPECT_EQ(back.stopBits, c.f.stopBits >= 2 ? 2 : 1);
    }
}

TEST(SerialLine, BadFormatsAreRefusedAndLeaveTheLineAlone) {
    PtyPair pty;
    CString err;
    ScopedFd dev(serial::OpenDevice(pty.path, &err));
    ASSERT_GE(dev.fd, 0) << err.c_str();
    // A known good format to compare against; with no earlier setting, a refused call that changed
    // the line could go unnoticed.
    ASSERT_TRUE(serial::SetLineFormat(dev.fd, {9600, 8, serial::kParityEven, 1}, &err));
    termios before{};
    ASSERT_EQ(tcgetattr(pty.master, &before), 0);

    struct Case {
        serial::LineFormat f;
        const char* error;
    };
    // Each case has one bad value. 14400 is a plausible rate but has no termios speed constant,
    // and 4 and 9 lie just outside the range of data bits.
    const Case cases[] = {
        {{0, 8, 0, 1}, "baud rate 0 is not supported"},
        {{14400, 8, 0, 1}, "baud rate 14400 is not supported"},
        {{9600, 4, 0, 1}, "4 data bits are not supported (5 to 8)"},
        {{9600, 9, 0, 1}, "9 data bits are not supported (5 to 8)"},
        {{9600, 8, 5, 1}, "parity code 5 is not supported"},
        {{9600, 8, -1, 1}, "parity code -1 is not supported"},
    };
    for (const auto& c : cases) {
        // Cleared so that a message from the previous case cannot satisfy this one.
        err.Empty();
        EXPECT_FALSE(serial::SetLineFormat(dev.fd, c.f, &err));
        EXPECT_EQ(err, c.error);
        termios after{};
        ASSERT_EQ(tcgetattr(pty.master, &after), 0);
        EXPECT_EQ(cfgetospeed(&after), B9600) << c.error;  // never B0, which hangs the line up
        // The control flags hold character size, parity and stop bits, so one comparison covers a
        // partly applied format.
        EXPECT_EQ(after.c_cflag, before.c_cflag) << c.error;
    }
    EXPECT_FALSE(serial::IsSupportedBaud(0));
    EXPECT_TRUE(serial::IsSupportedBaud(1200));
}

TEST(SerialLine, OpenIsExclusiveAndRefusesWhatIsNoSerialDevice) {
    PtyPair pty;
    CString err;
    ScopedFd first(serial::OpenDevice(pty.path, &err));
    ASSERT_GE(first.fd, 0) << err.c_str();
    // `first` is still open here, and that is what makes this open fail, even within one process.
    ScopedFd second(serial::OpenDevice(pty.path, &err));
    EXPECT_LT(second.fd, 0);
    EXPECT_EQ(err, pty.path + ": in use by another program");

    // This path exists and can be opened, so it must be refused for not being a terminal.
    ScopedFd null(serial::OpenDevice("/dev/null", &err));
    EXPECT_LT(null.fd, 0);
    EXPECT_EQ(err, "/dev/null: not a serial device");

    ScopedFd missing(serial::OpenDevice("/dev/kx-no-such-tty", &err));
    EXPECT_LT(missing.fd, 0);
    EXPECT_EQ(err, "/dev/kx-no-such-tty: No such file or directory");
}

TEST(SerialLine, ModemLineCallsFailCleanlyWithoutModemLines) {
    PtyPair pty;
    CString err;
    ScopedFd dev(serial::OpenDevice(pty.path, &err));
    ASSERT_GE(dev.fd, 0);
    int bits = 0;
    // A pseudo-terminal has no RTS, DTR or carrier, so each call must report that instead of
    // returning made-up states.
    EXPECT_FALSE(serial::GetModemBits(dev.fd, &bits, &err));
    EXPECT_EQ(err, "the device has no modem lines");
    err.Empty();
    EXPECT_FALSE(serial::ChangeModemBits(dev.fd, TIOCM_RTS, TIOCM_DTR, &err));
    EXPECT_EQ(err, "the device has no modem lines");
    serial::ModemWatcher watcher;
    err.Empty();
    // The refusal must come from Start itself, since the callback does nothing and could not
    // report it.
    EXPECT_FALSE(watcher.Start(
        dev.fd, serial::kEvCts | serial::kEvCarrier, [](DWORD) {}, &err));
    EXPECT_EQ(err, "the device has no modem lines");
    EXPECT_FALSE(watcher.Running());
    serial::LineCounters counters;
    EXPECT_FALSE(serial::GetLineCounters(dev.fd, &counters));
}

TEST(SerialLine, QueueCountsAndFlush) {
    PtyPair pty;
    CString err;
    ScopedFd dev(serial::OpenDevice(pty.path, &err));
    ASSERT_GE(dev.fd, 0);
    ASSERT_TRUE(serial::SetLineFormat(dev.fd, {9600, 8, 0, 1}, &err));
    ASSERT_EQ(write(pty.master, "hello", 5), 5);
    // `out` starts at 99 so that the 0 expected later proves the call stored a value.
    DWORD in = 0, out = 99;
    // Bytes written to one end may reach the other a moment later, so the count is polled, with at
    // most 200 sleeps of a millisecond.
    for (int i = 0; i < 200 && in < 5; ++i) {
        ASSERT_TRUE(serial::GetQueueCounts(dev.fd, &in, &out, &err)) << err.c_str();
        if (in < 5) usleep(1000);
    }
    EXPECT_EQ(in, 5u);
    EXPECT_EQ(out, 0u);
    // Only the first flag is set, and the unread input is what must be gone afterwards.
    ASSERT_TRUE(serial::Flush(dev.fd, true, false, &err));
    ASSERT_TRUE(serial::GetQueueCounts(dev.fd, &in, &out, &err));
    EXPECT_EQ(in, 0u);
    // Nothing was sent from this end, so there is nothing to wait for.
    EXPECT_TRUE(serial::WaitTransmitDone(dev.fd, 100));
}

// The marks a line with marked errors produces, decoded the same however the
// stream is cut into reads.
TEST(ErrorMarkDecoder, DecodesMarksSplitAtEveryPoint) {
    // FF FF stands for a data byte FF, and FF 00 x for a character x with an error. The 13 bytes
    // thus read 10, FF, 41 in error, 20, 00 in error, FF, 30: the 7 bytes of `data`.
    const BYTE stream[] = {0x10, 0xFF, 0xFF, 0xFF, 0x00, 0x41, 0x20, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x30};
    const BYTE data[] = {0x10, 0xFF, 0x41, 0x20, 0x00, 0xFF, 0x30};
    const size_t n = sizeof stream;
    // Each pair with cut1 <= cut2 gives three pieces, some of them empty, 105 splits in all. With
    // cuts at 4 and 5 the first piece ends in a held FF, the second is the lone 00 that yields no
    // output, and the third starts with the marked 41.
    for (size_t cut1 = 0; cut1 <= n; ++cut1) {
        for (size_t cut2 = cut1; cut2 <= n; ++cut2) {
            // One decoder serves all three pieces, because it carries an unfinished mark from call
            // to call.
            serial::ErrorMarkDecoder dec;
            std::vector<BYTE> out;
            DWORD errors = 0;
            const size_t cuts[] = {0, cut1, cut2, n};
            for (int k = 0; k < 3; ++k) {
                // A call can return one byte more than it was given: a held FF followed by an
                // ordinary byte comes out as two.
                BYTE buf[sizeof stream + 1];
                // `errors` gathers over the calls: a later piece without a mark must not clear
                // what an earlier one set.
                size_t got = dec.Decode(stream + cuts[k], cuts[k + 1] - cuts[k], buf, &errors, serial::kErrParity);
                out.insert(out.end(), buf, buf + got);
            }
            EXPECT_EQ(out, std::vector<BYTE>(data, data + sizeof data)) << cut1 << "," << cut2;
            EXPECT_EQ(errors, serial::kErrParity);
            EXPECT_FALSE(dec.Pending());
        }
    }
}

TEST(ErrorMarkDecoder, ErrorsAreReportedOnlyForTheChunkHoldingTheMarkedCharacter) {
    serial::ErrorMarkDecoder dec;
    BYTE out[8];
    DWORD errors = 0;
    const BYTE a[] = {0x01, 0xFF, 0x00};
    // 01 comes out at once, while FF 00 is held until the marked character arrives.
    EXPECT_EQ(dec.Decode(a, 3, out, &errors, serial::kErrFraming), 1u);
    EXPECT_EQ(errors, 0u);
    EXPECT_TRUE(dec.Pending());
    const BYTE b[] = {0x7E};
    // The 7E completes the mark, so the error is reported with this call and not with the one that
    // saw FF 00.
    EXPECT_EQ(dec.Decode(b, 1, out, &errors, serial::kErrFraming), 1u);
    EXPECT_EQ(out[0], 0x7E);
    EXPECT_EQ(errors, serial::kErrFraming);
    // A lone FF followed by an ordinary byte is not a mark: both are data.
    const BYTE c[] = {0xFF, 0x42};
    // Decode does not clear old errors, so the caller does it before the next check.
    errors = 0;
    EXPECT_EQ(dec.Decode(c, 2, out, &errors, serial::kErrFraming), 2u);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x42);
    EXPECT_EQ(errors, 0u);
    // A purge drops a held partial mark.
    const BYTE d[] = {0xFF};
    dec.Decode(d, 1, out, &errors, serial::kErrFraming);
    // Without the reset, the 00 below would continue the held FF as a mark and no byte would come
    // out.
    dec.Reset();
    const BYTE e[] = {0x00};
    EXPECT_EQ(dec.Decode(e, 1, out, &errors, serial::kErrFraming), 1u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(errors, 0u);
}

TEST(SerialLine, FFBytesAndLineErrorMarksSurviveARealTerminal) {
    PtyPair pty;
    CString err;
    ScopedFd dev(serial::OpenDevice(pty.path, &err));
    ASSERT_GE(dev.fd, 0);
    ASSERT_TRUE(serial::SetLineFormat(dev.fd, {9600, 8, 0, 1}, &err));
    // Holds FF 00 as plain data, which would look like an error mark if the terminal did not
    // double the FF.
    const BYTE sent[] = {0x01, 0xFF, 0x00, 0xFF, 0xFF, 0x02};
    ASSERT_EQ(write(pty.master, sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    std::vector<BYTE> raw;
    // The bytes may arrive in several reads, and a read that gives none is tried again, up to 500
    // rounds.
    for (int i = 0; i < 500 && raw.size() < 9; ++i) {
        BYTE buf[64];
        ssize_t n = read(dev.fd, buf, sizeof buf);
        if (n > 0)
            raw.insert(raw.end(), buf, buf + n);
        else
            usleep(1000);
    }
    // Three of the 6 bytes are FF, so 9 arrive: 01 FF FF 00 FF FF FF FF 02.
    ASSERT_EQ(raw.size(), 9u);  // each FF doubled by the terminal
    serial::ErrorMarkDecoder dec;
    BYTE out[16];
    DWORD errors = 0;
    size_t got = dec.Decode(raw.data(), raw.size(), out, &errors, serial::kErrParity);
    EXPECT_EQ(std::vector<BYTE>(out, out + got), std::vector<BYTE>(sent, sent + sizeof sent));
    EXPECT_EQ(errors, 0u);
}

// Lists devices from a fake tree in place of the system's own, so the result does not depend on
// the machine's ports. "/dev" only serves to form the paths in the result.
class FakeSysfs : public ::testing::Test {
protected:
    std::vector<serial::DeviceInfo> List() { return serial::EnumerateDevices(tree.ClassDir(), "/dev"); }
    kxtest::FakeSysfsTree tree{"platform"};
};

TEST_F(FakeSysfs, ListsRealPortsOnlyInNumberThenNameOrder) {
    // Ports are added out of order so that the expected order must come from sorting.
    tree.Uart("ttyS0", 4);
    tree.Uart("ttyS1", 0);  // no UART behind it
    tree.Uart("ttyS10", 4);
    tree.Uart("ttyS2", 4);
    // These three are terminals but not serial ports, and none of them may appear in the list.
    tree.Tty("tty0", "");
    tree.Tty("console", "");
    tree.Tty("ttyprintk", "");
    tree.Uart("ttyAMA0", 4);
    // USB adapter: the interface has no product, its device has.
    tree.Tty("ttyUSB10", "usb1/1-3/1-3:1.0/ttyUSB10");
    tree.Tty("ttyUSB2", "usb1/1-2/1-2:1.0/ttyUSB2");
    tree.Write(tree.root / "devices/usb1/1-2/product", "FT232R USB UART");
    tree.Write(tree.root / "devices/usb1/1-2/manufacturer", "FTDI");
    // This device hangs directly on the USB interface, without the extra folder of the adapters
    // above, so the product name lies one level up instead of two.
    tree.Tty("ttyACM0", "usb1/1-4/1-4:1.0");
    tree.Write(tree.root / "devices/usb1/1-4/product", "Line Modem");

    auto list = List();
    std::vector<std::string> names, friendly;
    for (const auto& d : list) {
        names.push_back(d.name.str());
        friendly.push_back(d.friendlyName.str());
    }
    // The ttyS ports come first, then the others by name, with numbers compared as numbers: plain
    // text order would put ttyS10 before ttyS2.
    EXPECT_EQ(names,
              (std::vector<std::string>{"ttyS0", "ttyS2", "ttyS10", "ttyACM0", "ttyAMA0", "ttyUSB2", "ttyUSB10"}));
    // The label uses maker and product if both are known, then the product alone, then a general
    // USB or serial name. The device name in brackets keeps equal labels apart.
    EXPECT_EQ(friendly, (std::vector<std::string>{"Serial Port (ttyS0)", "Serial Port (ttyS2)", "Serial Port (ttyS10)",
                                                  "Line Modem (ttyACM0)", "Serial Port (ttyAMA0)",
                                                  "FTDI FT232R USB UART (ttyUSB2)", "USB Serial Port (ttyUSB10)"}));
    // The index is the number of a ttyS port, not its place in the list: ttyS10 is third and has
    // 10. Other ports get -1, even ttyAMA0 with its own 0.
    EXPECT_EQ(list[0].legacyIndex, 0);
    EXPECT_EQ(list[2].legacyIndex, 10);
    EXPECT_EQ(list[4].legacyIndex, -1);
    EXPECT_EQ(list[5].path, "/dev/ttyUSB2");
}

TEST_F(FakeSysfs, MissingFolderListsNothing) {
    EXPECT_TRUE(serial::EnumerateDevices(CString((tree.root / "nothing").string()), "/dev").empty());
    // A tree to which no device was added gives an empty list as well.
    EXPECT_TRUE(List().empty());
}

TEST(DeviceEvents, OnlyEventsAboutTtyDevicesCount) {
    struct Case {
        std::string msg;
        bool tty;
    };
    using namespace std::string_literals;
    // A kernel message is an "action@path" header followed by KEY=value fields, separated by NUL
    // bytes. The s suffix keeps those NULs and the full length; a plain C string would end at the
    // first. "ttyx" and "tt" check that the subsystem is compared whole, and the message without a
    // final NUL that its end also ends the last value.
    const Case cases[] = {
        {"add@/devices/pci0000:00/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0\0ACTION=add\0SUBSYSTEM=tty\0DEVNAME=ttyUSB0\0"s,
         true},
        {"remove@/devices/virtual/tty/ttyACM0\0ACTION=remove\0DEVPATH=/x\0SUBSYSTEM=tty"s, true},  // no final NUL
        {"add@/devices/pci0000:00/usb1/1-2\0ACTION=add\0SUBSYSTEM=usb\0"s, false},
        {"add@/devices/x\0ACTION=add\0SUBSYSTEM=ttyx\0"s, false},
        {"add@/devices/x\0ACTION=add\0SUBSYSTEM=tt\0"s, false},
        {"add@/devices/x\0ACTION=add\0"s, false},
        {"SUBSYSTEM=tty\0"s, false},  // no header
        {"libudev\0SUBSYSTEM=tty\0"s, false},
        {""s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial::IsTtyDeviceEvent(reinterpret_cast<const BYTE*>(c.msg.data()), c.msg.size()), c.tty) << c.msg;
}

TEST(DeviceEvents, MonitorSeesAKernelEventOfATtyDevice) {
    serial::DeviceChangeMonitor monitor;
    CString err;
    // The monitor must be open before the event is caused, since it cannot see earlier ones.
    ASSERT_TRUE(monitor.Open(&err)) << err.c_str();
    EXPECT_FALSE(monitor.TakeChanges());
    // Ask the kernel to announce the terminal multiplexer again: a tty event
    // that touches no line.
    {
        std::ofstream uevent("/sys/class/tty/ptmx/uevent");
        if (!uevent) GTEST_SKIP() << "cannot ask for device events here";
        // Flushing forces the write now, so the check below sees a refusal that buffering would
        // hide until the file closes.
        uevent << "change" << std::flush;
        if (!uevent) GTEST_SKIP() << "cannot ask for device events here";
    }
    pollfd p{monitor.Fd(), POLLIN, 0};
    // Some containers accept the request but pass on no events, so two seconds of silence skips
    // the test instead of failing it.
    if (poll(&p, 1, 2000) != 1) GTEST_SKIP() << "no kernel device events reach this namespace";
    // The first call takes what has arrived, so the second must find nothing new.
    EXPECT_TRUE(monitor.TakeChanges());
    EXPECT_FALSE(monitor.TakeChanges());
}

// ---- low latency -----------------------------------------------------------------------------

TEST(SerialLine, LowLatencyIsAskedOfTheDriverAndARefusalLeavesTheLineWorking) {
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    CString err;
    ScopedFd dev(serial::OpenDevice(pty.path, &err));
    ASSERT_GE(dev.fd, 0) << err.c_str();

    // A pseudo-terminal has neither the flag nor a timer: refused, said so.
    const serial::LowLatency none = serial::RequestLowLatency(dev.fd, pty.path);
    EXPECT_FALSE(none.flag);
    EXPECT_FALSE(none.hasTimer);
    EXPECT_EQ(none.timerMs, -1);
    EXPECT_NE(none.note.Find("no low-latency mode"), -1) << none.note.c_str();
    // The line must still accept a format after the refusal.
    ASSERT_TRUE(serial::SetLineFormat(dev.fd, {9600, 8, serial::kParityEven, 1}, &err)) << err.c_str();

    // A USB adapter's timer is brought down to 1 ms; one at 1 ms is left.
    for (const char* start : {"16", "1"}) {
        SCOPED_TRACE(start);
        // Set up anew in each round, so that the second begins with a timer already at 1.
        FakeUsbSerialTimer sysfs(pty.path, start);
        const serial::LowLatency got = serial::RequestLowLatency(dev.fd, pty.path);
        EXPECT_TRUE(got.hasTimer);
        EXPECT_EQ(got.timerMs, 1);
        // The terminal itself has no low-latency mode, yet the note is empty: a timer at 1 ms is
        // enough.
        EXPECT_EQ(got.note, "");
        EXPECT_EQ(sysfs.Read(), "1");
    }

    // A timer that will not be written (here a read-only kernel value, which
    // even root cannot change) stays, and the note names the file.
    {
        FakeUsbSerialTimer sysfs(pty.path, "16");
        // The timer file has to go first, because a link cannot be created over an existing name.
        std::filesystem::remove(sysfs.timer);
        std::filesystem::create_symlink("/proc/sys/kernel/ngroups_max", sysfs.timer);
        const std::string before = sysfs.Read();
        const serial::LowLatency got = serial::RequestLowLatency(dev.fd, pty.path);
        EXPECT_TRUE(got.hasTimer);
        // The value reported must be the one still in force, not the 1 ms asked for.
        EXPECT_EQ(std::to_string(got.timerMs), before);
        EXPECT_NE(got.note.Find("latency_timer stays at"), -1) << got.note.c_str();
        EXPECT_EQ(sysfs.Read(), before);
    }
}
