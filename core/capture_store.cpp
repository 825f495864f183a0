#include "core/capture_store.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/core_strings.h"
#include "platform/byte_order.h"
#include "platform/string_table.h"

namespace {

constexpr char kMagic[CKTCaptureStore::kMagicSize] = {'Q', 'O', 'R', 'X'};

// A record whose length is not known (the last one before a wrap) is read
// in a piece of this size first, and in larger pieces when it does not fit.
constexpr LONGLONG kRecordPiece = 16 * 1024;
// Links of the chain are read in blocks of this size when a file is opened.
constexpr LONGLONG kChainBlock = 1024 * 1024;
// Records paged in one after another are read in blocks of this size.
constexpr LONGLONG kPageBlock = 512 * 1024;
// Once the ring has wrapped, the header written while writing leaves out
// the oldest records within this many bytes after the write position (at
// most an eighth of the record area), which the next writes overwrite.
constexpr LONGLONG kHeaderMarginMax = 16 * 1024 * 1024;

// The smallest message record of a capture version: the text's NUL,
// display, gap, two time images, channel, kind, code, icon (3 and later),
// error flags (5 and later) and the three counts.
LONGLONG MinMessageRecordSize(int version) {
    return 1 + 4 + 4 + 16 + 16 + 4 + 4 + 4 + (version >= 3 ? 4 : 0) + (version >= 5 ? 4 : 0) + 3 * 4;
}

long long Ll(LONGLONG v) { return static_cast<long long>(v); }

// Reads the 4-byte links of a chain through one block buffer: the links of
// a lap lie in ascending order, so every block is read once.
class ChainReader {
public:
    ChainReader(CFile& file, LONGLONG length) : m_file(file), m_length(length) {}

    // The link at offset (which the caller has checked lies in the file).
    LONG Link(LONGLONG offset) {
        if (offset < m_start || offset + 4 > m_start + static_cast<LONGLONG>(m_block.size())) {
            const LONGLONG size = std::min(kChainBlock, m_length - offset);
            m_block.resize(static_cast<size_t>(size));
            m_file.Seek(offset, CFile::begin);
            m_file.ReadExact(m_block.data(), m_block.size());
            m_start = offset;
        }
        return LoadLe<LONG>(m_block.data() + (offset - m_start));
    }

private:
    CFile& m_file;
    LONGLONG m_length;
    LONGLONG m_start = 0;
    std::vector<BYTE> m_block;
};

}  // namespace

ULONGLONG CaptureDropNotice::TotalHeight() const {
    return std::accumulate(heights.begin(), heights.end(), ULONGLONG{0});
}

// ---- positions

CKTCapturePosition& CKTCapturePosition::operator++() {
    m_index = m_store ? m_store->Next(m_index) : m_index + 1;
    return *this;
}

CKTCapturePosition& CKTCapturePosition::operator--() {
    m_index = m_store ? m_store->Prev(m_index) : m_index - 1;
    return *this;
}

CKTMessage* CKTCapturePosition::Message() const { return m_store ? m_store->MessageAt(*this) : nullptr; }
int CKTCapturePosition::Kind() const { return m_store ? m_store->GetEntryKind(m_index) : 0; }
DWORD CKTCapturePosition::Height() const { return m_store ? m_store->GetHeight(m_index) : 0; }
void CKTCapturePosition::SetHeight(DWORD height) const {
    if (m_store) m_store->SetHeight(m_index, height);
}
BOOL CKTCapturePosition::Display() const {
    return m_store && (m_store->GetFlags(m_index) & CKTCaptureStore::kFlagDisplay) ? TRUE : FALSE;
}
BOOL CKTCapturePosition::UserMarked() const {
    return m_store && (m_store->GetFlags(m_index) & CKTCaptureStore::kFlagUserMark) ? TRUE : FALSE;
}
void CKTCapturePosition::ToggleUserMark() const {
    if (m_store) m_store->ToggleUserMark(m_index);
}

// ---- lifetime and state changes

CKTCaptureStore::CKTCaptureStore(CaptureStoreOwner owner) : m_owner(std::move(owner)) {
    m_cache.resize(kCacheSlots);
    Reset();
}

CKTCaptureStore::~CKTCaptureStore() {
    StopHeaderThread();
    CQorCriticalSectionLock hold(m_lock);
    if (m_state == kWriting) {
        try {
            WriteHeader();
        } catch (const std::exception&) {
            // Nothing can be reported any more; the last header written stays.
        }
    }
    m_file.Close();
    DropBatch unused;  // the owner is going away: it is not told
    ResetLocked(unused);
}

