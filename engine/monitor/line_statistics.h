// LineStatistics: the nine line counters of a document. The runners count
// into them from their port and monitor threads while the GUI reads them, so
// every counter is an atomic. Nothing but Reset sets them back: they run on
// across starts and stops.
#pragma once

#include <array>
#include <atomic>

#include "platform/types.h"

struct LineStatistics {
    enum Counter : int {
        kFrames0 = 0,     // frames ended on channel 0 (requests)
        kFrames1 = 1,     // frames ended on channel 1 (responses)
        kGood0 = 2,       // good frames on channel 0
        kGood1 = 3,       // good frames on channel 1
        kNoResponse = 4,  // notices of the exchange tracking (kind 1)
        kCharError0 = 5,  // frames with parity or framing errors, channel 0
        kCharError1 = 6,
        kCheckError0 = 7,  // frames with a check-code error, channel 0
        kCheckError1 = 8,
        kCount = 9,
    };

    // Counts one at index i; an index outside 0-8 is ignored.
    void Increment(int i) {
        if (i >= 0 && i < kCount) m_counters[static_cast<size_t>(i)].fetch_add(1, std::memory_order_relaxed);
    }
    // Counter i; 0 for an index outside 0-8.
    DWORD Get(int i) const {
        return (i >= 0 && i < kCount) ? m_counters[static_cast<size_t>(i)].load(std::memory_order_relaxed) : 0;
    }
    void Reset() {
        for (auto& c : m_counters) c.store(0, std::memory_order_relaxed);
    }

private:
    std::array<std::atomic<DWORD>, kCount> m_counters{};
};
