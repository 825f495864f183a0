#include "engine/monitor/run_state.h"

CKTRunState& CKTRunState::Shared() {
    static CKTRunState state;
    return state;
}

LastRequestInfo CKTRunState::GetLastRequest() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastRequest;
}

void CKTRunState::SetLastRequest(CKTExchange* exchange, int element, const void* owner) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lastRequest = LastRequestInfo{exchange, element, owner};
}

void CKTRunState::ClearLastRequest() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lastRequest = LastRequestInfo{};
}

BOOL CKTRunState::ClearLastRequestOf(const CKTExchange* exchange) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_lastRequest.exchange != exchange) return FALSE;
    m_lastRequest = LastRequestInfo{};
    return TRUE;
}

std::vector<LONG> CKTRunState::GetLastFrameParameters() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastFrameParameters;
}

void CKTRunState::CopyLastFrameParameters(std::vector<LONG>& out) const {
    std::lock_guard<std::mutex> hold(m_lock);
    out.assign(m_lastFrameParameters.begin(), m_lastFrameParameters.end());
}

void CKTRunState::SetLastFrameParameters(const std::vector<LONG>& values) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lastFrameParameters = values;
}

void CKTRunState::ResizeLastFrameParameters(size_t n) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lastFrameParameters.resize(n, 0);
}

void CKTRunState::SetRequestEnd(LONGLONG us) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_requestEndUs = us;
}

int CKTRunState::ResponseGap(LONGLONG responseStartUs) const {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_requestEndUs == 0 || responseStartUs <= m_requestEndUs) return 0;
    const LONGLONG ms = (responseStartUs - m_requestEndUs) / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}
