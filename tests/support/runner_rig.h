// Test support for the simulators: a master runner and an RTU runner talking
// to each other over a real line.
//
// - NullModem: two pseudo-terminal pairs joined like a null-modem cable; each
//   runner opens one terminal end as its COM port.
// - RunnerDoc: what a document hands to a runner: the generic character
//   protocol (8 data bits, no parity, one stop bit), an exchange list made of
//   constant octets, the lock, counters and dictionaries, and an owner that
//   records which exchange every frame matched.
// - RtuProcess: the RTU runs in a child process, as it would on another
//   machine: the line state the ports share (the last request, the last
//   frame's parameters) is per process, so the two runners must not share
//   it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dict.h"
#include "core/exchange.h"
#include "core/keys.h"
#include "core/message.h"
#include "engine/monitor/line_statistics.h"
#include "engine/ports/port_registry.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/protocol/protocol_keys.h"
#include "engine/runners/rtu_sim.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/receive_fixtures.h"
#include "tests/support/serial_fixtures.h"

namespace kxtest {

// Two pseudo-terminal pairs and a relay thread that copies what arrives at
// one pair's master end to the other's.
class NullModem {
public:
    NullModem() {
        for (PtyPair* p : {&m_a, &m_b}) {
            termios t{};
            if (tcgetattr(p->slave, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(p->slave, TCSANOW, &t);
            }
        }
        if (pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
    }
    ~NullModem() {
        Stop();
        for (int fd : m_wake)
            if (fd >= 0) close(fd);
    }
    NullModem(const NullModem&) = delete;
    NullModem& operator=(const NullModem&) = delete;

    // Sees every piece of data the cable carries: direction 0 from A to B,
    // 1 from B to A, and when it arrived (CKTMonitorPort::NowUs). Set before
    // Start; called on the relay thread.
    using Tap = std::function<void(int direction, const BYTE* bytes, size_t count, LONGLONG us)>;
    void SetTap(Tap tap) { m_tap = std::move(tap); }

    const CString& PathA() const { return m_a.path; }
    const CString& PathB() const { return m_b.path; }
    bool Ok() const { return !m_a.path.IsEmpty() && !m_b.path.IsEmpty() && m_wake[0] >= 0; }

    void Start() {
        if (m_relay.joinable()) return;
        m_relay = std::thread([this] { Relay(); });
    }
    bool Started() const { return m_relay.joinable(); }
    void Stop() {
        if (!m_relay.joinable()) return;
        const char c = 'q';
        if (write(m_wake[1], &c, 1) < 0) {
        }
        m_relay.join();
    }

private:
    void Relay() {
        pollfd fds[3] = {{m_a.master, POLLIN, 0}, {m_b.master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        BYTE buf[4096];
        for (;;) {
            if (poll(fds, 3, -1) < 0) continue;
            if (fds[2].revents) return;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) continue;
                if (m_tap) m_tap(i, buf, static_cast<size_t>(n), CKTMonitorPort::NowUs());
                const int to = fds[1 - i].fd;
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
                    if (w > 0)
                        done += w;
                    else
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        }
    }

    PtyPair m_a, m_b;
    int m_wake[2] = {-1, -1};
    std::thread m_relay;
    Tap m_tap;
};

// Noise on a line, written to the far end's descriptor `fd` (non-blocking):
// `bursts` times 40 random octets and then each of `frames`, each part
// followed by a pause of 20-80 ms; what the line carries back is read and
// dropped. About six seconds for the default 40 bursts of three parts. The
// same octets and pauses every time. False when a write fails.
inline bool WriteLineNoise(int fd, const std::vector<std::vector<BYTE>>& frames, int bursts = 40) {
    unsigned seed = 4711;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<BYTE>(seed >> 16);
    };
    std::vector<BYTE> drain(4096);
    for (int burst = 0; burst < bursts; ++burst) {
        std::vector<BYTE> noise;
        for (int i = 0; i < 40; ++i) noise.push_back(next());
        std::vector<const std::vector<BYTE>*> parts{&noise};
        for (const std::vector<BYTE>& frame : frames) parts.push_back(&frame);
        for (const std::vector<BYTE>* part : parts) {
            if (::write(fd, part->data(), part->size()) != static_cast<ssize_t>(part->size())) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + next() % 60));
        }
        while (::read(fd, drain.data(), drain.size()) > 0) {
        }
    }
    return true;
}

// The generic character protocol; a nonzero connection port makes it a
// network protocol (socket ports).
class RunnerTestProtocol : public CProtocolAsynch {
public:
    int connectionPort = 0;
    std::atomic<bool> failTransmit{false};  // every frame fails to encode
    int GetConnectionPort() override { return connectionPort; }
    int EncodeExchange(CQorBitArray& words, CKTExchange& exchange, int& elementIndex, ComponentList& components,
                       const ValueList& specialValues, int direction) override {
        if (failTransmit) return 1;
        return CProtocolAsynch::EncodeExchange(words, exchange, elementIndex, components, specialValues, direction);
    }
};

// One frame matched to an exchange, as the owner saw it.
struct MatchRecord {
    int channel = 0;
    CString exchange;  // empty: matched nothing
    LONGLONG us = 0;   // when the monitor handled it
};

// An owner that records every frame's match and the events posted.
class RecordingOwner : public FakeOwner {
public:
    CKTExchange* LinkExchange(CKTMessage& message, CKTExchange* exchange) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_matches.push_back({message.GetChannel(), exchange ? exchange->GetName() : CString(),
                             CKTMonitorPort::NowUs()});
        return nullptr;
    }
    int PostEvent(int code, LONG) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back(code);
        return 1;
    }
    void NotifyDone() override { ++done; }

    std::vector<MatchRecord> Matches() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_matches;
    }
    // Frames of the channel matched to the exchange (any exchange for null).
    std::vector<MatchRecord> Matches(int channel, const char* exchange) {
        std::vector<MatchRecord> out;
        for (const MatchRecord& m : Matches())
            if (m.channel == channel && (!exchange || m.exchange == exchange)) out.push_back(m);
        return out;
    }
    bool WaitMatches(int channel, const char* exchange, size_t n, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Matches(channel, exchange).size() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::vector<int> Events() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }
    std::atomic<int> done{0};

