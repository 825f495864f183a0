// What each side of a DNP 3.0 line still owes, followed frame by frame, and
// the time-outs of what was not met.
#include <algorithm>

#include "platform/string_table.h"
#include "protocols/dnp3/dnp3_strings.h"
#include "protocols/dnp3/protocol_dnp3.h"

namespace {

enum Kind { kLinkStatus = 0, kLinkAck = 1, kConfirm = 2, kResponse = 3 };

int Slot(int index, int kind) { return index * 4 + kind; }

// Value i of a message as a number; -1 when it has none.
LONG ValueAt(const CKTMessage& message, UINT i) {
    int value = -1;
    return message.GetValueInt(i, value) ? value : -1;
}

// Functions that ask for no response.
bool AsksNoResponse(int function) {
    switch (function) {
    case 0:
    case 6:
    case 8:
    case 10:
    case 12:
    case 33:
    case 129:
    case 130:
    case 131: return true;
    default: return false;
    }
}

}  // namespace

PendingRequest CProtocolAsynchDNP::TrackExchange(CKTMessage& message, CKTExchange* exchange, int,
                                                 MessageList& timeoutMessages, ValueList& timeouts,
                                                 TimeoutEventList& events, const ValueList&) {
    // What is left of each slot runs on unless this frame changes it.
    timeouts.resize(kTrackingSlots, 0);
    for (int k = 0; k < kTrackingSlots; ++k) m_slots[k] = timeouts[k];
    const LONG responseTime = m_responseTimeouts.empty() ? 2000 : m_responseTimeouts[0];
    auto set = [&](int slot, bool on) {
        m_awaited[slot] = on;
        m_slots[slot] = on ? responseTime : 0;
    };
    auto unmet = [&](int slot) {
        timeoutMessages.push_back(MakeTimeoutMessage(slot, m_lastPrimaryWords, 1));
        set(slot, false);
    };

    // Broadcasts (0xFFFD-0xFFFF) are never answered: they are owed nothing.
    const LONG destination = ValueAt(message, 3);
    if (message.GetValueCount() >= 4 && exchange && (destination & 0xFFFF) < 0xFFFD && destination >= 0) {
        const BYTE control = static_cast<BYTE>(ValueAt(message, 1));
        const bool primary = (control & dnp3::kCtlPrm) != 0;
        const int function = control & dnp3::kCtlFunction;
        const int i = dnp3::LinkIndex(control);
        const bool withTransport = message.GetValueCount() > 5 && message.GetValues()[5].kind == ET_CONSTANT;
        const BYTE transport = withTransport ? static_cast<BYTE>(ValueAt(message, 5)) : 0;
        const bool withApplication = withTransport && (transport & dnp3::kTpFir) && message.GetValueCount() > 7 &&
                                     message.GetValues()[7].kind == ET_CONSTANT;
        if (message.GetErrorFlags() == 0) {
            // What this frame shows unmet.
            if (!primary && (function == 0 || function == 1))
                set(Slot(i, kLinkAck), false);
            else if (m_awaited[Slot(i, kLinkAck)])
                unmet(Slot(i, kLinkAck));
            if (!primary && function != 0 && function != 1)
                set(Slot(i, kLinkStatus), false);
            else if (m_awaited[Slot(i, kLinkStatus)])
                unmet(Slot(i, kLinkStatus));
            if (primary && (function == 3 || function == 4) && withTransport) {
                if (withApplication) {
                    m_trackControl = static_cast<BYTE>(ValueAt(message, 7));
                    m_trackFunction = ValueAt(message, 6);
                }
                if ((transport & dnp3::kTpFin) && (m_trackControl & dnp3::kApFin)) {
                    const int u = (m_trackControl & dnp3::kApUns) ? 1 : 0;
                    if (m_trackFunction == 0)
                        set(Slot(u, kConfirm), false);
                    else if (m_awaited[Slot(u, kConfirm)])
                        unmet(Slot(u, kConfirm));
                    if (m_trackFunction != 0 && m_trackFunction != 130) {
                        if (m_trackFunction == 129 || m_trackFunction == 131)
                            set(Slot(u, kResponse), false);
                        else if (m_awaited[Slot(u, kResponse)])
                            unmet(Slot(u, kResponse));
                    }
                }
            }
            if (!primary && function == 1) set(Slot(0, kResponse), false);
        }
        if (primary) {
            // The obligations this frame creates.
            m_lastPrimaryWords = message.GetParamValues();
            switch (function) {
            case 0:
            case 1:
            case 2: set(Slot(i, kLinkAck), true); break;
            case 3:
            case 4:
                if (function == 3) set(Slot(i, kLinkAck), true);
                if (withTransport) {
                    if (withApplication) {
                        m_trackControl = static_cast<BYTE>(ValueAt(message, 7));
                        m_trackFunction = ValueAt(message, 6);
                    }
                    if ((transport & dnp3::kTpFin) && (m_trackControl & dnp3::kApFin)) {
                        const int u = (m_trackControl & dnp3::kApUns) ? 1 : 0;
                        if (m_trackControl & dnp3::kApCon) set(Slot(u, kConfirm), true);
                        if (!AsksNoResponse(m_trackFunction)) set(Slot(u, kResponse), true);
                    }
                }
                break;
            case 9: set(Slot(i, kLinkStatus), true); break;
            default: break;
            }
        }
    }
    if (std::all_of(m_slots.begin(), m_slots.end(), [](LONG ms) { return ms == 0; })) {
        // Nothing to count down: no slot is armed.
        timeouts.clear();
        events.clear();
        return PendingRequest::Idle;
    }
    timeouts.assign(m_slots.begin(), m_slots.end());
    events = TimeoutEvents(kTrackingSlots);
    return PendingRequest::Waiting;
}

void CProtocolAsynchDNP::ExpirePendingRequest(int kind, MessageList& timeoutMessages, const ValueList&) {
    if (kind < 0 || kind >= kTrackingSlots) return;
    // A slot whose obligation was met as it ran out has nothing to report.
    if (!m_awaited[kind]) return;
    timeoutMessages.push_back(MakeTimeoutMessage(kind, m_lastPrimaryWords, m_pendingDisplay));
    m_slots[kind] = 0;
    m_awaited[kind] = false;
}

std::unique_ptr<CKTMessage> CProtocolAsynchDNP::MakeTimeoutMessage(int kind, const ValueList& values, int displayFlag) {
    std::unique_ptr<CKTMessage> message = CProtocolAsynch::MakeTimeoutMessage(kind, values, displayFlag);
    if (kind >= 0 && kind < kTrackingSlots && m_awaited[kind]) {
        if (kind % 4 == kLinkAck) message->SetText(CStringTable::Load(dnp3_strings::kNoLinkAck));
        if (kind % 4 == kConfirm) message->SetText(CStringTable::Load(dnp3_strings::kNoApplicationConfirm));
    }
    return message;
}

void CProtocolAsynchDNP::ResetLinkState() {
    CProtocolAsynch::ResetLinkState();
    m_awaited.fill(false);
}