void CKTCaptureStore::Reset() {
    CQorCriticalSectionLock hold(m_lock);
    DropBatch batch;
    ResetLocked(batch);
    if (m_state == kWriting) {
        // The capture starts over, and the records of the one before go: a
        // reader following the chain past the header must not find them.
        UpdateHeader(kHeaderSize, true);
        m_file.SetLength(kHeaderSize);
        m_fileLength = kHeaderSize;
    }
    Notify(batch);
}

void CKTCaptureStore::ResetLocked(DropBatch& batch) {
    while (m_count > 0) DropOldest(batch);
    CacheClear();
    m_version = kVersion;
    m_count = 0;
    m_head = m_tail = 0;
    m_cacheBase = 0;
    m_positions = 1;
    m_headOffset = kHeaderSize;
    m_index.assign(kMemoryPositions, Entry{});
    m_mark = Mark{};
    m_problem.Empty();
    m_heightSum = 0;
    m_laidOut = 0;
    m_estimatedHeight = 0;
    ++m_heightsGeneration;
    DropReadBlock();
    m_pending.clear();
    m_pendingStart = kHeaderSize;
    m_diskHead = 0;
    m_diskCount = 0;
    m_diskOverrun = false;
}

void CKTCaptureStore::LeaveFile(DropBatch& batch) {
    m_file.Close();
    m_state = kMemory;
    ResetLocked(batch);
    m_maxSize = kDefaultMaxSize;
    m_fileLength = 0;
    if (m_owner.postUpdate) m_owner.postUpdate(HINT_REFRESH);
}

BOOL CKTCaptureStore::Fail(const CString& path, const CString& reason) {
    {
        CQorCriticalSectionLock hold(m_lock);
        m_problem = path + ": " + reason;
    }
    if (m_owner.showMessage)
        m_owner.showMessage(CStringTable::Load(core_strings::kUnableToOpenFile) + path + "\n" + reason);
    return FALSE;
}

BOOL CKTCaptureStore::Create(const CString& path, ULONGLONG maxSize) {
    StopHeaderThread();
    {
        CQorCriticalSectionLock hold(m_lock);
        DropBatch batch;
        if (m_state == kWriting) {
            try {
                WriteHeader();  // the capture being written ends first
            } catch (const CFileException&) {
                // That file failed already; the new capture goes on.
            }
        }
        if (m_state != kMemory) LeaveFile(batch);
        Notify(batch);
    }

    CFile file;
    CString error;
    if (!file.TryOpen(path, CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate, &error))
        return Fail(path, error);
    if (!file.TryLock(true)) return Fail(path, "the file is in use by another program");
    try {
        // Only a capture file is written over: any other file stays as it is.
        char magic[kMagicSize] = {};
        if (file.GetLength() > 0 && (file.Read(magic, kMagicSize) != static_cast<UINT>(kMagicSize) ||
                                     std::memcmp(magic, kMagic, kMagicSize) != 0))
            return Fail(path, "the file is no capture file and is not overwritten");
        file.SetLength(0);
    } catch (const CFileException& e) {
        return Fail(path, e.Reason());
    }

    {
        CQorCriticalSectionLock hold(m_lock);
        DropBatch batch;
        ResetLocked(batch);
        m_file = std::move(file);
        m_state = kWriting;
        m_maxSize = maxSize;
        m_fileLength = kHeaderSize;
        m_dirty = false;
        m_deferredError.Empty();
        if (m_owner.postUpdate) m_owner.postUpdate(HINT_REFRESH);
        try {
            const std::vector<BYTE> zeros(kHeaderSize, 0);
            m_file.Write(zeros.data(), zeros.size());
            WriteHeader();
        } catch (const CFileException& e) {
            m_file.Close();
            m_state = kMemory;
            error = e.Reason();  // the header cannot be written
        }
        Notify(batch);
    }
    if (!error.IsEmpty()) return Fail(path, error);
    StartHeaderThread();
    return TRUE;
}

BOOL CKTCaptureStore::StopWriting() {
    StopHeaderThread();
    CQorCriticalSectionLock hold(m_lock);
    if (m_state != kWriting) return FALSE;
    WriteHeader();
    m_state = kViewing;
    m_file.TryLock(false);  // others may view it now
    return TRUE;
}

BOOL CKTCaptureStore::OpenForView(const CString& path) {
    StopWriting();
    {
        CQorCriticalSectionLock hold(m_lock);
        DropBatch batch;
        if (m_state != kMemory) LeaveFile(batch);
        Notify(batch);
    }

    CFile file;
    CString error;
    if (!file.TryOpen(path, CFile::modeRead, &error)) return Fail(path, error);
    if (!file.TryLock(false)) return Fail(path, "the file is being written by another program");

    BOOL ok = FALSE;
    CString problem;
    {
        CQorCriticalSectionLock hold(m_lock);
        DropBatch batch;
        ResetLocked(batch);
        m_file = std::move(file);
        m_state = kViewing;
        try {
            m_fileLength = static_cast<LONGLONG>(m_file.GetLength());
            ok = ReadHeader();
            if (ok && ScanChain()) RecoverPastCount();
        } catch (const CFileException& e) {
            // The file could not be read at all.
            NoteProblem(e.Reason());
            m_count = 0;
            m_tail = m_head;
            ok = FALSE;
        }
        problem = m_problem;
        Notify(batch);
    }
    if (!problem.IsEmpty() && m_owner.showMessage) m_owner.showMessage(problem);
    return ok;
}

