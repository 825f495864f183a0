// The run state that every port and monitor thread of the process shares:
// the last request (the exchange and element a response is matched against
// first), the parameter values of the last frame, and the times a response
// gap is measured between.
//
// Each value is read and written under one small lock, so a reader always
// gets a whole value: a copy of the parameter list never meets a resize, and
// the exchange and element of the last request always belong together.
#pragma once

#include <mutex>
#include <vector>

#include "platform/types.h"

class CKTExchange;

// The exchange and element index of the last request transmitted or matched.
struct LastRequestInfo {
    CKTExchange* exchange = nullptr;
    int element = 0;
    // The exchange list of the runner whose port set it (null: not known);
    // another runner of the process leaves it alone. Not compared.
    const void* owner = nullptr;
    bool operator==(const LastRequestInfo& other) const {
        return exchange == other.exchange && element == other.element;
    }
};

class CKTRunState {
public:
    // The process-wide state.
    static CKTRunState& Shared();

    CKTRunState() = default;
    CKTRunState(const CKTRunState&) = delete;
    CKTRunState& operator=(const CKTRunState&) = delete;

    // ---- LastRequest
    // The last request of the process; with an owner, the last request that
    // owner's ports set when it set one (master and RTU side by side in one
    // process each keep theirs: the RTU reading the master's request never
    // takes the master's own away), else the process's.
    LastRequestInfo GetLastRequest(const void* owner = nullptr) const;
    void SetLastRequest(CKTExchange* exchange, int element, const void* owner = nullptr);
    void ClearLastRequest();
    // Clears the last request (the process's and any owner's) where it is
    // still the given exchange's; TRUE when one was cleared.
    BOOL ClearLastRequestOf(const CKTExchange* exchange);

    // ---- LastFrameParameters: one value per special component
    // Kept for each runner apart, by the exchange list its ports are given
    // (`owner`): a reply is built and read with the values of its own line's
    // last frame, never with those of another runner of the process (another
    // document, or master and RTU side by side on one adapter). A null owner
    // is a slot of its own.
    std::vector<LONG> GetLastFrameParameters(const void* owner = nullptr) const;
    // The same into out, whose room is reused (no allocation per frame).
    void CopyLastFrameParameters(std::vector<LONG>& out, const void* owner = nullptr) const;
    void SetLastFrameParameters(const std::vector<LONG>& values, const void* owner = nullptr);
    // n entries; those beyond the old size are 0.
    void ResizeLastFrameParameters(size_t n, const void* owner = nullptr);

    // ---- a frame finished, in one hold of the lock
    // What a port records of each frame it finishes, as SetLastRequest,
    // SetLastFrameParameters and ClearLastRequestOf would one after the
    // other: a request (non-null) becomes the last request unless it is
    // already; the frame's values become the last frame's; and where
    // `finished` (non-null) is still the last request, it is cleared (its
    // exchange has no element left to answer).
    void NoteFrame(CKTExchange* request, int element, const std::vector<LONG>& values, const CKTExchange* finished,
                   const void* owner);

    // ---- response timing, in microseconds of the monotonic clock (0: none)
    void SetRequestEnd(LONGLONG us);
    // The gap in milliseconds from the last request's end to a response that
    // started at responseStartUs; 0 when no request was seen or the response
    // started before the request ended.
    int ResponseGap(LONGLONG responseStartUs) const;

private:
    mutable std::mutex m_lock;
    LastRequestInfo m_lastRequest;
    std::vector<LastRequestInfo> m_ownedRequests;  // one per owner, at most kMaxOwners
    struct OwnedParameters {
        const void* owner = nullptr;
        std::vector<LONG> values;
    };
    // The slot of an owner, made when it has none (the oldest slot goes
    // when kMaxOwners are kept); null from the const lookup.
    std::vector<LONG>& ParametersOf(const void* owner);
    // The getter's and setters' work, under the lock.
    LastRequestInfo LastRequestLocked(const void* owner) const;
    void SetLastRequestLocked(CKTExchange* exchange, int element, const void* owner);
    BOOL ClearLastRequestOfLocked(const CKTExchange* exchange);
    const std::vector<LONG>* FindParameters(const void* owner) const;
    static constexpr size_t kMaxOwners = 32;
    std::vector<OwnedParameters> m_lastFrameParameters;
    LONGLONG m_requestEndUs = 0;
};
