#include "protocols/dnp3/dnp3_layers.h"

#include <algorithm>
#include <cstdlib>

// ---- link layer -------------------------------------------------------------------------------

void CKTDNPDataLink::Reset() {
    m_primaryReset = false;
    m_nextFcb = 1;
    m_lastFunction = -1;
    m_ackAwaited = false;
    m_statusAwaited = false;
    m_secondaryReset = false;
    m_expectedFcb = 1;
}

bool dnp3::LayerFaultFires(LONG forceError, LONG mask) {
    if ((forceError & mask) == 0) return false;
    return forceError >= 0 || std::rand() % 10 == 0;
}

bool CKTDNPDataLink::Forced(LONG mask) const { return dnp3::LayerFaultFires(m_forceError, mask); }

BYTE CKTDNPDataLink::PrimaryControl(int function) const {
    BYTE control = static_cast<BYTE>((m_role ? dnp3::kCtlDir : 0) | dnp3::kCtlPrm | (function & dnp3::kCtlFunction));
    if (function == dnp3::kUserDataConfirm || function == dnp3::kTestLink) {
        control |= dnp3::kCtlFcv;
        if (m_nextFcb) control |= dnp3::kCtlFcb;
    }
    return control;
}

BYTE CKTDNPDataLink::SecondaryControl(int function) const {
    BYTE control = static_cast<BYTE>((m_role ? dnp3::kCtlDir : 0) | (function & dnp3::kCtlFunction));
    if (Forced(kFeDfc)) control |= dnp3::kCtlFcv;
    return control;
}

void CKTDNPDataLink::OnPrimarySent(BYTE control) {
    const int function = control & dnp3::kCtlFunction;
    m_lastFunction = function;
    m_ackAwaited = function == dnp3::kResetLink || function == dnp3::kResetUser || function == dnp3::kTestLink ||
                   function == dnp3::kUserDataConfirm;
    m_statusAwaited = function == dnp3::kRequestLinkStatus;
}

void CKTDNPDataLink::OnTimeout() {
    m_ackAwaited = false;
    m_statusAwaited = false;
}

CKTDNPDataLink::Answer CKTDNPDataLink::OnFrameReceived(BYTE control) {
    Answer a;
    const int function = control & dnp3::kCtlFunction;
    if (!(control & dnp3::kCtlPrm)) {
        // The other station's answer to our primary frame.
        if (function == 0) {  // ACK
            if (!m_ackAwaited || Forced(kFeNoAck)) return a;
            m_ackAwaited = false;
            if (m_lastFunction == dnp3::kResetLink) {
                m_primaryReset = true;
                m_nextFcb = 1;
            } else if (m_lastFunction == dnp3::kUserDataConfirm || m_lastFunction == dnp3::kTestLink) {
                m_nextFcb ^= 1;
            }
        } else if (function == 1) {  // NACK: the link must be reset first
            m_ackAwaited = false;
            m_primaryReset = false;
            if (!Forced(kFeNoNack)) {
                a.send = true;
                a.control = PrimaryControl(dnp3::kResetLink);
            }
        } else if (function == dnp3::kLinkStatus) {
            m_statusAwaited = false;
        }
        return a;
    }
    auto ack = [&](int answer) {
        if (Forced(kFeNoAck)) return;
        a.send = true;
        a.control = SecondaryControl(answer);
    };
    switch (function) {
    case dnp3::kResetLink:
        m_secondaryReset = true;
        m_expectedFcb = 1;
        ack(0);
        break;
    case dnp3::kResetUser: ack(0); break;
    case dnp3::kTestLink:
    case dnp3::kUserDataConfirm:
        if (!m_secondaryReset) {
            if (!Forced(kFeNoNack)) {
                a.send = true;
                a.control = SecondaryControl(1);
            }
            break;
        }
        if (((control & dnp3::kCtlFcb) != 0) == (m_expectedFcb != 0)) {
            m_expectedFcb ^= 1;
            a.deliver = function == dnp3::kUserDataConfirm;
        }
        ack(0);  // a repeat is acknowledged again, not delivered again
        break;
    case dnp3::kUserDataNoConfirm: a.deliver = true; break;
    case dnp3::kRequestLinkStatus: ack(dnp3::kLinkStatus); break;
    default: break;
    }
    return a;
}

// ---- transport layer --------------------------------------------------------------------------

