// CKTCaptureStore: the messages the views show, kept in one of three states:
// in memory only (the newest 1000 messages), writing a capture file (a
// circular file of message records of bounded size in which the newest
// records overwrite the oldest), or viewing a capture file written earlier.
// In the two file states only a window of up to 1000 messages is held in
// memory; the others are read from the file when asked for.
//
// Capture file (".cpt"), 32-bit little-endian integers:
//
//   0    "QORX"
//   4    version (5 written; 1 to 5 read)
//   8    protocol id
//   12   record count
//   16   maximum file size given when the capture started
//   20   head index: position of the oldest record
//   24   tail index: position at which the next record goes
//   28   positions in use
//   32   head offset: file offset of the oldest record
//   36   zero up to 256
//   256  records: the offset of the following record (256 after a wrap),
//        then the message record (CKTMessage::Write)
//
// The records form a chain from the head offset; the record at the tail
// position is not part of it.
//
// While a file is written the header is kept valid: it is rewritten in one
// write at least every second, on every wrap and before a record overwrites
// one the header on disk still counts (the records it counts are synced
// first), so a writer that dies loses at most what it wrote after the last
// header. Once the ring has wrapped, that header leaves out the oldest
// records the next writes are about to overwrite.
//
// Locking: the store's lock is a recursive critical section. Create,
// OpenForView and StopWriting take it themselves; every other use happens
// while the caller holds it (GetLock). The owner's notifications are called
// with the lock held, on the thread that adds or resets, and carry values
// only, so the owner may forward them to another thread as they are.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/message.h"
#include "core/sync.h"
#include "core/view_hint.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "platform/types.h"

class CKTCaptureStore;

// Messages dropped by one add or reset: how many, and the layout heights of
// those the views had laid out (not 0), oldest first.
struct CaptureDropNotice {
    UINT count = 0;
    std::vector<DWORD> heights;
    ULONGLONG TotalHeight() const;
};

// What the store needs from its owner; every member may be empty.
struct CaptureStoreOwner {
    // The current protocol id, written into the file header.
    std::function<int()> protocolId;
    // Messages were dropped and at least one of them had a layout height:
    // HINT_MESSAGE_DROPPED with the count and the heights.
    std::function<void(int hint, const CaptureDropNotice& drop)> dropped;
    // The marked message was dropped: select the end position (where no
    // message is), first item 0, item count 1, highlight kind 1, notify FALSE.
    std::function<void(int position, int firstItem, int itemCount, int highlightKind, BOOL notify)> select;
    // Post an update hint to the views (HINT_REFRESH: redraw everything).
    std::function<void(int hint)> postUpdate;
    // Show a message with an OK button.
    std::function<void(const CString& text)> showMessage;
};

// A place in a store: the store and an index 0 .. P-1 (P: positions in use).
// Stepping forward after P-1 gives 0, back from 0 gives P-1. Reading through
// a position needs the store's lock.
class CKTCapturePosition {
public:
    CKTCapturePosition() = default;
    CKTCapturePosition(CKTCaptureStore* store, int index) : m_store(store), m_index(index) {}

    CKTCaptureStore* GetStore() const { return m_store; }
    int GetIndex() const { return m_index; }
    bool operator==(const CKTCapturePosition&) const = default;

    CKTCapturePosition& operator++();
    CKTCapturePosition& operator--();

    // The message here (null when none is available); valid until the store
    // is next changed or paged.
    CKTMessage* Message() const;
    int Kind() const;
    bool IsNote() const { return Kind() == MK_NOTE; }
    bool IsLineState() const { return Kind() == MK_LINE_STATE; }
    // The line-monitor views' layout height (0: not laid out).
    DWORD Height() const;
    void SetHeight(DWORD height) const;
    BOOL Display() const;     // flag bit 0
    BOOL UserMarked() const;  // flag bit 1
    void ToggleUserMark() const;

private:
    CKTCaptureStore* m_store = nullptr;
    int m_index = 0;
};

