// The master simulation against the opendnp3 outstation for a long run, in
// the settings of a field station: link addresses 7 (master) and 1234, 500
// binaries and 300 analogs, fragments of up to 2048 octets (each integrity
// poll answered in two fragments of several segments), unsolicited
// responses on and a round of events every second. Integrity Poll every 5 s
// and Event Poll every second, both marked for transmission.
//
// Every message is checked as it arrives, against what the outstation holds
// (tests/support/peers/dnp3_session_peer.cpp):
//  - each integrity response carries every point (binaries, double-bit
//    inputs, binary outputs, counters, frozen counters, analogs, analog
//    outputs); the value and flags of every binary and analog the events
//    leave alone are the outstation's;
//  - every event of every round arrives exactly once, with its round's value,
//    flags and time;
//  - every fragment that asks for a confirm is confirmed with its sequence
//    and UNS bit, and no confirm goes out that nothing asked for;
//  - both polls go out on their periods; no time-out or other notice, no
//    damaged frame.
// The counters report what went wrong; all of them stay 0 on a sound line.
//
// Runs KX_SOAK_SECONDS seconds, 5 unless set (the build's smoke run); the
// soak proper is
//   KX_SOAK_SECONDS=300 build/test/bench_dnp3_soak
// It prints its counters (and the first wrong values) on standard error
// too, since a failed run shows none. 300 s in the sanitizer build on a
// shared machine (load 15-18 on 8 cores): 60 integrity and 304 event
// polls, 486 fragments, 53,828 values, 4,798 events of the rounds and 190
// of the outstation's start; every fault counter 0.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "protocols/dnp3/dnp3_master.h"
#include "tests/support/dnp3_line.h"
#include "tests/support/dnp3_outstation_peer.h"
#include "tests/support/socket_peer.h"