// ---- header

void CKTCaptureStore::WriteHeader() {
    CQorCriticalSectionLock hold(m_lock);
    if (m_state != kWriting) return;
    if (m_owner.protocolId) m_protocolId = m_owner.protocolId();
    UpdateHeader(m_index[m_tail].offset ? m_index[m_tail].offset : kHeaderSize, true);
}

void CKTCaptureStore::UpdateHeader(LONGLONG writeEnd, bool exact) {
    FlushWrites();
    m_file.Flush();  // the records the header counts reach the disk before it
    const int diskHead = exact ? m_head : ChooseDiskHead(writeEnd);
    const int diskCount = m_count - Distance(diskHead);
    const LONGLONG headOffset = diskCount > 0 ? m_index[diskHead].offset
                                : m_count > 0 ? m_index[m_tail].offset
                                              : kHeaderSize;

    BYTE header[kHeaderFieldsSize];
    std::memcpy(header, kMagic, kMagicSize);
    const LONG fields[8] = {
        m_version, m_protocolId, diskCount,   static_cast<LONG>(std::min<ULONGLONG>(m_maxSize, kOffsetLimit)),
        diskHead,  m_tail,       m_positions, static_cast<LONG>(headOffset),
    };
    for (int i = 0; i < 8; ++i) StoreLe<std::int32_t>(header + kMagicSize + 4 * i, fields[i]);
    // One write: a reader sees the old header or the new one, never a mix.
    m_file.Seek(0, CFile::begin);
    m_file.Write(header, sizeof header);
    m_file.Flush();  // and it is on the disk before any record it left out is overwritten

    m_diskHead = diskHead;
    m_diskCount = diskCount;
    m_diskOverrun = false;
    m_dirty = false;
    m_lastHeader = std::chrono::steady_clock::now();
}

int CKTCaptureStore::ChooseDiskHead(LONGLONG writeEnd) const {
    const LONGLONG tailOffset = m_index[m_tail].offset;
    const LONGLONG area = std::min<LONGLONG>(WriteLimit(), kOffsetLimit) - kHeaderSize;
    const LONGLONG keepFrom = writeEnd + std::clamp<LONGLONG>(area / 8, 0, kHeaderMarginMax);
    // Records of the previous lap lie after the write position, oldest first.
    int p = m_head;
    for (int left = m_count; left > 0; --left) {
        const LONGLONG offset = m_index[p].offset;
        if (offset <= tailOffset || offset >= keepFrom) break;
        p = Next(p);
    }
    return p;
}