class CKTCaptureStore {
public:
    enum State { kMemory = 0, kViewing = 1, kWriting = 2 };

    static constexpr int kMagicSize = 4;
    static constexpr LONG kHeaderSize = 256;      // records start here
    static constexpr int kHeaderFieldsSize = 36;  // magic and eight integers
    static constexpr int kVersion = CKTMessage::kCaptureVersion;
    static constexpr int kMemoryPositions = 1001;
    static constexpr int kCacheSlots = 1001;  // holds 1000 messages
    static constexpr int kCacheCapacity = kCacheSlots - 1;
    static constexpr ULONGLONG kDefaultMaxSize = 1001;
    // File offsets are 32-bit in the format: a capture wraps before this.
    static constexpr LONGLONG kOffsetLimit = 0x7FFFFFFF;
    static constexpr DWORD kHeaderIntervalMs = 1000;

    // Index entry flags.
    static constexpr WORD kFlagDisplay = 0x1;
    static constexpr WORD kFlagUserMark = 0x2;

    explicit CKTCaptureStore(CaptureStoreOwner owner = {});
    ~CKTCaptureStore();
    CKTCaptureStore(const CKTCaptureStore&) = delete;
    CKTCaptureStore& operator=(const CKTCaptureStore&) = delete;

    CQorCriticalSection& GetLock() { return m_lock; }

    // Drops every message (with the owner's notifications) and empties the
    // cache, the index and the mark. While writing, the file starts over.
    void Reset();
    // Starts writing a capture file of at most maxSize bytes (the last record
    // may end beyond it), ending a capture being written first. FALSE, with
    // the message "Unable to open file: " and the path, when the file cannot
    // be created or another program writes or views it.
    BOOL Create(const CString& path, ULONGLONG maxSize);
    // Views a capture file. FALSE when it cannot be opened (with the message
    // above) or its header is not usable (not a capture file, an unknown
    // version, fields that do not fit the file); the store then shows no
    // messages. A damaged chain of records opens with the messages before the
    // damage; GetProblem says what was left out.
    BOOL OpenForView(const CString& path);
    // Ends writing: the header is written and the file is viewed. FALSE when
    // no file was being written.
    BOOL StopWriting();
    // Writes the header now (writing only), with the records before it synced.
    void WriteHeader();
    // Reads and checks the header of the open file; FALSE when unusable.
    BOOL ReadHeader();

    // Adds a message at the end and returns its position. The store takes
    // the message. The position argument is not used. While writing, errors
    // of the file raise CFileException (the owner stops the capture).
    CKTCapturePosition Add(CKTCapturePosition position, CKTMessage* message);
    // The owner's way of adding a finished message: appended in the order of
    // hand-over, in constant time.
    CKTCapturePosition InsertByTime(CKTMessage* message);

    // The message at a position, read from the file into the cache when
    // needed; null when there is none (outside the messages held, outside the
    // cache in memory state, or a record that cannot be read).
    CKTMessage* MessageAt(const CKTCapturePosition& position);
    CKTMessage* MessageAt(int index) { return MessageAt(CKTCapturePosition(this, index)); }

    CKTCapturePosition Begin() { return {this, m_head}; }
    CKTCapturePosition End() { return {this, m_tail}; }
    // The marked position, or End when no held message is marked.
    CKTCapturePosition GetMarked();
    void SetMark(const CKTCapturePosition& position, BOOL on, int firstItem, int itemCount, int highlightKind,
                 int subStart, int subLength);
    // Whether the item drawn at position lies in the marked part of the
    // marked message.
    BOOL IsMarkedPositionAt(const CKTCapturePosition& position, int item, int itemKind, int subStart2, int subLength2);

    // Steps an index forward or back through the positions in use.
    int Next(int index) const { return index + 1 >= m_positions ? 0 : index + 1; }
    int Prev(int index) const { return index <= 0 ? m_positions - 1 : index - 1; }
    // How far an index lies after the head; whether a message is held there.
    int Distance(int index) const;
    bool IsHeld(int index) const;

