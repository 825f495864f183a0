/*
 * Passes captured records from one reader thread to one handling thread through a ring of byte
 * buffers. Append fills the buffer at m_write and Post adds it to m_posted; Take gives a view of
 * the one at m_read, which stays the same until GiveBack moves on. While the reader holds no
 * buffer, m_write lies m_posted places after m_read, counted round the ring.
 */
#include "platform/nic_buffer_ring.h"

#include <algorithm>

void CNicBufferRing::Reset(int count, size_t bytes, size_t growToBytes) {
    m_buffers.clear();
    m_buffers.resize(static_cast<size_t>(std::max(count, 1)));
    m_bytes = std::max(bytes, RecordSpan(0));
    // The header's span as the least size keeps the divisor above zero. With 256 KB buffers, a
    // growToBytes of 64 MB allows 256 buffers; with 0 the ring keeps its first count.
    m_maxBuffers = std::max(m_buffers.size(), growToBytes / m_bytes);
    m_posted = 0;
    m_ended = false;
    m_stopped = false;
    m_reason.Empty();
    m_write = 0;
    m_holding = false;
    m_read = 0;
}

bool CNicBufferRing::Append(const NicRecordHeader& header, const BYTE* bytes) {
    const size_t span = RecordSpan(header.length);
    // A buffer holds the configured bytes; one grown for a long record
    // stays grown, but is filled no further than the others.
    if (m_holding && m_buffers[m_write].used + span > m_bytes) Post();
    if (!m_holding) {
        {
            std::unique_lock<std::mutex> hold(m_lock);
            if (m_posted == m_buffers.size() && m_buffers.size() < m_maxBuffers) {
                // Every buffer waits: a new one goes in where the reader
                // writes next, ahead of the oldest one waiting.
                m_buffers.insert(m_buffers.begin() + static_cast<std::ptrdiff_t>(m_write), Buffer{});
                // With every buffer waiting, m_read equals m_write, so the insert pushes the
                // oldest one up: with both at 1, m_read becomes 2. Only the Buffer entries move,
                // not the bytes they own, so a view the handling thread holds stays valid.
                if (m_read >= m_write) ++m_read;
            }
            m_freed.wait(hold, [this] { return m_stopped || m_posted < m_buffers.size(); });
            if (m_stopped) return false;
        }
        // Given back, so the handling thread is done with it.
        Buffer& next = m_buffers[m_write];
        if (next.capacity < span) {
            // If the allocation throws, the buffer is not yet marked as held and keeps its old
            // memory and capacity.
            const size_t capacity = std::max(m_bytes, span);
            next.data = std::make_unique_for_overwrite<BYTE[]>(capacity);
            next.capacity = capacity;
        }
        next.used = 0;
        m_holding = true;
    }
    Buffer& buffer = m_buffers[m_write];
    BYTE* at = buffer.data.get() + buffer.used;
    std::memcpy(at, &header, sizeof header);
    // A loss record has no bytes and passes null, which memcpy must not be given.
    if (header.length != 0) std::memcpy(at + sizeof header, bytes, header.length);
    buffer.used += span;
    return true;
}

void CNicBufferRing::Post() {
    if (!m_holding || m_buffers[m_write].used == 0) return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_posted;
    }
    m_filled.notify_one();
    if (m_ready != nullptr) m_ready->Set();
    m_write = (m_write + 1) % m_buffers.size();
    m_holding = false;
}

size_t CNicBufferRing::Waiting() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_posted;
}

size_t CNicBufferRing::BufferCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_buffers.size();
}

void CNicBufferRing::End(const CString& reason) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ended = true;
        m_reason = reason;
    }
    m_filled.notify_one();
    if (m_ready != nullptr) m_ready->Set();
}

CNicBufferRing::TakeResult CNicBufferRing::Take(NicFilledBuffer& buffer, CString& reason) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_filled.wait(hold, [this] { return m_stopped || m_posted != 0 || m_ended; });
    return TakeLocked(buffer, reason);
}

CNicBufferRing::TakeResult CNicBufferRing::TryTake(NicFilledBuffer& buffer, CString& reason) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_stopped && m_posted == 0 && !m_ended) return TakeResult::Nothing;
    return TakeLocked(buffer, reason);
}

CNicBufferRing::TakeResult CNicBufferRing::TakeLocked(NicFilledBuffer& buffer, CString& reason) {
    // A stop wins over waiting buffers, which are then not handed out; waiting buffers win over
    // the end, so they are drained before Ended.
    if (m_stopped) return TakeResult::Stopped;
    if (m_posted == 0) {
        reason = m_reason;
        return TakeResult::Ended;
    }
    const Buffer& taken = m_buffers[m_read];
    buffer = NicFilledBuffer{taken.data.get(), taken.used};
    return TakeResult::Buffer;
}

void CNicBufferRing::GiveBack() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        --m_posted;
        m_read = (m_read + 1) % m_buffers.size();
    }
    m_freed.notify_one();
}

void CNicBufferRing::Stop() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The reader sees this only when it next needs a buffer; a record that fits the one it
        // holds is still stored.
        m_stopped = true;
    }
    m_freed.notify_all();
    m_filled.notify_all();
    if (m_ready != nullptr) m_ready->Set();
}