BOOL CKTCaptureStore::ReadHeader() {
    CQorCriticalSectionLock hold(m_lock);
    m_count = 0;
    m_head = m_tail = 0;
    m_positions = 1;
    m_heightSum = 0;
    m_laidOut = 0;
    m_estimatedHeight = 0;
    ++m_heightsGeneration;
    DropReadBlock();
    if (!m_file.IsOpen()) return FALSE;
    BYTE header[kHeaderFieldsSize] = {};
    m_file.Seek(0, CFile::begin);
    const UINT got = m_file.Read(header, sizeof header);
    if (got < static_cast<UINT>(kMagicSize) || std::memcmp(header, kMagic, kMagicSize) != 0) {
        NoteProblem("not a capture file");
        return FALSE;
    }
    if (got < sizeof header) {
        NoteProblem("the capture file ends inside its header");
        return FALSE;
    }
    LONG f[8];
    for (int i = 0; i < 8; ++i) f[i] = LoadLe<LONG>(header + kMagicSize + 4 * i);
    const LONG version = f[0], count = f[2];
    LONG head = f[4], tail = f[5], positions = f[6], headOffset = f[7];
    if (version < CKTMessage::kFirstCaptureVersion || version > CKTMessage::kCaptureVersion) {
        NoteProblem(CString::Formatted("capture version %d cannot be read", version));
        return FALSE;
    }
    m_version = version;
    m_protocolId = f[1];
    m_maxSize = f[3] > 0 ? static_cast<ULONGLONG>(f[3]) : 0;

    // Every position of a lap holds a record of at least the smallest size,
    // at ascending offsets from 256.
    const LONGLONG minRecord = 4 + MinMessageRecordSize(version);
    const LONGLONG room = std::max<LONGLONG>(0, m_fileLength - kHeaderSize);
    if (positions < 1 || head < 0 || head >= positions || tail < 0 || tail >= positions) {
        NoteProblem(CString::Formatted("the header's head %d or tail %d lies outside its %d positions", head, tail,
                                       positions));
        return FALSE;
    }
    int held = static_cast<int>((static_cast<LONGLONG>(tail) - head + positions) % positions);
    if (held > 0 && (headOffset < kHeaderSize || headOffset > m_fileLength - minRecord)) {
        // A file cut short after its ring wrapped has lost the oldest
        // records, which lie at the higher offsets; the newest lap starts at
        // the first record offset with position 0 and is read from there.
        if (!(head > tail && tail > 0 && room >= minRecord)) {
            NoteProblem(CString::Formatted("the oldest record (offset %d) lies outside the file's %lld bytes",
                                           headOffset, Ll(m_fileLength)));
            return FALSE;
        }
        NoteProblem(CString::
                        Formatted("the file is cut short: its oldest record (offset %d) lies outside its "
                                  "%lld bytes, so the newest lap alone is read",
                                  headOffset, Ll(m_fileLength)));
        head = 0;
        held = tail;
        headOffset = static_cast<LONG>(kHeaderSize);
    }
    // A writer's positions in use never exceed twice the records its area
    // holds; a header with more positions than this file can hold belongs to
    // a file cut short (or is damaged). Its records from the oldest on are
    // read up to the cut, numbered afresh, so the index stays bounded by the
    // file's size.
    const LONGLONG fit = 1 + 2 * (room / minRecord);
    if (positions > fit) {
        NoteProblem(CString::
                        Formatted("the header's %d positions do not fit the file's %lld bytes: the file is "
                                  "read as cut short",
                                  positions, Ll(m_fileLength)));
        held = static_cast<int>(std::min<LONGLONG>(held, fit - 1));
        positions = held + 1;
        head = 0;
        tail = held;
    }
    if (count != held)
        NoteProblem(CString::Formatted("the header counts %d records where its positions hold %d", count, held));

    m_positions = positions;
    m_head = head;
    m_tail = tail;
    m_count = held;
    m_headOffset = held > 0 ? headOffset : kHeaderSize;
    m_index.assign(static_cast<size_t>(std::max(kMemoryPositions, positions)), Entry{});
    m_index[m_head].offset = m_headOffset;
    return TRUE;
}

bool CKTCaptureStore::ScanChain() {
    const LONGLONG minRecord = 4 + MinMessageRecordSize(m_version);
    ChainReader reader(m_file, m_fileLength);
    LONGLONG offset = m_headOffset;
    bool wrapped = false;
    int p = m_head;
    for (int r = 0; r < m_count; ++r, p = Next(p)) {
        CString damage;
        if (offset < kHeaderSize || offset > m_fileLength - minRecord)
            damage = CString::Formatted("the file ends before record %d", r + 1);
        else if (wrapped && offset >= m_headOffset)
            damage = CString::Formatted("record %d runs into the start of the chain", r + 1);
        if (!damage.IsEmpty()) {
            const int lost = m_count - r;
            NoteProblem(CString::Formatted("%s: %d of %d messages cannot be read", damage.c_str(), lost, m_count));
            m_count = r;
            m_tail = p;
            m_index[p].offset = 0;
            return false;
        }
        m_index[p].offset = offset;
        const LONG link = reader.Link(offset);
        if (link == kHeaderSize && !wrapped) {
            wrapped = true;
        } else if (link < offset + minRecord || link > m_fileLength) {
            // This record is kept (its end is not known); the chain stops here.
            const int lost = m_count - r - 1;
            if (lost > 0)
                NoteProblem(CString::
                                Formatted("record %d links to offset %d, outside the file: %d of %d messages "
                                          "cannot be read",
                                          r + 1, link, lost, m_count));
            m_count = r + 1;
            m_tail = Next(p);
            m_index[m_tail].offset = 0;
            return lost == 0;
        }
        offset = link;
    }
    m_index[p].offset = offset;  // the tail: where the next record would go
    return true;
}

std::unique_ptr<CKTMessage> CKTCaptureStore::ReadWholeRecord(LONGLONG offset, LONGLONG link) {
    if (offset < kHeaderSize || link < offset + 4 || link > m_fileLength) return nullptr;
    try {
        const BYTE* from = ReadBytes(offset, link - offset);
        CFile record;
        record.OpenMemory(std::vector<BYTE>(from, from + (link - offset)), m_file.GetFilePath());
        record.Seek(4, CFile::begin);
        auto message = std::make_unique<CKTMessage>();
        message->Read(record, m_version);
        if (record.Remaining() != 0) return nullptr;  // the link and the record disagree
        return message;
    } catch (const CFileException&) {
        return nullptr;
    }
}