private:
    std::mutex m_lock;
    std::vector<MatchRecord> m_matches;
    std::vector<int> m_events;
};

// What a document hands to a runner. Exchanges are made of constant octets:
// the request (flags 0) and the reply (flags 1).
struct RunnerDoc : RunnerArgsStore {
    explicit RunnerDoc(int connectionPort = 0) {
        protocol.connectionPort = connectionPort;
        CKTDict defaults;
        defaults.SetInt(CString(keys::data_bits), 8);
        defaults.SetInt(CString(keys::stop), 1);
        defaults.SetInt(CString(keys::parity), 0);
        defaults.SetInt(CString(keys::max_know_len), 2);  // station and function decide
        settings.SetInt(CString(keys::baud), 115200);
        settings.SetInt(CString(keys::resp_time), 1000);
        settings.SetInt(CString(keys::char_gap), 20);
        options = defaults;
        protocol.Configure(defaults, options, pointInfo, settings, ValueList());
    }

    CKTExchange* Add(const char* name, const std::vector<BYTE>& request, const std::vector<BYTE>& reply,
                     LONG period = 0, BOOL transmit = FALSE) {
        auto e = std::make_unique<CKTExchange>();
        e->SetName(name);
        for (BYTE b : request) e->AddElement(El(DIRC_TO_RTU, ET_CONSTANT, b));
        for (BYTE b : reply) e->AddElement(El(DIRC_TO_MASTER, ET_CONSTANT, b));
        e->SetPeriod(period);
        e->SetTransmit(transmit);
        owned.push_back(std::move(e));
        exchanges.push_back(owned.back().get());
        return owned.back().get();
    }
    CKTExchange* Find(const char* name) {
        for (CKTExchange* e : exchanges)
            if (e->GetName() == name) return e;
        return nullptr;
    }
    void Set(std::string_view key, int value) { settings.SetInt(CString(key), value); }

    RunnerTestProtocol protocol;
    RecordingOwner owner;
};

// A serial port name for a terminal path, entered in the port registry for
// the life of the object.
struct RegisteredPort {
    explicit RegisteredPort(const CString& path) : m_path(path) {
        number = CQorPortRegistry().AddPortPath(path);
        name = CQorPortRegistry::PortName(number);
    }
    ~RegisteredPort() {
        if (number) CQorPortRegistry().RemovePortPath(m_path);
    }
    RegisteredPort(const RegisteredPort&) = delete;
    RegisteredPort& operator=(const RegisteredPort&) = delete;
    int number = 0;
    CString name;

private:
    CString m_path;
};

