// The RP570 RTU simulator: due data exchanges wait in seven event queues by
// their type code, and a poll from the master (a fixed frame whose control
// octet is '!' or '1') is answered with the first exchange of the first
// queue that holds one:
//
//   queue  type codes
//   1      40 44 48 52 56 60 74 78 128 132 136 140 144 148 152 156
//   2      42 46 50 54 58 62 76 80 130 134 138 142 146 150 154 158
//   3      10
//   4      14
//   5      64 66 68
//   6      22
//   7      70 72
//
// '!' searches queues 3, 4 and 1; '1' goes on with 2, 5, 6 and 7. Fixed
// frames and type codes of no queue are never queued.
#pragma once

#include "engine/runners/rtu_sim_polled.h"

class CKTRtuSimRP570 : public CKTRTUSimPolled {
public:
    static constexpr int kQueues = 7;

    CKTRtuSimRP570(CProtocol& protocol, const RunnerArgs& args);
    ~CKTRtuSimRP570() override;

    // Queue 1-7 of a type code as the table gives it; 0 for none.
    static int QueueNumberOf(int typeCode);

    int QueueOf(const CKTExchange& exchange) override;
    std::vector<int> PollOrder(const CKTMessage& message, const CKTExchange& matched) override;
};
