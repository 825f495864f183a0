/*
 * Runs the port registry against a made-up sysfs tree and pseudo-terminals, checking how devices
 * get COM numbers, how opens are shared and what failures report. The fixture points the registry
 * at the tree and rescans. A test then changes the tree and rescans again, or adds a path
 * directly, and looks at the result through the names, paths and flags. Because registry state
 * outlives a test, added paths are recorded and taken out at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/ports/port_registry.h"
#include "platform/serial.h"
#include "support/serial_fixtures.h"

using kxtest::PtyPair;
using kxtest::ScopedFd;

namespace {

std::vector<std::string> Names(const CQorPortRegistry& reg) {
    std::vector<CString> list;
    reg.GetPortNames(list);
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.str());
    return out;
}

// The registry is process-wide: each test lists a sysfs tree of its own and
// leaves the registry as it found it.
class PortRegistryTest : public ::testing::Test {
protected:
    // The folders must be set before the rescan, since the rescan is what lists the ports from
    // them.
    void SetUp() override {
        CQorPortRegistry::SetDeviceFolders(tree.ClassDir(), "/dev");
        reg.Rescan();
    }
    void TearDown() override {
        // By now the test's own pseudo-terminals are gone, as they were locals of its body. A path
        // can be in the list twice, or already removed by the test, so removal has to tolerate a
        // path that is no longer there.
        for (const auto& p : added) reg.RemovePortPath(p);
        CQorPortRegistry::SetDeviceFolders("/sys/class/tty", "/dev");
        reg.Rescan();
    }
    // With n = 0 the registry picks the number; otherwise n is the number asked for. A result of 0
    // means refusal, which fails the test but does not stop it.
    int Add(const CString& path, int n = 0) {
        CString error;
        int got = reg.AddPortPath(path, n, CString(), &error);
        EXPECT_NE(got, 0) << error.c_str();
        added.push_back(path);
        return got;
    }

    kxtest::FakeSysfsTree tree{"registry"};
    CQorPortRegistry reg;
    std::vector<CString> added;
};

}  // namespace

TEST_F(PortRegistryTest, NamesTheMachinesPortsWithoutOpeningThem) {
    tree.Uart("ttyS0", 4);
    tree.Uart("ttyS1", 0);   // no UART behind it
    tree.Uart("ttyS3", 4);   // keeps COM4
    tree.Uart("ttyS64", 4);  // would be COM65: not entered
    tree.Tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    tree.Write(tree.root / "devices/usb1/1-1/product", "USB-Serial Controller");
    tree.Tty("ttyUSB1", "usb1/1-2/1-2:1.0/ttyUSB1");
    tree.Write(tree.root / "devices/usb1/1-2/product", "QOR Tarn USB Line Adapter");
    tree.Tty("ttyACM0", "usb1/1-3/1-3:1.0");
    tree.Write(tree.root / "devices/usb1/1-3/product", "QOR Tarn PCMCIA Card");
    reg.Rescan();

    // ttyS numbers are fixed at index + 1, so ttyS0 is COM1 and ttyS3 is COM4. The other devices
    // fill the gaps 2, 3 and 5 in the order ttyACM0, ttyUSB0, ttyUSB1, not in the order they were
    // created above.
    EXPECT_EQ(Names(reg), (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5"}));
    EXPECT_EQ(reg.GetPortPath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(reg.GetPortPath("COM4"), "/dev/ttyS3");
    EXPECT_EQ(reg.GetPortPath("COM2"), "/dev/ttyACM0");
    EXPECT_EQ(reg.GetPortPath("COM3"), "/dev/ttyUSB0");
    EXPECT_EQ(reg.GetPortPath("COM5"), "/dev/ttyUSB1");
    EXPECT_EQ(reg.GetFriendlyName("COM3"), "USB-Serial Controller (ttyUSB0)");

    // "USB" without the adapter's name marks nothing.
    EXPECT_FALSE(reg.IsAdapterPort("COM3"));
    EXPECT_FALSE(reg.IsUsbPort("COM3"));
    EXPECT_TRUE(reg.IsAdapterPort("COM5"));
    EXPECT_TRUE(reg.IsUsbPort("COM5"));
    // The product text decides the kind, not the bus: this device sits under usb1, yet its name
    // says PCMCIA, so it is no USB port.
    EXPECT_TRUE(reg.IsAdapterPort("COM2"));
    EXPECT_FALSE(reg.IsUsbPort("COM2"));
    EXPECT_TRUE(reg.HasAdapterPort());
    EXPECT_TRUE(reg.HasPcmciaPort());
    std::vector<CString> adapters;
    reg.GetAdapterPortNames(adapters);
    EXPECT_EQ(adapters, (std::vector<CString>{"COM2", "COM5"}));

    // Names are compared exactly.
    for (const char* name : {"com1", "COM01", "COM", "COM0", "COM65", "/dev/ttyS0"}) {
        EXPECT_FALSE(reg.PortExists(name)) << name;
        EXPECT_FALSE(reg.IsAdapterPort(name)) << name;
    }
    EXPECT_TRUE(reg.PortExists("COM4"));
}

TEST_F(PortRegistryTest, FriendlyNamesMarkOnlyTheAdapter) {
    struct Case {
        const char* name;
        BOOL adapter, pcmcia, usb;
    };
    const Case cases[] = {
        {"QOR Tarn PCI Card", TRUE, FALSE, FALSE},   {"QOR Tarn PCMCIA Card", TRUE, TRUE, FALSE},
        {"QOR Tarn USB Adapter", TRUE, FALSE, TRUE}, {"PCMCIA Serial Card", FALSE, FALSE, FALSE},
        {"USB Serial Port", FALSE, FALSE, FALSE},    {"qor tarn usb", FALSE, FALSE, FALSE},
    };
    for (const auto& c : cases) {
        // 9 is neither TRUE nor FALSE, so a flag the call leaves unwritten fails the comparison.
        BOOL a = 9, p = 9, u = 9;
        CQorPortRegistry::ClassifyFriendlyName(c.name, &a, &p, &u);
        EXPECT_EQ(a, c.adapter) << c.name;
        EXPECT_EQ(p, c.pcmcia) << c.name;
        EXPECT_EQ(u, c.usb) << c.name;
    }
}

TEST_F(PortRegistryTest, OneDeviceIsSharedAndClosedAfterTheLastRelease) {
    PtyPair pty;
    const int n = Add(pty.path, 9);
    ASSERT_EQ(n, 9);
    const CString name = "COM9";
    CString error;
    CQorLineDevice* a = reg.OpenPort(name, &error);
    ASSERT_NE(a, nullptr) << error.c_str();
    // The second open returns the same pointer and raises the count to 2, so two releases are due,
    // through either variable.
    CQorLineDevice* b = reg.OpenPort(name, &error);
    EXPECT_EQ(a, b);
    EXPECT_EQ(reg.GetOpenCount(name), 2);
    EXPECT_EQ(a->GetComNumber(), 9);
    EXPECT_FALSE(reg.IsAdapterDevice(a));
    EXPECT_FALSE(reg.IsUsbDevice(a));
    EXPECT_FALSE(reg.IsPcmciaDevice(nullptr));

    reg.ReleasePort(a);
    EXPECT_EQ(reg.GetOpenCount(name), 1);
    // Still open: the line works and nobody else can take the port.
    DWORD errors = 0;
    EXPECT_TRUE(b->Write(reinterpret_cast<const BYTE*>("x"), 1, 100, &errors));
    EXPECT_LT(ScopedFd(serial::OpenDevice(pty.path, &error)).fd, 0);

    reg.ReleasePort(b);
    EXPECT_EQ(reg.GetOpenCount(name), 0);
    // Closed: the port is free for others again.
    ScopedFd again(serial::OpenDevice(pty.path, &error));
    EXPECT_GE(again.fd, 0) << error.c_str();

    // Releasing what the registry did not hand out changes nothing.
    reg.ReleasePort(nullptr);
    // The stranger carries the number 9 of the port just closed. A release that matched by number
    // instead of by device could push the count below 0.
    CQorLineDevice stranger(9, FALSE, FALSE, FALSE);
    reg.ReleasePort(&stranger);
    EXPECT_EQ(reg.GetOpenCount(name), 0);
}

TEST_F(PortRegistryTest, OpenFailuresAreReported) {
    CString error;
    EXPECT_EQ(reg.OpenPort("COM42", &error), nullptr);
    EXPECT_EQ(error, "no port named COM42");

    PtyPair pty;
    const int n = Add(pty.path);
    // The holder must stay in scope until OpenPort has been tried, because it is what keeps the
    // device busy.
    ScopedFd holder(serial::OpenDevice(pty.path, &error));  // another program has it
    ASSERT_GE(holder.fd, 0);
    const CString name = CQorPortRegistry::PortName(n);
    EXPECT_EQ(reg.OpenPort(name, &error), nullptr);
    EXPECT_EQ(error, name + ": " + pty.path + ": in use by another program");
    EXPECT_EQ(reg.GetOpenCount(name), 0);
}

TEST_F(PortRegistryTest, AddedPathsNumbersAndRescans) {
    tree.Uart("ttyS0", 4);
    reg.Rescan();
    PtyPair p1, p2, p3;
    CString error;
    EXPECT_EQ(reg.AddPortPath(p1.path, 1, "", &error), 0);
    EXPECT_EQ(error, "COM1 is taken");
    EXPECT_EQ(reg.AddPortPath(p1.path, 65, "", &error), 0);
    // Number 0 leaves the choice to the registry, so this refusal can come only from the path.
    EXPECT_EQ(reg.AddPortPath("/tmp", 0, "", &error), 0);
    EXPECT_EQ(error, "/tmp: not a device");
    EXPECT_EQ(Add(p1.path), 2);  // the lowest free number
    // Adding a known path again is no error and returns the number it already has.
    EXPECT_EQ(Add(p1.path), 2);  // already a port
    EXPECT_EQ(Add(p2.path, 30), 30);
    // With no product text to show, the name falls back to "Serial Port" and the path.
    EXPECT_EQ(reg.GetFriendlyName("COM30"), "Serial Port (" + p2.path + ")");

    // An open port keeps its row through a rescan, even when it is gone from
    // the list; the others are listed again with the numbers they had.
    CQorLineDevice* dev = reg.OpenPort("COM2", &error);
    ASSERT_NE(dev, nullptr) << error.c_str();
    reg.RemovePortPath(p1.path);
    reg.Rescan();
    EXPECT_EQ(Names(reg), (std::vector<std::string>{"COM1", "COM2", "COM30"}));
    // The kept row can still be opened and gives the same device. The count is now 2, hence the
    // two releases before the rescan that drops the row.
    EXPECT_EQ(reg.OpenPort("COM2", &error), dev);
    reg.ReleasePort(dev);
    reg.ReleasePort(dev);
    reg.Rescan();
    EXPECT_EQ(Names(reg), (std::vector<std::string>{"COM1", "COM30"}));
    // With its row gone, COM2 is free again and is the lowest number for a new path.
    EXPECT_EQ(Add(p3.path), 2);
}

TEST_F(PortRegistryTest, UnpluggingADeviceDoesNotRenameTheOthers) {
    tree.Uart("ttyS0", 4);
    tree.Tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    tree.Tty("ttyUSB1", "usb1/1-2/1-2:1.0/ttyUSB1");
    reg.Rescan();
    EXPECT_EQ(reg.GetPortPath("COM2"), "/dev/ttyUSB0");
    EXPECT_EQ(reg.GetPortPath("COM3"), "/dev/ttyUSB1");

    std::filesystem::remove_all(tree.root / "class/tty/ttyUSB0");
    reg.Rescan();
    // COM2 stays a gap. Were the numbers dealt out afresh, ttyUSB1 would move down to COM2 and a
    // saved port name would mean another device.
    EXPECT_EQ(Names(reg), (std::vector<std::string>{"COM1", "COM3"}));
    EXPECT_EQ(reg.GetPortPath("COM3"), "/dev/ttyUSB1");

    // Plugged in again, it gets its old name back.
    tree.Tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    reg.Rescan();
    EXPECT_EQ(reg.GetPortPath("COM2"), "/dev/ttyUSB0");
    EXPECT_EQ(reg.GetPortPath("COM3"), "/dev/ttyUSB1");
}

TEST_F(PortRegistryTest, ConcurrentOpensAndReleasesKeepTheCount) {
    PtyPair pty;
    const CString name = CQorPortRegistry::PortName(Add(pty.path));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Four threads make 100 open and release pairs each. The count can fall to 0 and rise again
    // many times, so closing and reopening overlap with other threads' opens.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                CQorLineDevice* d = reg.OpenPort(name);
                if (!d) {
                    ++failures;
                    // A failed open handed out nothing, so there is nothing to release.
                    continue;
                }
                // Catches another thread's last release closing the device that this thread has
                // just been given.
                if (!d->IsOpen()) ++failures;
                reg.ReleasePort(d);
            }
        });
    }
    // The threads use the test's locals by reference, so they must end before the totals are
    // judged and the locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(reg.GetOpenCount(name), 0);
}