void CKTCaptureStore::RecoverPastCount() {
    const LONGLONG minRecord = 4 + MinMessageRecordSize(m_version);
    LONGLONG offset = m_count > 0 ? m_index[m_tail].offset : kHeaderSize;
    // After a wrap the previous lap's records follow the tail, up to the
    // oldest record held (or to the end of the file when the header counts
    // none of them): whole records too, but older than this lap's.
    const bool wrapped = m_count > 0 && m_index[m_head].offset > offset;
    const LONGLONG stopAt = wrapped ? m_index[m_head].offset : m_fileLength;
    double notBefore = 0;
    bool checkTime = false;
    if (m_count > 0) {
        // A record of this lap is not much older than the last one counted
        // (frames of the two directions may end out of their start order);
        // the previous lap's are older than this lap's first.
        const std::unique_ptr<CKTMessage> last = ReadRecord(Prev(m_tail));
        if (!last) return;
        const double lastTime = last->GetStartTime();
        double slack = 0;
        if (m_tail > 0 && (m_head == 0 || m_head > m_tail)) {  // position 0, at the lap's start, is held
            const std::unique_ptr<CKTMessage> lapStart = ReadRecord(0);
            if (!lapStart) return;
            constexpr double kSecond = 1.0 / 86400.0;
            slack = std::clamp((lastTime - static_cast<double>(lapStart->GetStartTime())) / 2, 0.0, kSecond);
        }
        notBefore = lastTime - slack;
        checkTime = true;
    }
    while (offset >= kHeaderSize && offset + minRecord <= std::min(stopAt, m_fileLength)) {
        const LONGLONG link = LoadLe<LONG>(ReadBytes(offset, 4));
        if (link < offset + minRecord || link > std::min(stopAt, m_fileLength)) break;  // a wrap, or no record
        std::unique_ptr<CKTMessage> message = ReadWholeRecord(offset, link);
        if (!message || (checkTime && static_cast<double>(message->GetStartTime()) < notBefore)) break;
        const int newTail = m_tail + 1;
        if (wrapped && newTail >= m_head) break;
        if (newTail >= static_cast<int>(m_index.size())) m_index.resize(static_cast<size_t>(newTail) + 100);
        m_index[m_tail].offset = offset;
        m_index[newTail] = Entry{};
        m_index[newTail].offset = link;
        m_positions = std::max(m_positions, newTail + 1);
        m_tail = newTail;
        ++m_count;
        offset = link;
    }
    if (m_count > 0) m_headOffset = m_index[m_head].offset;
}

// ---- adding and dropping

void CKTCaptureStore::DropOldest(DropBatch& batch) {
    if (m_count == 0) return;
    int newHead = m_head + 1;
    if (newHead >= m_positions) {
        newHead = 0;
        m_positions = m_tail + 1;
    }
    Entry& entry = m_index[m_head];
    ++batch.notice.count;
    const bool laidOut = (entry.flags & kFlagLaidOut) != 0;
    const DWORD height = laidOut ? entry.height : m_estimatedHeight;
    if (height) batch.notice.heights.push_back(height);
    Forget(entry);
    if (m_mark.position == m_head) {
        m_mark.position = -1;
        batch.markDropped = true;
    }
    if (m_diskCount > 0 && m_head == m_diskHead) m_diskOverrun = true;
    entry = Entry{};
    if (m_cacheBase == 0) {
        if (m_cacheCount > 0) {
            m_cache[m_cacheFirst].reset();
            m_cacheFirst = (m_cacheFirst + 1) % kCacheSlots;
            --m_cacheCount;
        }
    } else {
        --m_cacheBase;
    }
    m_head = newHead;
    m_headOffset = m_index[m_head].offset;
    --m_count;
}

void CKTCaptureStore::Notify(const DropBatch& batch) {
    if (batch.markDropped && m_owner.select) m_owner.select(m_tail, 0, 1, 1, FALSE);
    if (!batch.notice.heights.empty() && m_owner.dropped) m_owner.dropped(HINT_MESSAGE_DROPPED, batch.notice);
}

CKTCapturePosition CKTCaptureStore::InsertByTime(CKTMessage* message) { return Add(End(), message); }

CKTCapturePosition CKTCaptureStore::Add(CKTCapturePosition, CKTMessage* message) {
    std::unique_ptr<CKTMessage> owned(message);
    CQorCriticalSectionLock hold(m_lock);
    if (!owned) return End();
    if (owned->GetKind() == MK_LINE_STATE && (owned->GetChannel() == 0 || owned->GetChannel() == 1))
        m_lineState[owned->GetChannel()] = owned->GetCode();
    DropBatch batch;
    ++m_added;
    try {
        if (m_state == kWriting) {
            AddToFile(std::move(owned), batch);
        } else {
            if (m_state == kViewing) LeaveFile(batch);
            AddToMemory(std::move(owned), batch);
        }
    } catch (...) {
        Notify(batch);
        throw;
    }
    Notify(batch);
    return {this, Prev(m_tail)};
}

