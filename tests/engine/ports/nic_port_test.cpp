#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

#include "core/date_time.h"
#include "core/dict.h"
#include "core/keys.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"
#include "engine/ports/monitor_port_socket.h"
#include "engine/protocol/protocol_keys.h"
#include "platform/system_time.h"
#include "support/line_test_protocol.h"
#include "support/packet_frames.h"
#include "support/socket_peer.h"
#include "support/tshark.h"

using kxtest::BuildFrame;
using kxtest::BytesOf;
using kxtest::FakeOwner;
using kxtest::Ip;
using kxtest::IpText;
using kxtest::LineTestProtocol;
using kxtest::PacketFields;
using kxtest::PcapFileWriter;

namespace {

using Bytes = std::vector<BYTE>;

const uint32_t kMaster = Ip(10, 2, 0, 1);
const uint32_t kSlave = Ip(10, 2, 0, 2);
const uint32_t kOther = Ip(10, 2, 0, 9);

const Bytes kF1{5, 1, 0xA1, 0xA2, 0xA3};
const Bytes kF2{3, 0x82, 0xB1};
const Bytes kF3{4, 0x81, 0xC1, 0xC2};

Bytes Part(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(std::min(to, b.size())));
}
Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The line test protocol, where a length below 2 is no frame at all.
class NicTestProtocol : public LineTestProtocol {
public:
    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override {
        if (Records(records) > 0 && ByteAt(records, 0) < 2) return FS_ERROR;
        return LineTestProtocol::CheckFrame(records, exchanges, components, direction, exchange, elementIndex, length);
    }
};

// One frame as the port queued it.
struct Queued {
    int channel;
    Bytes bytes;
    DWORD errorFlags;
    bool operator==(const Queued&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Queued& q) {
    out << "{channel " << q.channel << ", flags " << q.errorFlags << ",";
    for (BYTE b : q.bytes) out << ' ' << static_cast<int>(b);
    return out << '}';
}

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("kx_nicport_" + std::to_string(getpid()) + "_" + name)).string();
}

class NicPortTest : public ::testing::Test {
protected:
    NicPortTest() {
        protocol.connectionPort = 502;
        components.resize(2);
    }
    ~NicPortTest() override {
        runner.reset();
        for (const std::string& f : files) std::filesystem::remove(f);
        CKTMonitor::RegisterPortClass(PortClass::Nic, [](CProtocol& p, const RunnerArgs& a) {
            return std::make_unique<CKTMonitorPortNIC>(p, a);
        });
    }

    RunnerArgs Args() { return RunnerArgs{&components, &exchanges, &lock, &stats, &settings, &options, &pointInfo}; }
    void Filters(const char* master, const char* slave) {
        settings.SetString(CString(keys::nic_master_filter), CString(master));
        settings.SetString(CString(keys::nic_slave_filter), CString(slave));
    }
    // A capture file of the frames, one second apart from 1700000000.
    std::string WriteCapture(const std::string& name, const std::vector<std::vector<uint8_t>>& frames) {
        const std::string path = TempPath(name);
        files.push_back(path);
        PcapFileWriter writer(path);
        for (size_t i = 0; i < frames.size(); ++i) writer.Write(frames[i], 1700000000 + static_cast<long>(i), 0);
        return path;
    }
    // Starts the monitor on a capture port that reads the file, delivering
    // to the owner.
    bool StartMonitorOn(const std::string& path, OwnerCallbacks& owner) {
        CKTMonitor::RegisterPortClass(PortClass::Nic, [path](CProtocol& p, const RunnerArgs& a) {
            auto port = std::make_unique<CKTMonitorPortNIC>(p, a);
            port->SetCaptureFile(path.c_str());
            return port;
        });
        runner = std::make_unique<CKTMonitor>(protocol, Args());
        runner->SetOwner(&owner);
        const bool started = runner->Start(1, "eth-test", CString(), 502, 1, 1) == 1;
        EXPECT_TRUE(started) << runner->GetStartError().c_str();
        return started;
    }
    // Reads the capture file through a port and takes what it queued.
    std::vector<MonitorItem> ReadThroughPort(const std::string& path) {
        CKTMonitorPortNIC port(protocol, Args());
        port.SetCaptureFile(path.c_str());
        EXPECT_EQ(port.Open("file", 502, 0), 1) << port.GetErrorText().c_str();
        EXPECT_TRUE(port.WaitForCaptureEnd(10000));
        port.Close();
        return Drain(port);
    }
    static std::vector<MonitorItem> Drain(CKTMonitorPort& port) {
        std::vector<MonitorItem> items;
        MonitorItem item;
        while (port.PopItem(item)) items.push_back(std::move(item));
        return items;
    }
    static std::vector<Queued> FramesOf(const std::vector<MonitorItem>& items) {
        std::vector<Queued> out;
        for (const MonitorItem& i : items)
            if (i.type == MIT_FRAME)
                out.push_back(Queued{i.message->GetChannel(), BytesOf(*i.message), i.message->GetErrorFlags()});
        return out;
    }
    static std::vector<CString> NoticesOf(const std::vector<MonitorItem>& items) {
        std::vector<CString> out;
        for (const MonitorItem& i : items)
            if (i.type == MIT_NOTICE) out.push_back(i.message->GetText());
        return out;
    }

