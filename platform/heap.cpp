#include "platform/heap.h"

#include <malloc.h>

#include <mutex>

namespace {

// Free memory at the top of a heap beyond this goes back to the system.
constexpr int kTrimThresholdBytes = 64 << 20;

}  // namespace

void KeepFreedHeapForReuse() {
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes); });
}
