// The DNP 3.0 stack a simulated master or outstation runs on its line, apart
// from the line itself: the link layer (link resets, the frame count bit,
// ACK, NACK and LINK STATUS), the transport layer (segments of up to 249
// octets, and putting received segments together again) and the
// application layer (fragment sequence numbers, confirmation of every
// non-final fragment of a response, application confirms).
//
// The classes decide and the runner acts: they give the control octets and
// fill an exchange's segment, and the runner sends the frames. Each object
// belongs to one simulator and starts afresh with each run (Reset): two
// documents simulating on two lines never share link state.
#pragma once

#include <vector>

#include "platform/types.h"
#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/exchange_dnp3.h"

namespace dnp3 {
// Whether a layer fault of "force_error" is injected: a bit of the mask is
// set, and for a negative setting only one time in ten, at random.
bool LayerFaultFires(LONG forceError, LONG mask);
}  // namespace dnp3

// The link layer of one station. role 1: the master (DIR set in every frame
// it sends), 0: the outstation.
class CKTDNPDataLink {
public:
    // Layer faults of "force_error".
    enum : LONG {
        kFeNoAck = 0x10000,    // no ACK or LINK STATUS sent; an ACK received is ignored
        kFeDfc = 0x80000,      // DFC set in every secondary frame
        kFeNoNack = 0x100000,  // no NACK sent, no RESET LINK after a NACK received
    };

    explicit CKTDNPDataLink(int role, LONG forceError = 0) : m_role(role), m_forceError(forceError) {}
    // The state a run starts with: no link reset yet, nothing awaited.
    void Reset();
    void SetForceError(LONG forceError) { m_forceError = forceError; }

    // What a station sends back to a frame it received.
    struct Answer {
        bool send = false;
        BYTE control = 0;      // of a header-only frame
        bool deliver = false;  // the frame's user data is new and goes up
    };
    // A frame from the other station. A primary frame is answered (ACK,
    // NACK for confirmed user data on a link never reset, LINK STATUS); a
    // repeated frame (FCB unchanged) is acknowledged again but not
    // delivered. A NACK received asks for a RESET LINK.
    Answer OnFrameReceived(BYTE control);
    // The control octet of a primary frame of this station: confirmed user
    // data (3) and test link (2) carry FCV and the link's FCB.
    BYTE PrimaryControl(int function) const;
    BYTE SecondaryControl(int function) const;
    // An own primary frame went out: its answer is awaited.
    void OnPrimarySent(BYTE control);
    // Whether an ACK or LINK STATUS is still awaited.
    bool IsLinkBusy() const { return m_ackAwaited || m_statusAwaited; }
    // The other station acknowledged our RESET LINK.
    bool IsResetByUs() const { return m_primaryReset; }
    // The other station reset our receiving side.
    bool IsResetByPeer() const { return m_secondaryReset; }
    int NextFcb() const { return m_nextFcb; }
    int Role() const { return m_role; }
    // Time-out of an answer: nothing is awaited any more.
    void OnTimeout();

private:
    bool Forced(LONG mask) const;

    int m_role;
    LONG m_forceError;
    // Primary side: our frames.
    bool m_primaryReset = false;
    int m_nextFcb = 1;
    int m_lastFunction = -1;
    bool m_ackAwaited = false;
    bool m_statusAwaited = false;
    // Secondary side: the other station's frames.
    bool m_secondaryReset = false;
    int m_expectedFcb = 1;
};

// The transport layer: cuts an exchange's fragment into segments, and puts
// the segments it receives together.
class CKTDNPTPLayer {
public:
    static constexpr int kSegmentOctets = 249;
    // Layer fault of "force_error": one transport sequence number skipped.
    static constexpr LONG kFeSkipSequence = 0x1000;
    void Reset();
    void SetForceError(LONG forceError) { m_forceError = forceError; }
    // The first segment of the fragment in the exchange's Octets: its
    // segment, transport octet and LENGTH. False without an application
    // layer.
    bool FirstSegment(CKTExchangeDNP& exchange);
    // The next segment; false when the last one went out.
    bool NextSegment(CKTExchangeDNP& exchange);
    // A received transport octet and its segment: true when a fragment is
    // complete (Fragment). A segment out of sequence, or without FIR while
    // none began, drops what was gathered.
    bool OnSegment(BYTE transport, const std::vector<BYTE>& data);
    const std::vector<BYTE>& Fragment() const { return m_fragment; }

private:
    bool Fill(CKTExchangeDNP& exchange, LONG start);
    LONG m_forceError = 0;
    int m_counter = 0;
    // Receiving.
    bool m_gathering = false;
    int m_expected = 0;
    std::vector<BYTE> m_fragment;
};

