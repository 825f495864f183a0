/*
 * Counts slots down on a background thread and signals an event as each one runs out. Run paces
 * the calls of Tick, while callers load, read and stop the slots from their own threads. Both
 * sides work on the same two parallel vectors and take m_lock for the whole of each operation, so
 * a tick never sees a half-replaced set.
 */
#include "core/qor_timer.h"

#include <chrono>
#include <system_error>

#include "core/sync.h"

CQorTimer::CQorTimer(Ticking ticking) {
    if (ticking == Ticking::Manual) return;
    m_thread = std::make_unique<CThread>();
    if (!m_thread->Start([this] { return Run(); }, ThreadPriority::Normal, "kx-timer")) {
        m_thread.reset();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "CQorTimer: cannot start the tick thread");
    }
}

CQorTimer::~CQorTimer() { CQorThread::StopAndJoin(m_stop, m_thread); }

DWORD CQorTimer::Run() {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const auto tick = milliseconds(kTickMs);
    auto next = Clock::now() + tick;
    for (;;) {
        auto now = Clock::now();
        // Rounded up: 0.4 ms left becomes a wait of 1 ms, where rounding down to 0 would make the
        // loop spin until the tick is due.
        const DWORD waitMs = now >= next ? 0 : static_cast<DWORD>(std::chrono::ceil<milliseconds>(next - now).count());
        if (m_stop.Wait(waitMs)) return 0;
        now = Clock::now();
        if (now < next) continue;
        Tick();
        // Advances from the planned time, not from now, so lateness does not add up: a tick due at
        // 100 that runs at 130 is still followed by one due at 200.
        next += tick;
        // After a long stall (a suspended machine) go on from now instead of
        // running the missed ticks back to back.
        if (now - next > std::chrono::seconds(1)) next = now + tick;
    }
}

void CQorTimer::SetTimers(const std::vector<LONG>& countdowns, CEvent* const* events) {
    SetTimers(countdowns, events ? std::span<CEvent* const>(events, countdowns.size()) : std::span<CEvent* const>());
}

void CQorTimer::SetTimers(const std::vector<LONG>& countdowns, std::span<CEvent* const> events) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (countdowns.empty() && m_countdowns.empty() && m_events.empty())
        return;  // nothing running, nothing to set: the common case between frames
    m_countdowns = countdowns;
    // Keeps both vectors the same length, which lets the other methods index m_events by slot
    // without a check.
    m_events.assign(countdowns.size(), nullptr);
    for (size_t i = 0; i < countdowns.size() && i < events.size(); ++i) m_events[i] = events[i];
    for (CEvent* e : m_events)
        if (e) e->Reset();
}

void CQorTimer::Acknowledge(std::vector<LONG>& out, UINT slot) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Copied before the loop, so the caller sees the time that was left, sign included.
    out = m_countdowns;
    for (size_t i = 0; i < m_countdowns.size(); ++i) {
        if (slot != kAllSlots && slot != i) continue;
        m_countdowns[i] = 0;
        if (m_events[i]) m_events[i]->Reset();
    }
}

BOOL CQorTimer::Expire(UINT slot) {
    std::lock_guard<std::mutex> hold(m_lock);
    BOOL any = FALSE;
    for (size_t i = 0; i < m_countdowns.size(); ++i) {
        if ((slot != kAllSlots && slot != i) || m_countdowns[i] <= 0) continue;
        m_countdowns[i] = 0;
        if (m_events[i]) m_events[i]->Set();
        any = TRUE;
    }
    return any;
}

void CQorTimer::Tick() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (size_t i = 0; i < m_countdowns.size(); ++i) {
        const LONG c = m_countdowns[i];
        if (c == 0) continue;
        // Widened before negating, because the lowest LONG has no positive counterpart. A slot at
        // -250 goes to -150, then -50, then 0 with its event set on the third tick.
        LONGLONG left = c < 0 ? -static_cast<LONGLONG>(c) : c;
        if (left > static_cast<LONGLONG>(kTickMs)) {
            left -= kTickMs;
        } else {
            if (m_events[i]) m_events[i]->Set();
            left = 0;
        }
        m_countdowns[i] = static_cast<LONG>(c < 0 ? -left : left);
    }
}
