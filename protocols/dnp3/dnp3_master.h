// The DNP 3.0 master runners: the generic master simulation, control and
// transmit runners with the DNP stack between them and the line (the link,
// transport and application layers of protocols/dnp3/dnp3_layers.h).
//
// Sending: an exchange goes out as one application fragment, cut into
// segments of up to 249 octets. Unconfirmed user data goes out segment after
// segment; confirmed user data waits for the ACK of each segment, and is
// preceded by a RESET LINK while the outstation's link was never reset by
// this master (a NACK asks for one again). A LINK element sends a work copy
// of the linked exchange carrying the linking exchange's objects, so that a
// Select linked to an Operate sends the same control objects with the
// Operate function.
//
// Receiving: link frames are answered (ACK, LINK STATUS); a fragment whose
// application control has CON gets its CONFIRM, solicited and unsolicited
// alike. A request is done when its last response fragment came (after the
// CONFIRM of one that asked for it), a link-only request when its link
// answer came, and a request that is never answered (the no-acknowledgement
// functions 6, 8, 10, 12 and 33, or one to the broadcast addresses) when it
// went out. An unsolicited response ends nothing.
//
// The Operate that follows a Select goes out only when the Select's response
// echoed every control object with status 0; otherwise the exchange ends
// after the Select.
#pragma once

#include "engine/runners/master_control.h"
#include "engine/runners/master_send.h"
#include "engine/runners/master_sim.h"
#include "protocols/dnp3/dnp3_layers.h"
#include "protocols/dnp3/exchange_dnp3.h"

class CProtocolAsynchDNP;

namespace dnp3 {

// What the master reads of a decoded frame.
struct FrameFacts {
    bool ok = false;  // a link header was decoded
    BYTE control = 0;
    DWORD destination = 0;
    DWORD source = 0;
    bool userData = false;  // primary user data (function 3 or 4) with a transport octet
    BYTE transport = 0;
    BYTE apControl = 0;  // of the fragment the segment belongs to
    int function = kNoApplication;
};
FrameFacts ReadFrameFacts(const CKTMessage& message);

// Functions that are never answered.
bool IsNoAckFunction(LONG function);
// Whether the response to a Select allows the Operate: every control object
// echoed (at least one) with status 0.
bool SelectAccepted(const CKTMessage& response);

}  // namespace dnp3

template <class Runner>
class CKTDnpMasterLayer : public Runner {
public:
    CKTDnpMasterLayer(CProtocol& protocol, const RunnerArgs& args);
    ~CKTDnpMasterLayer() override { this->Stop(); }

    // The runner's settings, then "force_error" of the run settings for the
    // layers.
    void ReadSettings() override;
    // A new connection: the link starts again (the outstation's link state
    // went with the old connection).
    void OnConnectionChange() override;
    int TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                        const ValueList& paramValues, int channel) override;
    // The outstation's frames.
    int OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                int cts) override;
    // The master's own frames as the port sent them.
    int OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                     int cts) override;
    // A time-out: the layers stop waiting, then the runner's handling.
    int OnEvent(int timer) override;

    const CKTDNPDataLink& Link() const { return m_link; }
    const CKTDNPAPLayer& Application() const { return m_application; }
    // The copy of a linked exchange last sent.
    const CKTExchangeDNP& LinkWorkExchange() const { return m_linkWork; }

protected:
    void PrepareStart() override;

private:
    void ResetLayers();
    // The fragment of the exchange being sent: its first segment, and for
    // unconfirmed user data every further one.
    int SendSegments(bool first);
    int SendSegment();
    int SendHeader(BYTE control, LONG destination, LONG source);
    void SendConfirm(const dnp3::FrameFacts& f);
    // The current transaction is over: the exchange goes on with its next
    // request element, or is done (refused: a Select whose Operate must not
    // follow).
    void Finish(bool refused);
    void HandleSecondary(const dnp3::FrameFacts& f);

    CProtocolAsynchDNP* m_dnp;
    CKTDNPDataLink m_link{1};
    CKTDNPTPLayer m_transport;
    CKTDNPAPLayer m_application;
    CKTExchangeDNP m_linkWork;
    LONG m_forceError = 0;

    // The transaction under way.
    CKTExchangeDNP* m_sending = nullptr;
    int m_sendIndex = 0;      // the element the fragment is sent from
    UINT m_sentAt = 0;        // the element of the current exchange that was sent
    bool m_sentLink = false;  // it was a LINK element
    int m_linkFunction = 4;
    bool m_resetPending = false;    // the fragment goes after the RESET LINK's ACK
    bool m_completeOnEcho = false;  // no answer comes
    bool m_linkOnly = false;        // a link frame: its link answer ends it
};

using CKTMasterSimDNP = CKTDnpMasterLayer<CKTMasterSim>;
using CKTMasterControlDNP = CKTDnpMasterLayer<CKTMasterControl>;
using CKTMasterSendDNP = CKTDnpMasterLayer<CKTMasterSend>;
