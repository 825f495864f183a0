#include "protocols/tg800/rtu_sim_tg800.h"

#include "core/exchange.h"
#include "core/keys.h"
#include "core/message.h"
#include "protocols/tg800/protocol_tg800.h"

namespace {

constexpr int kControlElement = 2;

}  // namespace

CKTRtuSimTG800::CKTRtuSimTG800(CProtocol& protocol, const RunnerArgs& args) : CKTRTUSimPolled(protocol, args, 1) {}

CKTRtuSimTG800::~CKTRtuSimTG800() { CKTSimRunner::Stop(); }

void CKTRtuSimTG800::ReadSettings() {
    CKTRTUSimPolled::ReadSettings();
    // On unless the settings turn it off.
    static const CKTDict empty;
    const CKTDict& s = m_args.settings ? *m_args.settings : empty;
    SetUnsolicitedFlag(s.GetBoolDefault(CString(keys::unsolicited), TRUE));
}

void CKTRtuSimTG800::QueueUnsolicited(CKTExchange* exchange) {
    if (!GetUnsolicitedFlag()) return;
    CKTRTUSimPolled::QueueUnsolicited(exchange);
}

int CKTRtuSimTG800::QueueOf(const CKTExchange&) { return 0; }

std::vector<int> CKTRtuSimTG800::PollOrder(const CKTMessage& message, const CKTExchange& matched) {
    if (message.GetErrorFlags() != 0 || matched.GetElementCount() <= kControlElement) return {};
    if ((matched.GetElement(0).GetValueWord() & 0xFF) != CProtocolAsynchTG800::kFixedStart) return {};
    const DWORD control = matched.GetElement(kControlElement).GetValueWord() & 0xFF;
    if ((control & kReadEventMask) != kReadEvent) return {};
    return {0};
}
