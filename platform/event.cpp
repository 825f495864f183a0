#include "platform/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

namespace {

// A short list on the stack, a long one on the heap: a wait allocates nothing
// in the common case.
template <typename T>
class SmallArray {
public:
    SmallArray(const SmallArray&) = delete;
    SmallArray& operator=(const SmallArray&) = delete;
    explicit SmallArray(size_t n) {
        if (n > std::size(m_local)) {
            m_heap.resize(n);
            m_items = m_heap.data();
        }
    }
    T* data() { return m_items; }
    T& operator[](size_t i) { return m_items[i]; }

private:
    T m_local[16]{};
    std::vector<T> m_heap;
    T* m_items = m_local;
};

}  // namespace

CEvent::CEvent(EventReset reset, bool initiallySet) : m_manual(reset == EventReset::Manual), m_maybeSet(initiallySet) {
    m_fd = eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

CEvent::~CEvent() {
    if (m_fd >= 0) close(m_fd);
}

void CEvent::Set() {
    const uint64_t one = 1;
    // The counter only overflows after 2^64 - 2 sets without a reset; a failed
    // write (EAGAIN) then still leaves the event set.
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_maybeSet.store(true, std::memory_order_release);
}

void CEvent::Reset() {
    // The timers reset their events after every frame; most were never set.
    if (!m_maybeSet.exchange(false, std::memory_order_acq_rel)) return;
    uint64_t value;
    while (read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool CEvent::IsSet() const {
    pollfd p{m_fd, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return r > 0 && (p.revents & POLLIN);
}

bool CEvent::TryAcquire() {
    if (m_manual) return IsSet();
    // Reading an eventfd takes its whole count at once, so of several threads
    // woken by one Set exactly one gets the signal.
    uint64_t value = 0;
    ssize_t r;
    while ((r = read(m_fd, &value, sizeof value)) < 0 && errno == EINTR) {
    }
    return r == static_cast<ssize_t>(sizeof value) && value > 0;
}

bool CEvent::Wait(DWORD timeoutMs) {
    WaitItem item = WaitItem::Of(*this);
    return WaitForAny(std::span<WaitItem>(&item, 1), timeoutMs) == 0;
}

int WaitForAny(std::span<WaitItem> items, DWORD timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const bool infinite = timeoutMs == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);

    SmallArray<pollfd> fds(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        WaitItem& it = items[i];
        it.revents = 0;
        if (it.event)
            fds[i] = pollfd{it.event->Fd(), POLLIN, 0};
        else
            fds[i] = pollfd{it.fd, it.events, 0};  // a negative fd is ignored by poll
    }

    for (;;) {
        int waitMs = -1;
        if (!infinite) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = left > 0 ? static_cast<int>(std::min<long long>(left, 0x7FFFFFFF)) : 0;
        }
        const int r = poll(fds.data(), items.size(), waitMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return kWaitFailed;
        }
        if (r > 0) {
            for (size_t i = 0; i < items.size(); ++i) {
                WaitItem& it = items[i];
                if (!fds[i].revents) continue;
                if (it.event) {
                    // Another waiter may have taken an auto-reset event first.
                    if (it.event->IsManualReset() || it.event->TryAcquire()) return static_cast<int>(i);
                } else if (it.fd >= 0) {
                    it.revents = fds[i].revents;
                    return static_cast<int>(i);
                }
            }
        }
        if (!infinite && Clock::now() >= deadline) return kWaitTimeout;
    }
}

int WaitForAny(std::span<CEvent* const> events, DWORD timeoutMs) {
    SmallArray<WaitItem> items(events.size());
    for (size_t i = 0; i < events.size(); ++i) items[i] = WaitItem{events[i], -1, POLLIN, 0};
    return WaitForAny(std::span<WaitItem>(items.data(), events.size()), timeoutMs);
}

int WaitForAny(std::initializer_list<CEvent*> events, DWORD timeoutMs) {
    return WaitForAny(std::span<CEvent* const>(events.begin(), events.size()), timeoutMs);
}
