// Link tracking of the IEC protocols while a monitor or simulator runs:
// acknowledgements and responses of FT 1.2 links, confirmations of ASDU
// activations, and the 104 timers.
#include "platform/string_table.h"
#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/iec_strings.h"
#include "protocols/iec60870/protocol_iec.h"

namespace {

// Entries 0 to 3 belong to the link or the 104 timers, entries 4 to 7 to ASDU confirmations. On FT
// 1.2 links entry 2 * link is a response wait and 2 * link + 1 an acknowledgement wait.
constexpr int kEntries = 8;

// Takes over only the entries from "from" up to "to" and leaves the rest of own alone. Both
// callers pass 0 and 4, so the confirmation entries keep the protocol's own values. A short given
// list leaves the remaining entries as they were.
void CopyIn(ValueList& own, const ValueList& given, int from, int to) {
    own.resize(kEntries, 0);
    for (int i = from; i < to && static_cast<size_t>(i) < given.size(); ++i)
        own[static_cast<size_t>(i)] = given[static_cast<size_t>(i)];
}

}  // namespace

// ---- FT 1.2 links ----------------------------------------------------------------------------

PendingRequest CProtocolAsynchIEC_DL::TrackExchange(CKTMessage& message, CKTExchange* exchange, int,
                                                    MessageList& timeoutMessages, ValueList& timeouts,
                                                    TimeoutEventList& events, const ValueList& values) {
    CopyIn(m_linkTimeouts, timeouts, 0, 4);
    const int start = IECStartOctet(message);
    if (message.GetValueCount() > 0 && exchange) {
        const int control = LinkControl(message);
        const int link = LinkIndexOf(control, message.GetChannel());
        const auto i = static_cast<size_t>(link);
        const bool single = start == iec::kSingleAck;
        const bool primary = !single && (control & iec::kCtlPrm);
        const int function = control & iec::kCtlFunction;
        // What a secondary frame answers: 1 an acknowledgement, 2 a response.
        const int answers = primary ? 0
                                    : (single || function == 0 || function == 1 ? 1 : 0) |
                                          (single || function == 8 || function == 9 || function == 11 ? 2 : 0);
        // Frames are taken by when they were on the line.
        const LONGLONG at = message.GetStartTime().GetTime100us();
        // A frame with errors neither settles a wait nor reports one as missed, but a primary
        // frame with errors still starts its own wait below.
        if (message.GetErrorFlags() == 0) {
            bool answered = false;
            if (m_awaitingAck[i]) {
                if (answers & 1) {
                    m_awaitingAck[i] = 0;
                    answered = true;
                }
                // Another good frame came while the acknowledgement was still due, so the miss is
                // reported now. Link 1 gives kind 3, and an odd kind selects the text for a
                // missing acknowledgement.
                if (m_awaitingAck[i]) timeoutMessages.push_back(MakeTimeoutMessage(2 * link + 1, values, 1));
            }
            if (m_awaitingResponse[i]) {
                if (answers & 2) {
                    m_awaitingResponse[i] = 0;
                    answered = true;
                }
                if (m_awaitingResponse[i]) timeoutMessages.push_back(MakeTimeoutMessage(2 * link, values, 1));
            }
            // An answer to nothing pending: the primary frame it answers may
            // still be on its way to the monitor.
            if (!primary && !answered) {
                // A secondary frame that answers neither way stores 0 here, which also drops an
                // answer remembered earlier.
                m_earlyAnswer[i] = answers;
                m_earlyAnswerAt[i] = at;
            }
        }
        if (primary) {
            // A new primary frame replaces the waits of the one before it on the same link; their
            // misses were reported above if this frame was free of errors.
            m_awaitingAck[i] = m_awaitingResponse[i] = 0;
            m_pendingValues = values;
            // Functions 0 to 3 and 7 expect an acknowledgement, 9 to 11 a response. Other
            // functions, such as 4, start no wait.
            if (function <= 3 || function == 7) m_awaitingAck[i] = 1;
            if (function >= 9 && function <= 11) m_awaitingResponse[i] = 1;
            // An answer the monitor saw first that came on the line after
            // this frame started answers it.
            if (m_earlyAnswer[i] && m_earlyAnswerAt[i] > at) {
                if (m_earlyAnswer[i] & 1) m_awaitingAck[i] = 0;
                if (m_earlyAnswer[i] & 2) m_awaitingResponse[i] = 0;
            }
            // A remembered answer serves one primary frame at most; kept longer, it could settle
            // the wait of a later one.
            m_earlyAnswer[i] = 0;
        }
        m_linkTimeouts[2 * i] = m_awaitingResponse[i] ? ResponseTimeMs() : 0;
        m_linkTimeouts[2 * i + 1] = m_awaitingAck[i] ? ResponseTimeMs() : 0;
    }
    // The confirmation hook must run before the list is handed back, because a derived protocol
    // fills the entries from 4 on.
    AddConfirmTimeouts(4, HasAsdu(message) != FALSE, message, exchange != nullptr);
    timeouts = m_linkTimeouts;
    events = TimeoutEvents(kEntries);
    // Only link waits count here. An open ASDU confirmation shows in the timeout entries but does
    // not make the result Waiting.
    const bool waiting = m_awaitingAck[0] || m_awaitingAck[1] || m_awaitingResponse[0] || m_awaitingResponse[1];
    return waiting ? PendingRequest::Waiting : PendingRequest::Idle;
}

