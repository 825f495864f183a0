// The WISP+ RTU simulator. The simulated station speaks only when it is
// polled: notifications that come due (Transmit exchanges of a long frame
// 86h whose MDU is a notification, or a POWER UP request) wait in one
// queue, and a poll (a short frame 85h) is answered with the oldest of
// them, or with the poll's own reply when none waits. A long request is not
// answered at once: its long reply joins the same queue, with the request's
// parameter values put in, and goes out at a poll. A long frame 87h gets no
// answer.
//
// Each deferred reply is a copy of its exchange of its own, so two replies
// queued before a poll each go out with their own values; the simulator owns
// the copies and lets one go once it has been sent.
#pragma once

#include <deque>
#include <memory>

#include "engine/runners/rtu_sim_polled.h"

class CKTRtuSimWisp : public CKTRTUSimPolled {
public:
    CKTRtuSimWisp(CProtocol& protocol, const RunnerArgs& args);
    ~CKTRtuSimWisp() override;

    // MDU octets of the exchanges a poll may be answered with.
    static bool IsNotificationCode(DWORD mdu);

    void QueueUnsolicited(CKTExchange* exchange) override;
    void QueueReply(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked) override;
    int QueueOf(const CKTExchange& exchange) override;
    std::vector<int> PollOrder(const CKTMessage& message, const CKTExchange& matched) override;

    // The deferred replies the simulator holds (queued or being sent).
    size_t GetReplyCopyCount() const;

private:
    // Lets go of the copies that are neither queued nor being sent. The
    // exchange lock is held.
    void PruneCopies();

    std::deque<std::unique_ptr<CKTExchange>> m_replyCopies;
};