namespace {

constexpr LONG kMaster = 7;
constexpr LONG kOutstation = 1234;
constexpr int kBinaries = 500;
constexpr int kAnalogs = 300;

// Point types of the decoded values.
enum : LONG {
    kBinary = 1,
    kDoubleBit = 2,
    kOutputStatus = 3,
    kAnalog = 4,
    kAnalogOutput = 5,
    kFrozen = 6,
    kCounter = 7
};

// The point type a group's objects report, and whether they are events.
struct GroupKind {
    LONG type = 0;
    bool event = false;
};
GroupKind KindOf(int group) {
    switch (group) {
    case 1: return {kBinary, false};
    case 2: return {kBinary, true};
    case 3: return {kDoubleBit, false};
    case 4: return {kDoubleBit, true};
    case 10: return {kOutputStatus, false};
    case 11: return {kOutputStatus, true};
    case 20: return {kCounter, false};
    case 21: return {kFrozen, false};
    case 22: return {kCounter, true};
    case 30: return {kAnalog, false};
    case 32: return {kAnalog, true};
    case 40: return {kAnalogOutput, false};
    default: return {};
    }
}

// The static points of each type (the outstation's database).
const std::map<LONG, int>& StaticPoints() {
    static const std::map<LONG, int> points{{kBinary, kBinaries}, {kDoubleBit, 3}, {kOutputStatus, 2},
                                            {kCounter, 4},        {kFrozen, 4},    {kAnalog, kAnalogs},
                                            {kAnalogOutput, 4}};
    return points;
}

// One event of a round: value, flags, whether it carries a time, and how
// near a value must come (integer variations round the outstation's value).
struct Expected {
    double value = 0;
    int flags = 0x01;
    bool timed = false;
    double tolerance = 0;
};

// The events of round r ("events" on the outstation's input), by point.
struct EventPoint {
    LONG type;
    LONG index;
};
constexpr std::array<EventPoint, 16> kEventPoints{{{kBinary, 0},
                                                   {kBinary, 1},
                                                   {kBinary, 2},
                                                   {kBinary, 3},
                                                   {kDoubleBit, 1},
                                                   {kAnalog, 0},
                                                   {kAnalog, 1},
                                                   {kAnalog, 2},
                                                   {kAnalog, 3},
                                                   {kAnalog, 4},
                                                   {kAnalog, 5},
                                                   {kAnalog, 6},
                                                   {kAnalog, 7},
                                                   {kCounter, 0},
                                                   {kCounter, 1},
                                                   {kOutputStatus, 1}}};

Expected EventOf(LONG type, LONG index, int r) {
    switch (type) {
    case kBinary: return {(r + index) % 2 == 0 ? 1.0 : 0.0, 0x01, true};  // g2v2 and g2v3
    case kDoubleBit: return {r % 2 ? 2.0 : 1.0, 0x01, true};              // g4v2
    case kOutputStatus: return {r % 2 == 1 ? 1.0 : 0.0, 0x01, true};      // g11v2
    case kCounter: return index == 0 ? Expected{100.0 + r, 0x01, false} : Expected{70000.0 + r, 0x01, true};
    case kAnalog:
        switch (index) {
        case 0: return {-12.5 * (r + 1), 0x01, false, 0.5};  // g32v1
        case 1: return {-300.0 - r, 0x01, false};            // g32v2
        case 2: return {123456.0 + r, 0x01, true};           // g32v3
        case 3: return {1000.0 + r, 0x01, true};             // g32v4
        case 4: return {0.5 + r, 0x01, false};               // g32v5
        case 5: return {-1e10 - r, 0x41, false};             // g32v6
        case 6: return {3.25 + r, 0x21, true};               // g32v7
        default: return {70000.0 * (r + 1), 0x01, true};     // g32v8
        }
    default: return {};
    }
}

// Whether round r raises an event at the point: the binaries only when
// their state changes (the outstation reports changes).
bool RaisesEvent(LONG type, LONG index, int r) {
    if (type != kBinary) return true;
    const bool before = r == 0 ? index % 3 == 0 : (r - 1 + index) % 2 == 0;
    return before != ((r + index) % 2 == 0);
}

// An event of the outstation's initial values (binary i at i % 3 == 0,
// analog i at i * 10 - 1000, ONLINE and RESTART where i % 7 == 0), with no
// time of a round.
bool StartupEvent(LONG type, LONG index, const CQorTypeData& value);

// Flags octet: the state bit (bit 7, or bits 6-7 of a double-bit input)
// sits beside the flags.
int FlagsOf(LONG type, LONGLONG octet) {
    if (type == kBinary || type == kOutputStatus) return static_cast<int>(octet & 0x7F);
    if (type == kDoubleBit) return static_cast<int>(octet & 0x3F);
    return static_cast<int>(octet);
}
LONGLONG StateOf(LONG type, LONGLONG octet) {
    if (type == kBinary || type == kOutputStatus) return (octet >> 7) & 1;
    if (type == kDoubleBit) return (octet >> 6) & 3;
    return 0;
}

// The seconds of an event time after the first round's (2024-12-15 00:00:00
// UTC), or none.
std::optional<int> RoundOfTime(const CQorTypeData& value) {
    if (!value.HasTimeStamp()) return std::nullopt;
    const CQorDateTime t = value.GetTimeStamp();
    if (t.GetYear() != 2024 || t.GetDay() != 15) return std::nullopt;
    return t.GetHour() * 3600 + t.GetMinute() * 60 + t.GetSecond();
}

bool StartupEvent(LONG type, LONG index, const CQorTypeData& value) {
    if (RoundOfTime(value) || !value.HasAttribute2()) return false;
    const LONGLONG octet = value.GetAttribute2();
    if (type == kBinary && index < kBinaries)
        return FlagsOf(type, octet) == 0x01 && StateOf(type, octet) == (index % 3 == 0 ? 1 : 0);
    if (type == kAnalog && index < kAnalogs)
        return octet == (index % 7 == 0 ? 0x03 : 0x01) && value.GetDouble() == index * 10.0 - 1000;
    return false;
}

// Checks each message as the master delivers it, keeping only counts.
class CheckingOwner : public OwnerCallbacks {
public:
    void DeliverMessage(std::unique_ptr<CKTMessage> message) override {
        if (message->GetKind() == MK_TEXT) {
            ++notices;
            return;
        }
        if (message->GetKind() != MK_FRAME) return;
        const dnp3::FrameFacts f = dnp3::ReadFrameFacts(*message);
        std::lock_guard<std::mutex> hold(m_lock);
        if (message->GetChannel() == 0) {
            OwnFrame(*message, f);
            return;
        }
        if (message->GetErrorFlags() != 0) ++damaged;
        if (f.userData && f.transport & dnp3::kTpFir) m_group = 0;
        for (const MessageValue& v : message->GetValues()) {
            const LONG type = v.key.part[PointKey::PointType];
            const LONG index = v.key.part[PointKey::PointNumber];
            if (type == NOT_SET && index == CProtocolAsynchDNP::kValueGroup) {
                m_group = static_cast<int>(v.value.GetInt64());
                continue;
            }
            const GroupKind kind = KindOf(m_group);
            if (kind.type == 0 || type != kind.type) continue;
            ++values;
            if (v.key.part[PointKey::Rtu] != kOutstation) Wrong("RTU", type, index, v.value);
            if (kind.event)
                Event(type, index, v.value);
            else
                Static(type, index, v.value);
        }
        if (f.userData && (f.transport & dnp3::kTpFin) && (f.function == 129 || f.function == 130)) {
            ++fragments;
            if (f.apControl & dnp3::kApCon) m_owed.push_back(f.apControl & kConfirmBits);
            // Only the last few may wait for their confirm.
            if (m_owed.size() > 4) {
                ++unconfirmed;
                m_owed.pop_front();
            }
        }
    }

