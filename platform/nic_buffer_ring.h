// The posted buffers between the reader of a capture and the handling thread.
//
// The reader copies each packet it reads, as a record (a small header, then
// the bytes), into the buffer it holds; a buffer that cannot take the next
// record, or one the reader posts at the end of a read, goes to the handling
// thread, which takes the buffers in the order they were filled and gives
// each back once it has handled its records. The buffers go round in a ring:
// with every buffer waiting for the handling thread the reader waits for one
// to come back, so nothing is lost or reordered. A record longer than a
// buffer gets a buffer of its own, grown to its size.
//
// One reader thread and one handling thread; Stop wakes both, for good. The
// handling thread may instead look for buffers without waiting (TryTake) and
// wait on a ready event of its own, set whenever a buffer is posted, the
// reader ends or the ring stops.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/types.h"

struct NicRecordHeader {
    LONGLONG counter = 0;  // the capture time on the performance counter (ns)
    LONGLONG stampNs = 0;  // the capture time as the capture gave it (ns since 1970, UTC)
    DWORD length = 0;      // captured bytes that follow the header
    DWORD wireLength = 0;  // the packet's length on the wire (more than length when it was cut)
    DWORD flags = 0;       // kNicRecord*
    DWORD lost = 0;        // with kNicRecordAfterLoss: how many were lost (0 when not known)
};

// Packets were lost before this one (the drop counter moved before it was read).
inline constexpr DWORD kNicRecordAfterLoss = 0x1;
// No packet: the loss alone, reported while no packet comes after it.
inline constexpr DWORD kNicRecordLossOnly = 0x2;

// A buffer handed to the handling thread: whole records, `size` bytes.
struct NicFilledBuffer {
    const BYTE* data = nullptr;
    size_t size = 0;
};

class CNicBufferRing {
public:
    enum class TakeResult {
        Buffer,   // a buffer to handle, then give back
        Ended,    // the reader ended and every buffer it filled was taken
        Stopped,  // Stop was called
        Nothing,  // (TryTake only) no buffer waits yet
    };

    // Before either thread runs: `count` buffers of `bytes` each (at least
    // one, at least one record header), allocated as the reader first uses
    // them; with every buffer waiting, the ring grows by a buffer at a time
    // while it holds less than `growToBytes`. Clears an earlier stop and end.
    void Reset(int count, size_t bytes, size_t growToBytes = 0);
    // Before either thread runs: the event set on every post, the end and a
    // stop (null: none).
    void SetReadyEvent(CEvent* event) { m_ready = event; }

    // --- the reader ---
    // Copies a record into the buffer the reader holds, posting that buffer
    // first when the record does not fit and waiting for the next one to be
    // free. False when stopped meanwhile (the record is not kept); throws
    // std::bad_alloc when no buffer can be had for it.
    bool Append(const NicRecordHeader& header, const BYTE* bytes);
    // Hands the buffer the reader holds to the handling thread, when it holds
    // any record.
    void Post();
    // Buffers handed over and not yet given back.
    size_t Waiting();
    // The buffers the ring has now (more than it started with once grown).
    size_t BufferCount();
    // The reader has ended (after its last Post): once the handling thread has
    // taken every buffer, Take says Ended with this reason.
    void End(const CString& reason);

    // --- the handling thread ---
    // Waits for the next filled buffer, the end, or a stop.
    TakeResult Take(NicFilledBuffer& buffer, CString& reason);
    // As Take, without waiting: Nothing when no buffer, end or stop is there.
    TakeResult TryTake(NicFilledBuffer& buffer, CString& reason);
    // Gives back the buffer Take returned.
    void GiveBack();

    // Wakes both sides; from then on Append fails and Take says Stopped.
    void Stop();

    // The bytes a record of `length` captured bytes takes in a buffer.
    static size_t RecordSpan(size_t length);
    // Calls handle(header, bytes) for each record of a filled buffer, while
    // carryOn() says so.
    template <typename Handle, typename CarryOn>
    static void ForEachRecord(const NicFilledBuffer& buffer, Handle&& handle, CarryOn&& carryOn);

private:
    TakeResult TakeLocked(NicFilledBuffer& buffer, CString& reason);

    struct Buffer {
        std::unique_ptr<BYTE[]> data;
        size_t capacity = 0;
        size_t used = 0;
    };

    std::mutex m_lock;
    std::condition_variable m_freed;   // the reader waits for a buffer to come back
    std::condition_variable m_filled;  // the handling thread waits for a buffer
    std::vector<Buffer> m_buffers;
    size_t m_bytes = 0;
    size_t m_maxBuffers = 1;  // how far the ring may grow
    CEvent* m_ready = nullptr;
    // Under m_lock (the reader reads its own buffers without it; it alone
    // changes m_buffers, and only under the lock).
    size_t m_posted = 0;  // buffers handed over and not yet given back
    size_t m_read = 0;    // the next buffer the handling thread takes
    bool m_ended = false;
    bool m_stopped = false;
    CString m_reason;
    // The reader's own.
    size_t m_write = 0;      // the buffer the reader fills next or holds
    bool m_holding = false;  // the reader holds m_buffers[m_write]
};

inline size_t CNicBufferRing::RecordSpan(size_t length) {
    constexpr size_t kAlign = alignof(NicRecordHeader);
    return (sizeof(NicRecordHeader) + length + kAlign - 1) & ~(kAlign - 1);
}

template <typename Handle, typename CarryOn>
void CNicBufferRing::ForEachRecord(const NicFilledBuffer& buffer, Handle&& handle, CarryOn&& carryOn) {
    size_t at = 0;
    while (at < buffer.size && carryOn()) {
        NicRecordHeader header;
        std::memcpy(&header, buffer.data + at, sizeof header);
        handle(header, buffer.data + at + sizeof header);
        at += RecordSpan(header.length);
    }
}