    NicTestProtocol protocol;
    ComponentList components;
    ExchangeList exchanges;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings, options, pointInfo;
    std::vector<std::string> files;
    std::unique_ptr<CKTMonitor> runner;
};

PacketFields Tcp(uint32_t from, uint32_t to, const Bytes& payload) {
    PacketFields s;
    s.source = from;
    s.destination = to;
    s.sourcePort = from == kSlave ? 502 : 40000;
    s.destinationPort = to == kSlave ? 502 : 40000;
    s.payload = payload;
    return s;
}

PacketFields Udp(uint32_t from, uint32_t to, const Bytes& payload) {
    PacketFields s = Tcp(from, to, payload);
    s.protocol = 17;
    return s;
}

TEST_F(NicPortTest, CaptureFileBecomesFramesOfBothDirectionsAsTsharkReadsIt) {
    Filters(IpText(kMaster).c_str(), IpText(kSlave).c_str());
    std::vector<std::vector<uint8_t>> frames = {
        BuildFrame(Tcp(kMaster, kSlave, Part(kF1, 0, 3))),  // a request in two segments
        BuildFrame(Tcp(kMaster, kSlave, Part(kF1, 3, 5))),
        BuildFrame(Tcp(kSlave, kMaster, {})),                // a bare acknowledgement
        BuildFrame(Tcp(kSlave, kMaster, Join({kF2, kF3}))),  // two responses in one segment
        BuildFrame(Tcp(kOther, kSlave, kF1)),                // a third host: filtered out
        BuildFrame(Udp(kMaster, kSlave, kF2)),               // a datagram
    };
    PacketFields arp;
    arp.etherType = 0x0806;
    frames.push_back(BuildFrame(arp));
    std::vector<uint8_t> cut = BuildFrame(Tcp(kSlave, kMaster, kF3));
    cut.resize(40);  // the capture ends inside the TCP header
    frames.push_back(cut);
    const std::string path = WriteCapture("both.pcap", frames);

    const std::vector<MonitorItem> items = ReadThroughPort(path);
    const std::vector<Queued> got = FramesOf(items);
    EXPECT_EQ(got, (std::vector<Queued>{{0, kF1, 0}, {1, kF2, 0}, {1, kF3, 0}, {0, kF2, 0}}));
    EXPECT_TRUE(NoticesOf(items).empty());

    // What tshark reads as the payloads of master and slave is what the
    // frames of each direction hold (the cut packet has none for either).
    const auto lines = kxtest::TsharkFields(path, {"ip.src", "tcp.payload", "udp.payload"});
    ASSERT_TRUE(lines) << "tshark is missing or failed";
    std::string fromMaster, fromSlave;
    for (const std::string& line : *lines) {
        std::string fields[3];
        int f = 0;
        for (char c : line) {
            if (c == '\t')
                ++f;
            else if (c != ':' && f < 3)
                fields[f] += c;
        }
        if (fields[0] == IpText(kMaster)) fromMaster += fields[1] + fields[2];
        if (fields[0] == IpText(kSlave)) fromSlave += fields[1] + fields[2];
    }
    auto hex = [](const std::vector<Queued>& q, int channel) {
        std::string s;
        char two[3];
        for (const Queued& f : q)
            if (f.channel == channel)
                for (BYTE b : f.bytes) {
                    snprintf(two, sizeof two, "%02x", b);
                    s += two;
                }
        return s;
    };
    EXPECT_EQ(hex(got, 0), fromMaster);
    EXPECT_EQ(hex(got, 1), fromSlave);
    EXPECT_EQ(fromSlave, "0382b10481c1c2");
}