void CKTCaptureStore::AddToMemory(std::unique_ptr<CKTMessage> message, DropBatch& batch) {
    const int newTail = m_tail + 1 >= kMemoryPositions ? 0 : m_tail + 1;
    if (newTail == m_head) DropOldest(batch);
    Entry& entry = m_index[m_tail];
    Forget(entry);
    entry.kind = message->GetKind();
    entry.flags = message->GetDisplay() ? kFlagDisplay : 0;
    entry.offset = 0;
    CacheAppend(std::move(message));
    m_positions = std::max(m_positions, newTail + 1);
    ++m_count;
    m_tail = newTail;
}

void CKTCaptureStore::AddToFile(std::unique_ptr<CKTMessage> message, DropBatch& batch) {
    if (!m_deferredError.IsEmpty()) {
        const CString error = m_deferredError;
        m_deferredError.Empty();
        throw CFileException(m_file.GetFilePath(), error);
    }
    m_record.assign(4, 0);  // the link, set below
    message->AppendRecord(m_record);

    if (m_count == 0) m_index[m_tail].offset = kHeaderSize;
    const LONGLONG start = m_index[m_tail].offset;
    const LONGLONG end = start + static_cast<LONGLONG>(m_record.size());
    // A record that reaches the maximum size ends the lap, unless it is the
    // first of the lap (it would be overwritten by the next one while held).
    LONGLONG link;
    int newTail;
    if (end >= WriteLimit() && start > kHeaderSize) {
        link = kHeaderSize;
        newTail = 0;
    } else {
        if (end > kOffsetLimit) throw CFileException(m_file.GetFilePath(), "a message too large for a capture file");
        link = end;
        newTail = m_tail + 1;
    }
    if (newTail >= static_cast<int>(m_index.size())) m_index.resize(static_cast<size_t>(newTail) + 100);

    // Drop the records the new one overwrites (those of the previous lap from
    // its start to its end), and the one whose position it reuses next.
    while (m_count > 0 && m_headOffset >= start && m_headOffset <= end) DropOldest(batch);
    if (newTail == m_head) DropOldest(batch);
    // The header on disk must not count a record this one overwrites.
    if (m_diskOverrun) UpdateHeader(end, false);

    StoreLe<std::int32_t>(m_record.data(), static_cast<std::int32_t>(link));
    if (!m_pending.empty() && m_pendingStart + static_cast<LONGLONG>(m_pending.size()) != start) FlushWrites();
    if (m_pending.empty()) m_pendingStart = start;
    m_pending.insert(m_pending.end(), m_record.begin(), m_record.end());

    SetEntryFrom(m_index[m_tail], *message);
    Forget(m_index[m_tail]);
    Forget(m_index[newTail]);
    m_index[newTail].offset = link;
    if (m_count == m_cacheBase + m_cacheCount) CacheAppend(std::move(message));
    m_positions = std::max(m_positions, newTail + 1);
    ++m_count;
    m_tail = newTail;
    m_dirty = true;

    if (newTail == 0) {
        UpdateHeader(kHeaderSize, false);  // every wrap
    } else if (const DWORD interval = m_headerIntervalMs.load();
               interval != INFINITE &&
               std::chrono::steady_clock::now() - m_lastHeader >= std::chrono::milliseconds(interval)) {
        // The header thread only takes the lock when nobody holds it; while
        // the writer and the views keep it busy, the writer sees to it.
        UpdateHeader(m_index[m_tail].offset, false);
    }
    // Each record goes to the file as it comes: a writer that is killed loses
    // only the record it was writing (the header is rewritten later).
    FlushWrites();
}

void CKTCaptureStore::FlushWrites() {
    if (m_pending.empty()) return;
    DropReadBlock();  // it may hold what is overwritten now
    m_file.Seek(m_pendingStart, CFile::begin);
    m_file.Write(m_pending.data(), m_pending.size());
    m_pendingStart += static_cast<LONGLONG>(m_pending.size());
    m_fileLength = std::max(m_fileLength, m_pendingStart);
    m_pending.clear();
}

// ---- the cache

void CKTCaptureStore::CacheClear() {
    for (int i = 0; i < m_cacheCount; ++i) m_cache[(m_cacheFirst + i) % kCacheSlots].reset();
    m_cacheFirst = 0;
    m_cacheCount = 0;
}

void CKTCaptureStore::CacheAppend(std::unique_ptr<CKTMessage> message) {
    if (m_cacheCount == kCacheCapacity) {
        m_cache[m_cacheFirst].reset();
        m_cacheFirst = (m_cacheFirst + 1) % kCacheSlots;
        --m_cacheCount;
        ++m_cacheBase;
    }
    m_cache[(m_cacheFirst + m_cacheCount) % kCacheSlots] = std::move(message);
    ++m_cacheCount;
}

