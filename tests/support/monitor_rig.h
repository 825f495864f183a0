// Test support for any protocol in Monitor mode: Kestrix watching a line it
// takes no part in, each direction on a serial line of its own (a
// pseudo-terminal pair, line_test_protocol.h's TestLine), as a monitoring
// cable splits a line. The test plays frames captured on a line in their
// order, each to the line of its direction, and reads what the monitor
// delivered: the frames with the exchange each was named after, and the
// notices (time-outs, bad responses).
//
//     MonitorRig rig(CProtocolAsynchSES92::kProtocolId);
//     ASSERT_TRUE(rig.Start());
//     const std::vector<CKTMessage> frames = rig.Play({{0, request}, {1, response}});
//
// ShownFields gives a message's fields as the line monitor lays them out:
// every part of every value, in order, up to the first part without a value.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/protocol_line.h"

namespace kxtest {

// A frame as it passed on the line: its direction (0 master to RTU, 1 RTU
// to master) and its octets.
struct LineFrame {
    int direction;
    Octets octets;
};

class MonitorRig {
public:
    explicit MonitorRig(int protocolId) : line(protocolId) {
        line.settings.SetInt(CString(keys::baud), 19200);
        line.settings.SetInt(CString(keys::resp_time), 2000);
        line.settings.SetInt(CString(keys::char_gap), 50);
        if (line.protocol) line.Reconfigure();
    }
    ~MonitorRig() {
        if (runner) runner->Stop();
    }
    MonitorRig(const MonitorRig&) = delete;
    MonitorRig& operator=(const MonitorRig&) = delete;

    // Starts the monitor: port A hears the RTU, port B the master.
    bool Start() {
        if (!line.loaded) return false;
        runner = std::make_unique<CKTMonitor>(line.p(), RunnerArgs{&line.components, &line.exchanges, &lock, &stats,
                                                                   &line.settings, &line.options, &line.pointInfo});
        runner->SetOwner(&owner);
        return runner->Start(1, responses.name, requests.name, 0, 0, 0) == 1;
    }

    // Writes the frames in their order, each once the monitor delivered the
    // one before; the frames delivered (all of them, also earlier ones).
    std::vector<CKTMessage> Play(const std::vector<LineFrame>& frames, int msEach = 3000) {
        for (const LineFrame& f : frames) {
            const size_t before = owner.Of(MK_FRAME).size();
            (f.direction == 0 ? requests : responses).Write(f.octets);
            owner.WaitFor(before + 1, MK_FRAME, msEach);
        }
        return owner.Of(MK_FRAME);
    }

    // The notices delivered: response time-outs and bad responses.
    std::vector<CKTMessage> Notices() {
        std::vector<CKTMessage> out = owner.Of(MK_TEXT);
        for (const CKTMessage& m : owner.Of(MK_BAD_RESPONSE)) out.push_back(m);
        return out;
    }

    ProtocolLine line;
    TestLine requests;   // what the master sends
    TestLine responses;  // what the RTU sends
    CQorCriticalSection lock;
    LineStatistics stats;
    FakeOwner owner;
    std::unique_ptr<CKTMonitor> runner;
};

// The octets of a frame written as hexadecimal pairs parted by blanks.
inline Octets HexOctets(const char* text) {
    Octets out;
    unsigned value = 0;
    int digits = 0;
    for (const char* p = text;; ++p) {
        const char c = *p;
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
        if (d >= 0) {
            value = value * 16 + static_cast<unsigned>(d);
            ++digits;
            continue;
        }
        if (digits > 0) out.push_back(static_cast<BYTE>(value));
        value = 0;
        digits = 0;
        if (!c) return out;
    }
}

// The texts of a message's fields as the line monitor lays them out.
inline std::vector<CString> ShownFields(CProtocol& protocol, const CKTMessage& message,
                                        const ComponentList& components) {
    constexpr int kParts = 4096;  // as the line monitor allows
    std::vector<CString> out;
    for (int v = 0; v < static_cast<int>(message.GetValueCount()); ++v) {
        for (int part = 0; part < kParts; ++part) {
            CString text;
            const FieldLayout layout = protocol.FormatField(text, message, v, part, components);
            if (HasFlag(layout, FieldLayout::NoValue)) break;
            out.push_back(text);
            if (!HasFlag(layout, FieldLayout::Continued)) break;
        }
    }
    return out;
}

}  // namespace kxtest
