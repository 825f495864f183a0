/*
 * Drives an emulated line adapter with two ports and checks what its ports deliver, accept and
 * refuse. A test places characters, modem-line changes or frames on line A or B by a script, or
 * writes them through a port. It then moves the emulated clock on and reads the port queues, which
 * hold 4-byte records of type, data and time stamp, or plain frame bytes in bit-oriented mode. A
 * read drains its queue, so a later expectation covers what arrived since the previous read.
 * Settings text, the list of adapters and the script's error messages are checked without reading
 * line data.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/adapter.h"
#include "platform/adapter_emulated.h"
#include "platform/adapter_script.h"
#include "platform/adapter_units.h"

namespace {

using Records = std::vector<AdapterEventRecord>;
constexpr int kA = CQorEmulatedAdapter::kPortA;
constexpr int kB = CQorEmulatedAdapter::kPortB;

// Takes what is waiting and returns at once, because the timeout is 0. The result of Read is not
// looked at: a read that gets less than the 65536 bytes asked for ends as timed out yet still
// delivers its bytes, so the count in got is what matters.
std::vector<BYTE> ReadBytes(CQorAdapterPort& port) {
    std::vector<BYTE> buf(1 << 16);
    DWORD got = 0;
    port.Read(buf.data(), static_cast<DWORD>(buf.size()), &got, 0);
    buf.resize(got);
    return buf;
}

// Drains the port and decodes the bytes into records. The check on Pending fails the test if the
// bytes end inside a 4-byte record, for instance after an earlier read took only part of one.
Records ReadRecords(CQorAdapterPort& port) {
    const auto bytes = ReadBytes(port);
    AdapterRecordReader reader;
    Records out;
    reader.Feed(bytes.data(), bytes.size(), out);
    EXPECT_EQ(reader.Pending(), 0u);
    return out;
}

// One adapter with both ports open, set to 9600 8N1 by default. Members are destroyed in reverse
// order, so the two port handles go before the bench's handle on the adapter.
struct Bench {
    std::shared_ptr<CQorEmulatedAdapter> unit;
    std::shared_ptr<CQorAdapterPort> a, b;

    // The loop goes over pointers to the two members, so the shared pointers are not copied. A
    // test that needs another format or mode sets it afterwards on the open ports.
    explicit Bench(EmulatedAdapterConfig config = {}) {
        unit = CQorEmulatedAdapter::Create(config);
        a = unit->OpenPort(kA, nullptr);
        b = unit->OpenPort(kB, nullptr);
        for (auto* p : {&a, &b}) (*p)->SetLine(9600, 8, 0, 1);
    }
    // A failing script is reported with its error text, but the ASSERT only leaves this function:
    // the calling test goes on with its next line.
    void Run(const CString& script) {
        CString error;
        ASSERT_TRUE(RunAdapterScript(*unit, script, &error)) << error.c_str();
    }
};

EmulatedAdapterConfig CardConfig(DWORD period = kAdapterDefaultTimerPeriod) {
    EmulatedAdapterConfig c;
    c.kind = AdapterKind::Card;
    c.timerPeriod = period;
    return c;
}

// Scripted lines through the asynchronous receivers of both ports. 9600 8N1:
// a character is 10 bits = 1.0417 ms and is reported at the end of its stop
// bit, so a character started at t units is stamped t + 10.
TEST(EmulatedAdapter, ScriptedRecordStreams) {
    // clang-format off
    struct Case {
        // Stamps are whole units, rounded down. At 9600 8N1 a character lasts 10.417 units, so
        // three sent from 100 end at 110.4, 120.8 and 131.25 and are stamped 110, 120 and 131.
        // This is why the gap is sometimes 11.
        const char* name;
        EmulatedAdapterConfig config;
        const char* script;
        // Expected records as type, data, time. Types 1 and 2 are a byte on the port's own line
        // and on the other one, 3 is a byte of the other line that ends a frame, 4 is a modem
        // status, 7 and 8 are a parity and a framing error. The same character therefore has a
        // different type on each port.
        Records portA;
        // Port B's view of the same script. Errors are told apart only on a port's own line: the
        // bad characters of line A arrive here as plain type 2 bytes with the same stamps. A modem
        // change appears only on the port it belongs to.
        Records portB;
    } cases[] = {
        {"chosen times, back to back", {}, "at 100\nsend A 41 42\nat 300\nsend A 43",
         {{1, 0x41, 110}, {1, 0x42, 120}, {1, 0x43, 310}}, {{2, 0x41, 110}, {2, 0x42, 120}, {2, 0x43, 310}}},
        {"16-bit timer wrap", {}, "at 65520\nsend A 01 02 03",
         {{1, 1, 65530}, {1, 2, 4}, {1, 3, 15}}, {{2, 1, 65530}, {2, 2, 4}, {2, 3, 15}}},
        {"the card's own timer period", CardConfig(50000), "at 49985\nsend A 01 02",
         {{1, 1, 49995}, {1, 2, 5}}, {{2, 1, 49995}, {2, 2, 5}}},
        {"other direction with its frame end", {}, "at 10\nsend B 50 51 end\nsend B 52",
         {{2, 0x50, 20}, {3, 0x51, 30}, {2, 0x52, 41}}, {{1, 0x50, 20}, {1, 0x51, 30}, {1, 0x52, 41}}},
        {"both lines merged in time order", {}, "at 100\nsend A 41 42 43\nat 105\nsend B 50 51",
         {{1, 0x41, 110}, {2, 0x50, 115}, {1, 0x42, 120}, {2, 0x51, 125}, {1, 0x43, 131}},
         {{2, 0x41, 110}, {1, 0x50, 115}, {2, 0x42, 120}, {1, 0x51, 125}, {2, 0x43, 131}}},
        {"parity and framing errors on the own line", {},
         // 11 bits a character; a break or a bad stop bit needs mark after it
         // before the receiver finds the next start bit.
         "format * 9600 8E1\nat 0\nsend A 41/p break\nwait 1\nsend A 42/f\nwait 1\nsend A 43",
         {{7, 0x41, 11}, {8, 0x00, 22}, {8, 0x42, 35}, {1, 0x43, 47}},
         {{2, 0x41, 11}, {2, 0x00, 22}, {2, 0x42, 35}, {2, 0x43, 47}}},
        {"carrier drops and returns", {}, "at 50\ncarrier A off\nat 60\ncarrier A on\ncts B off",
         {{4, kAdapterModemDsr | kAdapterModemCts, 50}, {4, 0x38, 60}}, {{4, kAdapterModemCarrier | kAdapterModemDsr, 60}}},
        {"records of the script's choosing, thresholds and resync among them", {},
         "at 7\nsend A 41\nrecord A 10 20\nrecord A 21 0 65535\nrecord B 0 0\nrecord B 5 0 3",
         {{1, 0x41, 17}, {10, 20, 17}, {21, 0, 65535}}, {{2, 0x41, 17}, {0, 0, 17}, {5, 0, 3}}},
        {"without the cross view a port sees only its own line", [] {
             // A second send without a new time starts where the first ended: 41 on line A runs
             // from 0 to 10.4, and 42 on line B from there to 20.8, hence the stamps 10 and 20.
             EmulatedAdapterConfig c;
             c.crossView = false;
             return c;
         }(),
         "at 0\nsend A 41\nsend B 42", {{1, 0x41, 10}}, {{1, 0x42, 20}}},
    };
    // clang-format on
    for (auto& c : cases) {
        // Names the table row in a failure message, since the rows share the same expectations
        // below.
        SCOPED_TRACE(c.name);
        Bench bench(c.config);
        // The format command in the script sets only what is sent. The receivers of the ports have
        // to be given the matching even parity (2) here, or they would take the parity bit for a
        // stop bit.
        if (CString(c.script).Find("8E1") >= 0) {
            bench.a->SetLine(9600, 8, 2, 1);
            bench.b->SetLine(9600, 8, 2, 1);
        }
        // The added wait carries the clock past the characters still on a line. In the merged case
        // the script goes back to 105 for line B and stands at about 126 after it, while the last
        // character of line A ends at 131.
        bench.Run(CString(c.script) + "\nwait 50");
        EXPECT_EQ(ReadRecords(*bench.a), c.portA);
        EXPECT_EQ(ReadRecords(*bench.b), c.portB);
    }
}

TEST(EmulatedAdapter, DsrSensitivityDropsOwnBytesWhileDsrIsOff) {
    Bench bench;
    // DSR sensitivity is switched on for port A alone, and before the script, so that it already
    // applies to the first byte.
    bench.a->SetLineControl(AdapterLineControl{true, false, true});
    bench.Run("at 0\nsend A 01\ndsr A off\nsend A 02\ndsr A on\nsend A 03\nsend B 04\nwait 20");
    Records own;
    // Line B's byte arrives here as the other direction, and changes of a modem line may add
    // status records. Keeping only own bytes leaves 01 and 03, with 02 lost while DSR was off.
    for (const auto& r : ReadRecords(*bench.a))
        if (r.type == kAdapterOwnByte) own.push_back(r);
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].data, 1);
    EXPECT_EQ(own[1].data, 3);
}

TEST(EmulatedAdapter, LineEventsForWatchedModemLines) {
    Bench bench;
    // Only the carrier is watched. CTS drops first in the script, yet the events taken below must
    // be the carrier alone, while GetModemStatus shows both lines off.
    ASSERT_TRUE(bench.a->SetEventMask(serial::kEvCarrier));
    bench.Run("at 10\ncts A off\nwait 1\ncarrier A off");
    EXPECT_TRUE(bench.a->LineEvent().Wait(0));
    EXPECT_EQ(bench.a->TakeLineEvents(), serial::kEvCarrier);
    // Starting from -1 makes an output that was never filled in differ from both off (0) and on
    // (1).
    int carrier = -1, cts = -1, dsr = -1;
    ASSERT_TRUE(bench.a->GetModemStatus(&carrier, &cts, &dsr));
    EXPECT_EQ(carrier, 0);
    EXPECT_EQ(cts, 0);
    EXPECT_EQ(dsr, 1);
}

// Raw sampling on the card (0 data bits) and on the USB adapter (command 223
// with 1): characters on a line come back from the samples, and a write in
// raw mode is reported by the writer as the bytes it wrote.
TEST(EmulatedAdapter, RawSamplingOnCardAndUsb) {
    for (AdapterKind kind : {AdapterKind::Card, AdapterKind::Usb}) {
        EmulatedAdapterConfig config;
        config.kind = kind;
        Bench bench(config);
        CQorAdapterControl ca(bench.a), cb(bench.b);
        // At 10000 bit/s one bit lasts exactly one time unit, so the stamps below can be read as
        // sample numbers.
        ASSERT_TRUE(ca.SetLine(10000, 0, 0, 1));
        ASSERT_TRUE(cb.SetLine(10000, 0, 0, 1));
        // The example of the sampling order: a start bit centred on sample 80.
        bench.Run("format * 10000 8N1\nat 79.5\nsend A 41\nwait 50");
        // Eight samples make a byte, the earliest in the highest bit. Samples 80 to 87 are the
        // start bit and seven data bits of 41, lowest first: 0 1000001 gives 0x41, stamped 88.
        // Sample 88 is the last data bit, 0, and then come the stop bit and idle mark, giving 0x7F
        // at 96. Two idle bytes follow, and then the port is silent although the clock runs on to
        // about 139.
        EXPECT_EQ(ReadRecords(*bench.a), (Records{{1, 0x41, 88}, {1, 0x7F, 96}, {1, 0xFF, 104}, {1, 0xFF, 112}}));
        EXPECT_EQ(ReadRecords(*bench.b), (Records{{2, 0x41, 88}, {2, 0x7F, 96}, {2, 0xFF, 104}, {2, 0xFF, 112}}));

        // Port A writes raw line bits: its own view reports them byte for byte,
        // the last one as the end of the frame; port B receives them.
        const BYTE bits[] = {0xFF, 0x0F, 0x55, 0x00, 0xA3, 0xFE};
        ASSERT_TRUE(bench.a->Write(bits, sizeof bits, 100));
        // The six bytes are 48 bits, or 4.8 ms at this rate. The 20000000 ns added here are 20 ms,
        // which leaves time for the frame and the idle bytes after it.
        ASSERT_TRUE(bench.unit->AdvanceTo(bench.unit->Now() + 20000000));
        const Records echo = ReadRecords(*bench.a);
        std::vector<BYTE> echoed;
        for (const auto& r : echo) {
            // Type 3 marks the last byte of the write. It ends the loop, and its data is added
            // below, so the bytes before it have to be type 2.
            if (r.type == 3) break;
            EXPECT_EQ(r.type, 2);
            echoed.push_back(r.data);
        }
        ASSERT_FALSE(echo.empty());
        echoed.push_back(std::find_if(echo.begin(), echo.end(), [](auto& r) { return r.type == 3; })->data);
        // The leading all-mark byte is idle: nothing is sent for it.
        EXPECT_EQ(echoed, std::vector<BYTE>(bits + 1, bits + sizeof bits));
        std::vector<BYTE> received;
        for (const auto& r : ReadRecords(*bench.b)) {
            EXPECT_EQ(r.type, 1);
            received.push_back(r.data);
        }
        // Only the first five bytes are compared, because port B also receives idle bytes after
        // the frame.
        EXPECT_EQ(std::vector<BYTE>(received.begin(), received.begin() + 5), echoed);
        // The record of written bytes keeps the leading 0xFF that never reached the line, unlike
        // the echo.
        EXPECT_EQ(bench.unit->TakeWritten(kA), std::vector<BYTE>(bits, bits + sizeof bits));
    }
}

// Raw sampling on a port whose protocol fills its line with 0 between frames
// (its sync pair 0, 0): the idle bytes after a frame are that fill, as the
// protocol's own line carries it. A port left at its default reads mark.
TEST(EmulatedAdapter, RawIdleBytesAreTheProtocolsFill) {
    EmulatedAdapterConfig config;
    config.kind = AdapterKind::Card;
    Bench bench(config);
    CQorAdapterControl ca(bench.a), cb(bench.b);
    ASSERT_TRUE(ca.SetLine(10000, 0, 0, 1));
    ASSERT_TRUE(cb.SetLine(10000, 0, 0, 1));
    // Only port B gets the pair 0, 0, so the same line gives 0xFF as idle on port A and 0x00 on
    // port B. The byte 0x7F at 96 is unchanged on both, because its first sample still belongs to
    // the character.
    ASSERT_TRUE(cb.SetSyncPair(0, 0));
    bench.Run("format * 10000 8N1\nat 79.5\nsend A 41\nwait 50");
    EXPECT_EQ(ReadRecords(*bench.a), (Records{{1, 0x41, 88}, {1, 0x7F, 96}, {1, 0xFF, 104}, {1, 0xFF, 112}}));
    EXPECT_EQ(ReadRecords(*bench.b), (Records{{2, 0x41, 88}, {2, 0x7F, 96}, {2, 0x00, 104}, {2, 0x00, 112}}));
    // A byte of ones inside the frame is data, not idle: it stays as sent.
    const BYTE bits[] = {0x0F, 0xFF, 0xA3};
    ASSERT_TRUE(ca.SetSyncPair(0, 0));
    ASSERT_TRUE(bench.a->Write(bits, sizeof bits, 100));
    ASSERT_TRUE(bench.unit->AdvanceTo(bench.unit->Now() + 20000000));
    std::vector<BYTE> received;
    for (const auto& r : ReadRecords(*bench.b)) received.push_back(r.data);
    // Three bytes of data, then the two idle bytes that follow a frame, now as fill.
    EXPECT_EQ(received, (std::vector<BYTE>{0x0F, 0xFF, 0xA3, 0x00, 0x00}));
}

// The write starts at unit 10, where the clock stands, so its characters end at 20.4, 30.8 and
// 41.25. The writer sees its last byte as type 3, the end of the frame; the receiving port gets
// plain type 1 bytes and no mark for the end.
TEST(EmulatedAdapter, AsynchronousWriteIsReportedAsTheOtherDirectionAndReceivedByTheOtherPort) {
    Bench bench;
    ASSERT_TRUE(bench.unit->AdvanceTo(1000000));  // 10 units
    const BYTE frame[] = {0x05, 0x64, 0x0A};
    ASSERT_TRUE(bench.a->Write(frame, sizeof frame, 100));
    ASSERT_TRUE(bench.unit->AdvanceTo(10000000));
    EXPECT_EQ(ReadRecords(*bench.a), (Records{{2, 0x05, 20}, {2, 0x64, 30}, {3, 0x0A, 41}}));
    EXPECT_EQ(ReadRecords(*bench.b), (Records{{1, 0x05, 20}, {1, 0x64, 30}, {1, 0x0A, 41}}));
    EXPECT_EQ(bench.unit->TakeWritten(kA), std::vector<BYTE>(frame, frame + 3));
    // TakeWritten hands the bytes over and empties its store, so a second call finds nothing.
    EXPECT_TRUE(bench.unit->TakeWritten(kA).empty());
}

// Bit-oriented frames: the card by its frame-mode function (option: NRZI),
// the USB adapter by command 223 with 2 or 3. Reads give the frame and its
// check as plain bytes; a written frame gets its check appended.
TEST(EmulatedAdapter, BitOrientedFramesBothKindsBothCodings) {
    for (AdapterKind kind : {AdapterKind::Card, AdapterKind::Usb}) {
        for (DWORD option : {0u, 1u}) {
            SCOPED_TRACE(CString::Formatted("kind %d option %u", static_cast<int>(kind), option).c_str());
            EmulatedAdapterConfig config;
            config.kind = kind;
            Bench bench(config);
            CQorAdapterControl ca(bench.a), cb(bench.b);
            ASSERT_TRUE(ca.SetFrameMode(TRUE, option));
            ASSERT_TRUE(cb.SetFrameMode(TRUE, option));
            // 0x7E has the bit pattern of an HDLC flag, and 0xFF and 0x1F hold runs of five or
            // more ones. They come through unchanged only if the sender inserts zeros after five
            // ones and the receiver removes them again.
            const BYTE frame[] = {0xC1, 0x10, 0x7E, 0xFF, 0x1F};
            ASSERT_TRUE(bench.a->Write(frame, sizeof frame, 100));
            ASSERT_TRUE(bench.unit->AdvanceTo(50000000));
            std::vector<BYTE> expected(frame, frame + sizeof frame);
            // The check follows the frame with its low byte first. It also appears in the written
            // bytes of port A, since the adapter appends it and not the caller.
            const WORD fcs = AdapterHdlcFcs(frame, sizeof frame);
            expected.push_back(LOBYTE(fcs));
            expected.push_back(HIBYTE(fcs));
            EXPECT_EQ(ReadBytes(*bench.b), expected);
            EXPECT_TRUE(ReadBytes(*bench.a).empty());  // no records, no echo in this mode
            EXPECT_EQ(bench.unit->TakeWritten(kA), expected);

            // A frame of the script on line A, at the ports' rate.
            bench.Run(option ? "hdlc A nrzi 01 02 03\nwait 50" : "hdlc A 01 02 03\nwait 50");
            const auto got = ReadBytes(*bench.a);
            // Three bytes of the script's frame and two of its check.
            ASSERT_EQ(got.size(), 5u);
            EXPECT_EQ(got[2], 0x03);
            // The wrong coding sees no frame.
            EXPECT_TRUE(ca.SetFrameMode(TRUE, option ? 0 : 1));
            bench.Run(option ? "hdlc A nrzi 01 02 03 04\nwait 50" : "hdlc A 01 02 03 04\nwait 50");
            EXPECT_NE(ReadBytes(*bench.a).size(), 6u);
        }
    }
}

// One control function with its input as 32-bit values; Words turns them into the byte block that
// IoControl takes.
struct ControlCase {
    const char* name;
    DWORD function;
    std::vector<DWORD> in;
};

// Writes each value with its low byte first, whatever the byte order of the host: {25, 8} becomes
// 19 00 00 00 08 00 00 00.
std::vector<BYTE> Words(const std::vector<DWORD>& words) {
    std::vector<BYTE> out;
    for (DWORD w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(w >> (8 * i)));
    return out;
}

// The card answers its I/O control functions; each lands in the port's settings.
TEST(EmulatedAdapter, CardControlCodesAnswered) {
    Bench bench(CardConfig(40000));
    auto& port = *bench.a;
    const ControlCase cases[] = {
        {"enable", kAdapterFnEnable, {1}},
        {"keying delays", kAdapterFnKeyingDelays, {25, 8}},
        {"sync pair", kAdapterFnSyncPair, {0x16, 0x16}},
        {"carrier delay", kAdapterFnCarrierDelay, {30}},
        {"transmit mode 1", kAdapterFnTransmitMode1, {1}},
        {"transmit mode 2", kAdapterFnTransmitMode2, {2}},
        {"transmit mode 3", kAdapterFnTransmitMode3, {3}},
        {"transmit value", kAdapterFnTransmitValue, {10000}},
        {"frame mode", kAdapterFnFrameMode, {1, 0x400}},
    };
    for (const auto& c : cases) {
        const auto in = Words(c.in);
        // Starts at a value no call should leave behind, so the check for 0 shows that the call
        // really set it.
        DWORD returned = 99;
        EXPECT_TRUE(port.IoControl(AdapterControlCode(c.function), in.data(), static_cast<DWORD>(in.size()), nullptr, 0,
                                   &returned))
            << c.name << ": " << port.GetErrorText().c_str();
        EXPECT_EQ(returned, 0u);
        // One byte short is refused.
        EXPECT_FALSE(port.IoControl(AdapterControlCode(c.function), in.data(), static_cast<DWORD>(in.size()) - 1,
                                    nullptr, 0, &returned))
            << c.name;
    }
    // Read after the loop, so it also shows that the short calls, made after the good ones, did
    // not disturb the settings.
    const EmulatedPortSettings s = bench.unit->GetPortSettings(kA);
    EXPECT_EQ(s.enable, 1u);
    EXPECT_EQ(s.keyingPre, 25u);
    EXPECT_EQ(s.keyingPost, 8u);
    EXPECT_EQ(s.syncA, 0x16u);
    EXPECT_EQ(s.carrierDelay, 30u);
    // Packs three slots into one number, 1 + 10 * 2 + 100 * 3 = 321, so a mode stored in the wrong
    // slot changes the sum.
    EXPECT_EQ(s.transmitMode[0] + 10 * s.transmitMode[1] + 100 * s.transmitMode[2], 321u);
    EXPECT_EQ(s.transmitValue, 10000u);
    EXPECT_TRUE(s.cardBitOriented);
    EXPECT_EQ(s.cardOption, 0x400u);

    BYTE out[4];
    DWORD returned = 0;
    ASSERT_TRUE(port.IoControl(AdapterControlCode(kAdapterFnTimerPeriod), nullptr, 0, out, 4, &returned));
    EXPECT_EQ(returned, 4u);
    // The period comes back low byte first: 40000 is 0x9C40, so the bytes are 40 9C 00. The third
    // byte matters for the default period 0x10000, which does not fit in two.
    EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16, 40000);

    // The last two codes are built from the known function 0xC8, with another upper part and with
    // one added. They must be refused as foreign codes, not as unknown functions.
    struct Refused {
        DWORD code;
        const char* why;
    } refused[] = {
        {AdapterControlCode(kAdapterFnUsbCommand), "no USB command blocks"},
        {AdapterControlCode(0xC9), "unknown"},
        {0x2D0000 + 0xC8 * 4, "not the adapter's"},
        {AdapterControlCode(0xC8) + 1, "not the adapter's"},
    };
    for (const auto& r : refused) {
        const BYTE in[4] = {};
        EXPECT_FALSE(port.IoControl(r.code, in, 4, nullptr, 0, &returned)) << std::hex << r.code;
        EXPECT_NE(port.GetErrorText().Find(r.why), -1) << port.GetErrorText().c_str();
    }
    // The adapter functions of the line device arrive as the same calls.
    CQorAdapterControl control(bench.b);
    EXPECT_EQ(control.GetTimerPeriod(), 40000u);
    // Setting mode 1 with a second argument also stores the transmit value. Port B now has 1000,
    // while port A was given 10000 above: the settings are kept per port.
    EXPECT_TRUE(control.SetTransmitMode(1, 1000));
    EXPECT_EQ(bench.unit->GetPortSettings(kB).transmitValue, 1000u);
    // On a card the USB calls fail, and the serial number reads as 0.
    EXPECT_FALSE(control.UsbReset());
    EXPECT_EQ(control.GetSerialNumber(), 0u);
}

TEST(EmulatedAdapter, UsbCommandsAnsweredWithEchoedReplies) {
    EmulatedAdapterConfig config;
    config.serialNumber = 20231;
    config.firmwareVersion = 0x00070302;
    Bench bench(config);
    CQorAdapterControl control(bench.a);
    EXPECT_EQ(control.GetSerialNumber(), 20231u);
    // The version is read from the low byte up: 0x00070302 has the bytes 02 03 07 00.
    EXPECT_EQ(control.GetFirmwareVersion(), "2.3.7.0");
    EXPECT_EQ(control.GetTimerPeriod(), 0x10000u);
    EXPECT_TRUE(control.SetAdapterEnable(0));
    EXPECT_TRUE(control.SetKeyingDelays(25, 8));
    EXPECT_TRUE(control.SetSyncPair(255, 254));
    EXPECT_TRUE(control.SetCarrierDelay(12));
    EXPECT_TRUE(control.SetTransmitMode(1, 10000));
    EXPECT_TRUE(control.SetRtsKeying(0));
    EXPECT_TRUE(control.SetDsrSensitivity(TRUE));
    EXPECT_TRUE(control.UsbReset());
    // A copy of the settings at this moment; it has to be fetched again after later calls to show
    // their effect.
    EmulatedPortSettings s = bench.unit->GetPortSettings(kA);
    EXPECT_EQ(s.keyingPost, 8u);
    EXPECT_EQ(s.syncB, 254u);
    EXPECT_EQ(s.carrierDelay, 12u);
    EXPECT_EQ(s.transmitMode[0], 1u);
    EXPECT_EQ(s.control, (AdapterLineControl{true, true, true}));
    EXPECT_EQ(s.resets, 1u);
    EXPECT_TRUE(control.SetRtsToggle());
    EXPECT_EQ(bench.unit->GetPortSettings(kA).control, (AdapterLineControl{true, false, true}));
    // Release undoes what the control object set on the port: it clears the outputs and DSR
    // sensitivity and sends one more reset, so the count goes from 1 to 2.
    control.Release();
    s = bench.unit->GetPortSettings(kA);
    EXPECT_EQ(s.outputs, 0u);
    EXPECT_FALSE(s.control.dsrSensitive);
    EXPECT_EQ(s.resets, 2u);

    // Card functions, unknown commands and bad blocks are refused; no reply waits.
    auto& port = *bench.a;
    DWORD returned = 0;
    const BYTE value[4] = {};
    EXPECT_FALSE(port.IoControl(AdapterControlCode(kAdapterFnEnable), value, 4, nullptr, 0, &returned));
    EXPECT_NE(port.GetErrorText().Find("has no I/O control function 0xC8"), -1);
    BYTE block[16];
    const DWORD n = UsbCommandBlock::Of(230, 1).Encode(block);
    EXPECT_FALSE(port.IoControl(AdapterControlCode(kAdapterFnUsbCommand), block, n, nullptr, 0, &returned));
    EXPECT_NE(port.GetErrorText().Find("230 is unknown"), -1);
    // The command is known but carries one value where it needs two, so the message must name the
    // missing value and not call the command unknown.
    const DWORD m = UsbCommandBlock::Of(kUsbKeyingDelays, 1).Encode(block);
    EXPECT_FALSE(port.IoControl(AdapterControlCode(kAdapterFnUsbCommand), block, m, nullptr, 0, &returned));
    EXPECT_NE(port.GetErrorText().Find("needs 2 value"), -1);
    BYTE reply[12];
    EXPECT_FALSE(port.IoControl(AdapterControlCode(kAdapterFnUsbReply), nullptr, 0, reply, 12, &returned));
    EXPECT_NE(port.GetErrorText().Find("no USB reply"), -1);
}

// A USB resync purges what waits and answers with a resync-done record; an
// overflow drops records and, as soon as there is room, says so with a resync
// record ahead of the next one.
TEST(EmulatedAdapter, ResyncAndOverflow) {
    EmulatedAdapterConfig config;
    // A record takes 4 bytes. Of the 20 characters 00 to 13, the first 16 fit, and the newest are
    // dropped, not the oldest, so the last one kept is 0F.
    config.queueBytes = 64;  // 16 records
    Bench bench(config);
    bench.Run("at 100\nsend A 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13\nwait 10");
    // Port A holds its 16 records; 4 were lost.
    Records first = ReadRecords(*bench.a);
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first.back().data, 0x0F);
    bench.Run("send A 20\nwait 20");
    Records next = ReadRecords(*bench.a);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].type, kAdapterResync);
    // The resync record has the same stamp as the byte it precedes, because it is queued only when
    // that byte finds room.
    EXPECT_EQ(next[1], (AdapterEventRecord{1, 0x20, next[0].time}));

    CQorAdapterControl control(bench.b);
    ReadBytes(*bench.b);  // what port B held, and the resync record after its overflow
    // Leaves a byte waiting on port B, so that the single record after the resync shows that the
    // byte was purged.
    bench.Run("send A 21\nwait 20");
    ASSERT_TRUE(control.UsbResync());
    const Records afterResync = ReadRecords(*bench.b);
    ASSERT_EQ(afterResync.size(), 1u);
    EXPECT_EQ(afterResync[0].type, kAdapterResyncDone);
    EXPECT_EQ(bench.unit->GetPortSettings(kB).resyncs, 1u);
}

TEST(EmulatedAdapter, ReadsEndOnCountTimeoutStopAndAbort) {
    Bench bench;
    bench.Run("at 10\nsend A 41 42\nwait 10");
    BYTE buf[16];
    DWORD got = 0;
    DWORD in = 0, out = 0;
    ASSERT_TRUE(bench.a->GetQueueCounts(&in, &out));
    EXPECT_EQ(in, 8u);
    EXPECT_TRUE(bench.a->ReceiveEvent().IsSet());
    // Reads count bytes and not records: 3 of the 8 waiting bytes end inside the first record, and
    // the other 5 stay for the next read.
    EXPECT_EQ(bench.a->Read(buf, 3, &got, 0), AdapterReadResult::Done);
    EXPECT_EQ(got, 3u);
    // Asks for more than is there. The read waits its 20 ms, reports the timeout and still
    // delivers the 5 bytes it has; with the queue empty, the receive event is then no longer set.
    EXPECT_EQ(bench.a->Read(buf, 16, &got, 20), AdapterReadResult::TimedOut);
    EXPECT_EQ(got, 5u);
    EXPECT_FALSE(bench.a->ReceiveEvent().IsSet());

    CEvent stop;
    stop.Set();
    // The stop event is already set, so even a read without a time limit returns instead of
    // waiting for data.
    EXPECT_EQ(bench.a->Read(buf, 4, &got, INFINITE, &stop), AdapterReadResult::Stopped);

    std::thread purger([&] {
        // Gives the main thread time to enter its read, since the purge is meant to end a read
        // that is already waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bench.a->Purge(serial::kPurgeRxAbort);
    });
    // An EXPECT and not an ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the whole process.
    EXPECT_EQ(bench.a->Read(buf, 4, &got, INFINITE), AdapterReadResult::Aborted);
    purger.join();

    // Data that arrives while a reader waits completes its read.
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The emulated clock moves only when a caller drives it, so this script both sends the
        // byte and makes time pass, while the main thread waits in real time for up to 5 seconds.
        bench.Run("send A 43\nwait 10");
    });
    EXPECT_EQ(bench.a->Read(buf, 4, &got, 5000), AdapterReadResult::Done);
    feeder.join();
    // The read took exactly one 4-byte record; its second byte is the data.
    EXPECT_EQ(buf[1], 0x43);

    bench.Run("send A 44\nwait 10");
    ASSERT_TRUE(bench.a->Purge(serial::kPurgeRxClear));
    EXPECT_TRUE(ReadBytes(*bench.a).empty());
}

TEST(EmulatedAdapter, APortHasOneUserAtATime) {
    auto unit = CQorEmulatedAdapter::Create({});
    CString error;
    auto first = unit->OpenPort(kA, &error);
    ASSERT_TRUE(first);
    EXPECT_FALSE(unit->OpenPort(kA, &error));
    EXPECT_EQ(error, "QOR Tarn USB Line Adapter 1 Port A (emulated) is in use");
    EXPECT_FALSE(unit->OpenPort(2, &error));
    // This is the only handle on the port, so dropping it closes the port and makes it free to
    // open again.
    first.reset();
    EXPECT_FALSE(unit->IsPortOpen(kA));
    EXPECT_TRUE(unit->OpenPort(kA, &error));
}

TEST(EmulatedAdapterConfig, SettingsTextReadAndRefused) {
    EmulatedAdapterConfig c;
    CString error;
    // Settings may be separated by semicolons or line breaks, with blanks around them. Numbers may
    // be hexadecimal, so serial 0x10 is 16, and parity E is stored as 2.
    ASSERT_TRUE(EmulatedAdapterConfig::
                    Parse("kind=pcmcia; serial=0x10; firmware=1.2.3.4\nperiod=50000;cross=0;idle=1;queue=4096;"
                          "tap=/dev/ttyS0, /dev/ttyS1;format=19200,7,E,2",
                          &c, &error))
        << error.c_str();
    EXPECT_EQ(c.kind, AdapterKind::Pcmcia);
    EXPECT_EQ(c.serialNumber, 16u);
    EXPECT_EQ(c.firmwareVersion, 0x04030201u);
    EXPECT_EQ(c.timerPeriod, 50000u);
    EXPECT_FALSE(c.crossView);
    EXPECT_EQ(c.tapB, "/dev/ttyS1");
    EXPECT_EQ(c.tapFormat, (AdapterCharFormat{19200, 7, 2, 2}));
    // The text made from the settings has to be readable again and give the same text, which
    // covers values without an expectation of their own.
    EmulatedAdapterConfig again;
    ASSERT_TRUE(EmulatedAdapterConfig::Parse(c.ToString(), &again, &error)) << c.ToString().c_str();
    EXPECT_EQ(again.ToString(), c.ToString());
    // Joined to another adapter through a local socket: on the real clock.
    ASSERT_TRUE(EmulatedAdapterConfig::Parse("kind=card;join=/tmp/kx-line.sock", &c, &error)) << error.c_str();
    EXPECT_EQ(c.join, "/tmp/kx-line.sock");
    EXPECT_TRUE(c.UsesRealClock());
    EXPECT_FALSE(c.HasTap());
    ASSERT_TRUE(EmulatedAdapterConfig::Parse(c.ToString(), &again, &error)) << c.ToString().c_str();
    EXPECT_EQ(again.join, c.join);

    // Texts that must be refused, each with a piece of the message that names the cause. Several
    // lie just past a limit: a period of 65537 where 65536 is the default, or a version part of
    // 300, which does not fit in a byte.
    struct Bad {
        const char* text;
        const char* why;
    } bad[] = {
        {"kind=isa", "kind \"isa\""},
        {"speed=9600", "\"speed\" is no setting"},
        {"serial=-1", "serial"},
        {"firmware=1.2.3", "firmware"},
        {"firmware=1.2.3.4.5", "firmware"},
        {"firmware=1.2.300.4", "firmware"},
        {"period=65537", "timer period 65537"},
        {"period=0", "timer period 0"},
        {"queue=8", "too small"},
        {"cross=2", "cross"},
        {"format=9600,9,N,1;tap=/dev/x", "9 data bits"},
        {"format=9600,8,X,1", "format"},
        {"format=9600,8,N", "format"},
        {"justtext", "no key=value"},
        {"join=/tmp/"
         "a-socket-path-longer-than-any-local-socket-can-have-0123456789-0123456789-0123456789-0123456789-0123456789",
         "too long"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(EmulatedAdapterConfig::Parse(b.text, &c, &error)) << b.text;
        EXPECT_NE(error.Find(b.why), -1) << b.text << ": " << error.c_str();
    }
}

TEST(CQorAdapterUnits, ListedPortsCarryTheAdapterNameAndOpenByPath) {
    CString error;
    const int usb = CQorAdapterUnits::AddEmulated("kind=usb", &error);
    const int card = CQorAdapterUnits::AddEmulated("kind=pcmcia", &error);
    ASSERT_GT(usb, 0);
    ASSERT_GT(card, usb);
    // A refused configuration gives 0, which is never the number of an added adapter.
    EXPECT_EQ(CQorAdapterUnits::AddEmulated("kind=floppy", &error), 0);

    std::vector<AdapterPortInfo> mine;
    // The list is shared by the whole process and may hold other adapters, so only the two added
    // here are kept. The colon and the slash in the pattern keep number 1 from matching 11 or 21.
    for (const auto& p : CQorAdapterUnits::ListPorts())
        if (p.path.Find(CString::Formatted(":%d/", usb)) >= 0 || p.path.Find(CString::Formatted(":%d/", card)) >= 0)
            mine.push_back(p);
    ASSERT_EQ(mine.size(), 4u);
    // The checks rely on the order of the list: adapters by number and port A before port B, so
    // entry 1 is port B of the USB adapter and entry 3 port B of the card.
    EXPECT_EQ(mine[0].path, CQorAdapterUnits::PortPath(usb, kA));
    EXPECT_EQ(mine[0].friendlyName, CString::Formatted("QOR Tarn USB Line Adapter %d Port A (emulated)", usb));
    EXPECT_EQ(mine[3].friendlyName, CString::Formatted("QOR Tarn PCMCIA Line Adapter %d Port B (emulated)", card));
    EXPECT_EQ(mine[3].kind, AdapterKind::Pcmcia);

    auto port = CQorAdapterUnits::OpenPort(mine[1].path, &error);
    ASSERT_TRUE(port) << error.c_str();
    EXPECT_EQ(port->GetFriendlyName(), mine[1].friendlyName);
    EXPECT_FALSE(CQorAdapterUnits::OpenPort(mine[1].path, &error));

    struct PathCase {
        const char* path;
        bool ok;
    } paths[] = {{"adapter:1/A", true},   {"adapter:12/B", true}, {"adapter:0/A", false}, {"adapter:1/C", false},
                 {"adapter:1/AB", false}, {"adapter:/A", false},  {"/dev/ttyS0", false},  {"adapter:x/A", false}};
    // A path needs a number from 1 up and exactly one letter, A or B, so adapter:0/A and
    // adapter:1/AB both fail.
    for (const auto& p : paths) EXPECT_EQ(CQorAdapterUnits::IsAdapterPath(p.path), p.ok) << p.path;

    // Port B of this adapter is still open. Removing takes the adapter off the list, so a new open
    // by path fails, but the handle already held goes on working.
    EXPECT_TRUE(CQorAdapterUnits::Remove(usb));
    EXPECT_TRUE(CQorAdapterUnits::Remove(card));
    EXPECT_FALSE(CQorAdapterUnits::OpenPort(CQorAdapterUnits::PortPath(usb, kA), &error));
    EXPECT_NE(error.Find("is not there"), -1);
    // The open port outlives the listing.
    DWORD in = 0;
    EXPECT_TRUE(port->GetQueueCounts(&in, nullptr));
}

TEST(AdapterScript, ErrorsNameTheLine) {
    struct Case {
        const char* script;
        const char* why;
    } cases[] = {
        {"at 10\nfly A", "line 2: \"fly\" is no command"},
        {"send C 41", "line 1: \"C\" is no line"},
        {"send A 4", "\"4\" is no byte"},
        {"send A 41/p", "needs a format with parity"},
        {"send A 41/x", "the fault is /p or /f"},
        {"at -5", "\"-5\" is no time"},
        {"at 1e3", "\"1e3\" is no time"},
        {"at 10ms\nadvance\nat 5\nsend A 41", "line 4: the time 5.0 is before"},
        {"format A 9600 9N1", "no character format"},
        {"format A 0 8N1", "bit rate 0"},
        {"record A 256 0", "\"256\" is no number up to 255"},
        {"record A 1 0 70000", "up to 65535"},
        {"carrier A maybe", "neither on nor off"},
        {"bits A 0120", "other than 0 and 1"},
        {"advance now", "takes nothing more"},
    };
    for (const auto& c : cases) {
        // A new adapter for each script, so that a clock moved by one case cannot change the error
        // of the next.
        auto unit = CQorEmulatedAdapter::Create({});
        CString error;
        EXPECT_FALSE(RunAdapterScript(*unit, c.script, &error)) << c.script;
        EXPECT_NE(error.Find(c.why), -1) << c.script << " -> " << error.c_str();
    }
}

}  // namespace