// A child process that reports to its parent a line at a time, as the RTU
// runners in child processes do. The child runs `body` with the read end of
// the control pipe and the write end of the report pipe; it says its first
// line ("ready", or "fail" and the reason), runs until the parent closes the
// control pipe (AwaitEnd), says what it saw and "end", and ends with _exit.
class ReportingChild {
public:
    using Body = std::function<void(int control, int report)>;

    ReportingChild() = default;
    ~ReportingChild() { Finish(); }
    ReportingChild(const ReportingChild&) = delete;
    ReportingChild& operator=(const ReportingChild&) = delete;

    // Forks the child and reads its first line; false when the pipes could
    // not be made.
    bool Start(const Body& body) {
        int control[2], report[2];
        if (pipe(control) != 0) return false;
        if (pipe(report) != 0) {
            close(control[0]);
            close(control[1]);
            return false;
        }
        fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            close(control[1]);
            close(report[0]);
            body(control[0], report[1]);
            _exit(0);
        }
        close(control[0]);
        close(report[1]);
        m_control = control[1];
        m_report = report[0];
        m_first = ReadLine(10000);
        return true;
    }
    const std::string& FirstLine() const { return m_first; }
    // Ends the child: the lines it said before "end".
    std::vector<std::string> Finish() {
        std::vector<std::string> seen;
        if (m_pid <= 0) return seen;
        close(m_control);
        for (std::string line; !(line = ReadLine(10000)).empty() && line != "end";) seen.push_back(line);
        close(m_report);
        int status = 0;
        if (waitpid(m_pid, &status, 0) != m_pid) kill(m_pid, SIGKILL);
        m_pid = -1;
        return seen;
    }

    // In the child: a line to the parent.
    static void Say(int report, const std::string& line) {
        const std::string text = line + "\n";
        if (write(report, text.data(), text.size()) < 0) {
        }
    }
    // In the child: returns once the parent has closed the control pipe.
    static void AwaitEnd(int control) {
        char c;
        while (read(control, &c, 1) > 0) {
        }
    }

private:
    std::string ReadLine(int ms) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_report, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(m_report, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    pid_t m_pid = -1;
    int m_control = -1;
    int m_report = -1;
    std::string m_first;
};

// An RTU runner in a child process. The child builds its document with
// `build`, starts a CKTRTUSim on the port (a terminal path, or a TCP port
// with a nonzero connection port), says "ready" (or why it failed) and runs
// until the parent ends it; then it reports the requests it saw matched, one
// exchange name a line, and exits.
class RtuProcess {
public:
    using Build = std::function<void(RunnerDoc& doc, CKTRTUSim& rtu)>;

    RtuProcess(const CString& path, int connectionPort, const Build& build) {
        m_ready = m_child.Start([&](int control, int report) {
            Child(path, connectionPort, build, control, report);
        }) && m_child.FirstLine() == "ready";
    }
    RtuProcess(const RtuProcess&) = delete;
    RtuProcess& operator=(const RtuProcess&) = delete;

    bool Ready() const { return m_ready; }
    // "ready", or "fail" and the reason.
    const std::string& FirstLine() const { return m_child.FirstLine(); }
    // Ends the child; the names of the requests it saw matched.
    std::vector<std::string> Finish() { return m_child.Finish(); }

private:
    [[noreturn]] static void Child(const CString& path, int connectionPort, const Build& build, int control,
                                   int report) {
        {
            RunnerDoc doc(connectionPort);
            std::unique_ptr<RegisteredPort> port;
            if (!connectionPort) port = std::make_unique<RegisteredPort>(path);
            std::unique_ptr<CKTRTUSim> rtu = doc.protocol.CreateRtuSim(doc.Args());
            build(doc, *rtu);
            rtu->SetOwner(&doc.owner);
            if (!rtu->StartSimulation(1, connectionPort ? CString() : port->name, connectionPort)) {
                ReportingChild::Say(report, "fail " + std::string(rtu->GetStartError().c_str()));
                _exit(1);
            }
            ReportingChild::Say(report, "ready");
            ReportingChild::AwaitEnd(control);
            rtu->Stop();
            for (const MatchRecord& m : doc.owner.Matches(0, nullptr)) ReportingChild::Say(report, m.exchange.c_str());
            ReportingChild::Say(report, "end");
        }
        _exit(0);
    }

    ReportingChild m_child;
    bool m_ready = false;
};

}  // namespace kxtest