TEST_F(NicPortTest, PacketsAreCutIntoFramesByTheProtocol) {
    struct Packet {
        int direction;
        Bytes payload;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<Queued> frames;
    };
    const Case cases[] = {
        {"a frame in three packets", {{0, Part(kF1, 0, 1)}, {0, Part(kF1, 1, 4)}, {0, Part(kF1, 4, 5)}}, {{0, kF1, 0}}},
        {"three frames in one packet", {{1, Join({kF2, kF3, kF2})}}, {{1, kF2, 0}, {1, kF3, 0}, {1, kF2, 0}}},
        {"a frame ending inside a packet",
         {{1, Join({kF2, Part(kF3, 0, 2)})}, {1, Part(kF3, 2, 4)}},
         {{1, kF2, 0}, {1, kF3, 0}}},
        {"bytes that are no frame take the rest of their packet",
         {{1, Join({{0, 7, 7}, kF2})}, {1, kF3}},
         {{1, Join({{0, 7, 7}, kF2}), 0}, {1, kF3, 0}}},
        {"an empty packet of the other side keeps the frame",
         {{0, Part(kF1, 0, 2)}, {1, {}}, {0, Part(kF1, 2, 5)}},
         {{0, kF1, 0}}},
        {"the other side ends an unfinished frame",
         {{0, Part(kF1, 0, 3)}, {1, kF2}},
         {{0, Part(kF1, 0, 3), CEF_INCOMPLETE}, {1, kF2, 0}}},
        {"a packet of unknown direction continues the channel",
         {{1, Part(kF3, 0, 2)}, {kNicDirectionUnknown, Part(kF3, 2, 4)}},
         {{1, kF3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKTMonitorPortNIC port(protocol, Args());
        LONGLONG counter = 1000000000;
        for (const Packet& p : c.packets) {
            NicPacket packet;
            packet.counter = counter += 1000000;
            packet.direction = p.direction;
            packet.payload.data = p.payload.data();
            packet.payload.length = p.payload.size();
            port.OnPacket(packet);
        }
        EXPECT_EQ(FramesOf(Drain(port)), c.frames);
    }
}

// The line test protocol for a port that hunts for frame starts: a frame
// starts with its length, 2 to 15.
class HuntingTestProtocol : public NicTestProtocol {
public:
    int HuntFrameStart(const BYTE* bytes, int count) const override {
        for (int i = 0; i < count; ++i)
            if (bytes[i] >= 2 && bytes[i] < 16) return i;
        return count;
    }
};

// Octets in front of a frame, between frames or after the last one in a
// packet are each one frame in error, as many octets as they are; the
// frames around them are read whole.
TEST_F(NicPortTest, OctetsBeforeTheNextFrameStartAreOneFrameInError) {
    HuntingTestProtocol hunting;
    const Bytes junk{0x40, 0x41, 0x42};
    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        std::vector<Queued> frames;
    };
    const Case cases[] = {
        {"in front of a frame", {Join({junk, kF2})}, {{1, junk, CEF_FRAMING}, {1, kF2, 0}}},
        {"between two frames", {Join({kF2, junk, kF3})}, {{1, kF2, 0}, {1, junk, CEF_FRAMING}, {1, kF3, 0}}},
        {"after the last frame", {Join({kF2, junk}), kF3}, {{1, kF2, 0}, {1, junk, CEF_FRAMING}, {1, kF3, 0}}},
        {"a packet of nothing else", {junk, junk}, {{1, junk, CEF_FRAMING}, {1, junk, CEF_FRAMING}}},
        {"a frame split after its start",
         {Join({junk, Part(kF3, 0, 1)}), Part(kF3, 1, 4)},
         {{1, junk, CEF_FRAMING}, {1, kF3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKTMonitorPortNIC port(hunting, Args());
        for (const Bytes& payload : c.packets) {
            NicPacket packet;
            packet.direction = kNicDirectionFromSlave;
            packet.payload.data = payload.data();
            packet.payload.length = payload.size();
            port.OnPacket(packet);
        }
        EXPECT_EQ(FramesOf(Drain(port)), c.frames);
    }
}

TEST_F(NicPortTest, ALossIsShownAsANoticeAtThePacketTime) {
    // A packet on its own, and one within a run of a capture read (which
    // reads the clocks once, as it begins).
    for (const bool run : {false, true}) {
        SCOPED_TRACE(run ? "within a run" : "on its own");
        CKTMonitorPortNIC port(protocol, Args());
        LONGLONG now = 0;
        QueryPerformanceCounter(&now);
        const auto then = GetHiResTime();  // the same moment, on the message clock
        NicPacket packet;
        packet.counter = now - 1500000000LL;  // captured 1.5 s ago
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        packet.stampNs = wall.tv_sec * 1000000000LL + wall.tv_nsec - 1500000000LL;
        packet.direction = kNicDirectionFromMaster;
        packet.gap = true;
        packet.payload.data = kF1.data();
        packet.payload.length = kF1.size();
        if (run) port.OnBatchBegin();
        port.OnPacket(packet);
        if (run) port.OnBatchEnd();

        const std::vector<MonitorItem> items = Drain(port);
        ASSERT_EQ(NoticesOf(items), (std::vector<CString>{"Possible Packet Loss"}));
        const CKTMessage& notice = *items[0].message;
        EXPECT_EQ(notice.GetKind(), MK_TEXT);
        EXPECT_EQ(notice.GetErrorFlags(), 1024u);
        EXPECT_EQ(notice.GetEndTime(), notice.GetStartTime());
        // Measured from when the packet was made, so a slow machine does not count.
        const double ago = (then - notice.GetStartTime()).GetTotalSeconds();
        EXPECT_NEAR(ago, 1.5, 0.05);
        // The frame after it carries the packet time too, start and end alike.
        const auto frame =
            std::find_if(items.begin(), items.end(), [](const MonitorItem& i) { return i.type == MIT_FRAME; });
        ASSERT_NE(frame, items.end());
        EXPECT_NEAR((frame->message->GetStartTime() - notice.GetStartTime()).GetTotalSeconds(), 0.0, 0.001);
        EXPECT_EQ(frame->message->GetEndTime(), frame->message->GetStartTime());
    }
}

// The packets of one capture read reach the queue together, in their order,
// when the read ends; the short last read of a file loses nothing.
TEST_F(NicPortTest, ARunOfPacketsIsQueuedInOrderWhenItEnds) {
    {
        CKTMonitorPortNIC port(protocol, Args());
        port.OnBatchBegin();
        for (const auto& [direction, payload] : {std::pair{0, kF1}, {1, kF2}, {1, kF3}}) {
            NicPacket packet;
            packet.direction = direction;
            packet.payload.data = payload.data();
            packet.payload.length = payload.size();
            port.OnPacket(packet);
        }
        MonitorItemList items;
        EXPECT_EQ(port.TakeItems(items), 0);  // held until the run ends
        port.OnBatchEnd();
        EXPECT_EQ(FramesOf(Drain(port)), (std::vector<Queued>{{0, kF1, 0}, {1, kF2, 0}, {1, kF3, 0}}));
    }
    constexpr int kFrames = 600;  // two whole reads of a file and a part
    std::vector<std::vector<uint8_t>> packets;
    std::vector<Queued> expected;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame{4, 1, static_cast<BYTE>(i >> 8), static_cast<BYTE>(i)};
        packets.push_back(BuildFrame(Tcp(kMaster, kSlave, frame)));
        expected.push_back(Queued{0, frame, 0});
    }
    Filters(IpText(kMaster).c_str(), IpText(kSlave).c_str());
    EXPECT_EQ(FramesOf(ReadThroughPort(WriteCapture("runs.pcap", packets))), expected);
}

// Frames are named by their exchange as it is named when they are framed.
TEST_F(NicPortTest, FramesAreNamedByTheirExchangeAsItIsNamedThen) {
    auto poll = kxtest::MakeTestExchange("Poll", 1);
    exchanges.push_back(poll.get());
    CKTMonitorPortNIC port(protocol, Args());
    auto send = [&port](const Bytes& payload) {
        NicPacket packet;
        packet.direction = kNicDirectionFromMaster;
        packet.payload.data = payload.data();
        packet.payload.length = payload.size();
        port.OnPacket(packet);
    };
    send(kF1);
    send(kF1);
    poll->SetName("Poll renamed");
    send(kF1);
    send(kF2);  // no exchange of its id
    std::vector<CString> names;
    for (const MonitorItem& item : Drain(port))
        if (item.type == MIT_FRAME) names.push_back(item.message->GetText());
    EXPECT_EQ(names, (std::vector<CString>{"Poll", "Poll", "Poll renamed", ""}));
}

TEST_F(NicPortTest, FilterTextsThatNameNoAddressAreReportedAndLeftOpen) {
    Filters("nohost.invalid", "Any");
    const std::string path =
        WriteCapture("open.pcap", {BuildFrame(Tcp(kOther, kSlave, kF1)), BuildFrame(Tcp(kSlave, kOther, kF2))});
    CKTMonitorPortNIC port(protocol, Args());
    port.SetCaptureFile(path.c_str());
    ASSERT_EQ(port.Open("file", 502, 0), 1);
    EXPECT_FALSE(IsNicEndpointSet(port.GetCapture()->GetMaster()));
    EXPECT_FALSE(IsNicEndpointSet(port.GetCapture()->GetSlave()));
    ASSERT_TRUE(port.WaitForCaptureEnd(10000));
    port.Close();
    const std::vector<MonitorItem> items = Drain(port);
    EXPECT_EQ(NoticesOf(items), (std::vector<CString>{"Unable to Convert nohost.invalid to an Address"}));
    EXPECT_EQ(FramesOf(items).size(), 2u);  // nothing filtered
}

// A reader that has started taking items is never left more than a few
// thousand behind: the capture waits for it between batches, goes on as it
// takes, and a close ends the wait.
TEST_F(NicPortTest, TheCaptureWaitsForAReaderThatFallsBehind) {
    constexpr size_t kFrames = 20000;
    std::vector<std::vector<uint8_t>> packets;
    for (size_t i = 0; i < kFrames; ++i) packets.push_back(BuildFrame(Tcp(kMaster, kSlave, kF1)));
    const std::string path = WriteCapture("behind.pcap", packets);
    {
        CKTMonitorPortNIC port(protocol, Args());
        port.SetCaptureFile(path.c_str());
        ASSERT_EQ(port.Open("file", 502, 0), 1) << port.GetErrorText().c_str();
        MonitorItemList items;
        port.TakeItems(items);  // a reader from here on
        size_t frames = 0;
        for (const MonitorItem& item : items) frames += item.type == MIT_FRAME;
        EXPECT_FALSE(port.WaitForCaptureEnd(300));
        port.TakeItems(items);
        EXPECT_LT(items.size(), kFrames / 2);
        do
            for (const MonitorItem& item : items) frames += item.type == MIT_FRAME;
        while (port.TakeItems(items) || !port.WaitForCaptureEnd(10));
        port.TakeItems(items);
        for (const MonitorItem& item : items) frames += item.type == MIT_FRAME;
        EXPECT_EQ(frames, kFrames);
    }
    {
        CKTMonitorPortNIC port(protocol, Args());
        port.SetCaptureFile(path.c_str());
        ASSERT_EQ(port.Open("file", 502, 0), 1);
        MonitorItemList items;
        port.TakeItems(items);
        EXPECT_FALSE(port.WaitForCaptureEnd(300));
        EXPECT_EQ(port.Close(), 1);  // returns although nobody reads
    }
}

TEST_F(NicPortTest, AnAdapterThatIsNotThereFailsTheOpenAndThePortCannotSend) {
    CKTMonitorPortNIC port(protocol, Args());
    EXPECT_EQ(port.Open("no such adapter", 502, 0), 0);
    EXPECT_NE(port.GetErrorText().Find("NIC no such adapter not Found"), -1) << port.GetErrorText().c_str();
    CQorBitArray frame(16);
    int element = 0;
    auto exchange = kxtest::MakeTestExchange("Poll", 1);
    EXPECT_EQ(port.Transmit(frame, exchange.get(), &element, components, {}, 0), 0);
    EXPECT_EQ(element, 0);
}

TEST_F(NicPortTest, TheMonitorWatchesANetworkProtocolThroughTheCapturePort) {
    Filters(IpText(kMaster).c_str(), IpText(kSlave).c_str());
    options.SetInt(CString(keys::server_connection_type), 1);  // TCP only
    const std::string path =
        WriteCapture("monitor.pcap", {BuildFrame(Tcp(kMaster, kSlave, kF1)), BuildFrame(Udp(kSlave, kMaster, kF3)),
                                      BuildFrame(Tcp(kSlave, kMaster, kF2))});
    FakeOwner owner;
    ASSERT_TRUE(StartMonitorOn(path, owner));
    EXPECT_NE(dynamic_cast<CKTMonitorPortNIC*>(runner->GetPortA()), nullptr);
    ASSERT_TRUE(owner.WaitFor(2));
    const auto frames = owner.Of(MK_FRAME);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(BytesOf(frames[0]), kF1);
    EXPECT_EQ(frames[0].GetChannel(), 0);
    EXPECT_EQ(BytesOf(frames[1]), kF2);  // the datagram is not captured
    EXPECT_EQ(frames[1].GetChannel(), 1);
    EXPECT_EQ(stats.Get(LineStatistics::kFrames0), 1u);
    EXPECT_EQ(stats.Get(LineStatistics::kFrames0 + 1), 1u);
}

// The monitor frames the capture on its own thread: every frame of a file
// many capture buffers long reaches the owner in order and from that one
// thread, after the notice that opening the port queued, and the frame that
// the file's end cut short comes last, as incomplete.
TEST_F(NicPortTest, TheMonitorFramesTheCaptureOnItsOwnThreadInOrder) {
    class ThreadNotingOwner : public FakeOwner {
    public:
        void DeliverMessage(std::unique_ptr<CKTMessage> message) override {
            {
                std::lock_guard<std::mutex> hold(m_threadLock);
                m_threads.insert(std::this_thread::get_id());
            }
            FakeOwner::DeliverMessage(std::move(message));
        }
        std::set<std::thread::id> Threads() {
            std::lock_guard<std::mutex> hold(m_threadLock);
            return m_threads;
        }

    private:
        std::mutex m_threadLock;
        std::set<std::thread::id> m_threads;
    };

    Filters("nohost.invalid", IpText(kSlave).c_str());
    settings.SetInt(CString(keys::nic_buff_size), 1);  // KB: a few dozen packets a buffer
    settings.SetInt(CString(keys::nic_num_buff), 2);
    constexpr int kFrames = 3000;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<Queued> expected;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame{4, 1, static_cast<BYTE>(i >> 8), static_cast<BYTE>(i)};
        const bool fromSlave = i % 2 == 1;
        packets.push_back(BuildFrame(fromSlave ? Tcp(kSlave, kMaster, frame) : Tcp(kMaster, kSlave, frame)));
        expected.push_back(Queued{fromSlave ? 1 : 0, frame, 0});
    }
    packets.push_back(BuildFrame(Tcp(kMaster, kSlave, Part(kF1, 0, 3))));
    expected.push_back(Queued{0, Part(kF1, 0, 3), CEF_INCOMPLETE});
    const std::string path = WriteCapture("monitor_thread.pcap", packets);
    ThreadNotingOwner owner;
    ASSERT_TRUE(StartMonitorOn(path, owner));
    ASSERT_TRUE(owner.WaitFor(expected.size(), MK_FRAME, 20000));
    runner->Stop();

    std::vector<Queued> frames;
    for (const CKTMessage& m : owner.Of(MK_FRAME))
        frames.push_back(Queued{m.GetChannel(), BytesOf(m), m.GetErrorFlags()});
    EXPECT_EQ(frames, expected);
    const std::vector<CKTMessage> notices = owner.Of(MK_TEXT);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].GetText(), CString("Unable to Convert nohost.invalid to an Address"));
    EXPECT_LT(owner.TimesOf(MK_TEXT)[0], owner.TimesOf(MK_FRAME)[0]);
    const std::set<std::thread::id> threads = owner.Threads();
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Other traffic between master and RTU (another service, name look-ups) and
// the protocol on a port other than the one the document names are not
// framed at all: only the connection port's packets are.
TEST_F(NicPortTest, OnlyPacketsOnTheConnectionPortAreFramed) {
    Filters(IpText(kMaster).c_str(), IpText(kSlave).c_str());
    auto on = [](PacketFields p, uint16_t from, uint16_t to) {
        p.sourcePort = from;
        p.destinationPort = to;
        return BuildFrame(p);
    };
    const std::string path =
        WriteCapture("ports.pcap",
                     {
                         BuildFrame(Tcp(kMaster, kSlave, kF1)),
                         on(Tcp(kMaster, kSlave, {0x03, 0x00, 0x00, 0x16, 0x11, 0xE0}), 40001, 102),  // another service
                         on(Tcp(kSlave, kMaster, {0x03, 0x00, 0x00, 0x0B, 0x02, 0xF0, 0x80}), 102, 40001),
                         on(Udp(kMaster, kSlave, {0x12, 0x34, 0x01, 0x00, 0x00, 0x01}), 53000, 53),  // a look-up
                         on(Tcp(kMaster, kSlave, kF3), 40002, 20001),  // the protocol on another port
                         BuildFrame(Tcp(kSlave, kMaster, kF2)),
                     });
    EXPECT_EQ(FramesOf(ReadThroughPort(path)), (std::vector<Queued>{{0, kF1, 0}, {1, kF2, 0}}));

    // The port the document names is the one that counts, either end of it.
    CKTMonitorPortNIC port(protocol, Args());
    port.SetCaptureFile(path.c_str());
    ASSERT_EQ(port.Open("file", 20001, 0), 1) << port.GetErrorText().c_str();
    ASSERT_TRUE(port.WaitForCaptureEnd(10000));
    EXPECT_EQ(port.GetCapture()->GetCounts().otherPort, 5u);
    port.Close();
    EXPECT_EQ(FramesOf(Drain(port)), (std::vector<Queued>{{0, kF3, 0}}));
}

namespace {

// A packet of one connection: master port `masterPort` to the slave's 502,
// or back.
NicPacket ConnectionPacket(const Bytes& payload, WORD masterPort, bool fromSlave, LONGLONG counter) {
    NicPacket packet;
    packet.counter = counter;
    packet.stampNs = 1700000000000000000LL + counter;
    packet.direction = fromSlave ? kNicDirectionFromSlave : kNicDirectionFromMaster;
    packet.payload.source = fromSlave ? kSlave : kMaster;
    packet.payload.destination = fromSlave ? kMaster : kSlave;
    packet.payload.sourcePort = fromSlave ? 502 : masterPort;
    packet.payload.destinationPort = fromSlave ? masterPort : 502;
    packet.payload.protocol = kIpProtocolTcp;
    packet.payload.data = payload.data();
    packet.payload.length = payload.size();
    return packet;
}

}  // namespace

// A frame split over segments is completed from its own connection only,
// with the time of its first segment; a frame never takes another
// connection's bytes, and one still unfinished when the capture ends ends
// as incomplete with its own bytes alone.
TEST_F(NicPortTest, FramesOfInterleavedConnectionsAreCompletedFromTheirOwnBytes) {
    struct Packet {
        WORD connection;
        bool fromSlave;
        Bytes payload;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<Queued> frames;
        std::vector<int> startPackets;  // the packet each frame's time is from
    };
    const Bytes kF4{6, 1, 0xD1, 0xD2, 0xD3, 0xD4};
    const Case cases[] = {
        {"two requests interleaved",
         {{40000, false, Part(kF1, 0, 3)},
          {40001, false, Part(kF4, 0, 2)},
          {40000, false, Part(kF1, 3, 5)},
          {40001, false, Part(kF4, 2, 6)}},
         {{0, kF1, 0}, {0, kF4, 0}},
         {0, 1}},
        {"a whole frame of another connection between two halves",
         {{40000, true, Part(kF3, 0, 2)}, {40001, true, kF2}, {40000, true, Part(kF3, 2, 4)}},
         {{1, kF2, 0}, {1, kF3, 0}},
         {1, 0}},
        {"each connection's unfinished frame ends with its own bytes",
         {{40000, false, Part(kF1, 0, 3)}, {40001, false, Part(kF4, 0, 4)}},
         {{0, Part(kF4, 0, 4), CEF_INCOMPLETE}, {0, Part(kF1, 0, 3), CEF_INCOMPLETE}},
         {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKTMonitorPortNIC port(protocol, Args());
        std::vector<CQorDateTime> packetTimes;
        LONGLONG counter = 1000000000;
        for (const Packet& p : c.packets) {
            const NicPacket packet = ConnectionPacket(p.payload, p.connection, p.fromSlave, counter += 7000000);
            packetTimes.push_back(LocalTimeOfUnixNs(packet.stampNs));
            port.OnPacket(packet);
        }
        port.OnCaptureEnd(CString());
        const std::vector<MonitorItem> items = Drain(port);
        EXPECT_EQ(FramesOf(items), c.frames);
        EXPECT_EQ(port.GetParkedFrameCount(), 0u);
        size_t f = 0;
        for (const MonitorItem& item : items) {
            if (item.type != MIT_FRAME || f >= c.startPackets.size()) continue;
            const double off = (item.message->GetStartTime() - packetTimes[static_cast<size_t>(c.startPackets[f++])])
                                   .GetTotalSeconds();
            EXPECT_NEAR(off, 0.0, 0.0005) << "frame " << f - 1;
        }
    }
}

// However many connections leave a frame unfinished, what waits stays
// bounded: the connection waited on longest ends its frame as it is.
TEST_F(NicPortTest, UnfinishedFramesOfManyConnectionsEndRatherThanPileUp) {
    CKTMonitorPortNIC port(protocol, Args());
    const size_t connections = CKTMonitorPortNIC::kMaxParkedFrames + 5;
    const Bytes half = Part(kF1, 0, 3);
    for (size_t i = 0; i < connections; ++i)
        port.OnPacket(ConnectionPacket(half, static_cast<WORD>(41000 + i), false, 1000000000 + 1000 * (LONGLONG)i));
    EXPECT_EQ(port.GetParkedFrameCount(), CKTMonitorPortNIC::kMaxParkedFrames);
    const std::vector<Queued> ended = FramesOf(Drain(port));
    ASSERT_EQ(ended.size(), connections - 1 - CKTMonitorPortNIC::kMaxParkedFrames);
    for (const Queued& q : ended) EXPECT_EQ(q, (Queued{0, half, CEF_INCOMPLETE}));
    // The ones still waiting complete when their connections go on.
    port.OnPacket(ConnectionPacket(Part(kF1, 3, 5), static_cast<WORD>(41000 + connections - 1), false, 2000000000));
    EXPECT_EQ(FramesOf(Drain(port)), (std::vector<Queued>{{0, kF1, 0}}));
}

// A loss the capture counted is shown with its count, also one that no
// packet follows (the capture hands it over on its own).
TEST_F(NicPortTest, ALossNoticeCountsTheLostPackets) {
    CKTMonitorPortNIC port(protocol, Args());
    const Bytes none;
    for (const auto& [lost, payload] : {std::pair{1ull, &kF1}, {37ull, &kF1}, {5ull, &none}}) {
        NicPacket packet = ConnectionPacket(*payload, 40000, false, 1000000000);
        packet.gap = true;
        packet.lost = lost;
        port.OnPacket(packet);
    }
    const std::vector<MonitorItem> items = Drain(port);
    EXPECT_EQ(NoticesOf(items), (std::vector<CString>{"Possible Packet Loss (1 packet dropped)",
                                                      "Possible Packet Loss (37 packets dropped)",
                                                      "Possible Packet Loss (5 packets dropped)"}));
    EXPECT_EQ(FramesOf(items).size(), 2u);
}

// Time-outs of a replayed capture run on the capture's time: a request whose
// answer came later than the response time in the capture times out there,
// before the answer, stamped at the request's time plus the response time,
// and one still waiting at the end of the file times out too. Two runs give
// the same notices at the same times.
TEST_F(NicPortTest, ReplayedTimeOutsFallWhereTheyBelongInTheCapture) {
    Filters(IpText(kMaster).c_str(), IpText(kSlave).c_str());
    protocol.responseTimeoutMs = 2000;
    auto poll = kxtest::MakeTestExchange("Poll", 1);
    exchanges.push_back(poll.get());
    // One packet a second from 1700000000: a poll answered within the time,
    // a poll answered 3 s late, a poll never answered.
    const std::string path =
        WriteCapture("late.pcap",
                     {BuildFrame(Tcp(kMaster, kSlave, kF1)), BuildFrame(Tcp(kSlave, kMaster, {3, 0x81, 0x55})),
                      BuildFrame(Tcp(kMaster, kSlave, kF1)), BuildFrame(Tcp(kSlave, kMaster, {})),
                      BuildFrame(Tcp(kSlave, kMaster, {})), BuildFrame(Tcp(kSlave, kMaster, {3, 0x81, 0x56})),
                      BuildFrame(Tcp(kMaster, kSlave, kF1))});
    auto run = [&] {
        FakeOwner owner;
        if (!StartMonitorOn(path, owner)) return std::vector<std::pair<std::string, double>>{};
        EXPECT_TRUE(owner.WaitFor(5, MK_FRAME, 10000));
        EXPECT_TRUE(owner.WaitFor(2, MK_TEXT, 10000));
        runner->Stop();
        runner.reset();
        std::vector<std::pair<std::string, double>> shown;
        const CQorDateTime base = LocalTimeOfUnixNs(1700000000LL * 1000000000LL);
        for (const CKTMessage& m : owner.All())
            shown.emplace_back(m.GetKind() == MK_FRAME ? "frame" : m.GetText().str(),
                               std::round((m.GetStartTime() - base).GetTotalSeconds() * 1000.0) / 1000.0);
        return shown;
    };
    const auto first = run();
    const std::vector<std::pair<std::string, double>> expected = {
        {"frame", 0.0},
        {"frame", 1.0},
        {"frame", 2.0},
        {"Response Timeout", 4.0},
        {"frame", 5.0},
        {"frame", 6.0},
        {"Response Timeout", 8.0},
    };
    EXPECT_EQ(first, expected);
    EXPECT_EQ(run(), first);
}

// ---- live, on the loopback adapter ---------------------------------------------------------

TEST_F(NicPortTest, LiveCaptureOfASocketPortsTrafficOnLoopback) {
    // Master and RTU on loopback addresses of this run only.
    const int pid = getpid();
    const uint32_t masterAddress = Ip(127, 64 + (pid >> 8) % 128, pid & 0xFF, 2);
    const uint32_t rtuAddress = Ip(127, 64 + (pid >> 8) % 128, pid & 0xFF, 3);
    Filters(IpText(masterAddress).c_str(), IpText(rtuAddress).c_str());
    options.SetInt(CString(keys::server_connection_type), 1);
    // The RTU listens on the connection port the capture is told of.
    const int tcpPort = kxtest::FreePort();
    CKTMonitorPortNIC port(protocol, Args());
    if (port.Open("lo", tcpPort, 0) == 0) {
        if (geteuid() != 0) GTEST_SKIP() << "live capture needs root or CAP_NET_RAW: " << port.GetErrorText().c_str();
        FAIL() << port.GetErrorText().c_str();
    }

    // The RTU is a socket port; the master a plain socket on its address.
    CKTMonitorPortSocket rtuPort(protocol, Args());
    ASSERT_EQ(rtuPort.Open(CString(), tcpPort, 1), 1) << rtuPort.GetErrorText().c_str();
    kxtest::SocketPeer master(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in from = kxtest::Endpoint(masterAddress, 0);
    const sockaddr_in to = kxtest::Endpoint(rtuAddress, tcpPort);
    ASSERT_EQ(bind(master.fd(), reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(connect(master.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(master.Send(Part(kF1, 0, 2)));
    usleep(20000);
    ASSERT_TRUE(master.Send(Part(kF1, 2, 5)));
    for (int i = 0; i < 500 && FramesOf(Drain(rtuPort)).empty(); ++i) usleep(2000);  // the RTU has the request
    CQorBitArray frame(16);
    int element = 1;
    auto poll = kxtest::MakeTestExchange("Poll", 1, {0x55});
    ASSERT_EQ(rtuPort.Transmit(frame, poll.get(), &element, components, {}, 1), 1);
    EXPECT_EQ(master.Read(3), (Bytes{3, 0x81, 0x55}));

    std::vector<Queued> got;
    for (int i = 0; i < 200 && got.size() < 2; ++i) {
        usleep(10000);
        const auto more = FramesOf(Drain(port));
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, (std::vector<Queued>{{0, kF1, 0}, {1, {3, 0x81, 0x55}, 0}}));
}

}  // namespace