// The application layer: sequence numbers and confirms.
class CKTDNPAPLayer {
public:
    // Layer faults of "force_error".
    enum : LONG {
        kFeSequenceAhead = 0x2000,   // sequence advanced by 2; a response answers with the request's + 1
        kFeSequenceBehind = 0x4000,  // sequence not advanced; a response answers with the request's - 1
        kFeConfirmBehind = 0x8000,   // a CONFIRM carries the sequence - 1
        kFeNoConfirm = 0x20000,      // no CONFIRM sent
    };
    void Reset();
    void SetForceError(LONG forceError) { m_forceError = forceError; }
    // Builds the next fragment of the exchange through the protocol (the
    // first when nothing of it was sent yet): the control with FIR on the
    // first fragment, the sequence (unsolicited for function 130), and CON
    // on every fragment of a response that is not the last. True while a
    // fragment was built.
    template <class Protocol>
    bool BuildFragment(Protocol& protocol, CKTExchangeDNP& exchange, bool outstation, bool first);
    // The control of an application confirm of a received fragment's
    // control (same sequence and UNS bit).
    static BYTE ConfirmControl(BYTE receivedControl);
    int SolicitedSequence() const { return m_solicited; }
    // Goes on from a sequence kept elsewhere (a master's, per station).
    void SetSolicitedSequence(int sequence) { m_solicited = sequence & dnp3::kApSequence; }
    int UnsolicitedSequence() const { return m_unsolicited; }
    // A request with this control arrived: the response takes its sequence.
    void OnRequest(BYTE control);
    // The control of this station's CONFIRM of a received fragment (fault
    // 0x8000 applied).
    BYTE ConfirmFor(BYTE receivedControl) const;
    // Whether a CONFIRM due is left out (fault 0x20000).
    bool ConfirmSuppressed() const { return dnp3::LayerFaultFires(m_forceError, kFeNoConfirm); }

    // Control octet of a fragment: FIR on the first, FIN as built, CON as
    // asked and on non-final response fragments.
    static BYTE FragmentControl(BYTE built, LONG function, bool confirm);

private:
    // The sequence after a fragment went out (faults 0x2000, 0x4000 applied).
    int Advanced(int sequence) const;
    LONG m_forceError = 0;
    int m_solicited = 0;
    int m_unsolicited = 0;
};

#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/exchange_dnp3.h"

template <class Protocol>
bool CKTDNPAPLayer::BuildFragment(Protocol& protocol, CKTExchangeDNP& exchange, bool outstation, bool first) {
    if (!exchange.HasApplicationLayer()) return false;
    if (first) {
        exchange.SetNextObject(0);
        exchange.SetObjectsSent(0);
    } else if (exchange.GetNextObject() >= exchange.GetRowCount()) {
        return false;
    }
    const LONG function = exchange.GetAPFunction();
    int& sequence = function == 130 ? m_unsolicited : m_solicited;
    const BYTE con = exchange.GetAPControl() & dnp3::kApCon;
    BYTE control = static_cast<BYTE>(dnp3::kApFin | con | (sequence & dnp3::kApSequence));
    if (first) control |= dnp3::kApFir;
    exchange.SetAPControl(control);
    protocol.BuildApplicationFragment(outstation, exchange);
    if (!exchange.Octets().empty())
        exchange.Octets()[0] = FragmentControl(static_cast<BYTE>(exchange.Octets()[0]), function, con != 0);
    // A response starts at its request's sequence (OnRequest); every
    // fragment sent counts on.
    sequence = Advanced(sequence);
    return true;
}
