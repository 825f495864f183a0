/*
 * Checks CNetSocket's connecting and sending, and the resolving of host texts to IPv4 endpoints.
 * The sending tests share the SmallPipe set-up, whose small send buffer soon makes SendAll wait
 * for the peer. From there a peer that reads lets it finish, and a silent peer or a cancel event
 * ends it with an error.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "platform/net_socket.h"
#include "support/socket_peer.h"

using kxtest::SocketPeer;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connection whose sending end has a small buffer, so that a send larger
// than what the receiving end takes meets a full socket at once.
struct SmallPipe {
    SmallPipe() {
        // Port 0 lets the system choose a free port, which the address below gets from LocalPort.
        listener = SocketPeer::Listen(0);
        EXPECT_TRUE(sender.Create(NetSocketType::Stream));
        const int small = 4096;
        setsockopt(sender.Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        sockaddr_in to{};
        EXPECT_TRUE(ResolveIpv4("127.0.0.1", static_cast<WORD>(listener.LocalPort()), to));
        // A connect may still be under way when it returns, so the socket is waited on until it is
        // writable and then asked for the result.
        EXPECT_GE(sender.Connect(to), 0);
        receiver = listener.Accept();
        WaitItem writable = WaitItem::Of(sender.Fd(), POLLOUT);
        EXPECT_EQ(WaitForAny(std::span<WaitItem>(&writable, 1), 2000), 0);
        EXPECT_EQ(sender.ConnectResult(), 0);
    }
    SocketPeer listener;
    CNetSocket sender;
    SocketPeer receiver;
};

TEST(NetSocket, SendAllCompletesPartialSendsAsThePeerReads) {
    SmallPipe pipe;
    std::vector<BYTE> data(1 << 20);
    // The i / 251 term keeps the pattern from repeating every 256 octets, so lost or moved blocks
    // show: octet 0 is 0, octet 256 is 1793 % 256 = 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + i / 251);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the sender finds the socket full first
        got = pipe.receiver.Read(data.size(), 20000);
    });
    EXPECT_TRUE(pipe.sender.SendAll(data.data(), data.size(), 2000));
    reader.join();
    EXPECT_TRUE(got == data) << got.size() << " bytes arrived of " << data.size();
}

TEST(NetSocket, SendAllGivesUpWhenThePeerTakesNothingOrOnCancel) {
    struct Case {
        const char* name;
        DWORD stallMs;
        int cancelAfterMs;  // -1: never
        int error;
        long long minMs, maxMs;
    };
    // The cancelled case has a stall limit of 10 s, so an end within 2 s can only come from the
    // event.
    for (const Case& c :
         {Case{"stalled", 300, -1, ETIMEDOUT, 290, 2000}, Case{"cancelled", 10000, 50, ECANCELED, 40, 2000}}) {
        SCOPED_TRACE(c.name);
        SmallPipe pipe;
        const std::vector<BYTE> data(16 << 20, 0x33);  // more than both buffers can ever hold
        CEvent cancel(EventReset::Manual);
        const auto start = Clock::now();
        std::thread canceller([&] {
            if (c.cancelAfterMs < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.cancelAfterMs));
            cancel.Set();
        });
        EXPECT_FALSE(pipe.sender.SendAll(data.data(), data.size(), c.stallMs, &cancel));
        const long long ms = MsSince(start);
        // The thread refers to cancel, so it has to end before cancel goes out of scope.
        canceller.join();
        EXPECT_EQ(pipe.sender.GetLastError(), c.error);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LT(ms, c.maxMs);
    }
}

TEST(NetSocket, HostTextsResolveToIpv4Endpoints) {
    struct Case {
        const char* host;
        bool found;
        const char* text;
    };
    // The .invalid ending is reserved and resolves nowhere, so that failure does not depend on the
    // names a network happens to know.
    for (const Case& c : {Case{"192.168.7.20", true, "192.168.7.20:502"}, Case{"localhost", true, "127.0.0.1:502"},
                          Case{"", false, ""}, Case{"nohost.invalid", false, ""}}) {
        SCOPED_TRACE(c.host);
        sockaddr_in e{};
        CString error;
        EXPECT_EQ(ResolveIpv4(c.host, 502, e, &error) != FALSE, c.found);
        if (c.found)
            EXPECT_EQ(Ipv4Text(e), c.text);
        else
            EXPECT_FALSE(error.IsEmpty());
    }
}

}  // namespace
