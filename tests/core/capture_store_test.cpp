#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/capture_store.h"
#include "support/capture_fixtures.h"
#include "support/temp_file.h"

using kxtest::CaptureRecordBytes;
using kxtest::MakeCaptureMessage;
using kxtest::TempFile;

namespace {

// What the store told its owner.
struct OwnerLog {
    std::vector<CaptureDropNotice> drops;
    std::vector<int> selects;  // the position given
    std::vector<int> hints;
    std::vector<CString> messages;

    CaptureStoreOwner Owner() {
        CaptureStoreOwner o;
        o.protocolId = [] { return 42; };
        o.dropped = [this](int hint, const CaptureDropNotice& d) {
            EXPECT_EQ(hint, HINT_MESSAGE_DROPPED);
            drops.push_back(d);
        };
        o.select = [this](int position, int firstItem, int itemCount, int kind, BOOL notify) {
            EXPECT_EQ(firstItem, 0);
            EXPECT_EQ(itemCount, 1);
            EXPECT_EQ(kind, 1);
            EXPECT_FALSE(notify);
            selects.push_back(position);
        };
        o.postUpdate = [this](int hint) { hints.push_back(hint); };
        o.showMessage = [this](const CString& text) { messages.push_back(text); };
        return o;
    }
    ULONGLONG DroppedHeight() const {
        ULONGLONG sum = 0;
        for (const auto& d : drops) sum += d.TotalHeight();
        return sum;
    }
    UINT DroppedCount() const {
        UINT n = 0;
        for (const auto& d : drops) n += d.count;
        return n;
    }
};

int LineBytes(int id, int most) { return 1 + (id * 37) % most; }

// The id in a message's text, -1 for none.
int IdOf(const CKTMessage* m) {
    int id = -1;
    return m && std::sscanf(m->GetText().c_str(), "message %d", &id) == 1 ? id : -1;
}

// Adds message id (of lineBytes characters) and gives it a layout height.
CKTCapturePosition AddMessage(CKTCaptureStore& store, int id, int lineBytes, WORD height = 0) {
    CQorCriticalSectionLock hold(store.GetLock());
    const CKTCapturePosition pos = store.InsertByTime(MakeCaptureMessage(id, lineBytes).release());
    if (height) pos.SetHeight(height);
    return pos;
}

// The ids held, oldest first (-1 for a message that cannot be read).
std::vector<int> HeldIds(CKTCaptureStore& store) {
    CQorCriticalSectionLock hold(store.GetLock());
    std::vector<int> ids;
    for (CKTCapturePosition p = store.Begin(); p != store.End(); ++p) {
        ids.push_back(IdOf(p.Message()));
        if (ids.size() > 2000000) break;
    }
    return ids;
}

// Every held message has the record it was written with, and the ids run
// one by one up to last.
void ExpectNewestInOrder(CKTCaptureStore& store, int last, int lineMost) {
    const std::vector<int> ids = HeldIds(store);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), last);
    CQorCriticalSectionLock hold(store.GetLock());
    int expected = last - static_cast<int>(ids.size()) + 1;
    for (CKTCapturePosition p = store.Begin(); p != store.End(); ++p, ++expected) {
        const CKTMessage* m = p.Message();
        ASSERT_NE(m, nullptr) << "message " << expected;
        ASSERT_EQ(IdOf(m), expected);
        EXPECT_EQ(CaptureRecordBytes(*m),
                  CaptureRecordBytes(*MakeCaptureMessage(expected, LineBytes(expected, lineMost))))
            << "message " << expected;
        EXPECT_EQ(p.Kind(), m->GetKind());
        EXPECT_EQ(p.Display(), m->GetDisplay());
    }
}

LONG HeaderField(const std::vector<BYTE>& bytes, int offset) {
    LONG v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

void PutField(std::vector<BYTE>& bytes, size_t offset, LONG value) { std::memcpy(bytes.data() + offset, &value, 4); }

// Writes messages 0 .. n-1 to a capture file of maxSize bytes and closes it.
void WriteCapture(const CString& path, int n, ULONGLONG maxSize, int lineMost) {
    CKTCaptureStore store;
    ASSERT_TRUE(store.Create(path, maxSize));
    for (int id = 0; id < n; ++id) AddMessage(store, id, LineBytes(id, lineMost));
}

}  // namespace

// ---- memory state

TEST(CaptureStoreMemory, KeepsTheNewest1000InOrder) {
    OwnerLog log;
    CKTCaptureStore store(log.Owner());
    CQorCriticalSectionLock hold(store.GetLock());
    for (int id = 0; id < 1001; ++id) {
        const CKTCapturePosition added = AddMessage(store, id, 4, static_cast<WORD>(id % 3));
        EXPECT_EQ(IdOf(added.Message()), id);
    }
    EXPECT_EQ(store.GetRecordCount(), 1000);
    EXPECT_EQ(store.GetHead(), 1);
    EXPECT_EQ(store.GetTail(), 0);
    EXPECT_EQ(store.GetPositionsInUse(), 1001);
    EXPECT_EQ(store.MessageAt(store.End()), nullptr);
    int id = 1;
    for (CKTCapturePosition p = store.Begin(); p != store.End(); ++p, ++id) {
        EXPECT_EQ(p.GetIndex(), id);
        EXPECT_EQ(IdOf(p.Message()), id);
    }
    EXPECT_EQ(id, 1001);
    // Message 0 had no layout height: nothing to tell. Message 1 has one.
    EXPECT_TRUE(log.drops.empty());
    AddMessage(store, 1001, 4);
    ASSERT_EQ(log.drops.size(), 1u);
    EXPECT_EQ(log.drops[0].count, 1u);
    EXPECT_EQ(log.drops[0].heights, std::vector<DWORD>{1});
    // Message 1001 went to position 0; stepping back from the head (2)
    // gives the end (1), and back from 0 the last position.
    CKTCapturePosition before = store.Begin();
    EXPECT_EQ((--before), store.End());
    EXPECT_EQ(IdOf(store.MessageAt(0)), 1001);
    CKTCapturePosition first(&store, 0);
    EXPECT_EQ((--first).GetIndex(), 1000);
}

