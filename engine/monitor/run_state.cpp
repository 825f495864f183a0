/*
 * Keeps the last request and the last frame's parameter values, for the process and per owner, and
 * the time a request ended. The getters and setters take m_lock and pass shared work to private
 * helpers that expect it held; the mutex is not recursive, so a helper must not call a locking
 * method. Slots are found by comparing the owner pointer, which is not followed here.
 */
#include "engine/monitor/run_state.h"

CKTRunState& CKTRunState::Shared() {
    static CKTRunState state;
    return state;
}

LastRequestInfo CKTRunState::GetLastRequest(const void* owner) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return LastRequestLocked(owner);
}

LastRequestInfo CKTRunState::LastRequestLocked(const void* owner) const {
    if (owner)
        for (const LastRequestInfo& own : m_ownedRequests)
            if (own.owner == owner) return own;
    return m_lastRequest;
}

void CKTRunState::SetLastRequest(CKTExchange* exchange, int element, const void* owner) {
    std::lock_guard<std::mutex> hold(m_lock);
    SetLastRequestLocked(exchange, element, owner);
}

void CKTRunState::SetLastRequestLocked(CKTExchange* exchange, int element, const void* owner) {
    m_lastRequest = LastRequestInfo{exchange, element, owner};
    if (!owner) return;
    for (LastRequestInfo& own : m_ownedRequests)
        if (own.owner == owner) {
            own = m_lastRequest;
            return;
        }
    // Updates happen in place, so slots stay in the order they were made and the front is the
    // oldest, however recently used. Its owner then falls back to the process's last request.
    if (m_ownedRequests.size() >= kMaxOwners) m_ownedRequests.erase(m_ownedRequests.begin());
    m_ownedRequests.push_back(m_lastRequest);
}

void CKTRunState::ClearLastRequest() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lastRequest = LastRequestInfo{};
    m_ownedRequests.clear();
}

BOOL CKTRunState::ClearLastRequestOf(const CKTExchange* exchange) {
    std::lock_guard<std::mutex> hold(m_lock);
    return ClearLastRequestOfLocked(exchange);
}

BOOL CKTRunState::ClearLastRequestOfLocked(const CKTExchange* exchange) {
    BOOL cleared = FALSE;
    if (m_lastRequest.exchange == exchange) {
        m_lastRequest = LastRequestInfo{};
        cleared = TRUE;
    }
    for (LastRequestInfo& own : m_ownedRequests)
        if (own.exchange == exchange) {
            // The slot stays with a null exchange: LastRequestLocked still finds it, so this owner
            // gets no request instead of another owner's from m_lastRequest.
            own.exchange = nullptr;
            own.element = 0;
            cleared = TRUE;
        }
    return cleared;
}

// The reference holds until a slot is added or erased, so use it under the lock and before the
// next call.
std::vector<LONG>& CKTRunState::ParametersOf(const void* owner) {
    for (OwnedParameters& slot : m_lastFrameParameters)
        if (slot.owner == owner) return slot.values;
    if (m_lastFrameParameters.size() >= kMaxOwners) m_lastFrameParameters.erase(m_lastFrameParameters.begin());
    m_lastFrameParameters.push_back(OwnedParameters{owner, {}});
    return m_lastFrameParameters.back().values;
}

const std::vector<LONG>* CKTRunState::FindParameters(const void* owner) const {
    for (const OwnedParameters& slot : m_lastFrameParameters)
        if (slot.owner == owner) return &slot.values;
    return nullptr;
}

std::vector<LONG> CKTRunState::GetLastFrameParameters(const void* owner) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const std::vector<LONG>* values = FindParameters(owner);
    return values ? *values : std::vector<LONG>();
}

void CKTRunState::CopyLastFrameParameters(std::vector<LONG>& out, const void* owner) const {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const std::vector<LONG>* values = FindParameters(owner))
        out.assign(values->begin(), values->end());
    else
        out.clear();
}

void CKTRunState::SetLastFrameParameters(const std::vector<LONG>& values, const void* owner) {
    std::lock_guard<std::mutex> hold(m_lock);
    ParametersOf(owner) = values;
}

void CKTRunState::NoteFrame(CKTExchange* request, int element, const std::vector<LONG>& values,
                            const CKTExchange* finished, const void* owner) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The same exchange again keeps the element already stored. Clearing comes last, so a request
    // that is also the finished exchange does not remain this owner's last request.
    if (request && LastRequestLocked(owner).exchange != request) SetLastRequestLocked(request, element, owner);
    ParametersOf(owner) = values;
    if (finished) ClearLastRequestOfLocked(finished);
}

void CKTRunState::ResizeLastFrameParameters(size_t n, const void* owner) {
    std::lock_guard<std::mutex> hold(m_lock);
    ParametersOf(owner).resize(n, 0);
}

void CKTRunState::SetRequestEnd(LONGLONG us) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_requestEndUs = us;
}

int CKTRunState::ResponseGap(LONGLONG responseStartUs) const {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_requestEndUs == 0 || responseStartUs <= m_requestEndUs) return 0;
    // Rounded down: a request ending at 1000000 and a response starting at 1012900 give 12 ms.
    const LONGLONG ms = (responseStartUs - m_requestEndUs) / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}
