// The pending request: tracking requests and their responses, and the
// time-out notices.
//
// The time-out notices are complete. The request tracking itself is not built
// yet: until it is, no request is kept pending and no time-out is armed.
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol.h"

BOOL CProtocol::TrackExchange(CKTMessage&, CKTExchange*, int, MessageList&, ValueList& timeouts, CEvent*&,
                              const ValueList&) {
    m_requestPending = FALSE;
    m_badResponse = FALSE;
    timeouts.clear();
    return FALSE;
}

void CProtocol::ExpirePendingRequest(int, MessageList&, const ValueList&) {
    m_requestPending = FALSE;
    m_badResponse = FALSE;
}

std::unique_ptr<CKTMessage> CProtocol::MakeTimeoutMessage(int, const ValueList& values, int displayFlag) {
    auto message = std::make_unique<CKTMessage>(m_badResponse ? MK_BAD_RESPONSE : MK_TEXT);
    message->SetText(m_badResponse ? m_captions.badResponse : m_captions.responseTimeout);
    message->SetDisplay(displayFlag);
    message->SetChannel(1);
    message->SetErrorFlags(MEF_TIMEOUT);
    message->GetParamValues() = values;
    return message;
}

std::unique_ptr<CKTMessage> CProtocol::MakeRequestTimeoutMessage(int) {
    auto message = std::make_unique<CKTMessage>(MK_TEXT);
    message->SetText(m_captions.requestTimeout);
    message->SetDisplay(m_pendingDisplay);
    message->SetChannel(0);
    message->SetErrorFlags(MEF_TIMEOUT);
    return message;
}
