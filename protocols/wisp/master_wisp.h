// The WISP+ master runners: the base master, control and send runners, save
// that a long request (86h or 87h) is done once it has gone out. Its answer
// comes at a later poll, so no response is awaited and the next due
// exchange is sent without a time-out first.
#pragma once

#include "core/exchange.h"
#include "engine/runners/master_control.h"
#include "engine/runners/master_send.h"
#include "engine/runners/master_sim.h"

template <class Base>
class CKTWispMasterRunner : public Base {
public:
    CKTWispMasterRunner(CProtocol& protocol, const RunnerArgs& args) : Base(protocol, args) {}

    int TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                        const ValueList& paramValues, int channel) override {
        bool longRequest = false;
        if (exchange && channel == 0) {
            const int at = static_cast<int>(exchange->GetCurrentElement());
            if (at >= 0 && at < exchange->GetElementCount()) {
                const DWORD start = exchange->GetElement(at).GetValueWord() & 0xFF;
                longRequest = exchange->GetElement(at).GetFlags() == 0 && (start == 0x86 || start == 0x87);
            }
        }
        const int sent = Base::TransmitElement(frameBits, exchange, components, paramValues, channel);
        if (sent && longRequest) {
            exchange->SetCurrentElement(0);
            this->ClearBusy();
        }
        return sent;
    }
};

using CKTMasterSimWisp = CKTWispMasterRunner<CKTMasterSim>;
using CKTMasterControlWisp = CKTWispMasterRunner<CKTMasterControl>;
using CKTMasterSendWisp = CKTWispMasterRunner<CKTMasterSend>;