void CKTDNPTPLayer::Reset() {
    m_counter = 0;
    m_gathering = false;
    m_expected = 0;
    m_fragment.clear();
}

bool CKTDNPTPLayer::Fill(CKTExchangeDNP& e, LONG start) {
    const LONG size = static_cast<LONG>(e.Octets().size());
    if (start >= size && start != 0) return false;
    const LONG end = std::min<LONG>(size, start + kSegmentOctets);
    e.SetSegment(start, end);
    BYTE transport = static_cast<BYTE>(m_counter & dnp3::kTpSequence);
    m_counter = (m_counter + 1) & dnp3::kTpSequence;
    if (dnp3::LayerFaultFires(m_forceError, kFeSkipSequence)) {
        transport = static_cast<BYTE>(m_counter & dnp3::kTpSequence);
        m_counter = (m_counter + 1) & dnp3::kTpSequence;
    }
    if (start == 0) transport |= dnp3::kTpFir;
    if (end == size) transport |= dnp3::kTpFin;
    e.SetTPControl(transport);
    e.SetDLLength(5 + 1 + end - start);
    return true;
}

bool CKTDNPTPLayer::FirstSegment(CKTExchangeDNP& e) {
    if (!e.HasApplicationLayer()) {
        e.SetSegment(0, 0);
        e.SetDLLength(5);
        return false;
    }
    return Fill(e, 0);
}

bool CKTDNPTPLayer::NextSegment(CKTExchangeDNP& e) {
    if (!e.HasApplicationLayer() || e.GetSegmentEnd() >= static_cast<LONG>(e.Octets().size())) return false;
    return Fill(e, e.GetSegmentEnd());
}

bool CKTDNPTPLayer::OnSegment(BYTE transport, const std::vector<BYTE>& data) {
    const int sequence = transport & dnp3::kTpSequence;
    if (transport & dnp3::kTpFir) {
        m_fragment.clear();
        m_gathering = true;
    } else if (!m_gathering || sequence != m_expected) {
        m_gathering = false;
        m_fragment.clear();
        return false;
    }
    m_fragment.insert(m_fragment.end(), data.begin(), data.end());
    m_expected = (sequence + 1) & dnp3::kTpSequence;
    if (transport & dnp3::kTpFin) {
        m_gathering = false;
        return true;
    }
    return false;
}

// ---- application layer ------------------------------------------------------------------------

void CKTDNPAPLayer::Reset() {
    m_solicited = 0;
    m_unsolicited = 0;
}

int CKTDNPAPLayer::Advanced(int sequence) const {
    if (dnp3::LayerFaultFires(m_forceError, kFeSequenceBehind)) return sequence & dnp3::kApSequence;
    const int step = dnp3::LayerFaultFires(m_forceError, kFeSequenceAhead) ? 2 : 1;
    return (sequence + step) & dnp3::kApSequence;
}

void CKTDNPAPLayer::OnRequest(BYTE control) {
    int sequence = control & dnp3::kApSequence;
    if (dnp3::LayerFaultFires(m_forceError, kFeSequenceAhead))
        ++sequence;
    else if (dnp3::LayerFaultFires(m_forceError, kFeSequenceBehind))
        --sequence;
    m_solicited = sequence & dnp3::kApSequence;
}

BYTE CKTDNPAPLayer::ConfirmFor(BYTE receivedControl) const {
    BYTE control = ConfirmControl(receivedControl);
    if (dnp3::LayerFaultFires(m_forceError, kFeConfirmBehind))
        control = static_cast<BYTE>((control & ~dnp3::kApSequence) | ((control - 1) & dnp3::kApSequence));
    return control;
}

BYTE CKTDNPAPLayer::ConfirmControl(BYTE receivedControl) {
    return static_cast<BYTE>(dnp3::kApFir | dnp3::kApFin | (receivedControl & (dnp3::kApUns | dnp3::kApSequence)));
}

BYTE CKTDNPAPLayer::FragmentControl(BYTE built, LONG function, bool confirm) {
    BYTE control = built;
    if (confirm) control |= dnp3::kApCon;
    // IEEE 1815: every fragment of a multi-fragment response but the last
    // asks for confirmation.
    if ((function == 129 || function == 130) && !(control & dnp3::kApFin)) control |= dnp3::kApCon;
    return control;
}