    // The round of events the outstation was asked for.
    void Cued() {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_rounds;
    }

    // What the end of the run shows: every point of every integrity
    // response, every event of every round, the last confirms.
    void Finish() {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& [type, count] : StaticPoints()) {
            for (int i = 0; i < count; ++i) {
                const int seen = m_static[{type, i}];
                if (seen + 1 < integrityPolls || seen == 0 || seen > integrityPolls) ++lostPoints;
            }
        }
        for (int r = 0; r < m_rounds; ++r) {
            for (const EventPoint& p : kEventPoints) {
                const int seen = m_events[{p.type, p.index, r}];
                const int expected = RaisesEvent(p.type, p.index, r) ? 1 : 0;
                if (seen < expected) ++lostEvents;
                if (seen > expected) ++duplicateEvents;
            }
        }
        unconfirmed += static_cast<long>(m_owed.size() > 1 ? m_owed.size() - 1 : 0);
    }

    std::atomic<long> values{0}, wrong{0}, fragments{0}, unconfirmed{0}, strayConfirms{0}, notices{0}, damaged{0};
    std::atomic<long> events{0}, startupEvents{0}, lostEvents{0}, duplicateEvents{0}, lostPoints{0};
    std::atomic<int> integrityPolls{0}, eventPolls{0};
    std::vector<std::string> firstWrong;  // read once the run is over

private:
    // The UNS bit and the sequence a confirm repeats.
    static constexpr int kConfirmBits = dnp3::kApUns | dnp3::kApSequence;

    // The master's frames: its polls and its confirms.
    void OwnFrame(const CKTMessage& message, const dnp3::FrameFacts& f) {
        if (!f.userData) return;
        if (f.function == 0) {
            // A confirm meets the oldest fragment that asked for one.
            for (auto it = m_owed.begin(); it != m_owed.end(); ++it)
                if (*it == (f.apControl & kConfirmBits)) {
                    m_owed.erase(it);
                    return;
                }
            ++strayConfirms;
            return;
        }
        if (f.function != 1) return;
        int group = 0;
        bool integrity = false, events = false;
        for (const MessageValue& v : message.GetValues()) {
            if (v.key.part[PointKey::PointType] != NOT_SET) continue;
            const LONG field = v.key.part[PointKey::PointNumber];
            if (field == CProtocolAsynchDNP::kValueGroup) group = static_cast<int>(v.value.GetInt64());
            if (field != CProtocolAsynchDNP::kValueVariation || group != 60) continue;
            if (v.value.GetInt64() == 1) integrity = true;
            if (v.value.GetInt64() >= 2 && v.value.GetInt64() <= 4) events = true;
        }
        if (integrity)
            ++integrityPolls;
        else if (events)
            ++eventPolls;
    }

