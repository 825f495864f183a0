// CQorTimer: the line monitor's countdown service. A set of countdown slots in
// milliseconds runs down in ticks of 100 ms on the steady clock; each slot has
// an event that is set when the slot runs out. Positive and negative
// countdowns both run down (the sign is kept); only positive ones can be
// expired early. A countdown of 0 is idle.
//
// The tick runs on the timer's own thread. A timer made with
// Ticking::Manual has no thread: its user (a test) calls Tick itself.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/event.h"
#include "platform/thread.h"
#include "platform/types.h"

class CQorTimer {
public:
    static constexpr UINT kAllSlots = 0xFFFFFFFF;  // slot -1: every slot
    static constexpr DWORD kTickMs = 100;

    enum class Ticking { Thread, Manual };

    // Starts the tick thread (Ticking::Thread); throws std::system_error when
    // it cannot be created.
    explicit CQorTimer(Ticking ticking = Ticking::Thread);
    // Stops and joins the tick thread: no event is set after this returns.
    virtual ~CQorTimer();
    CQorTimer(const CQorTimer&) = delete;
    CQorTimer& operator=(const CQorTimer&) = delete;

    // Replaces all slots: one countdown per slot and its event, taken from
    // events[0 .. countdowns.size() - 1] (a null array or entry: that slot
    // sets no event). Every event is reset. The events belong to the caller
    // and must outlive the next SetTimers or the timer.
    void SetTimers(const std::vector<LONG>& countdowns, CEvent* const* events);
    void SetTimers(const std::vector<LONG>& countdowns, std::span<CEvent* const> events);
    // Copies every countdown into out, then stops the slot (kAllSlots: every
    // slot): countdown 0 and event reset. A slot beyond the slots stops nothing.
    void Acknowledge(std::vector<LONG>& out, UINT slot);
    // Runs out the slot (kAllSlots: every slot) at once when its countdown is
    // positive: countdown 0, event set. TRUE when any slot was run out.
    BOOL Expire(UINT slot);
    // One tick: every running slot loses 100 ms; a slot with 100 ms or less
    // left becomes 0 and its event is set.
    void Tick();

    bool HasThread() const { return m_thread != nullptr; }

private:
    DWORD Run();

    std::mutex m_lock;  // guards the countdowns and the events
    CEvent m_stop{EventReset::Auto};
    std::vector<LONG> m_countdowns;
    std::vector<CEvent*> m_events;
    std::unique_ptr<CThread> m_thread;
};