    // Index entries by position index (defaults outside the index).
    int GetEntryKind(int index) const;
    WORD GetFlags(int index) const;
    void ToggleUserMark(int index);

    // Layout heights, shared by the views: a held message is laid out once
    // a view has given it its height (0: it takes no room). The store keeps
    // the sum of the heights given and how many messages have one, so a
    // view knows its total height without walking every message; a view
    // that lays out only part of a large store counts the others at the
    // estimated height it set.
    DWORD GetHeight(int index) const;
    // Gives a held message its height; other positions are left alone.
    void SetHeight(int index, DWORD height);
    bool IsLaidOut(int index) const;
    // Forgets every height and the estimate.
    void ClearHeights();
    ULONGLONG GetHeightSum() const { return m_heightSum; }
    int GetLaidOutCount() const { return m_laidOut; }
    // The height counted for a message not laid out yet (0: none set). A
    // dropped message that was not laid out is told with this height.
    DWORD GetEstimatedHeight() const { return m_estimatedHeight; }
    void SetEstimatedHeight(DWORD height) { m_estimatedHeight = height; }
    // Changes whenever the heights are cleared or the store is reset, so a
    // layout knows that its walk has to start over.
    unsigned GetHeightsGeneration() const { return m_heightsGeneration; }
    // How many messages were ever added: the newest n held are those added
    // since the count was n lower.
    ULONGLONG GetAddedCount() const { return m_added; }

    State GetState() const { return m_state; }
    int GetVersion() const { return m_version; }
    int GetProtocolId() const { return m_protocolId; }
    int GetRecordCount() const { return m_count; }
    int GetPositionsInUse() const { return m_positions; }
    int GetHead() const { return m_head; }
    int GetTail() const { return m_tail; }
    ULONGLONG GetMaxSize() const { return m_maxSize; }
    // The code of the last line-state message of channel 0 or 1.
    int GetLineState(int channel) const;
    // What could not be read from the file in use (empty when nothing).
    const CString& GetProblem() const { return m_problem; }

    // How often the header is rewritten while writing (INFINITE: only on
    // wraps, overwrites and stop); taken by the next Create.
    void SetHeaderInterval(DWORD ms) { m_headerIntervalMs = ms; }

private:
    struct Entry {
        LONG kind = 0;
        DWORD height = 0;  // pixels; a message may be taller than 16 bits hold
        WORD flags = kFlagDisplay;
        LONGLONG offset = 0;  // of the record; 0 while not known
    };
    // Set on an entry whose record could not be read.
    static constexpr WORD kFlagUnreadable = 0x8000;
    // Set on an entry that has its layout height.
    static constexpr WORD kFlagLaidOut = 0x4000;
    static constexpr WORD kPrivateFlags = kFlagUnreadable | kFlagLaidOut;

    struct Mark {
        int position = -1;
        int firstItem = -1;
        int itemCount = 0;
        int highlightKind = 0;
        int subStart = 0;
        int subLength = 0;
    };

    // What one add or reset dropped, told to the owner when it is done.
    struct DropBatch {
        CaptureDropNotice notice;
        bool markDropped = false;
    };

    void ResetLocked(DropBatch& batch);
    void DropOldest(DropBatch& batch);
    void Notify(const DropBatch& batch);
    void AddToMemory(std::unique_ptr<CKTMessage> message, DropBatch& batch);
    void AddToFile(std::unique_ptr<CKTMessage> message, DropBatch& batch);
    void LeaveFile(DropBatch& batch);
    BOOL Fail(const CString& path, const CString& reason);
    LONGLONG WriteLimit() const { return static_cast<LONGLONG>(std::min<ULONGLONG>(m_maxSize, kOffsetLimit)); }

