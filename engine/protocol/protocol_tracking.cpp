// The pending request: after every decoded message the line monitor lets the
// protocol pair requests with their responses. A request whose exchange has
// a response part waits for it; the monitor runs the response time-outs the
// protocol hands out and, when one expires, asks for the time-out notice.
//
// States: idle (no request pending), waiting, and waiting after a bad
// response (a response that matched no exchange or came with errors). A good
// response returns to idle; a time-out returns to idle with "Response
// Timeout", or "Bad Response" after a bad one; a new request while waiting
// first reports the time-out of the one before.
#include "core/date_time.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/protocol.h"

PendingRequest CProtocol::TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex,
                                        MessageList& timeoutMessages, ValueList& timeouts, TimeoutEventList& events,
                                        const ValueList& values) {
    const int direction = message.GetChannel();
    if (direction == 0 && exchange) {
        // A new request: the one still waiting got no answer.
        if (m_requestPending) timeoutMessages.push_back(MakeTimeoutMessage(0, m_pendingValues, m_pendingDisplay));
        if (elementIndex >= 0 && elementIndex < exchange->GetElementCount()) {
            m_pendingDisplay = exchange->GetDisplay();
            timeouts = m_responseTimeouts;
            events = TimeoutEvents(timeouts.size());
            m_requestPending = TRUE;
            m_badResponse = FALSE;
            m_pendingValues = values;
            return PendingRequest::Waiting;
        }
    } else if (direction == 1) {
        const bool bad = exchange == nullptr || message.GetErrorFlags() != 0;
        m_badResponse = bad ? TRUE : FALSE;
        if (m_requestPending && bad) {
            // The request goes on waiting; its time-out will tell of the bad
            // response.
            if (exchange) m_pendingDisplay = exchange->GetDisplay();
            timeouts = m_responseTimeouts;
            events = TimeoutEvents(timeouts.size());
            return PendingRequest::WaitingAfterBadResponse;
        }
    }
    m_requestPending = FALSE;
    m_badResponse = FALSE;
    timeouts.clear();
    events.clear();
    return PendingRequest::Idle;
}

const TimeoutEventList& CProtocol::TimeoutEvents(size_t slots) {
    while (m_slotEvents.size() < slots) m_slotEvents.push_back(std::make_unique<CEvent>(EventReset::Auto, false));
    m_slotEventList.resize(slots);
    for (size_t i = 0; i < slots; ++i) m_slotEventList[i] = m_slotEvents[i].get();
    return m_slotEventList;
}

void CProtocol::ExpirePendingRequest(int kind, MessageList& timeoutMessages, const ValueList& values) {
    // A time-out that outlived its request (the answer came as it ran out)
    // has nothing to report.
    if (!m_requestPending) return;
    timeoutMessages.push_back(MakeTimeoutMessage(kind, values, m_pendingDisplay));
    m_requestPending = FALSE;
    m_badResponse = FALSE;
}

CQorDateTime CProtocol::TimeoutTime() const { return m_timeoutTime ? *m_timeoutTime : GetHiResTime(); }

std::unique_ptr<CKTMessage> CProtocol::MakeTimeoutMessage(int, const ValueList& values, int displayFlag) {
    auto message = std::make_unique<CKTMessage>(m_badResponse ? MK_BAD_RESPONSE : MK_TEXT);
    message->SetStartTime(TimeoutTime());
    message->SetText(m_badResponse ? m_captions.badResponse : m_captions.responseTimeout);
    message->SetDisplay(displayFlag);
    message->SetChannel(1);
    message->SetErrorFlags(MEF_TIMEOUT);
    message->GetParamValues() = values;
    return message;
}

std::unique_ptr<CKTMessage> CProtocol::MakeRequestTimeoutMessage() {
    auto message = std::make_unique<CKTMessage>(MK_TEXT);
    message->SetStartTime(TimeoutTime());
    message->SetText(m_captions.requestTimeout);
    message->SetDisplay(m_pendingDisplay);
    message->SetChannel(0);
    message->SetErrorFlags(MEF_TIMEOUT);
    return message;
}