// The views' heights: the store keeps their sum and count as messages are
// laid out, dropped and cleared; a dropped message not laid out is told with
// the estimate.
TEST(CaptureStoreMemory, LayoutHeightsAddUpThroughDropsAndClears) {
    OwnerLog log;
    CKTCaptureStore store(log.Owner());
    CQorCriticalSectionLock hold(store.GetLock());
    for (int id = 0; id < 1000; ++id) AddMessage(store, id, 4);
    ASSERT_EQ(store.GetHead(), 0);
    for (int i = 0; i < 1000; i += 2) store.SetHeight(i, 10);
    store.SetHeight(0, 25);     // given again: counted once
    store.SetHeight(2, 0);      // takes no room, but is laid out
    store.SetHeight(1000, 99);  // the tail: nothing is held there
    store.SetHeight(-1, 99);
    EXPECT_EQ(store.GetLaidOutCount(), 500);
    EXPECT_EQ(store.GetHeightSum(), 498u * 10 + 25);
    EXPECT_TRUE(store.IsLaidOut(2));
    EXPECT_FALSE(store.IsLaidOut(1));
    EXPECT_FALSE(store.IsLaidOut(1000));
    EXPECT_EQ(store.GetHeight(1000), 0u);
    EXPECT_EQ(store.GetFlags(4), CKTCaptureStore::kFlagDisplay) << "the laid-out mark is the store's own";

    store.SetEstimatedHeight(7);
    const unsigned generation = store.GetHeightsGeneration();
    // Message 0 (laid out) and message 1 (not) go.
    AddMessage(store, 1000, 4);
    AddMessage(store, 1001, 4);
    ASSERT_EQ(log.drops.size(), 2u);
    EXPECT_EQ(log.drops[0].heights, std::vector<DWORD>{25});
    EXPECT_EQ(log.drops[1].heights, std::vector<DWORD>{7});
    EXPECT_EQ(store.GetLaidOutCount(), 499);
    EXPECT_EQ(store.GetHeightSum(), 498u * 10);
    EXPECT_FALSE(store.IsLaidOut(store.Prev(store.GetTail()))) << "a new message has no height yet";
    EXPECT_EQ(store.GetHeightsGeneration(), generation) << "dropping does not make the views start over";
    EXPECT_EQ(store.GetAddedCount(), 1002u);

    store.ClearHeights();
    EXPECT_EQ(store.GetLaidOutCount(), 0);
    EXPECT_EQ(store.GetHeightSum(), 0u);
    EXPECT_EQ(store.GetEstimatedHeight(), 0u);
    EXPECT_FALSE(store.IsLaidOut(4));
    EXPECT_NE(store.GetHeightsGeneration(), generation);

    store.SetHeight(store.GetHead(), 5);
    const unsigned cleared = store.GetHeightsGeneration();
    store.Reset();
    EXPECT_EQ(store.GetLaidOutCount(), 0);
    EXPECT_EQ(store.GetHeightSum(), 0u);
    EXPECT_NE(store.GetHeightsGeneration(), cleared);
}

TEST(CaptureStoreMemory, LineStateAndIndexEntries) {
    CKTCaptureStore store;
    CQorCriticalSectionLock hold(store.GetLock());
    struct Case {
        int channel, code;
        int state0, state1;
    } const cases[] = {{0, 5, 5, 0}, {1, 9, 5, 9}, {2, 7, 5, 9}, {-1, 8, 5, 9}, {0, 0, 0, 9}};
    for (const Case& c : cases) {
        auto m = std::make_unique<CKTMessage>(MK_LINE_STATE);
        m->SetChannel(c.channel);
        m->SetCode(c.code);
        m->SetDisplay(FALSE);
        const CKTCapturePosition p = store.Add(store.End(), m.release());
        EXPECT_EQ(store.GetLineState(0), c.state0);
        EXPECT_EQ(store.GetLineState(1), c.state1);
        EXPECT_TRUE(p.IsLineState());
        EXPECT_FALSE(p.Display());
        EXPECT_FALSE(p.UserMarked());
        p.ToggleUserMark();
        EXPECT_TRUE(p.UserMarked());
    }
    EXPECT_EQ(store.GetLineState(5), 0);
    const CKTCapturePosition note = store.Add(store.End(), new CKTMessage(MK_NOTE));
    EXPECT_TRUE(note.IsNote());
    EXPECT_TRUE(note.Display());
    EXPECT_EQ(store.Add(store.End(), nullptr), store.End());
}

