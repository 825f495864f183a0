/*
 * Runs a monitor against pseudo-terminal lines and checks what comes out of it: messages delivered
 * to a fake owner, hook calls, line statistics and the run state shared by the process. A typical
 * test sets the settings and the test protocol first, starts the runner, writes raw bytes to a
 * line and waits for the owner to receive a given number of messages before it asserts. Delivery
 * and hooks happen on the monitor thread, so the recording runner guards its lists with a lock,
 * and tests poll for a hook that may follow its delivery. The last groups need no running monitor:
 * they call the port's helpers and the run state directly with tables of inputs and results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "core/dict.h"
#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/monitor/run_state.h"
#include "engine/ports/monitor_port_comm.h"
#include "support/line_test_protocol.h"
#include "support/receive_fixtures.h"

using kxtest::BytesOf;
using kxtest::FakeOwner;
using kxtest::LineTestProtocol;
using kxtest::MakeTestExchange;
using kxtest::TestLine;

namespace {

using Bytes = std::vector<BYTE>;

// A runner that records its hooks (they run on the monitor thread).
class RecordingMonitor : public CKTMonitor {
public:
    // One record layout serves the three hooks, so a line change, which has no linked exchange,
    // stores null in that field.
    struct Hook {
        int kind;  // 0 OnFrame, 1 OnOtherFrame, 2 OnLineChange
        CKTExchange* exchange;
        CKTExchange* linked;
        int element;
        int carrier;
        int cts;
    };
    using CKTMonitor::CKTMonitor;
    // A runner stops before its hooks go away.
    ~RecordingMonitor() override { Stop(); }

    int OnFrame(CKTMessage*, CKTExchange* exchange, CKTExchange* linked, int element, int carrier, int cts) override {
        Record({0, exchange, linked, element, carrier, cts});
        // The hook is recorded before the stop, so a test that sees the record knows the hook ran.
        // Stop is called here on the monitor thread itself, which must not wait for its own end.
        if (stopInHook) Stop();
        return 1;
    }
    int OnOtherFrame(CKTMessage*, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                     int cts) override {
        Record({1, exchange, linked, element, carrier, cts});
        return 1;
    }
    int OnLineChange(CKTMessage*, CKTExchange* exchange, int element, int carrier, int cts) override {
        Record({2, exchange, nullptr, element, carrier, cts});
        return 1;
    }
    // The timer index is noted first and then passed on, because the base class still has to do
    // its own work for the event. The inner block releases the lock before that call, so the base
    // handler runs with no test lock held.
    int OnEvent(int timer) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_events.push_back(timer);
        }
        return CKTMonitor::OnEvent(timer);
    }
    // Counts the wake-ups and does not call the base class, so a test can signal a send with
    // nothing prepared to transmit.
    int OnSendEvent() override {
        ++sendEvents;
        return 1;
    }

    // Returns a copy made under the lock. The monitor thread may append while a test is looking,
    // and a reference into the vector could be invalidated by that append.
    std::vector<Hook> Hooks() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_hooks;
    }
    std::vector<int> Events() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }

    // Both atomics cross threads without the lock: tests set stopInHook and read sendEvents while
    // the monitor thread does the reverse.
    std::atomic<bool> stopInHook{false};
    std::atomic<int> sendEvents{0};

private:
    void Record(const Hook& h) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_hooks.push_back(h);
    }
    // Guards m_hooks and m_events, which the monitor thread appends to while the test thread
    // copies them.
    std::mutex m_lock;
    std::vector<Hook> m_hooks;
    std::vector<int> m_events;
};

// A serial port whose modem lines a test can change.
class LineChangePort : public CKTMonitorPortComm {
public:
    using CKTMonitorPortComm::CKTMonitorPortComm;
    // Queues the change with both locks held, the exchange lock taken first and the port lock
    // second. Keep that order: a thread taking the two the other way round could deadlock with
    // this one.
    void ChangeLines(int carrier, int cts) {
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        CQorCriticalSectionLock hold(m_portLock);
        QueueLineChange(carrier, cts);
    }
    // Its carrier comes from ChangeLines, not from the terminal.
    bool ReportsCarrier() override { return true; }
};

// Settings and most protocol switches are set before Make or StartOnA, so that the runner starts
// with them. The lines, the owner, the protocol and the exchanges come from the harness base,
// which C++ destroys after this class's own members.
class MonitorTest : public ::testing::Test, protected kxtest::MonitorHarness {
protected:
    // A gap of 100 ms is the default for tests that set none. The shared run state belongs to the
    // process, so a request left by an earlier test would otherwise still be the last request
    // here.
    void SetUp() override {
        settings.SetInt(CString(keys::char_gap), 100);
        CKTRunState::Shared().ClearLastRequest();
    }
    // The runner goes first, so no thread is using a port when the class is registered again.
    // Putting the standard factory back matters because a test may have registered one that
    // captures a local variable by reference, which is gone once the test body returns.
    void TearDown() override {
        monitor.reset();
        CKTMonitor::RegisterPortClass(PortClass::Comm, [](CProtocol& p, const RunnerArgs& a) {
            return std::make_unique<CKTMonitorPortComm>(p, a);
        });
    }

    // The assignment builds the new runner before it destroys the old one. Tests that make several
    // in a loop therefore stop each one at the end of its pass, so that two never compete for the
    // same line.
    RecordingMonitor& Make() {
        monitor = std::make_unique<RecordingMonitor>(protocol, Args());
        monitor->SetOwner(&owner);
        return *monitor;
    }
    // A monitor on line A only (port A; channel 1 unless bottom_is_master).
    RecordingMonitor& StartOnA() {
        // A failed start is reported with EXPECT because the ASSERT macros return from the
        // function without a value, which does not compile in one that returns a reference.
        RecordingMonitor& m = Make();
        EXPECT_EQ(m.Start(1, lineA.name, CString(), 0, 1, 1), 1) << m.GetStartError().c_str();
        return m;
    }
    // Lists the delivered frames in order of arrival, so one comparison checks their number, their
    // order and their contents.
    std::vector<Bytes> FrameBytes() {
        std::vector<Bytes> out;
        for (const auto& m : owner.Of(MK_FRAME)) out.push_back(BytesOf(m));
        return out;
    }

    std::unique_ptr<RecordingMonitor> monitor;  // stopped before the harness goes
};

}  // namespace

// ---- framing ---------------------------------------------------------------------------------

TEST_F(MonitorTest, FramesOfKnownLengthEndOnTheirLastByteAndBackToBackFramesStayApart) {
    settings.SetInt(CString(keys::char_gap), 3000);  // a frame ended by the gap would take 3 s
    StartOnA();
    // The first byte of a test frame is its total length and the second picks the exchange: 3 1 AA
    // is a three-byte Poll and 4 2 BB CC a four-byte Scan. All seven bytes are written at once, so
    // only the length can separate them.
    ASSERT_TRUE(lineA.Write({3, 1, 0xAA, 4, 2, 0xBB, 0xCC}));
    ASSERT_TRUE(owner.WaitFor(2, MK_FRAME, 1500)) << "frames waited for the gap";

    EXPECT_EQ(FrameBytes(), (std::vector<Bytes>{{3, 1, 0xAA}, {4, 2, 0xBB, 0xCC}}));
    const auto frames = owner.Of(MK_FRAME);
    EXPECT_EQ(frames[0].GetText(), "Poll");
    EXPECT_EQ(frames[1].GetText(), "Scan");
    for (const auto& f : frames) {
        EXPECT_EQ(f.GetChannel(), 1);  // port A without bottom_is_master
        EXPECT_EQ(f.GetErrorFlags(), 0u);
        EXPECT_TRUE(f.GetDisplay());
        EXPECT_LE(f.GetStartTime().GetTime100us(), f.GetEndTime().GetTime100us());
    }
    // Counters exist per channel. Port A feeds channel 1 here, so both frames must appear there
    // and channel 0 must stay at zero.
    EXPECT_EQ(stats.Get(LineStatistics::kFrames1), 2u);
    EXPECT_EQ(stats.Get(LineStatistics::kGood1), 2u);
    EXPECT_EQ(stats.Get(LineStatistics::kFrames0), 0u);
}

// A frame that is complete but leaves its exchange open is delivered and
// counted as good like any complete frame, but the channel's receive state
// stays for the frames of the exchange still to come.
TEST_F(MonitorTest, FrameThatLeavesItsExchangeOpenIsGoodAndKeepsTheReceiveState) {
    protocol.leavesExchangeOpen = true;
    StartOnA();
    ASSERT_TRUE(lineA.Write({3, 1, 0xAA}));
    ASSERT_TRUE(owner.WaitFor(1, MK_FRAME, 1500));
    const int resets = protocol.channelResets;  // those of the port's start
    ASSERT_TRUE(lineA.Write({3, 2, 0xBB}));
    ASSERT_TRUE(owner.WaitFor(2, MK_FRAME, 1500));
    EXPECT_EQ(protocol.channelResets, resets);

    // With the switch off, the third frame closes its exchange and the reset count must rise by
    // exactly one. The baseline was taken after the port's start, whose own resets would otherwise
    // be counted too.
    protocol.leavesExchangeOpen = false;
    ASSERT_TRUE(lineA.Write({3, 1, 0xCC}));
    ASSERT_TRUE(owner.WaitFor(3, MK_FRAME, 1500));
    EXPECT_EQ(protocol.channelResets, resets + 1);

    EXPECT_EQ(FrameBytes(), (std::vector<Bytes>{{3, 1, 0xAA}, {3, 2, 0xBB}, {3, 1, 0xCC}}));
    for (const auto& f : owner.Of(MK_FRAME)) EXPECT_EQ(f.GetErrorFlags(), 0u);
    EXPECT_EQ(stats.Get(LineStatistics::kFrames1), 3u);
    EXPECT_EQ(stats.Get(LineStatistics::kGood1), 3u);
}

TEST_F(MonitorTest, SilenceOfCharGapEndsAFrameAndShorterPausesDoNot) {
    protocol.framing = LineTestProtocol::Framing::Gap;
    // The gap lies between the two pauses used below. The 20 ms pause is shorter, so 9 9 9 and 8 8
    // join into one five-byte frame; the 200 ms pause is longer, so 7 7 starts a new one.
    settings.SetInt(CString(keys::char_gap), 150);
    StartOnA();
    ASSERT_TRUE(lineA.Write({9, 9, 9}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(lineA.Write({8, 8}));
    ASSERT_TRUE(owner.WaitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(lineA.Write({7, 7}));
    ASSERT_TRUE(owner.WaitFor(2));

    EXPECT_EQ(FrameBytes(), (std::vector<Bytes>{{9, 9, 9, 8, 8}, {7, 7}}));
    for (const auto& f : owner.Of(MK_FRAME)) EXPECT_EQ(f.GetErrorFlags(), 0u);
}

// The length byte promises five bytes and three arrive, so the fixture's 100 ms gap has to end the
// frame. It is still delivered and counted as a frame, but not as a good one.
TEST_F(MonitorTest, FrameCutShortBySilenceIsFinishedAsIncomplete) {
    StartOnA();
    ASSERT_TRUE(lineA.Write({5, 1, 0xAA}));  // two bytes short
    ASSERT_TRUE(owner.WaitFor(1));

    const auto frames = owner.Of(MK_FRAME);
    EXPECT_EQ(BytesOf(frames[0]), (Bytes{5, 1, 0xAA}));
    EXPECT_EQ(frames[0].GetErrorFlags(), static_cast<DWORD>(CEF_INCOMPLETE));
    EXPECT_EQ(stats.Get(LineStatistics::kFrames1), 1u);
    EXPECT_EQ(stats.Get(LineStatistics::kGood1), 0u);
}

TEST_F(MonitorTest, RunLongerThanTheStreamIsCutWithNoByteLost) {
    protocol.framing = LineTestProtocol::Framing::Gap;
    Bytes run(2000);
    // Multiplying by 7 modulo 256 gives a sequence that repeats only after 256 bytes and in which
    // neighbours always differ, so a byte lost, doubled or swapped at a cut shows up in the joined
    // result.
    for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<BYTE>(i * 7);
    StartOnA();
    ASSERT_TRUE(lineA.Write(run));
    // Waits for a total of 2000 characters instead of a number of frames, since where the run is
    // cut depends on how the bytes arrive.
    ASSERT_TRUE(owner.WaitUntil([](const auto& got) {
        size_t bytes = 0;
        for (const auto& d : got) bytes += d.message->GetSpanCount();
        return bytes >= 2000;
    }));

    Bytes joined;
    for (const auto& f : FrameBytes()) {
        // The stream holds a record of kCharRecordBits for each character, so a frame can have no
        // more characters than fit into kStreamBytes times 8 bits.
        EXPECT_LE(f.size() * kCharRecordBits, CKTMonitorPort::kStreamBytes * 8u);
        joined.insert(joined.end(), f.begin(), f.end());
    }
    EXPECT_EQ(joined, run);
    EXPECT_GE(FrameBytes().size(), 3u);
}

TEST_F(MonitorTest, TableDrivenProtocolEndsFramesByTheirLengthFieldAndKeepsUnknownOnes) {
    // Frames: 01, a length byte (characters after it, less 2), data.
    CProtocol table;
    // These three fields describe the length: it stands in the second character, takes one
    // character, and 2 is added to its value to give the size of the whole frame.
    table.m_lenLoc = 2;
    table.m_lenWords = 1;
    table.m_lenBias = 2;
    components = {kxtest::Param(0xFF), kxtest::Param(0xFF), kxtest::Param(0xFF)};
    auto read =
        kxtest::Exchange("Read",
                         {kxtest::El(DIRC_TO_RTU, ET_CONSTANT, 0x01), kxtest::El(DIRC_TO_RTU, ET_CONSTANT, 0, 0x4),
                          kxtest::El(DIRC_TO_RTU, ET_DATA, 0, 0, 0)},
                         3);
    exchanges = {read.get()};
    // The long gap lets the delivery times tell the two endings apart: a frame ended by its length
    // arrives in under a second, one ended by silence takes a second or more.
    settings.SetInt(CString(keys::char_gap), 1000);
    settings.SetInt(CString(keys::bottom_is_master), 1);
    monitor = std::make_unique<RecordingMonitor>(table, Args());
    monitor->SetOwner(&owner);
    ASSERT_EQ(monitor->Start(1, lineA.name, CString(), 0, 1, 1), 1) << monitor->GetStartError().c_str();

    const LONGLONG written = CKTMonitorPort::NowUs();
    // The length byte 3 plus the bias 2 makes five characters, so the first frame is 01 03 AA BB
    // CC. The bytes 77 12 are left over and begin a frame of their own.
    ASSERT_TRUE(lineA.Write({0x01, 0x03, 0xAA, 0xBB, 0xCC, 0x77, 0x12}));
    ASSERT_TRUE(owner.WaitFor(2));
    const auto frames = owner.Of(MK_FRAME);
    const auto times = owner.TimesOf(MK_FRAME);

    EXPECT_EQ(BytesOf(frames[0]), (Bytes{0x01, 0x03, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(frames[0].GetText(), "Read");
    EXPECT_EQ(frames[0].GetErrorFlags(), 0u);
    EXPECT_EQ(frames[0].GetValueCount(), 5u);
    // Times are in microseconds, so 1000000 is the 1000 ms gap set above.
    EXPECT_LT(times[0] - written, 1000000) << "the known length did not end the frame";
    // Matching no exchange, the rest is kept as an unknown frame that the
    // gap ends.
    EXPECT_EQ(BytesOf(frames[1]), (Bytes{0x77, 0x12}));
    EXPECT_EQ(frames[1].GetText(), "");
    EXPECT_GE(times[1] - written, 1000000);
    // The unknown frame counts as a frame of channel 0 but not as a good one, hence two against
    // one.
    EXPECT_EQ(stats.Get(LineStatistics::kFrames0), 2u);
    EXPECT_EQ(stats.Get(LineStatistics::kGood0), 1u);
}

// ---- settings and start ------------------------------------------------------------------------

TEST_F(MonitorTest, CharGapZeroOrAbsentMeansHundred) {
    // The marker for an absent setting is -1000, which keeps it distinct from -5, a negative value
    // that is really stored and must also give 100.
    struct Case {
        int charGap;  // -1000: absent
        int expected;
    };
    for (const Case& c : {Case{0, 100}, Case{-1000, 100}, Case{-5, 100}, Case{30, 30}}) {
        if (c.charGap == -1000)
            settings.Remove(CString(keys::char_gap));
        else
            settings.SetInt(CString(keys::char_gap), c.charGap);
        RecordingMonitor& m = StartOnA();
        ASSERT_NE(m.GetPortA(), nullptr);
        EXPECT_EQ(m.GetPortA()->GetCharGap(), c.expected) << "char_gap " << c.charGap;
        // Stopping gives line A back before the next pass opens it again with another gap.
        m.Stop();
    }
}

// A refused baud rate must leave nothing behind. Start returns 0, the error names both the setting
// and the port, no port object is kept, and the registry counts no open handle on the line, so a
// later start can use it.
TEST_F(MonitorTest, BaudThatTheLineCannotRunFailsTheStartClearly) {
    for (int baud : {0, 12345, -9600}) {
        settings.SetInt(CString(keys::baud), baud);
        RecordingMonitor& m = Make();
        EXPECT_EQ(m.Start(1, lineA.name, CString(), 0, 1, 1), 0) << "baud " << baud;
        EXPECT_NE(m.GetStartError().Find("baud"), -1) << m.GetStartError().c_str();
        EXPECT_NE(m.GetStartError().Find(lineA.name), -1) << m.GetStartError().c_str();
        EXPECT_EQ(m.GetPortA(), nullptr);
        EXPECT_EQ(CQorPortRegistry().GetOpenCount(lineA.name), 0);
        m.Stop();
    }
}

TEST_F(MonitorTest, PortsThatCannotBeMadeOrOpenedFailTheStart) {
    TestLine adapterLine;
    CQorPortRegistry registry;
    // The path is removed and added again so that the registry entry carries an adapter's
    // description. The line itself works; it is the description that must make the start fail.
    registry.RemovePortPath(adapterLine.pty.path);
    const int n = registry.AddPortPath(adapterLine.pty.path, 0, "QOR Tarn USB Line Adapter");
    ASSERT_NE(n, 0);
    struct Case {
        const char* what;
        int connectionPort;
        CString name;
        const char* error;
    };
    const Case cases[] = {
        {"network protocol, no adapter chosen", 20000, CString(), "not Found"},
        {"USB line adapter without its driver", 0, CQorPortRegistry::PortName(n), "line adapter"},
        {"unknown port", 0, "COM64", "COM64"},
    };
    for (const Case& c : cases) {
        // Set on each pass because all cases share one protocol object. The value 20000 from the
        // first case would otherwise turn the later serial cases into network ones.
        protocol.connectionPort = c.connectionPort;
        RecordingMonitor& m = Make();
        EXPECT_EQ(m.Start(1, c.name, CString(), 0, 1, 1), 0) << c.what;
        EXPECT_NE(m.GetStartError().Find(c.error), -1) << c.what << ": " << m.GetStartError().c_str();
        EXPECT_FALSE(m.IsRunning());
        m.Stop();
    }
}

// ---- two channels ------------------------------------------------------------------------------

TEST_F(MonitorTest, TwoLinesGiveTheirChannelsAndTheResponseGap) {
    settings.SetInt(CString(keys::bottom_is_master), 1);  // port A carries the requests
    RecordingMonitor& m = Make();
    ASSERT_EQ(m.Start(1, lineA.name, lineB.name, 0, 1, 1), 1) << m.GetStartError().c_str();
    ASSERT_TRUE(lineA.Write({3, 1, 0x10}));
    ASSERT_TRUE(owner.WaitFor(1));
    // The pause is 120 ms while the assertion asks for at least 100, which leaves room for the
    // time stamps to be slightly off. Line B is written only after the request was delivered, so
    // the order of the two frames is fixed.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_TRUE(lineB.Write({3, 1, 0x20}));
    ASSERT_TRUE(owner.WaitFor(2));

    const auto frames = owner.Of(MK_FRAME);
    EXPECT_EQ(frames[0].GetChannel(), 0);
    EXPECT_EQ(BytesOf(frames[0]), (Bytes{3, 1, 0x10}));
    EXPECT_EQ(frames[1].GetChannel(), 1);
    EXPECT_EQ(BytesOf(frames[1]), (Bytes{3, 1, 0x20}));
    // Measured from the request's last byte to the response's first.
    EXPECT_GE(frames[1].GetResponseGap(), 100);
    // The upper bound catches a gap measured from something other than the request, such as a
    // start time of zero.
    EXPECT_LT(frames[1].GetResponseGap(), 5000);
    EXPECT_EQ(stats.Get(LineStatistics::kFrames0), 1u);
    EXPECT_EQ(stats.Get(LineStatistics::kFrames1), 1u);
    const auto hooks = m.Hooks();
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].exchange, exchanges[0]);
    EXPECT_EQ(hooks[0].element, 1);  // past the request elements
}

TEST_F(MonitorTest, OnlyPortBIsDrainedAsPortB) {
    RecordingMonitor& m = Make();
    // With an empty name for port A only the second port is opened. It must keep its role as port
    // B and take the channel opposite to the one a lone port A takes.
    ASSERT_EQ(m.Start(0, CString(), lineB.name, 0, 1, 1), 1) << m.GetStartError().c_str();
    EXPECT_EQ(m.GetPortA(), nullptr);
    ASSERT_TRUE(lineB.Write({3, 2, 0x42}));
    ASSERT_TRUE(owner.WaitFor(1));
    EXPECT_EQ(owner.Of(MK_FRAME)[0].GetChannel(), 0);  // port B without bottom_is_master
}

// ---- transmission ------------------------------------------------------------------------------

TEST_F(MonitorTest, SendWritesTheFrameAndShowsItAsTheOtherDirection) {
    // Lets the frame itself tell its direction: bit 0x80 in the second byte marks a response, so
    // 0x01 is a Poll request and 0x81 its answer.
    protocol.directionFromFrame = true;
    RecordingMonitor& m = StartOnA();
    CQorBitArray frame(64);
    int element = 0;
    // The element is passed by address because a successful send advances it, here from 0 to 1.
    // The final 0 marks a request; a reply passes 1.
    ASSERT_EQ(m.Send(frame, exchanges[0], &element, components, {}, 0), 1);

    EXPECT_EQ(lineA.Read(3), (Bytes{3, 1, 0x55}));
    EXPECT_EQ(element, 1);
    // The last request keeps element 0, from which the frame was sent, although the caller's own
    // variable has already moved on to 1.
    EXPECT_EQ(CKTRunState::Shared().GetLastRequest(), (LastRequestInfo{exchanges[0], 0}));
    ASSERT_TRUE(owner.WaitFor(1));
    const auto echo = owner.Of(MK_FRAME)[0];
    EXPECT_EQ(BytesOf(echo), (Bytes{3, 1, 0x55}));
    EXPECT_EQ(echo.GetChannel(), 0);

    // The answer is written only after the transmission was shown, which fixes the order of the
    // two frames and of the two hooks checked below.
    ASSERT_TRUE(lineA.Write({3, 0x81, 0x66}));
    ASSERT_TRUE(owner.WaitFor(2));
    EXPECT_EQ(owner.Of(MK_FRAME)[1].GetChannel(), 1);
    const auto hooks = m.Hooks();
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].kind, 1);  // the transmission: other direction
    EXPECT_EQ(hooks[1].kind, 0);
    EXPECT_EQ(hooks[1].exchange, exchanges[0]);
    // The response ended the exchange: nothing is expected any more.
    EXPECT_EQ(CKTRunState::Shared().GetLastRequest(), LastRequestInfo{});
}

TEST_F(MonitorTest, RequestThatCannotBeSentGivesRequestTimeout) {
    protocol.failEncode = true;
    RecordingMonitor& m = StartOnA();
    CQorBitArray frame(64);
    int element = 0;
    // The reply is tried first, while the owner's list is still empty, so the size check that
    // follows can show that it produced no message at all.
    EXPECT_EQ(m.Send(frame, exchanges[0], &element, components, {}, 1), 0);
    EXPECT_EQ(owner.Size(), 0u);  // a reply that cannot be sent is no request time-out
    EXPECT_EQ(m.Send(frame, exchanges[0], &element, components, {}, 0), 0);
    ASSERT_TRUE(owner.WaitFor(1, MK_TEXT));
    const auto notice = owner.Of(MK_TEXT)[0];
    EXPECT_EQ(notice.GetText(), "Request Timeout");
    EXPECT_EQ(notice.GetChannel(), 0);
    EXPECT_EQ(notice.GetErrorFlags(), static_cast<DWORD>(MEF_TIMEOUT));
    // A failed send must leave the caller's element where it was, so the same step can be tried
    // again, and must put no byte on the line.
    EXPECT_EQ(element, 0);
    EXPECT_TRUE(lineA.Read(1, 100).empty());
}

TEST_F(MonitorTest, HalfDuplexEchoIsDroppedAndThePendingRequestStillTimesOut) {
    settings.SetInt(CString(keys::half_duplex), 1);
    settings.SetInt(CString(keys::rtu), CM_CONSTANT);
    protocol.directionFromFrame = true;
    // Longer than the 100 ms gap, so the echo can be received and dropped before the response
    // time-out is due.
    protocol.responseTimeoutMs = 300;
    RecordingMonitor& m = StartOnA();
    CQorBitArray frame(64);
    int element = 0;
    ASSERT_EQ(m.Send(frame, exchanges[0], &element, components, {}, 0), 1);
    // The bytes are read off the line and later written back unchanged, because an echo is
    // recognised by matching what was sent.
    const Bytes sent = lineA.Read(3);
    ASSERT_EQ(sent, (Bytes{3, 1, 0x55}));
    ASSERT_TRUE(owner.WaitFor(1));  // the transmission, as the other direction
    EXPECT_EQ(CKTRunState::Shared().GetLastRequest(), (LastRequestInfo{exchanges[0], 0}));

    // The two-wire line hands the transmission back to the receiver.
    ASSERT_TRUE(lineA.Write(sent));
    ASSERT_TRUE(owner.WaitFor(1, MK_TEXT, 3000)) << "the echo's start stopped the response time-out for good";

    // Only the transmission counts as a frame and only it reached a hook. An echo taken for a
    // response would raise both numbers to two and prevent the time-out.
    EXPECT_EQ(owner.Of(MK_FRAME).size(), 1u);  // the echo is no frame
    EXPECT_EQ(owner.Of(MK_TEXT)[0].GetText(), "Response Timeout");
    EXPECT_EQ(stats.Get(LineStatistics::kNoResponse), 1u);
    EXPECT_EQ(m.Hooks().size(), 1u);
    // The time-out's OnEvent gives up the request sent.
    for (int i = 0; i < 500 && m.Events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Index 0 is the timer that ran out. Its handler also has to drop the request, or a later
    // frame would be paired with an exchange that was given up.
    EXPECT_EQ(m.Events(), (std::vector<int>{0}));
    EXPECT_EQ(CKTRunState::Shared().GetLastRequest(), LastRequestInfo{});
}

// ---- excess input and modem lines -----------------------------------------------------------------

TEST_F(MonitorTest, ExcessAfterAFrameIsIgnoredUntilTheCarrierDrops) {
    // Filled in by the factory when the runner starts. The runner owns the port, so this pointer
    // is valid only while the runner keeps it.
    LineChangePort* port = nullptr;
    CKTMonitor::RegisterPortClass(PortClass::Comm, [&port](CProtocol& p, const RunnerArgs& a) {
        auto made = std::make_unique<LineChangePort>(p, a);
        port = made.get();
        return made;
    });
    settings.SetInt(CString(keys::ignore_excess), 1);
    settings.SetInt(CString(keys::rtu), CM_SWITCHED);
    settings.SetInt(CString(keys::char_gap), 30);
    RecordingMonitor& m = StartOnA();
    ASSERT_NE(port, nullptr);

    ASSERT_TRUE(lineA.Write({3, 1, 0x01}));
    ASSERT_TRUE(owner.WaitFor(1));
    ASSERT_TRUE(lineA.Write({3, 1, 0x02}));  // excess
    // Far longer than the 30 ms gap, so the second frame would have been delivered by now if it
    // were not ignored. Silence alone must not end the ignoring.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(owner.Of(MK_FRAME).size(), 1u);
    EXPECT_TRUE(port->IsIgnoringInput());

    port->ChangeLines(1, 0);  // carrier up: still ignoring
    EXPECT_TRUE(port->IsIgnoringInput());
    // This call changes two lines and the one before it changed one, so three line-state messages
    // follow, with the codes 1, 0 and 1.
    port->ChangeLines(0, 1);  // carrier down, CTS up
    EXPECT_FALSE(port->IsIgnoringInput());
    ASSERT_TRUE(owner.WaitFor(3, MK_LINE_STATE));
    ASSERT_TRUE(lineA.Write({3, 1, 0x03}));
    ASSERT_TRUE(owner.WaitFor(2));

    EXPECT_EQ(FrameBytes(), (std::vector<Bytes>{{3, 1, 0x01}, {3, 1, 0x03}}));
    const auto states = owner.Of(MK_LINE_STATE);
    ASSERT_EQ(states.size(), 3u);
    struct Expect {
        int code, channel;
    };
    const Expect expected[] = {{1, 1}, {0, 1}, {1, 1}};  // carrier on the own channel, CTS on the other
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(states[i].GetCode(), expected[i].code) << i;
        EXPECT_EQ(states[i].GetChannel(), expected[i].channel) << i;
        EXPECT_FALSE(states[i].GetDisplay());
    }
    // Frame hooks stand in the same list as the line changes, so the changes are counted by kind.
    int lineChanges = 0;
    for (const auto& h : m.Hooks())
        if (h.kind == 2) {
            ++lineChanges;
            EXPECT_EQ(h.exchange, nullptr);
        }
    EXPECT_EQ(lineChanges, 3);
    // Whichever hook ran last, frame or line change, it must carry the final state of both lines:
    // carrier down and CTS up.
    EXPECT_EQ(m.Hooks().back().carrier, 0);
    EXPECT_EQ(m.Hooks().back().cts, 1);
}

// ---- the monitor thread ------------------------------------------------------------------------

TEST_F(MonitorTest, ResponseTimeoutIsDeliveredAndItsShortFrameIsNot) {
    settings.SetInt(CString(keys::bottom_is_master), 1);  // port A: requests
    protocol.responseTimeoutMs = 200;
    // The expiring timer then produces two messages, the time-out text and a short frame, of which
    // only the text may reach the owner.
    protocol.expireWithShortFrame = true;
    RecordingMonitor& m = StartOnA();
    ASSERT_TRUE(lineA.Write({3, 1, 0x10}));
    ASSERT_TRUE(owner.WaitFor(1, MK_TEXT));
    // Gives an unwanted short frame time to arrive; without the pause the check for none could
    // pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    EXPECT_EQ(owner.Of(MK_SHORT_FRAME).size(), 0u);
    EXPECT_EQ(owner.Of(MK_TEXT).size(), 1u);
    // The request came on channel 0, and the notice belongs to channel 1, where the response is
    // missing.
    EXPECT_EQ(owner.Of(MK_TEXT)[0].GetChannel(), 1);
    EXPECT_EQ(stats.Get(LineStatistics::kNoResponse), 1u);
    // OnEvent with the timer's index once per produced message, delivered or not.
    EXPECT_EQ(m.Events(), (std::vector<int>{0, 0}));
}

TEST_F(MonitorTest, TimeoutIsReportedOnTheSlotThatRanOut) {
    // Slot 1 is armed after slot 0 but runs out first: the expiry is slot 1's.
    settings.SetInt(CString(keys::bottom_is_master), 1);
    protocol.responseTimeoutMs = 1;
    // Slot 0 gets 5000 ms and slot 1 gets 200 ms. Reporting the first armed slot instead of the
    // expired one would give event 0 instead of 1.
    protocol.slotTimeoutsMs = {5000, 200};
    RecordingMonitor& m = StartOnA();
    ASSERT_TRUE(lineA.Write({3, 1, 0x10}));
    ASSERT_TRUE(owner.WaitFor(1, MK_TEXT));
    // The event hook follows the delivery.
    for (int i = 0; i < 200 && m.Events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    EXPECT_EQ(m.Events(), (std::vector<int>{1}));
    EXPECT_EQ(stats.Get(LineStatistics::kNoResponse), 1u);
}

TEST_F(MonitorTest, SecondRequestReportsTheFirstOnesTimeoutThroughTracking) {
    settings.SetInt(CString(keys::bottom_is_master), 1);
    protocol.responseTimeoutMs = 5000;
    RecordingMonitor& m = StartOnA();
    ASSERT_TRUE(lineA.Write({3, 1, 0x10}));
    ASSERT_TRUE(owner.WaitFor(1));
    // The second request arrives while the first is unanswered and long before its 5000 ms are
    // over. It proves that no answer will come, so the notice is given at once.
    ASSERT_TRUE(lineA.Write({3, 2, 0x11}));
    ASSERT_TRUE(owner.WaitFor(1, MK_TEXT));
    ASSERT_TRUE(owner.WaitFor(2));

    EXPECT_EQ(stats.Get(LineStatistics::kNoResponse), 1u);
    // The value -1 says that no timer slot ran out; the missing response was found from the order
    // of the frames.
    EXPECT_EQ(m.Events(), (std::vector<int>{-1}));
}

TEST_F(MonitorTest, LinkedExchangeReachesTheHooksOnlyWhenTheOwnerLinks) {
    // The owner's answer is set before the run: the monitor thread asks it.
    auto linking = std::make_shared<std::atomic<bool>>(false);
    // The callback holds the flag through a shared pointer because the owner belongs to the
    // harness and outlives this test body. A local flag captured by reference could be read after
    // it is gone.
    owner.link = [this, linking](CKTExchange* e) {
        return linking->load() && e == exchanges[0] ? exchanges[1] : nullptr;
    };
    StartOnA();
    ASSERT_TRUE(lineA.Write({3, 1, 0x10}));
    ASSERT_TRUE(owner.WaitFor(1));
    linking->store(true);
    ASSERT_TRUE(lineA.Write({3, 1, 0x11}));
    ASSERT_TRUE(owner.WaitFor(2));

    const auto hooks = monitor->Hooks();
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].linked, nullptr);
    EXPECT_EQ(hooks[1].linked, exchanges[1]);
    EXPECT_EQ(hooks[1].exchange, exchanges[0]);
}

TEST_F(MonitorTest, FramesOfAnEventExchangeAreMarkedAndTakeItsIcon) {
    exchanges[0]->SetFlags(EXF_EVENT);
    exchanges[0]->SetIcon(ICON_SCAN);
    protocol.directionFromFrame = true;
    StartOnA();
    // The third frame's request is still unanswered when the fourth arrives, so the mark and the
    // icon must follow each frame's own exchange and not the one before it.
    const std::vector<Bytes> frames{{3, 1, 0}, {3, 0x81, 0}, {3, 1, 0}, {3, 2, 0}};
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(lineA.Write(frames[i]));
        // Waiting after each write keeps the requests and the response in the order the protocol
        // needs to pair them.
        ASSERT_TRUE(owner.WaitFor(i + 1));
    }
    const auto got = owner.Of(MK_FRAME);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0].GetEvent());   // request
    EXPECT_TRUE(got[1].GetEvent());   // its response
    EXPECT_TRUE(got[2].GetEvent());   // the next request
    EXPECT_FALSE(got[3].GetEvent());  // another exchange, not flagged
    EXPECT_EQ(got[0].GetIcon(), ICON_SCAN);
    EXPECT_EQ(got[3].GetIcon(), ICON_DEFAULT);
}

// ---- stopping ----------------------------------------------------------------------------------

TEST_F(MonitorTest, WithoutPortsTheThreadServesSendAndStopTwiceIsHarmless) {
    RecordingMonitor& m = Make();
    // Two empty names are a valid start: the thread runs with no port and still serves signals.
    ASSERT_EQ(m.Start(1, CString(), CString(), 0, 1, 1), 1);
    EXPECT_TRUE(m.IsRunning());
    m.SignalSend();
    // Polls for up to about a second, since the signal is handled on the other thread. The count
    // must then be exactly one.
    for (int i = 0; i < 500 && m.sendEvents == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(m.sendEvents, 1);
    EXPECT_EQ(m.Stop(), 1);
    EXPECT_FALSE(m.IsRunning());
    // A second stop finds nothing to do and still reports success, so callers and destructors need
    // not check first.
    EXPECT_EQ(m.Stop(), 1);
}

TEST_F(MonitorTest, StopWakesThreadsWaitingOnTheLineAndOnDelays) {
    // A minute is far beyond the ten seconds allowed below, so neither the line wait nor the delay
    // can end by itself and make the test pass by chance.
    settings.SetInt(CString(keys::char_gap), 60000);
    RecordingMonitor& m = StartOnA();
    ASSERT_TRUE(lineA.Write({9, 1}));  // a frame in progress that only the gap would end
    EXPECT_EQ(m.WaitDelay(0), 1);
    EXPECT_EQ(m.WaitDelay(5), 1);
    auto delay = std::async(std::launch::async, [&m] { return m.WaitDelay(60000); });
    // Gives the other thread time to enter its delay, so that Stop meets a thread that is already
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Stop runs on its own thread so that the wait for it can be limited and a hang reported with
    // a message.
    auto stopped = std::async(std::launch::async, [&m] { return m.Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Stop hangs";
    // WaitDelay returns 1 when the time has passed, as for 0 and 5 ms above, and 0 when a stop
    // cuts it short.
    EXPECT_EQ(delay.get(), 0);
    EXPECT_EQ(m.GetPortA(), nullptr);
    EXPECT_EQ(CQorPortRegistry().GetOpenCount(lineA.name), 0);
}

TEST_F(MonitorTest, StopFromAHookEndsTheThreadWithoutWaitingForItself) {
    RecordingMonitor& m = StartOnA();
    m.stopInHook = true;
    ASSERT_TRUE(lineA.Write({3, 1, 0}));
    ASSERT_TRUE(owner.WaitFor(1));
    // The owner can receive the frame before the hook has run, so the test waits for the hook's
    // record as well.
    for (int i = 0; i < 500 && m.Hooks().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The hook's stop cannot wait for the thread it runs on. This call from outside has to
    // complete the stop, even if the hook is still inside its own.
    EXPECT_EQ(m.Stop(), 1);
    EXPECT_FALSE(m.IsRunning());
}

TEST_F(MonitorTest, HungUpLineGivesANoticeAndKeepsTheFrameInProgress) {
    protocol.framing = LineTestProtocol::Framing::Gap;
    settings.SetInt(CString(keys::char_gap), 60000);
    RecordingMonitor& m = StartOnA();
    ASSERT_TRUE(lineA.Write({6, 6, 6}));
    // The bytes must be read before the line is closed, or there would be no frame in progress to
    // keep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Closing the master side is how a pseudo-terminal hangs up. With a gap of 60 s, the frame
    // delivered next can only have been ended by the hang-up.
    lineA.pty.CloseMaster();
    ASSERT_TRUE(owner.WaitFor(1, MK_TEXT));
    ASSERT_TRUE(owner.WaitFor(1));

    EXPECT_NE(owner.Of(MK_TEXT)[0].GetText().Find(lineA.name), -1);
    EXPECT_EQ(FrameBytes(), (std::vector<Bytes>{{6, 6, 6}}));
    EXPECT_EQ(m.Stop(), 1);
}

// ---- port helpers ------------------------------------------------------------------------------

TEST(MonitorPortHelpers, FillBitsPadToWholeBytesByMarkFavour) {
    // The results are the fill given plus the padding, and together with the frame they always
    // make whole bytes: 87 + 4 + 5 is 96 bits. In the last row 12 + 6 before is 18, less 8 is 10,
    // so 8 is taken off once and not until the value is below 8.
    struct Case {
        int frame, pre, post, favor;
        int wantPre, wantPost;
    };
    const Case cases[] = {
        {80, 0, 0, 0, 4, 4},       // pad 8 split
        {81, 0, 0, 0, 3, 4},       // pad 7: the odd bit after
        {87, 0, 0, 0, 4, 5},       // pad 1 is too little: 9
        {80, 0, 0, 1, 0, 8},       // all after
        {80, 0, 0, 2, 6, 2},       // 2 after, the rest before
        {80, 6, 2, 0, 10 - 8, 6},  // 6 + 4 before is above 8: less 8
        {80, 12, 4, 2, 18 - 8, 6},
    };
    for (const Case& c : cases) {
        // Starting from -1, which no row expects, makes an output that was never written fail the
        // test.
        int pre = -1, post = -1;
        CKTMonitorPort::ComputeFillBits(c.frame, c.pre, c.post, c.favor, pre, post);
        EXPECT_EQ(pre, c.wantPre) << c.frame << "/" << c.pre << "/" << c.post << "/" << c.favor;
        EXPECT_EQ(post, c.wantPost) << c.frame << "/" << c.pre << "/" << c.post << "/" << c.favor;
    }
}

TEST(MonitorPortHelpers, BitOrderFollowsTheLineFlagsAndTheTimerWraps) {
    LineTestProtocol protocol;
    CKTDict settings, options;
    settings.SetInt(CString(keys::baud), 9600);
    RunnerArgs args;
    args.settings = &settings;
    args.protocolOptions = &options;
    TestLine line;
    struct Case {
        // Worked on 0xA0, binary 10100000: reversed it is 00000101, or 0x05, and inverted
        // 01011111, or 0x5F. With PF_MSB_FIRST the reversal leaves the byte as it is, and without
        // PF_INVERT_DATA the inversion does.
        DWORD flags;
        BYTE in, reversed, inverted;
    };
    const Case cases[] = {
        {0, 0x01, 0x80, 0x01},
        {0, 0x3C, 0x3C, 0x3C},
        {0, 0xA0, 0x05, 0xA0},
        {PF_MSB_FIRST, 0xA0, 0xA0, 0xA0},
        {PF_INVERT_DATA, 0xA0, 0x05, 0x5F},
        {PF_MSB_FIRST | PF_INVERT_DATA, 0x0F, 0x0F, 0xF0},
    };
    for (const Case& c : cases) {
        // The flags are set before the port is built, and each case builds a new one. The old port
        // goes out of scope at the end of its pass, before the next opens the same line.
        options.SetInt(CString(keys::flags), static_cast<int>(c.flags));
        CKTMonitorPortComm port(protocol, args);
        ASSERT_EQ(port.Open(line.name, 0, 0), 1) << port.GetErrorText().c_str();
        EXPECT_EQ(port.ReverseBits(c.in), c.reversed) << std::hex << c.flags << " " << int(c.in);
        EXPECT_EQ(port.InvertBits(c.in), c.inverted) << std::hex << c.flags << " " << int(c.in);
        // Whole microseconds for one bit: 1000000 / 9600 is 104, with the fraction dropped.
        EXPECT_EQ(port.GetBitTime(), 1000000u / 9600);
        EXPECT_EQ(port.TimerDiff(5, 9), 4u);
        // The timer counts in 16 bits: 0x10 steps from 0xFFF0 to the wrap and 0x10 after it make
        // 0x20. A plain subtraction without the wrap would be negative.
        EXPECT_EQ(port.TimerDiff(0xFFF0, 0x0010), 0x20u);  // across the wrap
        EXPECT_EQ(port.TimerDiff(7, 7), 0u);
    }
}

// ---- the shared run state ------------------------------------------------------------------------

TEST(RunState, ReadersNeverMeetAResizeOrAHalfWrittenRequest) {
    CKTRunState state;
    CKTExchange a, b;
    std::atomic<int> written{0};
    std::atomic<bool> go{false};
    constexpr int kRounds = 20000;
    std::thread writer([&] {
        while (!go) std::this_thread::yield();
        // The count goes up only after a round's writes are done, so the reader loop below cannot
        // end before the last write.
        for (int i = 0; i < kRounds; ++i, ++written) {
            // Lengths run from 0 to 63 here and from 0 to 96 after the resize, so the vector keeps
            // growing and shrinking under the reader.
            state.SetLastFrameParameters(std::vector<LONG>(static_cast<size_t>(i % 64), i));
            state.ResizeLastFrameParameters(static_cast<size_t>((i * 7) % 97));
            // Each exchange always goes with the same element, a with 1 and b with 2. A pair such
            // as a with 2 could only come from reading halfway through a write.
            if (i % 2)
                state.SetLastRequest(&a, 1);
            else
                state.SetLastRequest(&b, 2);
        }
    });
    go = true;
    bool torn = false;
    size_t longest = 0;
    while (written < kRounds) {
        const std::vector<LONG> values = state.GetLastFrameParameters();
        longest = std::max(longest, values.size());
        const LastRequestInfo last = state.GetLastRequest();
        // An empty request is accepted too, because the reader may look before the writer has
        // stored its first one.
        torn = torn ||
               !(last == (LastRequestInfo{&a, 1}) || last == (LastRequestInfo{&b, 2}) || last == LastRequestInfo{});
    }
    writer.join();
    EXPECT_FALSE(torn);
    EXPECT_LE(longest, 96u);
    // The last round is 19999, which is odd, so the state names exchange a. The first clear finds
    // it and returns true, and the next finds nothing.
    EXPECT_TRUE(state.ClearLastRequestOf(state.GetLastRequest().exchange));
    EXPECT_FALSE(state.ClearLastRequestOf(&a));  // already cleared: only the named exchange's is
}

// Two runners of one process (master and RTU on one adapter, or two
// documents) each read their own line's last frame parameters, however the
// other's frames interleave with theirs.
TEST(RunState, EachRunnerKeepsItsOwnLastFrameParameters) {
    CKTRunState state;
    // Both lists are empty and equal in content, so only their addresses can tell the two owners
    // apart.
    ExchangeList master, rtu;
    state.ResizeLastFrameParameters(3, &master);
    state.ResizeLastFrameParameters(2, &rtu);
    EXPECT_EQ(state.GetLastFrameParameters(&master), (std::vector<LONG>{0, 0, 0}));
    state.SetLastFrameParameters({4, 3, 1}, &master);
    state.SetLastFrameParameters({9, 9}, &rtu);
    EXPECT_EQ(state.GetLastFrameParameters(&master), (std::vector<LONG>{4, 3, 1}));
    // The old value 7 must disappear: the copy replaces what the vector held and does not append
    // to it.
    std::vector<LONG> out{7};
    state.CopyLastFrameParameters(out, &rtu);
    EXPECT_EQ(out, (std::vector<LONG>{9, 9}));
    // A runner that has seen no frame gets none, not another runner's.
    ExchangeList other;
    EXPECT_TRUE(state.GetLastFrameParameters(&other).empty());
    EXPECT_TRUE(state.GetLastFrameParameters().empty());
    // Many runners over time: the oldest slots make room, the newest stay.
    std::vector<ExchangeList> many(100);
    // A hundred owners are more than the state keeps. The vector is sized beforehand, so the
    // addresses used as keys stay the same through the loop.
    for (ExchangeList& list : many) state.SetLastFrameParameters({1}, &list);
    EXPECT_EQ(state.GetLastFrameParameters(&many.back()), (std::vector<LONG>{1}));
    EXPECT_TRUE(state.GetLastFrameParameters(&many.front()).empty());
}

// The master notes its request as it sends it; the RTU of the same process
// then reads that request and notes its own copy. The master's port still
// pairs the answer with the master's exchange, whichever came last.
TEST(RunState, EachRunnerKeepsItsOwnLastRequest) {
    CKTRunState state;
    ExchangeList master, rtu;
    CKTExchange sent, read;
    state.SetLastRequest(&sent, 0, &master);
    state.SetLastRequest(&read, 0, &rtu);
    EXPECT_EQ(state.GetLastRequest(&master), (LastRequestInfo{&sent, 0}));
    EXPECT_EQ(state.GetLastRequest(&rtu), (LastRequestInfo{&read, 0}));
    // The owner is not part of this comparison: the expected value names none, while the request
    // returned belongs to rtu, as the check further down shows.
    EXPECT_EQ(state.GetLastRequest(), (LastRequestInfo{&read, 0}));  // the process's: the latest
    // An owner that set none gets the process's, owner and all.
    ExchangeList other;
    // This differs from the frame parameters, where an unknown owner gets nothing. The owner in
    // the result lets a caller see that the request is another runner's.
    EXPECT_EQ(state.GetLastRequest(&other).owner, &rtu);
    // A finished exchange leaves every slot that named it.
    EXPECT_TRUE(state.ClearLastRequestOf(&read));
    EXPECT_EQ(state.GetLastRequest(&rtu).exchange, nullptr);
    EXPECT_EQ(state.GetLastRequest(&master), (LastRequestInfo{&sent, 0}));
    // Called without an exchange, it clears every owner's slot, including the master's, which the
    // targeted clear above had left alone.
    state.ClearLastRequest();
    EXPECT_EQ(state.GetLastRequest(&master), LastRequestInfo{});
}

// A port records each finished frame in one call: what it did in three.
TEST(RunState, NoteFrameRecordsAFrameAsTheThreeCallsDid) {
    CKTRunState state;
    ExchangeList master, rtu;
    CKTExchange read, write, once;
    // A request seen on the line becomes the owner's last request, with
    // the frame's values.
    state.NoteFrame(&read, 2, {5, 6}, nullptr, &master);
    EXPECT_EQ(state.GetLastRequest(&master), (LastRequestInfo{&read, 2}));
    EXPECT_EQ(state.GetLastFrameParameters(&master), (std::vector<LONG>{5, 6}));
    // The same exchange again (the program's own request read back) keeps
    // the element it was sent from.
    state.NoteFrame(&read, 4, {7}, nullptr, &master);
    EXPECT_EQ(state.GetLastRequest(&master), (LastRequestInfo{&read, 2}));
    EXPECT_EQ(state.GetLastFrameParameters(&master), (std::vector<LONG>{7}));
    // Another runner's request leaves this one's alone.
    state.NoteFrame(&write, 1, {1}, nullptr, &rtu);
    EXPECT_EQ(state.GetLastRequest(&master), (LastRequestInfo{&read, 2}));
    EXPECT_EQ(state.GetLastRequest(&rtu), (LastRequestInfo{&write, 1}));
    // A response that ends its exchange: the last request is cleared
    // wherever it names that exchange, and only there.
    state.NoteFrame(nullptr, 0, {8, 9}, &read, &master);
    EXPECT_EQ(state.GetLastRequest(&master).exchange, nullptr);
    EXPECT_EQ(state.GetLastRequest(&rtu), (LastRequestInfo{&write, 1}));
    EXPECT_EQ(state.GetLastFrameParameters(&master), (std::vector<LONG>{8, 9}));
    // A request with no element left to answer is noted and ended at once.
    state.NoteFrame(&once, 3, {}, &once, &rtu);
    EXPECT_EQ(state.GetLastRequest(&rtu).exchange, nullptr);
    EXPECT_EQ(state.GetLastRequest().exchange, nullptr);
}

TEST(RunState, ResponseGapRunsFromTheRequestsEndToTheResponsesStart) {
    struct Case {
        LONGLONG requestEnd, responseStart;
        int gap;
    };
    // Times are in microseconds and the gap in whole milliseconds: 1002500 - 1000000 is 2500,
    // which gives 2. A request end of 0 means that none was seen, so the gap is 0 and not 5000.
    const Case cases[] = {
        {0, 5000000, 0},        // no request seen
        {1000000, 999000, 0},   // started before the request ended
        {1000000, 1002500, 2},  // whole milliseconds
        {1000000, 1250000, 250},
    };
    for (const Case& c : cases) {
        CKTRunState state;
        state.SetRequestEnd(c.requestEnd);
        EXPECT_EQ(state.ResponseGap(c.responseStart), c.gap) << c.requestEnd << " " << c.responseStart;
    }
}
