// Frames lost between the kernel and the line monitor on a live adapter: a
// DNP3 master and outstation on two loopback addresses exchange link-status
// requests and answers at a steady 10,000 frames a second (one TCP segment
// each) while the line monitor captures the loopback adapter through its
// Ethernet capture port and decodes every frame. Meanwhile a view thread
// does what the line view does with new messages: every 16 ms it takes what
// arrived and formats each line's fields.
//
// Counters: sent (frames written on the sockets), seen (frames the monitor
// delivered), lost (sent - seen), loss_notices (the capture's own notices of
// dropped packets), behind_s (how long after the burst the last frame came).
// Target: lost 0. bench/nic_live_loss.sh counts the same traffic with
// tcpdump alongside. Measured (10 s runs, eight shared cores): optimised
// build, lost 0 in three runs at 10,000 frames a second and in one each at
// 20,000 and 40,000; sanitizer build, lost 0 in three runs at 10,000.
//
// Needs CAP_NET_RAW (skips otherwise). KX_NIC_LIVE_SECONDS sets the length
// of the burst (default 5; 1 in the smoke run), KX_NIC_LIVE_RATE the frames
// a second (default 10,000), KX_NIC_LIVE_PORT the TCP port (default a free
// one); the program prints "port N" first.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"
#include "tests/support/dnp3_line.h"

