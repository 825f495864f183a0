// Events and the one wait of the program.
//
// CEvent is an auto- or manual-reset event built on an eventfd, so every event
// is also a pollable descriptor. WaitForAny waits on any mix of events and
// file descriptors (serial lines, sockets, pipes) with one time-out: a worker
// blocked on its device still wakes at once when its stop event is set.
#pragma once

#include <poll.h>

#include <atomic>
#include <initializer_list>
#include <span>

#include "platform/types.h"

// Time-out value that waits without limit.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

// Results of WaitForAny other than the index of the item that fired.
inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

enum class EventReset {
    Auto,    // a successful wait takes the signal; one waiter is released per Set
    Manual,  // stays set until Reset; every waiter is released
};

class CEvent {
public:
    // Throws std::system_error when the system has no descriptor left.
    explicit CEvent(EventReset reset = EventReset::Auto, bool initiallySet = false);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // Whether the event is set, without taking the signal.
    bool IsSet() const;
    // Takes the signal when the event is set (an auto-reset event is reset by
    // it); false when it was not set. Never blocks.
    bool TryAcquire();
    // Waits until the event is set or the time-out passes; true when set.
    bool Wait(DWORD timeoutMs = INFINITE);

    bool IsManualReset() const { return m_manual; }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_manual = false;
    // Whether a Set may have come since the last Reset: a Reset of an event
    // nobody set needs no system call. Set raises it after its write, Reset
    // lowers it before its read, so a Set that races a Reset is either
    // undone by it or leaves the event set, as it would without the flag.
    std::atomic<bool> m_maybeSet{false};
};

// One thing to wait on: an event, or a descriptor with the poll events wanted
// (POLLIN, POLLOUT, POLLPRI). An item with neither never fires.
struct WaitItem {
    CEvent* event = nullptr;
    int fd = -1;
    short events = POLLIN;
    short revents = 0;  // set by WaitForAny for descriptor items

    static WaitItem Of(CEvent& e) { return WaitItem{&e, -1, POLLIN, 0}; }
    static WaitItem Of(int fd, short events = POLLIN) { return WaitItem{nullptr, fd, events, 0}; }
};

// Waits until one of the items fires or timeoutMs milliseconds pass (INFINITE:
// no limit; 0: only looks). Returns the index of the first item in list order
// that fired, kWaitTimeout, or kWaitFailed when the system wait fails.
// An auto-reset event is taken only when its index is returned. A descriptor
// fires when poll reports one of its events or an error or hang-up; its
// revents says which.
int WaitForAny(std::span<WaitItem> items, DWORD timeoutMs);
// The same for a list of events (null entries never fire).
int WaitForAny(std::span<CEvent* const> events, DWORD timeoutMs);
int WaitForAny(std::initializer_list<CEvent*> events, DWORD timeoutMs);
