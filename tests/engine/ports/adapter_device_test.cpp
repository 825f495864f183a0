// The emulated line adapter behind the port registry and the line device: its
// ports are listed and opened by name, and the device's adapter functions,
// reads and writes reach the adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/ports/line_device.h"
#include "engine/ports/port_registry.h"
#include "platform/adapter_record.h"
#include "tests/support/adapter_fixtures.h"

namespace {

using kxtest::AdapterOfKind;
using kxtest::ListedAdapter;
constexpr int kA = CQorEmulatedAdapter::kPortA;

// Opens a registry port for the test and releases it at the end.
struct OpenDevice {
    explicit OpenDevice(const CString& name) : device(CQorPortRegistry().OpenPort(name, &error)) {}
    ~OpenDevice() { CQorPortRegistry().ReleasePort(device); }
    CString error;
    CQorLineDevice* device;
};

TEST(AdapterDevice, RescanListsTheAdaptersPortsWithTheirKind) {
    struct Case {
        AdapterKind kind;
        const char* word;
        BOOL usb, pcmcia;
    } cases[] = {
        {AdapterKind::Usb, "USB", TRUE, FALSE},
        {AdapterKind::Pcmcia, "PCMCIA", FALSE, TRUE},
        {AdapterKind::Card, "PCI", FALSE, FALSE},
    };
    for (const Case& c : cases) {
        CString pathA;
        {
            ListedAdapter adapter(AdapterOfKind(c.kind));
            CQorPortRegistry registry;
            ASSERT_FALSE(adapter.nameA.IsEmpty()) << c.word;
            ASSERT_FALSE(adapter.nameB.IsEmpty()) << c.word;
            pathA = registry.GetPortPath(adapter.nameA);
            const CString friendly = registry.GetFriendlyName(adapter.nameB);
            EXPECT_NE(friendly.Find("QOR Tarn"), -1) << friendly.c_str();
            EXPECT_NE(friendly.Find(c.word), -1) << friendly.c_str();
            EXPECT_NE(friendly.Find("Port B"), -1) << friendly.c_str();
            for (const CString& name : {adapter.nameA, adapter.nameB}) {
                EXPECT_TRUE(registry.IsAdapterPort(name)) << c.word;
                EXPECT_EQ(registry.IsUsbPort(name), c.usb) << c.word;
            }
            std::vector<CString> adapters;
            registry.GetAdapterPortNames(adapters);
            EXPECT_NE(std::find(adapters.begin(), adapters.end(), adapter.nameA), adapters.end());

            OpenDevice open(adapter.nameA);
            ASSERT_NE(open.device, nullptr) << open.error.c_str();
            EXPECT_TRUE(open.device->IsAdapterBackend());
            EXPECT_EQ(registry.IsPcmciaDevice(open.device), c.pcmcia) << c.word;
            EXPECT_EQ(registry.IsUsbDevice(open.device), c.usb) << c.word;
        }
        // Taken off the list, the adapter's ports go at the next rescan.
        EXPECT_TRUE(ListedAdapter::NameOf(pathA).IsEmpty()) << c.word;
    }
}

TEST(AdapterDevice, AdapterFunctionsReachTheCardAndTheUsbAdapter) {
    for (AdapterKind kind : {AdapterKind::Card, AdapterKind::Usb}) {
        const bool usb = kind == AdapterKind::Usb;
        ListedAdapter adapter(AdapterOfKind(kind, 40000));
        OpenDevice open(adapter.nameA);
        ASSERT_NE(open.device, nullptr) << open.error.c_str();
        CQorLineDevice& d = *open.device;

        // Opening set the line up as a serial port is: 1200 baud 8N1, sync
        // pair 255/255, transmit mode 0 with 1000.
        EmulatedPortSettings s = adapter.unit->GetPortSettings(kA);
        EXPECT_EQ(s.format.baud, 1200u);
        EXPECT_EQ(s.syncA, 255u);
        EXPECT_EQ(s.syncB, 255u);
        EXPECT_EQ(s.transmitValue, usb ? 0u : 1000u);

        EXPECT_TRUE(d.SetLine(19200, 7, 2, 1));
        EXPECT_TRUE(d.SetKeyingDelays(25, 8));
        EXPECT_TRUE(d.SetSyncPair(0x7E, 0x7E));
        EXPECT_TRUE(d.SetCarrierDelay(12));
        EXPECT_TRUE(d.SetTransmitMode(1, 10000));
        EXPECT_TRUE(d.SetAdapterEnable(1));
        EXPECT_TRUE(d.SetDsrSensitivity(TRUE));
        s = adapter.unit->GetPortSettings(kA);
        EXPECT_EQ(s.format, (AdapterCharFormat{19200, 7, 2, 1}));
        EXPECT_EQ(s.keyingPre, 25u);
        EXPECT_EQ(s.keyingPost, 8u);
        EXPECT_EQ(s.syncA, 0x7Eu);
        EXPECT_EQ(s.carrierDelay, 12u);
        EXPECT_EQ(s.transmitMode[0], 1u);
        EXPECT_EQ(s.enable, 1u);
        EXPECT_TRUE(s.control.dsrSensitive);

        // Raw sampling: 0 data bits on the card, line mode 1 on the USB adapter.
        EXPECT_TRUE(d.SetLine(19200, 0, 0, 0));
        s = adapter.unit->GetPortSettings(kA);
        if (usb) {
            EXPECT_EQ(s.usbLineMode, static_cast<DWORD>(kUsbModeRawSampling));
        } else {
            EXPECT_EQ(s.dataBits, 0);
        }

        EXPECT_TRUE(d.SetFrameMode(TRUE, 1));
        s = adapter.unit->GetPortSettings(kA);
        if (usb) {
            EXPECT_EQ(s.usbLineMode, static_cast<DWORD>(kUsbModeBitOrientedOption));
        } else {
            EXPECT_TRUE(s.cardBitOriented && s.cardOption == 1);
        }

        // The card reports its own timer period; the USB adapter's is 0x10000.
        EXPECT_EQ(d.GetTimerPeriod(), usb ? 0x10000u : 40000u);
        // Only the USB adapter answers the status calls and takes resets.
        EXPECT_EQ(d.GetSerialNumber(), usb ? 100001u : 0u);
        EXPECT_EQ(d.GetFirmwareVersion(), usb ? CString("1.3.0.0") : CString());
        EXPECT_EQ(d.UsbResync(), usb ? TRUE : FALSE);
        EXPECT_EQ(d.UsbReset(), usb ? TRUE : FALSE);
        if (!usb) {
            EXPECT_NE(d.GetErrorText().Find("USB"), -1) << d.GetErrorText().c_str();
        }
    }
}

TEST(AdapterDevice, RecordsAreReadAndWritesGoOutOnTheOtherLine) {
    ListedAdapter adapter(AdapterOfKind(AdapterKind::Usb));
    OpenDevice open(adapter.nameA);
    ASSERT_NE(open.device, nullptr) << open.error.c_str();
    CQorLineDevice& d = *open.device;
    ASSERT_TRUE(d.SetLine(9600, 8, 0, 1));

    // Nothing waits: the read returns at once, and the handle is not readable.
    BYTE buf[64];
    DWORD errors = 0;
    EXPECT_EQ(d.ReadAvailable(buf, sizeof buf, &errors), 0);
    WaitItem idle[] = {WaitItem::Of(d.GetHandle(), POLLIN)};
    EXPECT_EQ(WaitForAny(idle, 0), kWaitTimeout);

    adapter.Run("at 100\nsend A 41 42");
    WaitItem ready[] = {WaitItem::Of(d.GetHandle(), POLLIN)};
    ASSERT_EQ(WaitForAny(ready, 1000), 0);
    DWORD in = 0, out = 0;
    ASSERT_TRUE(d.GetQueueCounts(&in, &out));
    EXPECT_EQ(in, 8u);
    // A read of 3 bytes takes 3 and leaves the rest of the record waiting.
    EXPECT_EQ(d.ReadAvailable(buf, 3, &errors), 3);
    EXPECT_EQ(d.ReadAvailable(buf + 3, sizeof buf - 3, &errors), 5);
    EXPECT_EQ(AdapterEventRecord::Decode(buf), (AdapterEventRecord{kAdapterOwnByte, 0x41, 110}));
    EXPECT_EQ(AdapterEventRecord::Decode(buf + 4), (AdapterEventRecord{kAdapterOwnByte, 0x42, 120}));

    const BYTE frame[] = {1, 2, 3};
    EXPECT_TRUE(d.Write(frame, sizeof frame, 100, &errors));
    EXPECT_EQ(adapter.unit->TakeWritten(kA), std::vector<BYTE>(frame, frame + 3));

    // A blocking read ends by its time-out with what came.
    DWORD got = 0;
    EXPECT_EQ(d.Read(buf, 4, &got, 20, &errors), LineResult::TimedOut);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(d.SetBreak(TRUE));
}

TEST(AdapterDevice, ModemLineChangesRaiseTheLineEvent) {
    ListedAdapter adapter(AdapterOfKind(AdapterKind::Card));
    OpenDevice open(adapter.nameB);
    ASSERT_NE(open.device, nullptr) << open.error.c_str();
    CQorLineDevice& d = *open.device;
    int carrier = 0, cts = 0, dsr = 0;
    ASSERT_TRUE(d.GetModemStatus(&carrier, &cts, &dsr));
    EXPECT_EQ(carrier, 1);
    ASSERT_TRUE(d.SetEventMask(serial::kEvCarrier));
    adapter.Run("at 50\ncarrier B off");
    DWORD mask = 0;
    EXPECT_EQ(d.WaitEvent(&mask, 1000), LineResult::Done);
    EXPECT_EQ(mask, static_cast<DWORD>(serial::kEvCarrier));
    ASSERT_TRUE(d.GetModemStatus(&carrier, &cts, &dsr));
    EXPECT_EQ(carrier, 0);
}

TEST(AdapterDevice, ThePortIsBusyWhileOpenAndFreeAfterTheLastRelease) {
    ListedAdapter adapter(AdapterOfKind(AdapterKind::Usb));
    CQorPortRegistry registry;
    CQorLineDevice* first = registry.OpenPort(adapter.nameA);
    ASSERT_NE(first, nullptr);
    // A second user shares the one device.
    EXPECT_EQ(registry.OpenPort(adapter.nameA), first);
    registry.ReleasePort(first);
    EXPECT_TRUE(adapter.unit->IsPortOpen(kA));
    registry.ReleasePort(first);
    EXPECT_FALSE(adapter.unit->IsPortOpen(kA));
    // With the adapter gone, its port cannot be opened.
    CQorAdapterUnits::Remove(adapter.number);
    CString error;
    EXPECT_EQ(registry.OpenPort(adapter.nameA, &error), nullptr);
    EXPECT_NE(error.Find("not there"), -1) << error.c_str();
}

}  // namespace