namespace {

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

sockaddr_in Endpoint(uint32_t address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

std::string Text(uint32_t address) {
    in_addr a{htonl(address)};
    return inet_ntoa(a);
}

bool SendAll(int fd, const kxtest::Octets& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

bool ReadExactly(int fd, size_t count) {
    BYTE buffer[64];
    size_t got = 0;
    while (got < count) {
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - got), 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The document's side of the monitor, with a view that keeps up with it.
class ViewingOwner : public OwnerCallbacks {
public:
    explicit ViewingOwner(kxtest::Dnp3Line& line) : m_line(line), m_view([this] { View(); }) {}
    ~ViewingOwner() override {
        m_stop = true;
        m_view.join();
    }
    void DeliverMessage(std::unique_ptr<CKTMessage> message) override {
        if (message->GetKind() == MK_FRAME) ++frames;
        if (message->GetErrorFlags() & MEF_PACKET_LOSS) ++lossNotices;
        std::lock_guard<std::mutex> hold(m_lock);
        m_new.push_back(std::move(message));
    }
    CKTExchange* LinkExchange(CKTMessage&, CKTExchange*) override { return nullptr; }
    void NotifyOwner() override {}
    void RequestStop() override {}

    std::atomic<long> frames{0};
    std::atomic<long> lossNotices{0};
    std::atomic<size_t> formatted{0};

private:
    void View() {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            std::deque<std::unique_ptr<CKTMessage>> taken;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                taken.swap(m_new);
            }
            for (const auto& m : taken) {
                CString text;
                for (int field = 0; field < 4; ++field) m_line.p().FormatField(text, *m, field, 0, m_line.components);
                formatted += text.GetLength() > 0;
            }
        }
    }

    kxtest::Dnp3Line& m_line;
    std::mutex m_lock;
    std::deque<std::unique_ptr<CKTMessage>> m_new;
    std::atomic<bool> m_stop{false};
    std::thread m_view;
};

void BM_LoopbackBurstThroughCapturePort(benchmark::State& state) {
    const int seconds = std::getenv("KX_BENCH_SMOKE") ? 1 : EnvInt("KX_NIC_LIVE_SECONDS", 5);
    const int framesPerSecond = std::max(EnvInt("KX_NIC_LIVE_RATE", 10000), 2);
    const int pid = getpid();
    const uint32_t master = (127u << 24) | ((64u + (pid >> 8) % 128) << 16) | ((pid & 0xFF) << 8) | 2;
    const uint32_t outstation = master + 1;

    kxtest::Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
    if (!line.loaded) {
        state.SkipWithError("the installed DNP data cannot be read");
        return;
    }
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    settings.SetString(CString(keys::nic_master_filter), Text(master).c_str());
    settings.SetString(CString(keys::nic_slave_filter), Text(outstation).c_str());
    const RunnerArgs args{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};

    const kxtest::Octets request = dnp3::BuildLinkFrame(0xC9, 10, 1, {});
    const kxtest::Octets answer = dnp3::BuildLinkFrame(0x0B, 1, 10, {});

    for (auto _ : state) {
        // The outstation listens first, so that its port is known.
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at = Endpoint(outstation, EnvInt("KX_NIC_LIVE_PORT", 0));
        socklen_t size = sizeof at;
        if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
            close(listener);
            state.SkipWithError("the outstation cannot listen");
            return;
        }
        const int port = ntohs(at.sin_port);
        std::printf("port %d\n", port);
        std::fflush(stdout);

        ViewingOwner owner(line);
        CKTMonitor monitor(line.p(), args);
        monitor.SetOwner(&owner);
        if (!monitor.Start(1, "lo", CString(), port, 1, 1)) {
            close(listener);
            state.SkipWithError(("the loopback adapter cannot be captured: " + monitor.GetStartError().str()).c_str());
            return;
        }

        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in from = Endpoint(master, 0);
        bind(client, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        if (connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            close(client);
            close(listener);
            monitor.Stop();
            state.SkipWithError("the master cannot connect");
            return;
        }
        const int server = accept(listener, nullptr, nullptr);
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        const long polls = static_cast<long>(seconds) * framesPerSecond / 2;
        std::atomic<long> answered{0};
        std::thread outstationThread([&] {
            for (long i = 0; i < polls; ++i) {
                if (!ReadExactly(server, request.size()) || !SendAll(server, answer)) break;
                ++answered;
            }
        });
        // A poll every 200 us (at 10,000 frames a second), each one on its
        // own time, not in bursts.
        const auto period = std::chrono::nanoseconds(1000000000LL * 2 / framesPerSecond);
        auto next = std::chrono::steady_clock::now();
        long sentPolls = 0;
        for (; sentPolls < polls; ++sentPolls) {
            std::this_thread::sleep_until(next);
            next += period;
            if (!SendAll(client, request)) break;
            if (!ReadExactly(client, answer.size())) break;
        }
        outstationThread.join();
        const long sent = sentPolls + answered.load();
        // What was captured comes through while it keeps coming.
        const auto burstEnd = std::chrono::steady_clock::now();
        long last = -1;
        for (int quiet = 0; quiet < 20 && owner.frames < sent;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            quiet = owner.frames == last ? quiet + 1 : 0;
            last = owner.frames;
        }
        const double behind = std::chrono::duration<double>(std::chrono::steady_clock::now() - burstEnd).count();
        const auto* capturePort = dynamic_cast<const CKTMonitorPortNIC*>(monitor.GetPortA());
        const double kernelDropped = capturePort && capturePort->GetCapture()
                                         ? static_cast<double>(capturePort->GetCapture()->GetCounts().dropped)
                                         : 0;
        monitor.Stop();
        close(client);
        close(server);
        close(listener);

        state.counters["sent"] = static_cast<double>(sent);
        state.counters["seen"] = static_cast<double>(owner.frames.load());
        state.counters["lost"] = static_cast<double>(sent - owner.frames.load());
        state.counters["loss_notices"] = static_cast<double>(owner.lossNotices.load());
        state.counters["behind_s"] = behind;  // after the burst, until the last frame came
        state.counters["kernel_dropped"] = kernelDropped;
        state.counters["frames_per_s"] = static_cast<double>(sent) / std::max(seconds, 1);
        std::printf("sent %ld seen %ld\n", sent, owner.frames.load());
        std::fflush(stdout);
    }
}
BENCHMARK(BM_LoopbackBurstThroughCapturePort)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