// Reports an expired entry and then closes its wait. The message has to be built first, because
// ConfirmTimeoutText reads the pending flag that ClearConfirmTimeout resets. Without values from
// the caller, those of the last primary frame are used.
void CProtocolAsynchIEC_DL::ExpirePendingRequest(int kind, MessageList& timeoutMessages, const ValueList& values) {
    if (kind < 0 || kind >= kEntries) return;
    m_linkTimeouts.resize(kEntries, 0);
    timeoutMessages.push_back(MakeTimeoutMessage(kind, values.empty() ? m_pendingValues : values, 1));
    if (kind > 3) {
        ClearConfirmTimeout(4, kind);
        return;
    }
    // Kind 3 is odd and 3 / 2 is 1, so it ends the acknowledgement wait of link 1; kind 2 ends the
    // response wait of that link.
    m_linkTimeouts[static_cast<size_t>(kind)] = 0;
    (kind % 2 ? m_awaitingAck : m_awaitingResponse)[static_cast<size_t>(kind / 2)] = 0;
}

std::unique_ptr<CKTMessage> CProtocolAsynchIEC_DL::MakeTimeoutMessage(int kind, const ValueList& values,
                                                                      int displayFlag) {
    // The base builds the message with the same kind for every entry, and the text is then
    // replaced where needed. An even link kind, a missing response, keeps the base text.
    std::unique_ptr<CKTMessage> message = CProtocolAsynchIEC_FT12::MakeTimeoutMessage(1, values, displayFlag);
    if (kind > 3)
        ConfirmTimeoutText(*message, 4, kind);
    else if (kind % 2)
        message->SetText(m_noAckCaption);
    return message;
}

// A plain link tracks no confirmations, so it uses no entries and the next free one is still
// first.
int CProtocolAsynchIEC_DL::AddConfirmTimeouts(int first, bool, const CKTMessage&, bool) { return first; }

void CProtocolAsynchIEC_DL::ClearConfirmTimeout(int, int) {}

void CProtocolAsynchIEC_DL::ConfirmTimeoutText(CKTMessage&, int, int) {}

// ---- ASDU confirmations ----------------------------------------------------------------------

int CProtocolAsynchIEC_101::AddConfirmTimeouts(int first, bool hasAsdu, const CKTMessage& message, bool matched) {
    m_linkTimeouts.resize(static_cast<size_t>(first) + 4, 0);
    int c = message.GetChannel() != 0 ? 1 : 0;
    if (hasAsdu && matched && message.GetErrorFlags() == 0) {
        // The mask drops the test and negative bits of the cause, so a negative confirmation ends
        // the wait just as a positive one does.
        switch (CauseOfTransmission(message) & 0x3F) {
        case 6: m_activationConfirmPending[static_cast<size_t>(c)] = 1; break;
        case 7:
        case 10:
            // A confirmation or termination travels against the command it answers. One seen on
            // channel 1 therefore settles the wait of channel 0.
            c = 1 - c;
            m_activationConfirmPending[static_cast<size_t>(c)] = 0;
            break;
        case 8: m_deactivationConfirmPending[static_cast<size_t>(c)] = 1; break;
        case 9:
            c = 1 - c;
            m_deactivationConfirmPending[static_cast<size_t>(c)] = 0;
            break;
        default: break;
        }
    }
    // After a confirmation c is the commanding direction, so its entries are the ones refreshed.
    // With first 4 and c 1 these are entry 6 for activation and entry 7 for deactivation.
    const auto at = static_cast<size_t>(first + 2 * c);
    m_linkTimeouts[at] = m_activationConfirmPending[static_cast<size_t>(c)] ? ResponseTimeMs() : 0;
    m_linkTimeouts[at + 1] = m_deactivationConfirmPending[static_cast<size_t>(c)] ? ResponseTimeMs() : 0;
    return first + 4;
}

