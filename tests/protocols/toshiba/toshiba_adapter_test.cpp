// Toshiba through the emulated line adapter: Kestrix as master on port A and
// as RTU on port B, and the raw bit-stream port fed by an adapter script in
// which the carrier comes back in the middle of a frame.
#include <gtest/gtest.h>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/ports/monitor_port_adapter.h"
#include "protocols/toshiba/protocol_toshiba.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/check_codes.h"

using namespace kxtest;

namespace {

using T = CProtocolToshiba;

// Line levels of a code word for an adapter script, first bit first.
std::string Levels(DWORD value, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += ((value >> i) & 1) ? '1' : '0';
    return s;
}

DWORD Code(DWORD first, DWORD second, bool f, bool m) {
    const DWORD info = (f ? 1u << 25 : 0) | (m ? 1u << 24 : 0) | (first & 0xFFF) << 12 | (second & 0xFFF);
    return info << 5 | BitwiseCrc(CrcModel{5, 0x05, 0, false, false, 0}, {info}, 26);
}

const std::string kPreamble = std::string(29, '0') + "1";

// The protocol with the line-signal reports it gets counted.
struct WatchedToshiba : T {
    std::atomic<int> carrierOn{0};
    void OnLineSignalChange(int channel, int signalState) override {
        if (channel == 1 && signalState != 0) ++carrierOn;
        T::OnLineSignalChange(channel, signalState);
    }
};

TEST(ToshibaAdapterRig, MasterAgainstRtu) {
    struct Case {
        const char* exchange;
        size_t points;
    };
    for (const Case& c :
         {Case{"Status Scan", 5}, Case{"Pulse Exceptions", 2}, Case{"Point Status", 1}, Case{"Analog Exceptions", 3}}) {
        SCOPED_TRACE(c.exchange);
        AdapterRig rig(T::kProtocolId);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}}), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        const std::vector<CKTMessage> replies = rig.GoodReplies(c.exchange, 2);
        ASSERT_GE(replies.size(), 2u);
        for (const CKTMessage& m : replies) EXPECT_EQ(PointsOf(m).size(), c.points);
    }
}

// The raw bit-stream port on the emulated adapter, fed with adapter scripts.
struct CarrierLine {
    ProtocolLine line{T::kProtocolId};
    ListedAdapter adapter{AdapterOfKind(AdapterKind::Card)};
    CQorCriticalSection lock;
    LineStatistics stats;
    WatchedToshiba protocol;
    std::unique_ptr<CKTMonitorPortAdapter> port;

    // charGap: the silence (ms) that ends a frame.
    bool Open(int charGap) {
        if (!line.loaded) return false;
        line.settings.SetInt(CString(keys::baud), 9600);
        line.settings.SetInt(CString(keys::char_gap), charGap);
        line.Reconfigure();
        line.Configure(protocol);
        port = std::make_unique<CKTMonitorPortAdapter>(protocol,
                                                       RunnerArgs{&line.components, &line.exchanges, &lock, &stats,
                                                                  &line.settings, &line.options, &line.pointInfo});
        port->SetChannel(1);
        port->SetOtherChannel(0);
        if (!port->Open(adapter.nameA, 0, 1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    }
    void Feed(const std::string& script) {
        adapter.Run(CString(script.c_str()));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Waits for the status reply below read whole; every frame seen goes
    // into `seen`.
    bool WholeReply(std::string& seen) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end) {
            MonitorItem item;
            while (port->PopItem(item)) {
                if (item.type != MIT_FRAME) continue;
                const CKTMessage& m = *item.message;
                seen += std::string(m.GetText().c_str()) + " " + std::to_string(m.GetSpanCount()) + " " +
                        std::to_string(m.GetErrorFlags()) + "; ";
                if (m.GetText() == "Status Scan" && m.GetErrorFlags() == 0 && m.GetSpanCount() == 3) {
                    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_DIGITAL, PT_DI, 0, 0x0F0},
                                                                   {ET_ANALOG, PT_AI, 0, 1},
                                                                   {ET_ANALOG, PT_AI, 1, 2},
                                                                   {ET_ANALOG, PT_AI, 2, 3},
                                                                   {ET_ANALOG, PT_AI, 3, 4}}));
                    return true;
                }
            }
            port->GetQueueEvent().Wait(100);
        }
        return false;
    }
    ~CarrierLine() {
        if (port) port->Close();
    }
};

// A status reply of three code words after its preamble.
const std::string kReply = kPreamble + Levels(Code(0x320, 0x0F0, true, true), 31) +
                           Levels(Code(0x001, 0x002, false, true), 31) + Levels(Code(0x003, 0x004, false, false), 31);

}  // namespace

// The adapter's carrier script: the carrier that comes back reaches the
// protocol through the bit-stream port, and the reply that follows its own
// preamble is read whole. With the usual character gap the port itself ends
// the broken frame in the silence.
TEST(ToshibaAdapterRig, CarrierScriptReachesTheProtocol) {
    CarrierLine c;
    ASSERT_TRUE(c.Open(100)) << (c.port ? c.port->GetErrorText().c_str() : "not loaded");
    c.Feed("carrier A on");
    c.Feed("bits A " + std::string(40, '1') + kPreamble + Levels(Code(0x320, 0xFFF, true, true), 31));
    c.Feed("carrier A off");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.Feed("carrier A on");
    c.Feed("bits A " + std::string(64, '1'));
    c.Feed("bits A " + kReply + std::string(64, '1') + "\nwait 300ms");
    std::string seen;
    EXPECT_TRUE(c.WholeReply(seen)) << seen;
    EXPECT_GE(c.protocol.carrierOn.load(), 1);
}