    void Static(LONG type, LONG index, const CQorTypeData& value) {
        // Packed bits: one value for up to eight points.
        const bool packed = (type == kBinary || type == kDoubleBit) && !value.HasAttribute2();
        const int per = type == kDoubleBit ? 2 : 1;
        const int points = packed ? std::max(1, value.GetBitWidth() / per) : 1;
        for (int k = 0; k < points; ++k) {
            const LONG point = index + k;
            ++m_static[{type, point}];
            if (type == kBinary) {
                const LONGLONG state = packed ? (value.GetInt64() >> k) & 1 : value.GetInt64();
                if (!packed &&
                    (FlagsOf(type, value.GetAttribute2()) != 0x01 || StateOf(type, value.GetAttribute2()) != state))
                    Wrong("binary flags", type, point, value);
                // The events change the first four; the others keep their start.
                if (point >= 4 && state != (point % 3 == 0 ? 1 : 0)) Wrong("binary state", type, point, value);
            }
        }
        if (type == kAnalog) {
            // Analogs 0-7 change with the events; ONLINE stays.
            if (value.HasAttribute2() && !(value.GetAttribute2() & 0x01)) Wrong("analog offline", type, index, value);
            if (index < 8) return;
            if (value.GetDouble() != index * 10.0 - 1000) Wrong("analog value", type, index, value);
            if (value.HasAttribute2() && value.GetAttribute2() != (index % 7 == 0 ? 0x03 : 0x01))
                Wrong("analog flags", type, index, value);
        }
    }

    void Event(LONG type, LONG index, const CQorTypeData& value) {
        ++events;
        if (StartupEvent(type, index, value)) {
            // The outstation's start: its initial values, as many as its
            // event buffer kept, each once.
            ++startupEvents;
            if (++m_startup[{type, index}] > 1) Wrong("start-up event twice", type, index, value);
            return;
        }
        const bool known = std::any_of(kEventPoints.begin(), kEventPoints.end(),
                                       [&](const EventPoint& p) { return p.type == type && p.index == index; });
        if (!known) {
            Wrong("event of no changed point", type, index, value);
            return;
        }
        const double got = type == kBinary || type == kDoubleBit || type == kOutputStatus
                               ? static_cast<double>(StateOf(type, value.GetAttribute2()))
                               : value.GetDouble();
        // The round: by the time where the event carries one, else by the value.
        std::optional<int> round = RoundOfTime(value);
        if (!round) {
            for (int r = 0; r < m_rounds && !round; ++r) {
                const Expected e = EventOf(type, index, r);
                if (!e.timed && std::fabs(got - e.value) <= e.tolerance) round = r;
            }
        }
        if (!round || *round >= m_rounds) {
            Wrong("event of no round", type, index, value);
            return;
        }
        const Expected e = EventOf(type, index, *round);
        if (e.timed != value.HasTimeStamp() || std::fabs(got - e.value) > e.tolerance ||
            (value.HasAttribute2() ? FlagsOf(type, value.GetAttribute2()) : -1) != e.flags)
            Wrong("event of round " + std::to_string(*round), type, index, value);
        ++m_events[{type, index, *round}];
    }

    // A value that is not the outstation's; the first few are kept to tell.
    void Wrong(const std::string& what, LONG type, LONG index, const CQorTypeData& value) {
        ++wrong;
        if (firstWrong.size() >= 5) return;
        firstWrong.push_back(what + ": type " + std::to_string(type) + " point " + std::to_string(index) + " value " +
                             std::to_string(value.GetDouble()) + " flags " +
                             (value.HasAttribute2() ? std::to_string(value.GetAttribute2()) : std::string("none")) +
                             " time " + (value.HasTimeStamp() ? "yes" : "no"));
    }

    std::mutex m_lock;
    std::deque<int> m_owed;
    int m_group = 0;  // the object header the outstation's values belong to
    int m_rounds = 0;
    std::map<std::pair<LONG, LONG>, int> m_static;
    std::map<std::tuple<LONG, LONG, int>, int> m_events;
    std::map<std::pair<LONG, LONG>, int> m_startup;
};