TEST(CaptureStoreMemory, MarkSurvivesTheWrapAndIsClearedWhenDropped) {
    OwnerLog log;
    CKTCaptureStore store(log.Owner());
    CQorCriticalSectionLock hold(store.GetLock());
    for (int id = 0; id < 1500; ++id) AddMessage(store, id, 8);
    // Position 1000 (at or above the record count) holds message 1000.
    const CKTCapturePosition marked(&store, 1000);
    ASSERT_EQ(IdOf(marked.Message()), 1000);
    store.SetMark(marked, TRUE, 1, 1, 0, -1, 0);
    EXPECT_EQ(store.GetMarked(), marked);
    // Span 1 is marked; a value is marked when drawn as its spans.
    EXPECT_TRUE(store.IsMarkedPositionAt(marked, 1, 0, -1, 0));
    EXPECT_FALSE(store.IsMarkedPositionAt(marked, 2, 0, -1, 0));
    EXPECT_FALSE(store.IsMarkedPositionAt(store.Begin(), 1, 0, -1, 0));

    for (int id = 1500; id < 2000; ++id) AddMessage(store, id, 8);  // the ring wraps again
    EXPECT_EQ(store.GetMarked(), marked);
    EXPECT_TRUE(log.selects.empty());
    while (store.MessageAt(marked) && IdOf(store.MessageAt(marked)) == 1000) AddMessage(store, 5000, 8);
    ASSERT_EQ(log.selects.size(), 1u);
    EXPECT_EQ(log.selects[0], store.End().GetIndex());
    EXPECT_EQ(store.GetMarked(), store.End());
    EXPECT_FALSE(store.IsMarkedPositionAt(marked, 1, 0, -1, 0));
    EXPECT_TRUE(log.hints.empty());  // no update hint for it

    store.SetMark(store.Begin(), FALSE, 0, 1, 0, -1, 0);
    EXPECT_EQ(store.GetMarked(), store.End());
}

// ---- capture files

TEST(CaptureFile, SmallCircularFileKeepsTheNewestAcrossWraps) {
    TempFile file("small.cpt");
    OwnerLog log;
    constexpr int kLineMost = 20;  // records of about 100 to 700 bytes
    constexpr ULONGLONG kMax = 1024;
    ULONGLONG heightWritten = 0;
    int wraps = 0, last = -1;
    {
        CKTCaptureStore store(log.Owner());
        ASSERT_TRUE(store.Create(file.Path(), kMax));
        EXPECT_EQ(log.hints, std::vector<int>{HINT_REFRESH});
        for (int id = 0; id < 60; ++id) {
            const WORD height = static_cast<WORD>(1 + id % 9);
            heightWritten += height;
            AddMessage(store, id, LineBytes(id, kLineMost), height);
            wraps += store.GetTail() == 0;
            last = id;
            ExpectNewestInOrder(store, id, kLineMost);
        }
        ASSERT_GE(wraps, 5);
        // Dropped and held heights add up to every height given.
        ULONGLONG heightHeld = 0;
        {
            CQorCriticalSectionLock hold(store.GetLock());
            for (CKTCapturePosition p = store.Begin(); p != store.End(); ++p) heightHeld += p.Height();
            EXPECT_EQ(log.DroppedCount() + store.GetRecordCount(), 60u);
        }
        EXPECT_EQ(log.DroppedHeight() + heightHeld, heightWritten);

        ASSERT_TRUE(store.StopWriting());
        EXPECT_EQ(store.GetState(), CKTCaptureStore::kViewing);
        ExpectNewestInOrder(store, last, kLineMost);
    }
    const std::vector<BYTE> bytes = file.Bytes();
    EXPECT_LE(bytes.size(), kMax + 4 + 1024);  // at most one record past the maximum
    EXPECT_EQ(HeaderField(bytes, 4), 5);
    EXPECT_EQ(HeaderField(bytes, 8), 42);
    EXPECT_EQ(HeaderField(bytes, 16), static_cast<LONG>(kMax));

    CKTCaptureStore view;
    ASSERT_TRUE(view.OpenForView(file.Path()));
    EXPECT_TRUE(view.GetProblem().IsEmpty()) << view.GetProblem().c_str();
    EXPECT_EQ(view.GetProtocolId(), 42);
    ExpectNewestInOrder(view, last, kLineMost);
}