    // The cache: a ring of kCacheSlots with the window of positions
    // [cache base, cache base + count) counted from the head.
    int CacheSlot(int distance) const { return (m_cacheFirst + distance - m_cacheBase) % kCacheSlots; }
    bool InCache(int distance) const { return distance >= m_cacheBase && distance < m_cacheBase + m_cacheCount; }
    void CacheClear();
    void CacheAppend(std::unique_ptr<CKTMessage> message);
    void CachePrepend(std::unique_ptr<CKTMessage> message);
    void SetEntryFrom(Entry& entry, const CKTMessage& message) const;

    // File access.
    void FlushWrites();
    // Writes the header (after the records it counts). exact: it counts
    // every message held; else, once the ring has wrapped, it leaves out the
    // oldest records that writing up to writeEnd and a margin overwrites.
    void UpdateHeader(LONGLONG writeEnd, bool exact);
    int ChooseDiskHead(LONGLONG writeEnd) const;
    // Follows the chain of links from the head, noting every record's offset;
    // a damaged chain ends the messages held before the damage.
    bool ScanChain();
    // Follows the chain past the records the header counts, taking each
    // record that is whole and in order: the header is rewritten now and
    // then, the records as they come, so a writer that was killed loses no
    // more than the record it was writing.
    void RecoverPastCount();
    // The message of the record from offset to its link; null when the bytes
    // there are no whole record.
    std::unique_ptr<CKTMessage> ReadWholeRecord(LONGLONG offset, LONGLONG link);
    std::unique_ptr<CKTMessage> ReadRecord(int index);
    // The file's bytes [offset, offset + size) through the read block: a
    // read that follows the one before it, forward or back, fills the block
    // with a large piece of the file, so paging through a file takes few
    // reads; a jump reads what it needs. Valid until the next call.
    const BYTE* ReadBytes(LONGLONG offset, LONGLONG size);
    void DropReadBlock();
    void Forget(Entry& entry);
    void NoteProblem(const CString& text);
    void StartHeaderThread();
    void StopHeaderThread();
    DWORD HeaderLoop();

    CQorCriticalSection m_lock;
    CaptureStoreOwner m_owner;
    CFile m_file;
    State m_state = kMemory;
    int m_version = kVersion;
    ULONGLONG m_maxSize = kDefaultMaxSize;
    int m_protocolId = 0;
    std::vector<Entry> m_index;
    int m_count = 0;
    int m_head = 0;
    int m_tail = 0;
    int m_positions = 1;
    LONGLONG m_headOffset = kHeaderSize;
    std::vector<std::unique_ptr<CKTMessage>> m_cache;
    int m_cacheFirst = 0;
    int m_cacheCount = 0;
    int m_cacheBase = 0;
    Mark m_mark;
    int m_lineState[2] = {0, 0};
    CString m_problem;

    // Writing: records not yet written start at m_pendingStart; the header
    // on disk counts m_diskCount records from position m_diskHead.
    std::vector<BYTE> m_pending;
    std::vector<BYTE> m_record;
    LONGLONG m_pendingStart = kHeaderSize;
    int m_diskHead = 0;
    int m_diskCount = 0;
    bool m_diskOverrun = false;
    bool m_dirty = false;
    // When the header was last written; a writer that finds it overdue
    // writes it itself, since the header thread may wait long for the lock.
    std::chrono::steady_clock::time_point m_lastHeader{};
    CString m_deferredError;
    // Viewing: the length of the file.
    LONGLONG m_fileLength = 0;
    // The read block: file bytes from m_blockStart; the last bytes read.
    std::vector<BYTE> m_block;
    LONGLONG m_blockStart = 0;
    LONGLONG m_lastReadStart = -1;
    LONGLONG m_lastReadEnd = -1;

    // Layout heights of the held messages.
    ULONGLONG m_heightSum = 0;
    int m_laidOut = 0;
    DWORD m_estimatedHeight = 0;
    unsigned m_heightsGeneration = 0;
    ULONGLONG m_added = 0;

    std::atomic<DWORD> m_headerIntervalMs{kHeaderIntervalMs};
    CEvent m_stopHeader{EventReset::Manual};
    std::unique_ptr<CThread> m_headerThread;
};