void CKTCaptureStore::CachePrepend(std::unique_ptr<CKTMessage> message) {
    if (m_cacheCount == kCacheCapacity) {
        m_cache[(m_cacheFirst + m_cacheCount - 1) % kCacheSlots].reset();
        --m_cacheCount;
    }
    m_cacheFirst = (m_cacheFirst + kCacheSlots - 1) % kCacheSlots;
    m_cache[m_cacheFirst] = std::move(message);
    ++m_cacheCount;
    --m_cacheBase;
}

void CKTCaptureStore::SetEntryFrom(Entry& entry, const CKTMessage& message) const {
    entry.kind = message.GetKind();
    entry.flags = static_cast<WORD>((entry.flags & ~kFlagDisplay) | (message.GetDisplay() ? kFlagDisplay : 0));
}

// ---- reading

CKTMessage* CKTCaptureStore::MessageAt(const CKTCapturePosition& position) {
    CQorCriticalSectionLock hold(m_lock);
    if (position.GetStore() && position.GetStore() != this) return nullptr;
    const int index = position.GetIndex();
    if (!IsHeld(index)) return nullptr;
    const int r = Distance(index);
    if (InCache(r)) return m_cache[CacheSlot(r)].get();
    if (m_state == kMemory || (m_index[index].flags & kFlagUnreadable)) return nullptr;

    std::unique_ptr<CKTMessage> message = ReadRecord(index);
    if (!message) {
        m_index[index].flags |= kFlagUnreadable;
        return nullptr;
    }
    SetEntryFrom(m_index[index], *message);
    if (r == m_cacheBase + m_cacheCount) {
        CacheAppend(std::move(message));
    } else if (r + 1 == m_cacheBase) {
        CachePrepend(std::move(message));
    } else {
        CacheClear();
        m_cacheBase = r;
        CacheAppend(std::move(message));
    }
    return m_cache[CacheSlot(r)].get();
}

std::unique_ptr<CKTMessage> CKTCaptureStore::ReadRecord(int index) {
    const LONGLONG offset = m_index[index].offset;
    const LONGLONG next = m_index[Next(index)].offset;
    try {
        if (m_state == kWriting) FlushWrites();
        const LONGLONG available = m_fileLength - offset;
        // The length is known unless the chain wraps after this record.
        const bool known = next > offset;
        LONGLONG size = known ? next - offset : std::min(kRecordPiece, available);
        if (offset < kHeaderSize || size > available || size < 4 + MinMessageRecordSize(m_version))
            throw CFileException(m_file.GetFilePath(), "the record runs past the end of the file");
        for (;;) {
            const BYTE* from = ReadBytes(offset, size);
            std::vector<BYTE> bytes(from, from + size);
            CFile record;
            record.OpenMemory(std::move(bytes), m_file.GetFilePath());
            record.Seek(4, CFile::begin);
            auto message = std::make_unique<CKTMessage>();
            try {
                message->Read(record, m_version);
                return message;
            } catch (const CFileException&) {
                if (known || size >= available) throw;
            }
            size = std::min(available, size * 4);  // a longer record than the first piece
        }
    } catch (const CFileException& e) {
        NoteProblem(CString::Formatted("message %d (offset %lld) cannot be read: %s", Distance(index) + 1, Ll(offset),
                                       e.Reason().c_str()));
        return nullptr;
    }
}

const BYTE* CKTCaptureStore::ReadBytes(LONGLONG offset, LONGLONG size) {
    const LONGLONG end = offset + size;
    if (offset < m_blockStart || end > m_blockStart + static_cast<LONGLONG>(m_block.size())) {
        LONGLONG start = offset, stop = end;
        if (offset == m_lastReadEnd)
            stop = std::max(end, std::min(m_fileLength, offset + kPageBlock));  // paging forward
        else if (end == m_lastReadStart)
            start = std::min(offset, std::max<LONGLONG>(kHeaderSize, end - kPageBlock));  // paging back
        m_block.resize(static_cast<size_t>(stop - start));
        m_blockStart = start;
        try {
            m_file.Seek(start, CFile::begin);
            m_file.ReadExact(m_block.data(), m_block.size());
        } catch (...) {
            DropReadBlock();
            throw;
        }
    }
    m_lastReadStart = offset;
    m_lastReadEnd = end;
    return m_block.data() + (offset - m_blockStart);
}

void CKTCaptureStore::DropReadBlock() {
    m_block.clear();
    m_blockStart = 0;
    m_lastReadStart = m_lastReadEnd = -1;
}

void CKTCaptureStore::NoteProblem(const CString& text) {
    if (m_problem.IsEmpty())
        m_problem = text;
    else if (m_problem.Find(text) < 0)
        m_problem += "\n" + text;
}

