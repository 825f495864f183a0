/*
 * Pins the byte layouts and timer arithmetic that adapter data passes through: four-byte event
 * records, USB command blocks and replies, and the packed firmware version. The record tests turn
 * records into bytes and feed them back through an AdapterRecordReader, whose held bytes carry
 * over from one Feed call to the next. The last test puts a CQorAdapterControl on a fake port,
 * where a command arrives in one IoControl call and its reply is fetched in another. The fake
 * remembers the command between the two, so the command has to come first.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/adapter.h"
#include "platform/adapter_record.h"

namespace {

TEST(AdapterEventRecord, FourBytesLittleEndianTime) {
    // Both time bytes differ, so a swapped byte order shows: 0x1234 goes out as 34 12, after the
    // type and the data.
    const AdapterEventRecord r{kAdapterOtherEnd, 0xA5, 0x1234};
    BYTE b[4];
    r.Encode(b);
    EXPECT_EQ(std::vector<BYTE>(b, b + 4), (std::vector<BYTE>{0x03, 0xA5, 0x34, 0x12}));
    EXPECT_EQ(AdapterEventRecord::Decode(b), r);
}

TEST(AdapterRecordReader, RecordsSplitAcrossReadsAtEveryPointComeOutWhole) {
    std::vector<BYTE> stream;
    std::vector<AdapterEventRecord> sent;
    for (int i = 0; i < 5; ++i) {
        // The cast to WORD wraps the time, which runs FFFE, FFFF, 0, 1, 2.
        sent.push_back({static_cast<BYTE>(i + 1), static_cast<BYTE>(0xF0 + i), static_cast<WORD>(0xFFFE + i)});
        sent.back().AppendTo(stream);
    }
    for (size_t a = 0; a <= stream.size(); ++a) {
        // b starts at a, so the middle piece can be empty, as can the first and the last. A Feed
        // of zero bytes must change nothing.
        for (size_t b = a; b <= stream.size(); ++b) {
            AdapterRecordReader reader;
            std::vector<AdapterEventRecord> got;
            reader.Feed(stream.data(), a, got);
            // Whole records leave the reader at once and the remainder is held: with a = 6, one
            // record is out and 2 bytes wait.
            EXPECT_EQ(reader.Pending(), a % 4);
            reader.Feed(stream.data() + a, b - a, got);
            reader.Feed(stream.data() + b, stream.size() - b, got);
            EXPECT_EQ(got, sent) << "cut at " << a << " and " << b;
            EXPECT_EQ(reader.Pending(), 0u);
        }
    }
}

TEST(AdapterRecordReader, OneToThreeBytesAreHeldNotLost) {
    const BYTE rec[4] = {1, 0x41, 0x10, 0x00};
    AdapterRecordReader reader;
    std::vector<AdapterEventRecord> got;
    // Feed returns how many records this call completed, so the first three bytes give 0 each and
    // the fourth gives 1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.Feed(rec + i, 1, got), 0u);
    EXPECT_EQ(reader.Pending(), 3u);
    EXPECT_EQ(reader.Feed(rec + 3, 1, got), 1u);
    EXPECT_EQ(got.at(0), (AdapterEventRecord{1, 0x41, 0x10}));
    // Two bytes are left pending so that Reset has something to drop.
    reader.Feed(rec, 2, got);
    reader.Reset();
    EXPECT_EQ(reader.Pending(), 0u);
}

TEST(AdapterTimer, DifferencesAcrossTheWrapAndStampsOfTimes) {
    // diff is the distance forward from a to b, modulo the period. From 49990 to 5 with period
    // 50000 it is 10 up to the wrap and 5 after it, so 15.
    struct Case {
        DWORD a, b, period, diff;
    } cases[] = {
        {100, 1100, 0x10000, 1000}, {65530, 4, 0x10000, 10}, {0, 0, 0x10000, 0},
        {49990, 5, 50000, 15},      {65535, 0, 0x10000, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(AdapterTimerDiff(c.a, c.b, c.period), c.diff) << c.a << " to " << c.b;
    // Nanoseconds are cut down, not rounded, to units of 100000 ns, then taken modulo the period.
    // 6553599999 gives 65535; one nanosecond more gives 65536, which wraps to 0.
    EXPECT_EQ(AdapterTimerAt(6553599999, 0x10000), 65535);  // 6553.5999 ms
    EXPECT_EQ(AdapterTimerAt(6553600000, 0x10000), 0);
    EXPECT_EQ(AdapterTimerAt(5000100000, 50000), 1);
}

TEST(UsbCommandBlock, SizesAndRefusals) {
    // A block is a row of little-endian DWORDs: its total size, the command, then up to two
    // values. The size thus tells how many values follow: 8, 12 or 16 bytes for none, one or two.
    struct Case {
        UsbCommandBlock block;
        std::vector<BYTE> bytes;
    } cases[] = {
        {UsbCommandBlock::Of(kUsbReset), {8, 0, 0, 0, 232, 0, 0, 0}},
        {UsbCommandBlock::Of(kUsbLineMode, 1), {12, 0, 0, 0, 223, 0, 0, 0, 1, 0, 0, 0}},
        {UsbCommandBlock::Of(kUsbKeyingDelays, 25, 0x10008), {16, 0, 0, 0, 202, 0, 0, 0, 25, 0, 0, 0, 8, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        BYTE out[16] = {};
        ASSERT_EQ(c.block.Encode(out), c.bytes.size());
        EXPECT_EQ(std::vector<BYTE>(out, out + c.bytes.size()), c.bytes);
        UsbCommandBlock back;
        ASSERT_TRUE(UsbCommandBlock::Decode(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &back, nullptr));
        EXPECT_EQ(back.command, c.block.command);
        // Compared even when the block carries no values, so Decode has to leave an absent value
        // equal to what Of puts there.
        EXPECT_EQ(back.value, c.block.value);
        EXPECT_EQ(back.value2, c.block.value2);
    }
    // The size field says 8 while 12 bytes are passed; the refusal has to name the size claimed.
    const BYTE sizeLies[12] = {8, 0, 0, 0, 223, 0, 0, 0, 1, 0, 0, 0};
    UsbCommandBlock b;
    CString why;
    EXPECT_FALSE(UsbCommandBlock::Decode(sizeLies, 12, &b, &why));
    EXPECT_NE(why.Find("says 8"), -1);
    EXPECT_FALSE(UsbCommandBlock::Decode(sizeLies, 10, &b, &why));
    UsbReply reply;
    EXPECT_FALSE(UsbReply::Decode(sizeLies, 11, &reply, &why));
}

TEST(AdapterFirmwareVersion, LowestByteFirst) {
    EXPECT_EQ(FormatAdapterFirmwareVersion(0x04030201), "1.2.3.4");
    EXPECT_EQ(FormatAdapterFirmwareVersion(0xFF000000), "0.0.0.255");
}

// A USB adapter that echoes a command of its choosing, to see that replies to
// another command are not taken.
class EchoingPort : public CQorAdapterPort {
public:
    DWORD echo = 0;  // 0: the command sent
    DWORD lastCommand = 0;
    // Looked up with operator[], so a command without an entry, such as kUsbReset, is answered
    // with 0.
    std::map<DWORD, DWORD> answers{{kUsbSerialNumber, 4711}, {kUsbFirmwareVersion, 0x00000502}};

    AdapterKind GetKind() const override { return AdapterKind::Usb; }
    CString GetFriendlyName() const override { return "fake"; }
    CString GetErrorText() const override { return "fake failure"; }
    BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        if (code == AdapterControlCode(kAdapterFnUsbCommand)) {
            UsbCommandBlock b;
            if (!UsbCommandBlock::Decode(static_cast<const BYTE*>(in), inSize, &b, nullptr)) return FALSE;
            lastCommand = b.command;
            return TRUE;
        }
        if (code != AdapterControlCode(kAdapterFnUsbReply) || outSize < 12) return FALSE;
        // A nonzero echo replaces just the command number. The value still belongs to lastCommand,
        // so the command number is the one sign that the reply is not the one asked for.
        UsbReply{12, echo ? echo : lastCommand, answers[lastCommand]}.Encode(static_cast<BYTE*>(out));
        *returned = 12;
        return TRUE;
    }
    BOOL SetLine(DWORD, int, int, int) override { return TRUE; }
    BOOL SetLineControl(const AdapterLineControl&) override { return TRUE; }
    AdapterReadResult Read(BYTE*, DWORD, DWORD* got, DWORD, CEvent*) override {
        *got = 0;
        return AdapterReadResult::Failed;
    }
    CEvent& ReceiveEvent() override { return m_event; }
    BOOL Write(const BYTE*, DWORD, DWORD) override { return TRUE; }
    BOOL GetQueueCounts(DWORD*, DWORD*) override { return TRUE; }
    BOOL GetModemStatus(int*, int*, int*) override { return TRUE; }
    BOOL SetModemLines(int, int) override { return TRUE; }
    BOOL Purge(DWORD) override { return TRUE; }
    BOOL SetEventMask(DWORD) override { return TRUE; }
    CEvent& LineEvent() override { return m_event; }
    DWORD TakeLineEvents() override { return 0; }

private:
    CEvent m_event;
};

TEST(CQorAdapterControl, UsbStatusRepliesCountOnlyWhenTheyEchoTheCommand) {
    auto port = std::make_shared<EchoingPort>();
    CQorAdapterControl control(port);
    EXPECT_EQ(control.GetSerialNumber(), 4711u);
    // 0x00000502 has 2 in its lowest byte and 5 in the next, hence 2.5.0.0.
    EXPECT_EQ(control.GetFirmwareVersion(), "2.5.0.0");
    EXPECT_TRUE(control.UsbReset());

    // The reply now carries 232 where 231 was sent, though 4711 is still its value. Getting 0
    // shows that the number was dropped because of the echo.
    port->echo = kUsbReset;  // a stale reply to another command
    EXPECT_EQ(control.GetSerialNumber(), 0u);
    EXPECT_NE(control.GetErrorText().Find("answered command 232 to command 231"), -1);
    EXPECT_EQ(control.GetFirmwareVersion(), "");
}

}  // namespace
