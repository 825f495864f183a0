// The HDLC simulators: the master, control, send and RTU runners of a
// protocol built on CProtocolHDLC, with a small HDLC link layer on top.
//
// The link keeps the send and receive sequence numbers V(S) and V(R) of its
// own simulator (reset when the run starts): every frame seen on the line
// moves them on, every I or S frame the simulator sends carries them as
// N(S) and N(R), SNRM and SIM set both to 0. A step of an exchange is done
// with the frame that carries the final bit; an RR or RNR poll that the
// exchange under way does not expect is answered at once with RR.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "core/bit_array.h"
#include "core/exchange.h"
#include "engine/runners/master_control.h"
#include "engine/runners/master_send.h"
#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "protocols/hdlc/protocol_sdlc.h"

class CKTHDLCLink {
public:
    explicit CKTHDLCLink(CProtocol& protocol);
    virtual ~CKTHDLCLink();
    CKTHDLCLink(const CKTHDLCLink&) = delete;
    CKTHDLCLink& operator=(const CKTHDLCLink&) = delete;

    // Bits 7-5 V(R), bits 3-1 V(S).
    BYTE LinkState() const { return m_linkState.load(); }
    int VR() const { return (LinkState() >> 5) & 7; }
    int VS() const { return (LinkState() >> 1) & 7; }
    void ResetLink() { m_linkState = 0; }

    // A frame of the simulator's receive direction. 1 when it carries the
    // final bit (or goes to every station); 0 when the step goes on, or an
    // unexpected RR/RNR poll was answered (rrAddress >= 0 then names the
    // station to answer).
    int TakeOwnFrame(const CKTMessage* message, CKTExchange* matched, CKTExchange* current, int& rrAddress);
    // A frame of the other direction (what the simulator sent, as seen on the
    // line): moves V(S) past an I frame's N(S); no answer to anything.
    int TakeOtherFrame(const CKTMessage* message, CKTExchange* matched, CKTExchange* current);
    // The control octet v of a frame to send, with the link's numbers.
    DWORD FillControl(DWORD v) const;
    // The RR frame (final bit set) to a station, for a direction.
    CKTExchange& Supervisory(int address, int direction);

    LONG GetForceError() const { return m_forceError; }

    // How a runner sends a frame: Send of the exchange from the element
    // index on, on the runner's channel.
    using SendFn = std::function<int(CKTExchange* exchange, int* index)>;

protected:
    // "force_error" from the runner's settings. The link itself damages no
    // frame; the protocol's forced errors apply when frames are encoded.
    void ReadLinkSettings(const CKTDict* settings);
    // Sets the control octet of the frame that starts at `index` (the
    // element after it) from the link state.
    void FillSendControl(CKTExchange& exchange, int index);
    // Whether an RR/RNR from the other station is what the exchange under
    // way waits for.
    bool ExpectsPoll(CKTExchange* matched, CKTExchange* current) const;
    // The HDLC transmit: as the generic one (a link element sends the work
    // exchange, loaded from the linked exchange), with the control octet
    // filled from the link state; the exchange's element index is kept,
    // since the accepted answer completes the exchange anyway.
    int TransmitHdlc(CKTExchange* exchange, CQorCriticalSection& lock, CKTExchange& work, const SendFn& send);
    // Sends RR with the final bit to a station at once, not queued.
    int SendRr(int address, int direction, const SendFn& send);

    CProtocolHDLC* m_hdlc;  // null for a protocol that is no HDLC protocol
    std::atomic<BYTE> m_linkState{0};
    CKTExchange m_rr;
    CQorBitArray m_rrBits{CKTSimRunner::kTransmitBufferBytes};
    LONG m_forceError = 0;
};

// The link over a master runner (CKTMasterSim, CKTMasterControl,
// CKTMasterSend).
template <class Runner>
class CKTHDLCMasterLayer : public Runner, public CKTHDLCLink {
public:
    CKTHDLCMasterLayer(CProtocol& protocol, const RunnerArgs& args) : Runner(protocol, args), CKTHDLCLink(protocol) {}
    ~CKTHDLCMasterLayer() override { this->Stop(); }

    void ReadSettings() override {
        ReadLinkSettings(this->m_args.settings);
        Runner::ReadSettings();
    }
    int ProcessResponse(CKTMessage* message, CKTExchange* current, CKTExchange* matched) override {
        int rrAddress = -1;
        const int result = TakeOwnFrame(message, matched, current, rrAddress);
        if (rrAddress >= 0) SendRr(rrAddress, 0);
        return result;
    }
    // The master's own frame, as seen on the line. An answer sent at once
    // (an RR from the link of the other station) may be read before it; the
    // exchange it completed is then no longer under way and starts again
    // from its first element.
    int OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                     int cts) override {
        const int result = Runner::OnOtherFrame(message, exchange, linked, element, carrier, cts);
        if (exchange) {
            CQorCriticalSectionLock hold(this->ExchangeLock());
            if (exchange != this->GetCurrent()) exchange->SetCurrentElement(0);
        }
        return result;
    }
    int ProcessOtherResponse(CKTMessage* message, CKTExchange* current, CKTExchange* matched) override {
        return TakeOtherFrame(message, matched, current);
    }
    int ProcessTimeout(int, CKTExchange*) override { return 1; }
    int IsExchangeComplete(CKTMessage*, CKTExchange*, int, CKTExchange*, int) override { return 1; }
    int TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                        const ValueList& paramValues, int channel) override {
        frameBits.SetByteLength(0);
        return TransmitHdlc(exchange, this->ExchangeLock(), *this->m_work, [&](CKTExchange* e, int* index) {
            return this->Send(frameBits, e, index, components, paramValues, channel);
        });
    }

protected:
    void PrepareStart() override {
        ResetLink();
        Runner::PrepareStart();
    }
    void SendRr(int address, int channel) {
        CKTHDLCLink::SendRr(address, channel, [&](CKTExchange* e, int* index) {
            return this->Send(m_rrBits, e, index, *this->m_args.components, ValueList(), channel);
        });
    }
};

using CKTMasterSimHDLC = CKTHDLCMasterLayer<CKTMasterSim>;
using CKTMasterControlHDLC = CKTHDLCMasterLayer<CKTMasterControl>;
using CKTMasterSendHDLC = CKTHDLCMasterLayer<CKTMasterSend>;

class CKTRtuSimHDLC : public CKTRTUSim, public CKTHDLCLink {
public:
    CKTRtuSimHDLC(CProtocol& protocol, const RunnerArgs& args);
    ~CKTRtuSimHDLC() override;

    void ReadSettings() override;
    // A request without the poll bit gets no answer; an RR/RNR poll that
    // nothing here waits for is answered with RR.
    int ProcessRequest(CKTMessage* message, CKTExchange* current, CKTExchange* matched) override;
    int ProcessOtherRequest(CKTMessage* message, CKTExchange* current, CKTExchange* matched) override;
    int ProcessTimeout(int, CKTExchange*) override { return 1; }
    int IsExchangeComplete(CKTMessage*, CKTExchange*, int, CKTExchange*, int) override { return 1; }
    int TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                        const ValueList& paramValues, int channel) override;

protected:
    void PrepareStart() override;
    // Takes the exchange out of the reply list: its request got no answer.
    void DropReply(CKTExchange* exchange);
};