// Undoes the numbering of AddConfirmTimeouts: entry 7 with first 4 gives k 3, the deactivation
// wait of direction 1.
void CProtocolAsynchIEC_101::ClearConfirmTimeout(int first, int entry) {
    if (entry < first || static_cast<size_t>(entry) >= m_linkTimeouts.size()) return;
    m_linkTimeouts[static_cast<size_t>(entry)] = 0;
    const int k = entry - first;
    (k % 2 ? m_deactivationConfirmPending : m_activationConfirmPending)[static_cast<size_t>((k / 2) & 1)] = 0;
}

// Sets a text only while the wait is still pending, so it has to be called before
// ClearConfirmTimeout; otherwise the message keeps the text it came with.
void CProtocolAsynchIEC_101::ConfirmTimeoutText(CKTMessage& message, int first, int entry) {
    if (entry < first) return;
    const int k = entry - first;
    const auto c = static_cast<size_t>((k / 2) & 1);
    if (k % 2 && m_deactivationConfirmPending[c])
        message.SetText(CStringTable::Load(iec_strings::kNoDeactivationConfirm));
    else if (!(k % 2) && m_activationConfirmPending[c])
        message.SetText(CStringTable::Load(iec_strings::kNoActivationConfirm));
}

// ---- 104 timers ------------------------------------------------------------------------------

PendingRequest CProtocolAsynchIEC_104::TrackExchange(CKTMessage& message, CKTExchange* exchange, int, MessageList&,
                                                     ValueList& timeouts, TimeoutEventList& events, const ValueList&) {
    CopyIn(m_linkTimeouts, timeouts, 0, 4);
    bool iFormat = false;
    if (message.GetErrorFlags() == 0 && exchange && message.GetValueCount() >= 3) {
        const DWORD control = ControlField(message);
        switch (iec::FormatOf(control)) {
        // The three bits are the activation requests for start, stop and test, which expect a
        // confirmation and set the send timer. A U frame without them clears it. A setting of 15
        // is stored as -15000.
        case iec::ApciFormat::U: m_linkTimeouts[1] = (control & (0x04 | 0x10 | 0x40)) ? -1000 * m_sendTo : 0; break;
        case iec::ApciFormat::I:
            iFormat = true;
            m_linkTimeouts[1] = -1000 * m_sendTo;
            if (m_linkTimeouts[2] == 0) m_linkTimeouts[2] = -1000 * m_ackTo;
            break;
        case iec::ApciFormat::S: break;
        }
        // Each error-free frame with a matched exchange and a control field sets the idle time
        // afresh, whatever its format.
        m_linkTimeouts[3] = -1000 * m_idleTo;
    }
    AddConfirmTimeouts(4, iFormat, message, exchange != nullptr);
    timeouts = m_linkTimeouts;
    events = TimeoutEvents(kEntries);
    // The 104 timers are reported through the timeout entries alone; the result never holds the
    // line as waiting.
    return PendingRequest::Idle;
}

void CProtocolAsynchIEC_104::ExpirePendingRequest(int kind, MessageList& timeoutMessages, const ValueList& values) {
    if (kind < 0 || kind >= kEntries) return;
    m_linkTimeouts.resize(kEntries, 0);
    // Built before the entry is cleared, as the confirmation text depends on the pending flag.
    // Unlike the FT 1.2 version, empty values are passed on as they are.
    timeoutMessages.push_back(MakeTimeoutMessage(kind, values, 1));
    if (kind > 3)
        ClearConfirmTimeout(4, kind);
    else
        m_linkTimeouts[static_cast<size_t>(kind)] = 0;
}

std::unique_ptr<CKTMessage> CProtocolAsynchIEC_104::MakeTimeoutMessage(int kind, const ValueList& values,
                                                                       int displayFlag) {
    std::unique_ptr<CKTMessage> message = CProtocolAsynchIEC_101::MakeTimeoutMessage(kind, values, displayFlag);
    if (kind <= 3) message->SetKind(MK_SHORT_FRAME);
    return message;
}
