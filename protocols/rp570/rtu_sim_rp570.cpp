/*
 * Sorts data exchanges into the simulator's queues and names the queues a poll searches. QueueOf
 * takes the type code out of a variable frame and has QueueNumberOf map it; PollOrder reads the
 * control octet of a fixed frame. Both overrides count queues from 0, while QueueNumberOf counts
 * from 1.
 */
#include "protocols/rp570/rtu_sim_rp570.h"

#include "core/exchange.h"
#include "core/message.h"
#include "protocols/rp570/protocol_rp570.h"

namespace {

// Element of the type code in a variable frame, of the control octet in a
// fixed one.
constexpr int kTypeElement = 5;
constexpr int kControlElement = 2;
constexpr DWORD kPollFirst = '!';
constexpr DWORD kPollAll = '1';

}  // namespace

CKTRtuSimRP570::CKTRtuSimRP570(CProtocol& protocol, const RunnerArgs& args)
    : CKTRTUSimPolled(protocol, args, kQueues) {}

CKTRtuSimRP570::~CKTRtuSimRP570() { CKTSimRunner::Stop(); }

int CKTRtuSimRP570::QueueNumberOf(int typeCode) {
    switch (typeCode) {
    case 10: return 3;
    case 14: return 4;
    case 64:
    case 66:
    case 68: return 5;
    case 22: return 6;
    case 70:
    case 72: return 7;
    default: break;
    }
    // 44 leaves remainder 0 and goes to queue 1, 46 leaves 2 and goes to queue 2. 74 and 78 also
    // leave 2 but belong to queue 1, so they are named singly.
    const bool first = (typeCode >= 40 && typeCode <= 60 && typeCode % 4 == 0) || typeCode == 74 || typeCode == 78 ||
                       (typeCode >= 128 && typeCode <= 156 && typeCode % 4 == 0);
    if (first) return 1;
    const bool second = (typeCode >= 42 && typeCode <= 62 && typeCode % 4 == 2) || typeCode == 76 || typeCode == 80 ||
                        (typeCode >= 130 && typeCode <= 158 && typeCode % 4 == 2);
    return second ? 2 : 0;
}

int CKTRtuSimRP570::QueueOf(const CKTExchange& exchange) {
    if (exchange.GetElementCount() <= kTypeElement) return -1;
    if ((exchange.GetElement(0).GetValueWord() & 0xFF) == CProtocolAsynchRP570::kFixedStart) return -1;
    // A code of no queue gives 0 - 1 = -1, the same answer as for a fixed or short frame.
    return QueueNumberOf(static_cast<int>(exchange.GetElement(kTypeElement).GetValueWord() & 0xFF)) - 1;
}

std::vector<int> CKTRtuSimRP570::PollOrder(const CKTMessage& message, const CKTExchange& matched) {
    if (message.GetErrorFlags() != 0 || matched.GetElementCount() <= kControlElement) return {};
    if ((matched.GetElement(0).GetValueWord() & 0xFF) != CProtocolAsynchRP570::kFixedStart) return {};
    const DWORD control = matched.GetElement(kControlElement).GetValueWord() & 0xFF;
    if (control == kPollFirst) return {2, 3, 0};
    if (control == kPollAll) return {2, 3, 0, 1, 4, 5, 6};
    return {};
}