// ---- positions, index and mark

int CKTCaptureStore::Distance(int index) const {
    if (index < 0 || index >= m_positions) return m_positions;
    return (index - m_head + m_positions) % m_positions;
}

bool CKTCaptureStore::IsHeld(int index) const { return index >= 0 && index < m_positions && Distance(index) < m_count; }

int CKTCaptureStore::GetEntryKind(int index) const {
    return index >= 0 && index < static_cast<int>(m_index.size()) ? m_index[index].kind : 0;
}

DWORD CKTCaptureStore::GetHeight(int index) const {
    return index >= 0 && index < static_cast<int>(m_index.size()) ? m_index[index].height : 0;
}

void CKTCaptureStore::SetHeight(int index, DWORD height) {
    if (!IsHeld(index)) return;
    Entry& entry = m_index[index];
    if (entry.flags & kFlagLaidOut) {
        m_heightSum -= entry.height;
    } else {
        entry.flags |= kFlagLaidOut;
        ++m_laidOut;
    }
    entry.height = height;
    m_heightSum += height;
}

bool CKTCaptureStore::IsLaidOut(int index) const {
    return index >= 0 && index < static_cast<int>(m_index.size()) && (m_index[index].flags & kFlagLaidOut);
}

void CKTCaptureStore::ClearHeights() {
    for (Entry& entry : m_index) {
        entry.height = 0;
        entry.flags &= ~kFlagLaidOut;
    }
    m_heightSum = 0;
    m_laidOut = 0;
    m_estimatedHeight = 0;
    ++m_heightsGeneration;
}

void CKTCaptureStore::Forget(Entry& entry) {
    if (entry.flags & kFlagLaidOut) {
        m_heightSum -= entry.height;
        --m_laidOut;
    }
    entry.height = 0;
    entry.flags &= ~kFlagLaidOut;
}

WORD CKTCaptureStore::GetFlags(int index) const {
    return index >= 0 && index < static_cast<int>(m_index.size()) ? m_index[index].flags & ~kPrivateFlags : 0;
}

void CKTCaptureStore::ToggleUserMark(int index) {
    if (index >= 0 && index < static_cast<int>(m_index.size())) m_index[index].flags ^= kFlagUserMark;
}

int CKTCaptureStore::GetLineState(int channel) const { return channel == 0 || channel == 1 ? m_lineState[channel] : 0; }

CKTCapturePosition CKTCaptureStore::GetMarked() {
    // The marked position is compared as a distance from the head, so a mark
    // in a wrapped ring is still found.
    if (m_mark.position >= 0 && IsHeld(m_mark.position)) return {this, m_mark.position};
    return End();
}

void CKTCaptureStore::SetMark(const CKTCapturePosition& position, BOOL on, int firstItem, int itemCount,
                              int highlightKind, int subStart, int subLength) {
    m_mark = Mark{on ? position.GetIndex() : -1, firstItem, itemCount, highlightKind, subStart, subLength};
}

BOOL CKTCaptureStore::IsMarkedPositionAt(const CKTCapturePosition& position, int item, int itemKind, int subStart2,
                                         int subLength2) {
    if (m_mark.position < 0 || position.GetIndex() != m_mark.position || !IsHeld(m_mark.position)) return FALSE;
    const CKTMessage* message = MessageAt(position);
    if (!message) return FALSE;
    for (int i = 0; i < m_mark.itemCount; ++i)
        if (message->SpanContains(item, itemKind, m_mark.highlightKind, m_mark.firstItem + i, m_mark.subStart,
                                  m_mark.subLength, subStart2, subLength2))
            return TRUE;
    return FALSE;
}

// ---- the header thread

void CKTCaptureStore::StartHeaderThread() {
    m_stopHeader.Reset();
    m_headerThread = std::make_unique<CThread>();
    if (!m_headerThread->Start([this] { return HeaderLoop(); }, ThreadPriority::Normal, "kx-capture"))
        m_headerThread.reset();  // then only wraps, overwrites and the end write the header
}

void CKTCaptureStore::StopHeaderThread() { CQorThread::StopAndJoin(m_stopHeader, m_headerThread); }

DWORD CKTCaptureStore::HeaderLoop() {
    for (;;) {
        if (m_stopHeader.Wait(m_headerIntervalMs.load())) return 0;
        // Never block on the store's lock: whoever holds it may be waiting
        // for this thread to end.
        while (!m_lock.TryLock())
            if (m_stopHeader.Wait(5)) return 0;
        try {
            if (m_state == kWriting && m_dirty) UpdateHeader(m_index[m_tail].offset, false);
        } catch (const std::exception& e) {
            if (m_deferredError.IsEmpty()) m_deferredError = e.what();
        }
        m_lock.Unlock();
    }
}
