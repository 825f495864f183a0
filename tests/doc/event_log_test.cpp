/*
 * Checks an event log in two layers: a log object that appends lines to one file, and a document
 * that turns message errors, message events and point changes into notes, log lines, beeps, hints
 * and a stop. In the first part a test prepares the file by hand, drives the log and compares the
 * bytes on disk. In the second it stores action masks, lets the document read them, passes in
 * messages or points, then looks at the message store, the log file and the host. Fixtures are
 * built anew for each test, so state carries over only between steps of one test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/doc/event_log.h"
#include "app/doc/parlo_vorn_doc.h"
#include "core/keys.h"
#include "doc/run_fixtures.h"

namespace {

// An event log's worth of text: a line as long as given, beginning as every
// line of a log does.
std::string Filler(size_t length, char c) { return "[" + std::string(length - 1, c); }

using namespace kxtest;

// Compared byte for byte as the very end of the file, so a change of wording in the log has to be
// made here too.
constexpr const char* kFull = "Maximum file size reached.";

// Splits at CR LF only; a lone newline stays inside its line. A final line end adds no empty
// entry, and a last piece without one is still returned: "a\r\nb" gives "a" and "b", where the
// second round sets end to 4 and start to 6, which ends the loop.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// ---- the log file on its own ----------------------------------------------------------------

class EventLogFileTest : public testing::Test {
protected:
    // Must stand above path, whose initialiser already asks folders for a file name.
    DocFolders folders;
    std::filesystem::path path = folders.File("events.evl");
    CKTEventLog log;
    // The limit of 64 bytes is what the filler lengths below are measured against: 64 is still
    // accepted, 70 is over it.
    void SetUp() override { log.Configure(CString(path.string()), 64); }
};

TEST_F(EventLogFileTest, LinesAreAppendedToWhatTheFileHeldAndAnUnopenedLogOpensForEachLine) {
    WriteText(path, "[old] kept\r\n");
    ASSERT_TRUE(log.Write("[t1]", "one"));  // not open: opened for this line
    // The log closes the file again after a line it had to open it for, so a single write leaves
    // no open handle behind.
    EXPECT_FALSE(log.IsOpen());
    ASSERT_TRUE(log.Open());
    ASSERT_TRUE(log.Write("[t2]", "two"));
    log.Close();
    // The old line comes first, which shows that neither way of opening truncates the file.
    EXPECT_EQ(ReadText(path), "[old] kept\r\n[t1] one\r\n[t2] two\r\n");
}

TEST_F(EventLogFileTest, FullLogGetsOneClosingLineHoweverManyFollow) {
    // Over the limit: one closing line without a line end, then nothing.
    const std::string before = Filler(70, 'x');
    // The tails leave the file ending with a line end, in the middle of a line, and after one more
    // short line. Only the second needs a line end put in front of the closing line.
    for (const std::string& tail : {std::string("\r\n"), std::string(""), std::string("\n[t] last\r\n")}) {
        WriteText(path, before + tail);
        ASSERT_TRUE(log.Open());
        // The text "first" itself is not stored. The call returns true because it added the
        // closing line; the three calls after it return false because the file already ends with
        // that line.
        EXPECT_TRUE(log.Write("[t]", "first"));
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(log.Write("[t]", "later"));
        log.Close();
        const std::string lineEnd = tail.empty() ? "\r\n" : "";  // the closing line starts a line
        EXPECT_EQ(ReadText(path), before + tail + lineEnd + kFull) << "tail " << tail;
    }
    // The closing line is recognised with blanks and a line end after it,
    // and in a file whose last line is far longer than the closing line.
    WriteText(path, Filler(70, 'y') + "\r\n  " + kFull + "  \r\n");
    // The log is closed here, so this write opens the file itself and has to find the closing line
    // in the content, past the blanks and the line end.
    EXPECT_FALSE(log.Write("[t]", "dropped"));
    WriteText(path, Filler(10000, 'z'));
    // The same log object dropped a line just before, yet it accepts this call: being full is
    // judged from the file as it is now and not remembered from the earlier content.
    EXPECT_TRUE(log.Write("[t]", "first"));
    EXPECT_FALSE(log.Write("[t]", "dropped"));
    EXPECT_EQ(ReadText(path), Filler(10000, 'z') + "\r\n" + kFull);
}

// The size is compared before the line is added, and only a size above the limit counts as full.
// With 64 bytes held, "[t] fits" and its line end add 10, so the file grows to 74, past the limit.
TEST_F(EventLogFileTest, ALineIsWrittenWhileTheFileIsAtItsLimitAndAResetEmptiesIt) {
    WriteText(path, Filler(64, 'x'));  // at the limit, not above it
    EXPECT_TRUE(log.Write("[t]", "fits"));
    EXPECT_EQ(ReadText(path), Filler(64, 'x') + "[t] fits\r\n");
    ASSERT_TRUE(log.Reset());
    // The log was closed before the reset, as the write above opened it for one line only. Reset
    // leaves it open.
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(ReadText(path), "");
}

TEST_F(EventLogFileTest, LogThatCannotBeOpenedDropsTheLineAndSaysWhy) {
    // Replaces the path given in SetUp. The folder does not exist, so the file cannot be created,
    // and Open, Write and Reset each have to report failure by their result.
    log.Configure(CString((folders.Root() / "no-such-dir" / "events.evl").string()), 64);
    CString why;
    EXPECT_FALSE(log.Open(&why));
    EXPECT_FALSE(why.IsEmpty());
    EXPECT_FALSE(log.Write("[t]", "lost"));
    EXPECT_FALSE(log.Reset());
}

TEST_F(EventLogFileTest, EmptyingTheLogWhileAnotherThreadWritesKeepsEveryLineWhole) {
    // A thousand lines of 19 bytes make 19000, far below this limit of 1048576, so no closing line
    // can turn up among the lines checked at the end.
    log.Configure(CString(path.string()), 1 << 20);
    ASSERT_TRUE(log.Open());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 1000; ++i) log.Write("[time]", CString::Formatted("event %04d", i));
        done = true;
    });
    // Resets run against the writer until it has finished, so emptying and appending overlap many
    // times. Without a common lock in the log a line could be cut.
    while (!done) {
        log.Reset();
        std::this_thread::yield();
    }
    // The flag only says that the last write is over. The thread must still be joined, since
    // destroying a joinable std::thread ends the program.
    writer.join();
    log.Close();
    // How many lines survive depends on when the last reset came, possibly none, so the count is
    // not checked. Each survivor must have the full 17 characters and the right beginning.
    for (const std::string& line : Lines(ReadText(path))) {
        ASSERT_EQ(line.size(), std::string("[time] event 0000").size()) << line;
        EXPECT_EQ(line.rfind("[time] event ", 0), 0u) << line;
    }
}

// ---- events of the document -------------------------------------------------------------------

class DocumentEventTest : public testing::Test {
protected:
    // The protocol is loaded first because ReadEventSettings also takes a value from the
    // protocol's defaults, as the test of the value parameter shows.
    void SetUp() override {
        ASSERT_TRUE(doc.LoadProtocol(kBinary));  // parameters RTU (a point part), Group, Point
        doc.GetSettings().SetString(CString(keys::event_logfile), CString(logPath.string()));
        doc.ReadEventSettings();
    }
    // The masks for the kinds of event share their bits: 1 makes a note, 2 a log line, 4 a beep,
    // so 3 is note and log. The stop value is a plain switch. Nothing takes effect until the
    // settings are read again, which the last line does.
    void SetActions(int comm, int exch, int stop, int analog = 0, int digital = 0) {
        CKTDict& s = doc.GetSettings();
        s.SetInt(CString(keys::commevent), comm);
        s.SetInt(CString(keys::exchevent), exch);
        s.SetInt(CString(keys::stopevent), stop);
        s.SetInt(CString(keys::aievent), analog);
        s.SetInt(CString(keys::dievent), digital);
        doc.ReadEventSettings();
    }
    // Builds a message called "Poll", the name quoted by the expected communication and exchange
    // texts. The parameter values are moved in by position, the RTU number first.
    static std::unique_ptr<CKTMessage> Frame(int kind, DWORD errorFlags, bool event, std::vector<LONG> params) {
        auto m = std::make_unique<CKTMessage>(kind);
        m->SetText("Poll");
        m->SetErrorFlags(errorFlags);
        m->SetEvent(event);
        m->GetParamValues() = std::move(params);
        return m;
    }
    // Texts of the notes in the store, oldest first.
    std::vector<std::string> Notes() {
        std::vector<std::string> out;
        CKTCaptureStore& store = doc.GetMessageStore();
        // Held for the whole walk, so that the store cannot change under the iterator.
        CQorCriticalSectionLock hold(store.GetLock());
        for (auto p = store.Begin(); p != store.End(); ++p)
            if (p.Message()->GetKind() == MK_NOTE) {
                EXPECT_EQ(p.Message()->GetChannel(), 2);
                out.push_back(p.Message()->GetText().str());
            }
        return out;
    }
    // The event texts of the log, without their times.
    std::vector<std::string> LogTexts() {
        std::vector<std::string> out;
        // Cuts each line behind the first "] ", the end of its time. A line without that mark,
        // such as the closing line, is returned whole, and an event with an empty text gives an
        // empty string.
        for (const std::string& line : Lines(ReadText(logPath))) {
            const size_t blank = line.find("] ");
            out.push_back(blank == std::string::npos ? line : line.substr(blank + 2));
        }
        return out;
    }

    // The order of these members matters: logPath needs folders, and doc is built from host.
    // Destruction runs backwards, so the document goes before its host and its folder.
    DocFolders folders;
    std::filesystem::path logPath = folders.File("EventLog.evl");
    QueueDocHost host;
    CParloVornDoc doc{host};
};

// One row for each combination of message and masks. Framing and check-code errors together give a
// single line, with the Parity text. A stop needs an event that was noted: a logged or beeping one
// does not stop, and two noted ones still give one Stop.
TEST_F(DocumentEventTest, MasksDecideNotesLogLinesBeepsAndOneStop) {
    const std::vector<LONG> params = {5, 2, 7};
    struct Case {
        const char* what;
        int kind;
        DWORD errors;
        bool event;
        std::vector<LONG> params;
        int comm, exch, stop;
        std::vector<std::string> notes;
        std::vector<std::string> log;
        int beeps;
        // In these rows 17 appears where a log line was written and comes first; 10 appears once
        // for the message and once more for each note.
        std::vector<int> posts;  // -1: the Stop command
    };
    // clang-format off
    const Case cases[] = {
        {"a plain frame", MK_FRAME, 0, false, params, 7, 7, 1, {}, {}, 0, {10}},
        {"parity error noted and logged", MK_FRAME, MEF_PARITY, false, params, 3, 0, 0,
         {"COMM_ERR Parity Poll RTU 5 "}, {"COMM_ERR Parity Poll RTU 5 "}, 0, {17, 10, 10}},
        {"framing error, check error, time-out", MK_FRAME, MEF_FRAMING | MEF_CHECK_CODE, false, params, 2, 0, 0, {},
         {"COMM_ERR Parity Poll RTU 5 "}, 0, {17, 10}},
        {"check-code error", MK_FRAME, MEF_CHECK_CODE, false, params, 2, 0, 0, {}, {"COMM_ERR Security Poll RTU 5 "},
         0, {17, 10}},
        {"time-out notice", MK_TEXT, MEF_TIMEOUT, false, params, 2, 0, 0, {}, {"COMM_ERR Poll RTU 5 "}, 0, {17, 10}},
        {"incomplete frame: no format", MK_FRAME, MEF_INCOMPLETE, false, params, 2, 0, 0, {}, {""}, 0, {17, 10}},
        {"event logged only never stops", MK_FRAME, 0, true, params, 0, 2, 1, {},
         {"Exchange Poll detected RTU 5  Group 2"}, 0, {17, 10}},
        {"event noted stops", MK_FRAME, 0, true, params, 0, 3, 1, {"Exchange Poll detected RTU 5  Group 2"},
         {"Exchange Poll detected RTU 5  Group 2"}, 0, {17, 10, 10, -1}},
        {"both events ask to stop: one Stop", MK_FRAME, MEF_CHECK_CODE, true, params, 5, 1, 1,
         {"COMM_ERR Security Poll RTU 5 ", "Exchange Poll detected RTU 5  Group 2"}, {}, 1, {10, 10, 10, -1}},
        {"beep only", MK_FRAME, MEF_PARITY, false, params, 4, 0, 1, {}, {}, 1, {10}},
        {"no parameter values: no event", MK_FRAME, MEF_PARITY, true, {}, 7, 7, 1, {}, {}, 0, {10}},
        {"unset value parameter is left out", MK_FRAME, 0, true, {5, NOT_SET, 7}, 0, 2, 0, {},
         {"Exchange Poll detected RTU 5 "}, 0, {17, 10}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The document's log is not kept open here, so the file can be removed between rows and
        // comes back with the next logged line.
        std::filesystem::remove(logPath);
        doc.OnClearAllMessages();
        // Comes after the clearing of the messages, so that hints posted by the clearing itself
        // are not counted for the row.
        host.Clear();
        SetActions(c.comm, c.exch, c.stop);
        doc.OnMessage(Frame(c.kind, c.errors, c.event, c.params));
        EXPECT_EQ(Notes(), c.notes);
        // A row that logs nothing leaves no file after the removal above; that counts as an empty
        // log.
        EXPECT_EQ(std::filesystem::exists(logPath) ? LogTexts() : std::vector<std::string>{}, c.log);
        EXPECT_EQ(host.Beeps(), c.beeps);
        EXPECT_EQ(host.Hints(), c.posts);
    }
}

TEST_F(DocumentEventTest, LogLineCarriesTheTriggeringMessagesTimeAndTheNoteItsEndTime) {
    SetActions(0, 3, 0);
    auto frame = Frame(MK_FRAME, 0, true, {1, 2, 3});
    // The times are taken before the message is handed over, because the pointer is empty after
    // the move.
    const CQorDateTime start = frame->GetStartTime();
    const std::string time = frame->FormatStartTime(1).str();
    doc.OnMessage(std::move(frame));
    EXPECT_EQ(ReadText(logPath), time + " Exchange Poll detected RTU 1  Group 2\r\n");
    CKTCaptureStore& store = doc.GetMessageStore();
    CQorCriticalSectionLock hold(store.GetLock());
    ASSERT_EQ(store.GetRecordCount(), 2);
    // Two records are stored, the frame and its note, and the note is the one at the head.
    const CKTMessage* note = store.MessageAt(store.GetHead());
    EXPECT_EQ(note->GetKind(), MK_NOTE);
    // The note's end time ties it to the message that caused it. Its own start is the moment it
    // was made, which can only be checked as not earlier.
    EXPECT_EQ(note->GetEndTime().GetTime100us(), start.GetTime100us());
    EXPECT_GE(note->GetStartTime().GetTime100us(), start.GetTime100us());
}

TEST_F(DocumentEventTest, ValueParameterIsReadOnlyWhenTheProtocolHasIt) {
    // "value_spcl" names a parameter past the three this protocol has, and
    // the message carries more values than that.
    for (int valueSpcl : {9, 4, -3, 0}) {
        doc.GetProtocolDefaults().SetInt(CString(keys::value_spcl), valueSpcl);
        doc.ReadEventSettings();
        SetActions(0, 2, 0);
        std::filesystem::remove(logPath);
        // The message carries ten values, so with 9 a check against the message's length alone
        // would pick the value 13. The limit is the number of parameters in the protocol, and zero
        // and negative numbers name none.
        doc.OnMessage(Frame(MK_FRAME, 0, true, {5, 2, 7, 8, 9, 10, 11, 12, 13, 14}));
        EXPECT_EQ(LogTexts(), std::vector<std::string>{"Exchange Poll detected RTU 5 "}) << valueSpcl;
    }
    // The number counts from 1: 3 selects the third parameter, Point, whose value here is 7.
    doc.GetProtocolDefaults().SetInt(CString(keys::value_spcl), 3);
    doc.ReadEventSettings();
    std::filesystem::remove(logPath);
    doc.OnMessage(Frame(MK_FRAME, 0, true, {5, 2, 7}));
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Exchange Poll detected RTU 5  Point 7"});
}

TEST_F(DocumentEventTest, AnalogLimitsWithDeadband) {
    // Set before SetActions, which makes the document read its settings again.
    doc.GetSettings().SetInt(CString(keys::analog_deadband), 5);
    SetActions(0, 0, 0, 2);
    PointKey key;
    key.Init(0, 3, NOT_SET, NOT_SET, 4, 17);
    PointRecord rec;
    rec.pointName = "Pressure";
    rec.limitHi = 100;
    rec.limitLo = 0;
    rec.event = 1;
    CKTMessage trigger;
    struct Step {
        double value;
        const char* logged;  // null: no event
        int alarm, highSide;
    };
    // With limits 0 and 100 and a deadband of 5, 100 already alarms, 99 is still above 95 and
    // changes nothing, and 94 returns to normal. On the low side -1 alarms, 3 is still below 5,
    // and 6 clears it.
    const Step steps[] = {
        {100, "AI Alarm Pressure RTU 3 Val 100 Lim:0/100", 1, 1},
        {99, nullptr, 1, 1},
        {94, "AI Norm Pressure RTU 3 Val 94 Lim:0/100", 0, 0},
        {-1, "AI Alarm Pressure RTU 3 Val -1 Lim:0/100", 1, 0},
        {3, nullptr, 1, 0},
        {6, "AI Norm Pressure RTU 3 Val 6 Lim:0/100", 0, 0},
    };
    std::vector<std::string> expected;
    for (const Step& s : steps) {
        rec.value = s.value;
        // The same record is passed each time: the alarm and side flags left by one step decide
        // whether the next one is a change.
        doc.OnAnalogLimitEvent(&trigger, key, rec);
        if (s.logged) expected.push_back(s.logged);
        EXPECT_EQ(LogTexts(), expected) << "value " << s.value;
        EXPECT_EQ(rec.alarm, s.alarm) << "value " << s.value;
        EXPECT_EQ(rec.highSide, s.highSide) << "value " << s.value;
    }
    // Without the point's Event flag, or without a message, or with equal
    // limits, the flags change and nothing is logged.
    rec.event = 0;
    rec.value = 150.0;
    doc.OnAnalogLimitEvent(&trigger, key, rec);
    EXPECT_EQ(rec.alarm, 1);
    rec.event = 1;
    rec.value = 50.0;
    doc.OnAnalogLimitEvent(nullptr, key, rec);
    EXPECT_EQ(rec.alarm, 0);
    rec.limitLo = rec.limitHi = 100;
    // With both limits at 100 there is no range to leave, so even 200 raises no alarm.
    rec.value = 200.0;
    doc.OnAnalogLimitEvent(&trigger, key, rec);
    EXPECT_EQ(rec.alarm, 0);
    EXPECT_EQ(LogTexts(), expected);
}

TEST_F(DocumentEventTest, DigitalAlarmStatesRaiseAfterThePointWasSeen) {
    SetActions(0, 0, 1, 0, 3);
    PointKey key;
    key.Init(0, 2, NOT_SET, NOT_SET, 1, 4);
    PointRecord rec;
    // Bit n of the mask stands for state n, so 2 makes state 1 the alarm state.
    rec.alarmMask = 2;
    rec.event = 1;
    CKTMessage trigger;
    struct Step {
        LONGLONG value;
        const char* logged;
    };
    // The first value is only remembered. After that each change gives a note and returns 1 for a
    // stop, the return to normal included, while a repeated value gives neither.
    const Step steps[] = {{0, nullptr}, {1, "DI Set RTU 2"}, {1, nullptr}, {0, "DI Reset RTU 2"}};
    std::vector<std::string> expected;
    for (const Step& s : steps) {
        rec.value = CQorTypeData(s.value, 1, TD_UNSIGNED);
        const int stop = doc.OnDigitalEvent(&trigger, key, rec);
        if (s.logged) expected.push_back(s.logged);
        EXPECT_EQ(Notes(), expected) << "value " << s.value;
        EXPECT_EQ(stop, s.logged ? 1 : 0) << "value " << s.value;
    }
    // States from the line outside the mask's bits are no alarm; a mask of 0
    // clears the state.
    for (LONGLONG state : {-1LL, 32LL, 1000LL, 0x7FFFFFFFFFFFLL}) {
        rec.value = CQorTypeData(state, 64, TD_SIGNED);
        // All bits are set, so a state within the mask's range would alarm, as state 1 does below.
        // The zeros in this loop therefore come from the range check, which is also needed because
        // C++ does not define a shift by such amounts.
        rec.alarmMask = -1;
        doc.OnDigitalEvent(&trigger, key, rec);
        EXPECT_EQ(rec.alarm, 0) << state;
    }
    rec.value = CQorTypeData(1, 1, TD_UNSIGNED);
    doc.OnDigitalEvent(&trigger, key, rec);
    EXPECT_EQ(rec.alarm, 1);
    rec.alarmMask = 0;
    doc.OnDigitalEvent(&trigger, key, rec);
    EXPECT_EQ(rec.alarm, 0);
}

TEST_F(DocumentEventTest, LogAboveItsLimitTakesOneClosingLineAndPostsOnce) {
    doc.GetSettings().SetInt(CString(keys::event_filesize), 100);
    SetActions(2, 0, 0);
    WriteText(logPath, Filler(120, '#'));
    host.Clear();
    // The first frame finds 120 bytes against a limit of 100, adds the closing line and posts the
    // log hint. The other four change nothing in the file, so they post only that a message was
    // added.
    for (int i = 0; i < 5; ++i) doc.OnMessage(Frame(MK_FRAME, MEF_PARITY, false, {1}));
    EXPECT_EQ(ReadText(logPath), Filler(120, '#') + "\r\n" + kFull);
    EXPECT_EQ(host.CountOf(HINT_EVENTLOG_CHANGED), 1u);
    EXPECT_EQ(host.CountOf(HINT_MESSAGE_ADDED), 5u);
}

TEST_F(DocumentEventTest, EventLogOpenedAtTheStartAsksWhenItCannotBeAndCancelGivesUpTheStart) {
    doc.GetSettings().SetString(CString(keys::event_logfile), CString((folders.Root() / "missing" / "x.evl").string()));
    // Cancel makes the call return FALSE; Ok lets the start go on without an open log.
    for (MsgAnswer answer : {MsgAnswer::Cancel, MsgAnswer::Ok}) {
        host.prompts.clear();
        host.answers = {answer};
        EXPECT_EQ(doc.OpenEventLog(), answer == MsgAnswer::Ok ? TRUE : FALSE);
        ASSERT_EQ(host.prompts.size(), 1u);
        EXPECT_EQ(host.prompts[0].buttons, MsgButtons::OkCancel);
        EXPECT_EQ(host.Texts()[0], "Unable to open file:  " + (folders.Root() / "missing" / "x.evl").string() +
                                       "\ncannot open: No such file or directory");
    }
    // "event_reset" empties the log at the start and tells the event log view.
    doc.GetSettings().SetString(CString(keys::event_logfile), CString(logPath.string()));
    doc.GetSettings().SetInt(CString(keys::event_reset), 1);
    WriteText(logPath, "[old] line\r\n");
    host.Clear();
    // The document takes up the new path and the reset flag in this call; ReadEventSettings is not
    // needed in between.
    EXPECT_TRUE(doc.OpenEventLog());
    EXPECT_TRUE(doc.IsEventLogOpen());
    EXPECT_EQ(ReadText(logPath), "");
    EXPECT_EQ(host.Hints(), std::vector<int>{HINT_EVENTLOG_CHANGED});
    doc.CloseEventLog();
    EXPECT_FALSE(doc.IsEventLogOpen());
}

}  // namespace