void BM_Dnp3MasterSoak(benchmark::State& state) {
#ifndef KX_DNP3_PEER
    state.SkipWithError("the opendnp3 peer was not built (configure with -DKX_PEERS_DIR=$(scripts/peers.sh))");
    return;
#else
    const char* seconds = std::getenv("KX_SOAK_SECONDS");
    const int runSeconds = seconds ? std::atoi(seconds) : 5;
    for (auto _ : state) {
        kxtest::Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
        if (!line.loaded) {
            state.SkipWithError("the DNP data did not load");
            return;
        }
        ValueList addresses(line.components.size(), NOT_SET);
        addresses[0] = kOutstation;
        addresses[1] = kMaster;
        line.p().Configure(line.defaults, line.options, line.pointInfo, line.settings, addresses);
        for (const auto& [name, period] : {std::pair<const char*, int>{"Integrity Poll", 5000}, {"Event Poll", 1000}}) {
            CKTExchange* e = line.Find(name);
            if (!e) {
                state.SkipWithError("no poll exchange");
                return;
            }
            e->SetPeriod(period);
            e->SetTransmit(TRUE);
        }
        const int port = kxtest::FreePort();
        kxtest::Outstation outstation({"--outstation", "tcp", std::to_string(port), "local=1234", "remote=7",
                                       "binaries=500", "analogs=300", "fragment=2048", "unsol=1"});
        if (!outstation.WaitFor("ready")) {
            state.SkipWithError("the outstation did not start");
            return;
        }
        CQorCriticalSection lock;
        LineStatistics stats;
        CKTDict run;
        run.SetInt(CString(keys::resp_time), 3000);
        CheckingOwner owner;
        auto master = line.p().CreateMasterSim(RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &run,
                                                          &line.options, &line.pointInfo});
        master->SetOwner(&owner);
        master->ReadSettings();
        if (master->StartSimulation(1, "127.0.0.1", port) != 1) {
            state.SkipWithError("the master did not start");
            return;
        }
        for (int s = 0; s < runSeconds; ++s) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            owner.Cued();
            outstation.Cue("events");
        }
        // The last round's events and confirms come in before the end.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        master->Stop();
        owner.Finish();
        const std::pair<const char*, double> counters[] = {
            {"values", static_cast<double>(owner.values.load())},
            {"events", static_cast<double>(owner.events.load())},
            {"startup_events", static_cast<double>(owner.startupEvents.load())},
            {"fragments", static_cast<double>(owner.fragments.load())},
            {"integrity_polls", owner.integrityPolls.load()},
            {"event_polls", owner.eventPolls.load()},
            {"wrong", static_cast<double>(owner.wrong.load())},
            {"lost_points", static_cast<double>(owner.lostPoints.load())},
            {"lost_events", static_cast<double>(owner.lostEvents.load())},
            {"duplicate_events", static_cast<double>(owner.duplicateEvents.load())},
            {"unconfirmed", static_cast<double>(owner.unconfirmed.load())},
            {"stray_confirms", static_cast<double>(owner.strayConfirms.load())},
            {"notices", static_cast<double>(owner.notices.load())},
            {"damaged", static_cast<double>(owner.damaged.load())},
        };
        // Printed besides: a run that fails shows no counters.
        std::string summary = "soak " + std::to_string(runSeconds) + " s:";
        for (const auto& [name, value] : counters) {
            state.counters[name] = value;
            summary += " " + std::string(name) + "=" + std::to_string(static_cast<long long>(value));
        }
        std::fprintf(stderr, "%s\n", summary.c_str());
        for (const std::string& what : owner.firstWrong) std::fprintf(stderr, "  wrong: %s\n", what.c_str());
        // Both polls on their periods (the first of each at the start).
        const bool pollsMissed =
            owner.integrityPolls < runSeconds / 5 || owner.eventPolls < std::max(1, runSeconds * 3 / 4);
        if (owner.wrong || owner.lostPoints || owner.lostEvents || owner.duplicateEvents || owner.unconfirmed ||
            owner.strayConfirms || owner.notices || owner.damaged || owner.integrityPolls == 0 || pollsMissed)
            state.SkipWithError(
                "points or events lost or wrong, fragments unconfirmed, polls missed or notices: "
                "see the counters");
    }
#endif
}

BENCHMARK(BM_Dnp3MasterSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