// Records of one size: the lap ends with the record that reaches the maximum
// size; the next one goes to 256, and the records at or before its end are
// dropped, oldest first, as is the one whose position the next record takes.
TEST(CaptureFile, WrapsAfterTheRecordThatReachesTheMaximum) {
    TempFile file("wrap.cpt");
    const LONGLONG size = 4 + static_cast<LONGLONG>(CaptureRecordBytes(*MakeCaptureMessage(10, 6)).size());
    const ULONGLONG maxSize = static_cast<ULONGLONG>(256 + 10 * size + size / 2);
    CKTCaptureStore store;
    ASSERT_TRUE(store.Create(file.Path(), maxSize));
    CQorCriticalSectionLock hold(store.GetLock());
    for (int id = 10; id < 20; ++id) AddMessage(store, id, 6);
    EXPECT_EQ(store.GetTail(), 10);
    AddMessage(store, 20, 6);  // ends beyond the maximum: the lap is over
    EXPECT_EQ(store.GetTail(), 0);
    EXPECT_EQ(store.GetPositionsInUse(), 11);
    EXPECT_EQ(HeldIds(store), (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    AddMessage(store, 21, 6);  // at 256, ending where message 11 starts
    EXPECT_EQ(HeldIds(store), (std::vector<int>{12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
    EXPECT_EQ(store.GetHead(), 2);
    EXPECT_EQ(store.GetTail(), 1);
    store.WriteHeader();
    EXPECT_EQ(static_cast<LONGLONG>(file.Bytes().size()), 256 + 11 * size);
    EXPECT_EQ(HeaderField(file.Bytes(), 32), 256 + 2 * size);  // the head offset
}

// A record larger than the whole area: the newest message is always kept.
TEST(CaptureFile, RecordsLargerThanTheMaximumKeepTheNewest) {
    TempFile file("tiny.cpt");
    {
        CKTCaptureStore store;
        ASSERT_TRUE(store.Create(file.Path(), 300));
        for (int id = 0; id < 7; ++id) {
            AddMessage(store, id, LineBytes(id, 30));
            EXPECT_GE(store.GetRecordCount(), 1);
            ExpectNewestInOrder(store, id, 30);
        }
    }
    CKTCaptureStore view;
    ASSERT_TRUE(view.OpenForView(file.Path()));
    ExpectNewestInOrder(view, 6, 30);
}

TEST(CaptureFile, MarkSurvivesWrapsOfTheFile) {
    TempFile file("mark.cpt");
    OwnerLog log;
    CKTCaptureStore store(log.Owner());
    ASSERT_TRUE(store.Create(file.Path(), 8192));
    CQorCriticalSectionLock hold(store.GetLock());
    // Mark the message that ends the first lap: the last position, at or
    // above the number of messages held once the file has wrapped.
    CKTCapturePosition marked;
    int id = 0;
    do {
        marked = AddMessage(store, id, LineBytes(id, 20));
        ++id;
    } while (store.GetTail() != 0);
    const int markedId = id - 1;
    store.SetMark(marked, TRUE, 0, 1, 0, -1, 0);
    ASSERT_GE(marked.GetIndex(), store.GetRecordCount());
    int checks = 0;
    while (log.selects.empty() && id < 10000) {
        ASSERT_EQ(store.GetMarked(), marked) << "after message " << id - 1;
        EXPECT_EQ(IdOf(store.GetMarked().Message()), markedId);
        ++checks;
        AddMessage(store, id, LineBytes(id, 20));
        ++id;
    }
    EXPECT_GT(checks, 5);
    ASSERT_EQ(log.selects.size(), 1u);
    EXPECT_EQ(store.GetMarked(), store.End());
    EXPECT_EQ(log.selects[0], store.End().GetIndex());
}

// More messages than the cache holds: pages in from the file forward, back
// and at random, while writing and when viewing.
TEST(CaptureFile, PagesMessagesInFromTheFile) {
    TempFile file("paging.cpt");
    constexpr int kLineMost = 24;
    constexpr int kCount = 3000;
    CKTCaptureStore store;
    ASSERT_TRUE(store.Create(file.Path(), 4 * 1024 * 1024));
    for (int id = 0; id < kCount; ++id) AddMessage(store, id, LineBytes(id, kLineMost));
    auto check = [&](CKTCaptureStore& s) {
        CQorCriticalSectionLock hold(s.GetLock());
        ASSERT_EQ(s.GetRecordCount(), kCount);
        const int head = s.GetHead();
        std::vector<int> order;
        for (int i = kCount - 1; i >= 0; --i) order.push_back(i);  // back from the end
        for (int i = 0; i < kCount; i += 7) order.push_back(i);    // forward
        std::mt19937 rng(7);
        for (int i = 0; i < 500; ++i) order.push_back(static_cast<int>(rng() % kCount));  // at random
        for (int r : order) {
            const CKTMessage* m = s.MessageAt((head + r) % s.GetPositionsInUse());
            ASSERT_NE(m, nullptr) << r;
            ASSERT_EQ(IdOf(m), r);
            ASSERT_EQ(CaptureRecordBytes(*m), CaptureRecordBytes(*MakeCaptureMessage(r, LineBytes(r, kLineMost))));
        }
    };
    check(store);
    AddMessage(store, kCount, LineBytes(kCount, kLineMost));  // writing goes on after paging back
    ASSERT_TRUE(store.StopWriting());
    ExpectNewestInOrder(store, kCount, kLineMost);

    CKTCaptureStore view;
    ASSERT_TRUE(view.OpenForView(file.Path()));
    ExpectNewestInOrder(view, kCount, kLineMost);
}

// Read calls the process has made so far.
long long ReadCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return 0;
}

// Paging through a viewed file, forward and back, reads every record in
// order through large blocks: far fewer reads than records.
TEST(CaptureFile, PagingThroughAFileReadsItInLargeBlocks) {
    TempFile file("blocks.cpt");
    constexpr int kLineMost = 64;
    constexpr int kCount = 8000;
    {
        CKTCaptureStore writer;
        writer.SetHeaderInterval(INFINITE);
        ASSERT_TRUE(writer.Create(file.Path(), 64 * 1024 * 1024));
        for (int id = 0; id < kCount; ++id) AddMessage(writer, id, LineBytes(id, kLineMost));
    }
    CKTCaptureStore view;
    ASSERT_TRUE(view.OpenForView(file.Path()));
    CQorCriticalSectionLock hold(view.GetLock());
    ASSERT_EQ(view.GetRecordCount(), kCount);
    const int head = view.GetHead(), positions = view.GetPositionsInUse();
    struct Pass {
        const char* name;
        int first, step;
    } const passes[] = {{"forward", 0, 1}, {"back", kCount - 1, -1}, {"forward from the middle", kCount / 2, 1}};
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.name);
        const long long before = ReadCalls();
        int paged = 0;
        for (int r = pass.first; r >= 0 && r < kCount; r += pass.step, ++paged) {
            const CKTMessage* m = view.MessageAt((head + r) % positions);
            ASSERT_NE(m, nullptr) << r;
            ASSERT_EQ(IdOf(m), r);
            ASSERT_EQ(CaptureRecordBytes(*m), CaptureRecordBytes(*MakeCaptureMessage(r, LineBytes(r, kLineMost))));
        }
        const long long reads = ReadCalls() - before;
        EXPECT_LT(reads * 50, paged) << reads << " reads for " << paged << " messages";
    }
    EXPECT_TRUE(view.GetProblem().IsEmpty()) << view.GetProblem().c_str();
}

TEST(CaptureFile, StatesAndFilesInUse) {
    TempFile first("first.cpt");
    TempFile second("second.cpt");
    OwnerLog log;
    CKTCaptureStore store(log.Owner());
    ASSERT_TRUE(store.Create(first.Path(), 1 << 20));
    for (int id = 0; id < 5; ++id) AddMessage(store, id, 8);

    // Another store can neither write nor view the file being written.
    OwnerLog otherLog;
    CKTCaptureStore other(otherLog.Owner());
    EXPECT_FALSE(other.Create(first.Path(), 1 << 20));
    EXPECT_FALSE(other.OpenForView(first.Path()));
    ASSERT_EQ(otherLog.messages.size(), 2u);
    EXPECT_EQ(otherLog.messages[0], "Unable to open file: " + first.Path() + "\nthe file is in use by another program");
    EXPECT_EQ(other.GetState(), CKTCaptureStore::kMemory);

    // A new capture ends the one being written, which keeps its messages.
    ASSERT_TRUE(store.Create(second.Path(), 1 << 20));
    ASSERT_TRUE(other.OpenForView(first.Path()));
    EXPECT_EQ(HeldIds(other), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(HeldIds(store), std::vector<int>{});

    // Reset while writing starts the file over.
    AddMessage(store, 10, 8);
    store.Reset();
    AddMessage(store, 11, 8);
    ASSERT_TRUE(store.StopWriting());
    EXPECT_FALSE(store.StopWriting());
    OwnerLog viewLog;
    CKTCaptureStore view(viewLog.Owner());
    ASSERT_TRUE(view.OpenForView(second.Path()));
    EXPECT_EQ(HeldIds(view), std::vector<int>{11});

    // Adding while viewing gives the file up for memory state with that message alone.
    AddMessage(view, 12, 8);
    EXPECT_EQ(view.GetState(), CKTCaptureStore::kMemory);
    EXPECT_EQ(HeldIds(view), std::vector<int>{12});
    EXPECT_EQ(viewLog.hints, std::vector<int>{HINT_REFRESH});

    // Files that cannot be opened.
    log.messages.clear();
    EXPECT_FALSE(store.OpenForView(first.Path() + ".missing"));
    EXPECT_FALSE(store.Create("/nonexistent-folder/x.cpt", 1000));
    EXPECT_EQ(log.messages,
              (std::vector<CString>{
                  "Unable to open file: " + first.Path() + ".missing\ncannot open: No such file or directory",
                  "Unable to open file: /nonexistent-folder/x.cpt\ncannot open: No such file or directory"}));
    EXPECT_EQ(store.GetState(), CKTCaptureStore::kMemory);
}

// The format's offsets are 32-bit: a larger maximum is written as the
// largest one the format holds, and the file wraps before it.
TEST(CaptureFile, MaximumBeyondTheFormatsOffsets) {
    TempFile file("big.cpt");
    CKTCaptureStore store;
    ASSERT_TRUE(store.Create(file.Path(), 8ULL << 30));
    AddMessage(store, 0, 8);
    store.WriteHeader();
    EXPECT_EQ(HeaderField(file.Bytes(), 16), 0x7FFFFFFF);
    EXPECT_EQ(store.GetMaxSize(), 8ULL << 30);
}

// The writer dies (SIGKILL) after a header update: the messages the header
// counted are there when the file is opened again, in order and whole.
TEST(CaptureFile, ReopensAfterTheWriterIsKilled) {
    struct Case {
        const char* name;
        DWORD intervalMs;
        bool explicitHeader;
    } const cases[] = {
        {"the periodic header counts everything written", 20, false},
        // A header written at the start of a lap counts the records just
        // ahead; the writes after it overwrite them and reach the disk, and
        // are found again past the header's count.
        {"records written after the last header", INFINITE, true},
    };
    constexpr int kLineMost = 30;  // records of about 100 to 1000 bytes
    constexpr ULONGLONG kMax = 512 * 1024;
    constexpr int kBefore = 3000;  // about three laps
    constexpr int kAfter = 300;    // more than the writer gathers before writing
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file("killed.cpt");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        struct Report {
            int held;  // messages held when the last header was written
            int tail;
            int last;  // the last message it counts
        };
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipeFds[0]);
            CKTCaptureStore store;
            store.SetHeaderInterval(c.intervalMs);
            if (!store.Create(file.Path(), kMax)) ::_exit(3);
            int id = 0;
            for (; id < kBefore; ++id) AddMessage(store, id, LineBytes(id, kLineMost));
            if (c.explicitHeader) {
                while (store.GetTail() != 0) AddMessage(store, id, LineBytes(id, kLineMost)), ++id;
                store.WriteHeader();
            }
            const Report report{store.GetRecordCount(), store.GetTail(), id - 1};
            if (c.explicitHeader)
                for (int n = 0; n < kAfter; ++n, ++id) AddMessage(store, id, LineBytes(id, kLineMost));
            if (::write(pipeFds[1], &report, sizeof report) != sizeof report) ::_exit(4);
            for (;;) ::pause();  // killed here, the store never closed
        }
        ::close(pipeFds[1]);
        Report report{};
        ASSERT_EQ(::read(pipeFds[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
        ::close(pipeFds[0]);
        if (!c.explicitHeader) {
            // Wait for the header that counts the last message.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (HeaderField(file.Bytes(), 24) != report.tail && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);

        CKTCaptureStore view;
        ASSERT_TRUE(view.OpenForView(file.Path()));
        EXPECT_TRUE(view.GetProblem().IsEmpty()) << view.GetProblem().c_str();
        const std::vector<int> ids = HeldIds(view);
        ASSERT_FALSE(ids.empty());
        if (c.explicitHeader) {
            EXPECT_EQ(ids.back(), report.last + kAfter);
        } else {
            EXPECT_EQ(ids.back(), report.last);
        }
        ExpectNewestInOrder(view, ids.back(), kLineMost);
        // Only the oldest records are left out: those overwritten since, and
        // those within an eighth of the area ahead of the writer.
        EXPECT_GE(static_cast<int>(ids.size()), report.held / 2);
    }
}

// The writer is killed at random moments, between records or inside one,
// with the header a second behind: reopened, the file holds every record that
// was added, in order, and at most the one being written besides.
TEST(CaptureFile, KilledAtRandomMomentsLosesAtMostTheRecordBeingWritten) {
    struct Case {
        const char* name;
        ULONGLONG maxSize;
    } const cases[] = {
        {"first lap", 64ull << 20},
        {"after the ring wrapped", 96 * 1024},
    };
    std::mt19937 random(20261215);
    for (const Case& c : cases) {
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            TempFile file("random-kill.cpt");
            auto* lastAdded =
                static_cast<std::atomic<int>*>(::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                                      MAP_SHARED | MAP_ANONYMOUS, -1, 0));
            ASSERT_NE(lastAdded, MAP_FAILED);
            new (lastAdded) std::atomic<int>(-1);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                CKTCaptureStore store;  // the default one-second header interval
                if (!store.Create(file.Path(), c.maxSize)) ::_exit(3);
                for (int id = 0;; ++id) {
                    AddMessage(store, id, LineBytes(id, 40));
                    lastAdded->store(id);
                }
            }
            // Some hundreds of records first, then a moment of the writer's
            // own choosing: the kill falls wherever the writer happens to be.
            const int atLeast = 200 + static_cast<int>(random() % 2000);
            while (lastAdded->load() < atLeast) std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
            const int last = lastAdded->load();
            ::munmap(lastAdded, sizeof(std::atomic<int>));

            CKTCaptureStore view;
            ASSERT_TRUE(view.OpenForView(file.Path()));
            const std::vector<int> ids = HeldIds(view);
            ASSERT_FALSE(ids.empty());
            EXPECT_GE(ids.back(), last) << "records added before the kill are missing";
            EXPECT_LE(ids.back(), last + 1);
            ExpectNewestInOrder(view, ids.back(), 40);
            if (c.maxSize > (1u << 20)) {
                EXPECT_EQ(ids.front(), 0);
            }
        }
    }
}

// While the views keep the store's lock busy almost all the time, the header
// still counts what was written up to a second before the writer is killed.
TEST(CaptureFile, HeaderKeepsUpWhileTheLockIsBusy) {
    TempFile file("busy.cpt");
    // The child's progress, seen by the parent: the id last added.
    auto* lastAdded = static_cast<std::atomic<int>*>(::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                                            MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(lastAdded, MAP_FAILED);
    new (lastAdded) std::atomic<int>(-1);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CKTCaptureStore store;  // the default one-second header interval
        if (!store.Create(file.Path(), 64ull << 20)) ::_exit(3);
        // The lock is let go of for a moment only every 200 messages, as
        // when the views and the writer keep it busy between them.
        for (int id = 0;;) {
            CQorCriticalSectionLock busy(store.GetLock());
            for (int n = 0; n < 200; ++n, ++id) {
                AddMessage(store, id, LineBytes(id, 20));
                lastAdded->store(id);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    // Watch the child for three seconds and note what it had added one and a
    // half seconds before the end (a second and some slack for a slow machine).
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto kill = start + std::chrono::seconds(3);
    int addedBefore = -1;
    while (Clock::now() < kill) {
        if (Clock::now() < kill - std::chrono::milliseconds(1500)) addedBefore = lastAdded->load();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    ::munmap(lastAdded, sizeof(std::atomic<int>));
    ASSERT_GT(addedBefore, 0) << "the writer made no progress";

    CKTCaptureStore view;
    ASSERT_TRUE(view.OpenForView(file.Path()));
    const std::vector<int> ids = HeldIds(view);
    ASSERT_FALSE(ids.empty());
    EXPECT_GE(ids.back(), addedBefore) << "the header on disk is more than a second behind";
    ExpectNewestInOrder(view, ids.back(), 20);
}

// Damaged headers and records: every file opens without a crash, with the
// messages that can be read and a clear account of the rest.
TEST(CaptureFile, DamagedFilesOpenWithWhatCanBeRead) {
    TempFile good("good.cpt");
    constexpr int kLineMost = 10;
    constexpr int kCount = 12;
    WriteCapture(good.Path(), kCount, 1 << 20, kLineMost);
    const std::vector<BYTE> clean = good.Bytes();
    // The record offsets, following the chain.
    std::vector<LONG> offsets{HeaderField(clean, 32)};
    for (int i = 0; i < kCount; ++i) offsets.push_back(HeaderField(clean, offsets.back()));

    using Damage = std::function<void(std::vector<BYTE>&)>;
    struct Case {
        const char* name;
        Damage damage;
        BOOL opens;
        int readable;      // messages that read back whole
        const char* says;  // in the problem text; null: no problem
    };
    const auto field = [](int at, LONG v) { return [=](std::vector<BYTE>& b) { PutField(b, at, v); }; };
    const auto cutTo = [](size_t n) { return [=](std::vector<BYTE>& b) { b.resize(n); }; };
    const Case cases[] = {
        {"intact", [](std::vector<BYTE>&) {}, TRUE, kCount, nullptr},
        {"empty file", cutTo(0), FALSE, 0, "not a capture file"},
        {"wrong magic", [](std::vector<BYTE>& b) { b[0] = 'X'; }, FALSE, 0, "not a capture file"},
        {"header cut short", cutTo(20), FALSE, 0, "inside its header"},
        {"version 0", field(4, 0), FALSE, 0, "version 0"},
        {"version 6", field(4, 6), FALSE, 0, "version 6"},
        {"no positions", field(28, 0), FALSE, 0, "positions"},
        // More positions than the file could hold: read as a file cut short,
        // with an index bounded by the file's size.
        {"positions beyond the file", field(28, 0x7FFFFFFF), TRUE, kCount, "cut short"},
        {"negative head", field(20, -1), FALSE, 0, "head -1"},
        {"tail beyond the positions", field(24, 1000), FALSE, 0, "tail 1000"},
        {"head offset inside the header", field(32, 100), FALSE, 0, "offset 100"},
        {"head offset past the end", field(32, 0x7FFFFF00), FALSE, 0, "outside the file"},
        {"record count wrong", field(12, 99), TRUE, kCount, "counts 99"},
        {"link past the end", field(offsets[4], 0x7FFFFF00), TRUE, 5, "7 of 12 messages"},
        {"link back into the chain", field(offsets[6], offsets[2]), TRUE, 7, "5 of 12 messages"},
        {"wrap into the chain's own start", field(offsets[1], 256), TRUE, 2, "10 of 12 messages"},
        {"file cut inside the chain", cutTo(static_cast<size_t>(offsets[8]) + 10), TRUE, 8, "4 of 12 messages"},
        {"file cut before the last record", cutTo(static_cast<size_t>(offsets[11]) + 30), TRUE, 11, "1 of 12 messages"},
        {"file cut inside the last record", cutTo(static_cast<size_t>(offsets[11]) + 90), TRUE, 11, "message 12"},
        // Cut below the size its position table needs: every record before
        // the cut is still read.
        {"file cut short of its positions", cutTo(static_cast<size_t>(offsets[3]) + 10), TRUE, 3, "9 of 12 messages"},
        {"file cut after the first record", cutTo(static_cast<size_t>(offsets[1]) + 10), TRUE, 1, "cut short"},
        // The span count of message 4 ("message 3" and its NUL, then 60 bytes of fields).
        {"span count too large", field(offsets[3] + 4 + 10 + 60, 0x10000000), TRUE, 11, "message 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> bytes = clean;
        c.damage(bytes);
        TempFile file("damaged.cpt");
        file.Put(bytes);
        OwnerLog log;
        CKTCaptureStore view(log.Owner());
        EXPECT_EQ(view.OpenForView(file.Path()), c.opens);
        EXPECT_EQ(view.GetState(), CKTCaptureStore::kViewing);
        // What is found on opening is shown; a record found damaged while
        // paging is only reported.
        EXPECT_EQ(log.messages.empty(), view.GetProblem().IsEmpty());
        int readable = 0;
        for (int id : HeldIds(view)) readable += id >= 0;
        // Page through every position, twice, and around the ring.
        {
            CQorCriticalSectionLock hold(view.GetLock());
            for (int round = 0; round < 2; ++round)
                for (int i = -2; i < view.GetPositionsInUse() + 2; ++i) view.MessageAt(i);
        }
        EXPECT_EQ(readable, c.readable);
        if (c.says) {
            EXPECT_NE(view.GetProblem().Find(c.says), -1) << view.GetProblem().c_str();
        } else {
            EXPECT_TRUE(view.GetProblem().IsEmpty()) << view.GetProblem().c_str();
        }
    }
}

// A file whose ring wrapped, cut short: its oldest records (at the higher
// offsets) are gone, and the newest lap is read up to the cut.
TEST(CaptureFile, WrappedFileCutShortOpensWithItsNewestLap) {
    TempFile file("wrapped.cpt");
    constexpr int kWritten = 600;
    WriteCapture(file.Path(), kWritten, 16 * 1024, 10);
    std::vector<BYTE> bytes = file.Bytes();
    const LONG head = HeaderField(bytes, 20), tail = HeaderField(bytes, 24);
    ASSERT_GT(head, tail) << "the ring has not wrapped";
    ASSERT_GT(tail, 4);
    // The newest lap: positions 0 to tail - 1, from offset 256 on.
    std::vector<LONG> offsets{256};
    for (int i = 0; i < tail; ++i) offsets.push_back(HeaderField(bytes, offsets.back()));
    const int keep = tail / 2;
    bytes.resize(static_cast<size_t>(offsets[static_cast<size_t>(keep)]) + 10);
    file.Put(bytes);

    CKTCaptureStore view;
    EXPECT_TRUE(view.OpenForView(file.Path()));
    EXPECT_NE(view.GetProblem().Find("cut short"), -1) << view.GetProblem().c_str();
    std::vector<int> ids;
    for (int id : HeldIds(view))
        if (id >= 0) ids.push_back(id);
    ASSERT_EQ(static_cast<int>(ids.size()), keep);
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
    EXPECT_EQ(ids.back(), kWritten - 1 - (tail - keep));
}

// Captures of earlier versions: no error flags before 5, no icon before 3,
// five-part point keys in 1.
TEST(CaptureFile, EarlierVersionsAreRead) {
    // One text message "A" with one stamped value of point 1.3.4.5 (a
    // five-part key in version 1).
    const char* const head =
        "41 00 01000000 00000000"
        " 00000000 00000000 C8D5E140 00000000"
        " 00000000 00000000 C8D5E140 00000000"
        " 00000000 01000000 00000000";
    const std::string value =
        "02000000 20000000 0500000000000000 00000000"
        " 01000000 07000000 D007 0100 0700 0100 0000 0000 0000 0000";
    const std::string tail = " 03000000 04000000 00000000 01000000 01000000 0B000000";
    struct Case {
        int version;
        std::string record;
        int icon;
        int groupCode;
    } const cases[] = {
        {1, std::string(head) + " 00000000 01000000 " + value + " 00000000 01000000 03000000 04000000 05000000" + tail,
         0, NOT_SET},
        {3,
         std::string(head) + " 06000000 00000000 01000000 " + value +
             " 00000000 01000000 02000000 03000000 04000000 05000000" + tail,
         6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const std::vector<BYTE> record = kxtest::Hex(c.record.c_str());
        // Three copies of the record, chained from 256.
        std::vector<BYTE> bytes(256, 0);
        std::memcpy(bytes.data(), "QORX", 4);
        const LONG fields[8] = {c.version, 7, 3, 100000, 0, 3, 4, 256};
        for (int i = 0; i < 8; ++i) PutField(bytes, 4 + 4 * i, fields[i]);
        for (int i = 0; i < 3; ++i) {
            const size_t at = bytes.size();
            bytes.resize(at + 4);
            PutField(bytes, at, static_cast<LONG>(at + 4 + record.size()));
            bytes.insert(bytes.end(), record.begin(), record.end());
        }
        TempFile file("old.cpt");
        file.Put(bytes);
        CKTCaptureStore view;
        ASSERT_TRUE(view.OpenForView(file.Path()));
        EXPECT_EQ(view.GetVersion(), c.version);
        EXPECT_EQ(view.GetProtocolId(), 7);
        CQorCriticalSectionLock hold(view.GetLock());
        EXPECT_EQ(view.GetRecordCount(), 3);
        for (CKTCapturePosition p = view.Begin(); p != view.End(); ++p) {
            const CKTMessage* m = p.Message();
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->GetText(), "A");
            EXPECT_EQ(m->GetIcon(), c.icon);
            EXPECT_EQ(m->GetErrorFlags(), 0u);
            ASSERT_EQ(m->GetValueCount(), 1u);
            EXPECT_EQ(m->GetValues()[0].key.Get(2), c.groupCode);
            EXPECT_EQ(m->GetValues()[0].key.Get(5), 5);
            EXPECT_EQ(p.Kind(), MK_TEXT);
        }
        EXPECT_TRUE(view.GetProblem().IsEmpty()) << view.GetProblem().c_str();
    }
}

// A ring written elsewhere: positions 0 to 3 of 193-byte records, then
// position 0 written again at 256 over the oldest. The chain runs from
// position 2 through the wrap link of position 3 to position 0.
TEST(CaptureFile, ReadsAWrappedRingFromItsHead) {
    CKTCaptureStore view;
    ASSERT_TRUE(view.OpenForView(KX_TEST_DATA "/capture/wrapped_v5.cpt"));
    EXPECT_TRUE(view.GetProblem().IsEmpty()) << view.GetProblem().c_str();
    CQorCriticalSectionLock hold(view.GetLock());
    EXPECT_EQ(view.GetPositionsInUse(), 4);
    std::vector<int> indexes;
    for (CKTCapturePosition p = view.Begin(); p != view.End(); ++p) {
        indexes.push_back(p.GetIndex());
        const CKTMessage* m = p.Message();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetText(), "Poll");
        EXPECT_EQ(m->GetSpanCount(), 2u);
        EXPECT_EQ(m->GetParamValues(), (std::vector<LONG>{9, NOT_SET}));
    }
    EXPECT_EQ(indexes, (std::vector<int>{2, 3, 0}));
}
