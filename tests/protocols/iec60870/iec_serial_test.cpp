// IEC 870-5-101 on a serial line: the line monitor taps the line between
// lib60870's unbalanced CS101 master and its CS101 slave, one monitor line
// per direction, and reads every frame the two stations exchange.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "tests/support/iec_line.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/peers.h"
#include "tests/support/serial_fixtures.h"

using namespace kxtest;

namespace {

// Two stations each on a pseudo-terminal of their own; what one writes is
// relayed to the other and copied to the monitor's line of its direction.
class Ft12Tap {
public:
    // The tap keeps references to both lines, so they must outlive it; the test declares them
    // before it.
    Ft12Tap(const TestLine& requests, const TestLine& responses) : m_requests(requests), m_responses(responses) {
        // Raw mode stops the terminal layer from echoing, translating or holding back octets.
        // Frames are binary, so a 0x0D or 0x11 in one must pass unchanged.
        for (PtyPair* p : {&m_master, &m_slave}) {
            termios raw{};
            tcgetattr(p->master, &raw);
            cfmakeraw(&raw);
            tcsetattr(p->master, TCSANOW, &raw);
        }
        // Started last, once both terminals are raw, because Relay begins to read at once.
        m_thread = std::thread([this] { Relay(); });
    }
    ~Ft12Tap() {
        // The flag must be set before the join, or Relay would never return. Members are destroyed
        // only after this body, so the thread still has its terminals while it finishes.
        m_stop = true;
        m_thread.join();
    }
    Ft12Tap(const Ft12Tap&) = delete;
    Ft12Tap& operator=(const Ft12Tap&) = delete;
    const CString& MasterPath() const { return m_master.path; }
    const CString& SlavePath() const { return m_slave.path; }

private:
    void Relay() {
        pollfd fds[2] = {{m_master.master, POLLIN, 0}, {m_slave.master, POLLIN, 0}};
        uint8_t buffer[512];
        while (!m_stop) {
            // The 20 ms limit makes the loop look at m_stop even on a silent line. A time-out and
            // an interrupted poll both just go round again.
            if (::poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) continue;
                // The monitor's copy is written before the octets are relayed, so a request is on
                // its line before the other station can answer it.
                const std::vector<BYTE> bytes(buffer, buffer + n);
                (i == 0 ? m_requests : m_responses).Write(bytes);
                const int to = i == 0 ? m_slave.master : m_master.master;
                // A write may take only part: if 12 of 20 octets go, the next turn sends the 8
                // that start at buffer + 12.
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
                    if (w > 0) done += w;
                }
            }
        }
    }

    const TestLine& m_requests;
    const TestLine& m_responses;
    PtyPair m_master;
    PtyPair m_slave;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Runs the program in a child process with the device path as its only argument. The parent gets
// the child's id, or -1 if fork fails, which End ignores.
pid_t StartPeer(const std::filesystem::path& program, const CString& device) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), device.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without running the exit handlers or
        // flushing the output buffers the child inherited from the test.
        _exit(127);
    }
    return pid;
}

void End(pid_t pid) {
    // kill treats 0 and -1 as groups of processes, so a failed start must not get that far.
    if (pid <= 0) return;
    kill(pid, SIGINT);
    int status = 0;
    // Gives the peer up to 40 x 50 ms, two seconds, to leave on SIGINT.
    for (int i = 0; i < 40 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

}  // namespace

TEST(Iec101SerialTest, MonitorReadsTheLineBetweenTheCs101Peers) {
    std::string why;
    const auto masterProgram = PeerProgram("cs101_master_unbalanced", &why);
    const auto slaveProgram = PeerProgram("cs101_slave", &why);
    if (!masterProgram || !slaveProgram) GTEST_SKIP() << why;

    // The peers' sizes: one-octet link address, two-octet cause and common
    // address, three-octet object address.
    CKTDict sizes;
    sizes.SetInt("address_size", 1);
    sizes.SetInt("cot_size", 2);
    sizes.SetInt("common_address_size", 2);
    sizes.SetInt("object_address_size", 3);
    IecLine line(CProtocolAsynchIEC_101::kProtocolId, sizes);
    ASSERT_TRUE(line.loaded);
    TestLine requests, responses;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings = sizes;
    settings.SetInt(CString(keys::resp_time), 1000);
    settings.SetInt(CString(keys::char_gap), 20);
    settings.SetInt(CString(keys::baud), 9600);
    FakeOwner owner;
    CKTMonitor monitor(line.p(), RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options,
                                            &line.pointInfo});
    monitor.SetOwner(&owner);
    // The responses' line is passed first and the requests' second; the checks below expect the
    // requests on channel 0.
    ASSERT_EQ(monitor.Start(1, responses.name, requests.name, 0, 0, 0), 1) << monitor.GetStartError().c_str();
    {
        // The tap lives in this block, between Start and Stop: the monitor is listening before the
        // first octet, and the relay has ended before it stops.
        Ft12Tap tap(requests, responses);
        const pid_t slave = StartPeer(*slaveProgram, tap.SlavePath());
        const pid_t master = StartPeer(*masterProgram, tap.MasterPath());
        // The master polls, interrogates and commands for a few seconds.
        owner.WaitUntil([](const auto& got) { return FakeOwner::Count(got, MK_FRAME) >= 60; }, 8000);
        // The master goes first, so it sends no request to a slave that has already gone.
        End(master);
        End(slave);
    }
    monitor.Stop();

    const std::vector<CKTMessage> frames = owner.Of(MK_FRAME);
    // The wait above aims at 60 frames but its result is not checked; a slow machine passes with
    // 20.
    ASSERT_GE(frames.size(), 20u);
    auto& p = line.link();
    size_t requestsSeen = 0, answersSeen = 0, interrogations = 0, errors = 0;
    for (const CKTMessage& m : frames) {
        if (m.GetErrorFlags() != 0) ++errors;
        (m.GetChannel() == 0 ? requestsSeen : answersSeen)++;
        // Fixed frames and the single acknowledgement carry no ASDU, hence HasAsdu before the type
        // is read; 100 is the interrogation command.
        if (p.HasAsdu(m) && p.AsduTypeId(m) == 100) ++interrogations;
        // Direction from the control octet: the master's frames are primary.
        const int start = CProtocolAsynchIEC_FT12::IECStartOctet(m);
        // The single acknowledgement is one octet without a control field, so it has no PRM bit to
        // compare.
        if (start != iec::kSingleAck) {
            EXPECT_EQ((p.LinkControl(m) & iec::kCtlPrm) != 0, m.GetChannel() == 0);
        }
    }
    EXPECT_EQ(errors, 0u);
    EXPECT_GT(requestsSeen, 5u);
    EXPECT_GT(answersSeen, 5u);
    EXPECT_GE(interrogations, 1u);
}
