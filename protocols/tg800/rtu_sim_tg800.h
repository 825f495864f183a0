// The Telegyr 800 RTU simulator: exchanges that come due are not sent on
// their own but kept, oldest first and each once, in one event queue; a
// primary Read Event request from the master (a fixed frame whose control
// octet has function 10 or 11 with FA and RB set: octet & E9h = A9h) is
// answered with the oldest queued event. A Read Event while the queue is
// empty, and every other request, gets the matched exchange's own reply.
//
// "unsolicited" decides whether due exchanges are queued: absent means on,
// 0 queues nothing.
#pragma once

#include "engine/runners/rtu_sim_polled.h"

class CKTRtuSimTG800 : public CKTRTUSimPolled {
public:
    static constexpr DWORD kReadEventMask = 0xE9;
    static constexpr DWORD kReadEvent = 0xA9;

    CKTRtuSimTG800(CProtocol& protocol, const RunnerArgs& args);
    ~CKTRtuSimTG800() override;

    // The base settings, with "unsolicited" on unless they turn it off.
    void ReadSettings() override;
    // With "unsolicited" off nothing is queued.
    void QueueUnsolicited(CKTExchange* exchange) override;

    int QueueOf(const CKTExchange& exchange) override;
    std::vector<int> PollOrder(const CKTMessage& message, const CKTExchange& matched) override;
};
