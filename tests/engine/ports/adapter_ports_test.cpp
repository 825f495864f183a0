// The line adapter's ports on the emulated adapter: the raw bit-stream and
// USB record decoders fed with scripted record streams, the SDLC port's
// frames, and the monitor's choice of port class.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_adapter.h"
#include "tests/support/adapter_fixtures.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/stream_test_protocol.h"

namespace {

using namespace kxtest;
using Summary = std::vector<std::string>;
constexpr int kA = CQorEmulatedAdapter::kPortA;

// A port of the emulated adapter's port A with the document's side: 9600
// baud, a character gap of 100 ms (1000 timer units), the line flags given.
template <class PortT>
struct PortBench {
    PortBench(CProtocol& protocol, const EmulatedAdapterConfig& config, DWORD lineFlags) : adapter(config) {
        settings.SetInt(CString(keys::baud), 9600);
        settings.SetInt(CString(keys::char_gap), 100);
        options.SetInt(CString(keys::flags), static_cast<LONG>(lineFlags));
        options.SetInt(CString(keys::data_bits), 8);
        port = std::make_unique<PortT>(protocol,
                                       RunnerArgs{&components, nullptr, &lock, &stats, &settings, &options, nullptr});
    }

    bool Open() {
        const int ok = port->Open(adapter.nameA, 0, 1);
        EXPECT_TRUE(ok) << port->GetErrorText().c_str();
        return ok != 0;
    }
    // Runs the script while the port thread waits for the exchange lock. The
    // script hands its records over in one transfer, so that the port reads
    // the whole record stream in one go (a resync purges what the adapter
    // still holds).
    void Feed(const CString& script) {
        CQorCriticalSectionLock hold(lock);
        adapter.Run(script);
    }
    // What the port queued: frames of the own and other direction and line
    // events, until `count` of them came (and a little longer, to see that no
    // more follow). Stamps: show each byte's stamp.
    Summary Collect(size_t count, bool stamps) {
        Summary out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        bool settling = false;
        for (;;) {
            MonitorItem item;
            while (port->PopItem(item)) {
                if (item.type == MIT_LINE_EVENT)
                    out.push_back("event");
                else if (item.type == MIT_FRAME || item.type == MIT_OTHER_FRAME)
                    out.push_back(Describe(item, stamps));
            }
            if (!settling && out.size() >= count) {
                settling = true;
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return out;
            port->GetQueueEvent().Wait(static_cast<DWORD>(left.count()));
        }
    }
    static std::string Describe(const MonitorItem& item, bool stamps) {
        std::string s = item.type == MIT_FRAME ? "own" : "other";
        for (const MessageSpan& span : item.message->GetSpans()) {
            s += CString::Formatted(" %02X", span.rawLow & 0xFF).str();
            if (stamps) s += "@" + std::to_string(span.rawHigh);
            if (span.flags & CEF_PARITY) s += "/p";
            if (span.flags & CEF_FRAMING) s += "/f";
        }
        return s;
    }

    ListedAdapter adapter;  // outlives the port
    ComponentList components;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings, options;
    std::unique_ptr<PortT> port;
};

// ---- raw bit stream -----------------------------------------------------------------------

// 9600 baud: a bit time of 104 us. After a resync (the port's start, every
// finished frame, a resync record) the next own byte is preceded by the idle
// character, the protocol's fill (0xFF) as the line idles, stamped 8 units
// earlier; other-direction bytes are stamped
// 19 units after their record. Line flag 0x2 keeps the bytes as they come.
TEST(AdapterRawPort, ScriptedRecordStreams) {
    const EmulatedAdapterConfig card = AdapterOfKind(AdapterKind::Card);
    struct Case {
        const char* name;
        EmulatedAdapterConfig config;
        DWORD flags;
        const char* script;
        Summary expected;
    } cases[] = {
        {"a gap of exactly char_gap ends the frame",
         card,
         2,
         "record A 1 0x01 100\nrecord A 1 0x02 1100",
         {"own FF@92 01@100", "own FF@1092 02@1100"}},
        {"a gap 0.1 ms shorter does not",
         card,
         2,
         "record A 1 0x01 100\nrecord A 1 0x02 1099",
         {"own FF@92 01@100 02@1099"}},
        {"the gap is measured across a wrap of the 16-bit timer",
         card,
         2,
         "record A 1 0x01 65000\nrecord A 1 0x02 463\nrecord A 1 0x03 1463",
         {"own FF@64992 01@65000 02@463", "own FF@1455 03@1463"}},
        {"and across the card's own timer period",
         AdapterOfKind(AdapterKind::Card, 50000),
         2,
         "record A 3 0x41 49990\nrecord A 1 0x01 49500\nrecord A 1 0x02 499\nrecord A 1 0x03 1499",
         {"other 41@9", "own FF@49492 01@49500 02@499", "own FF@1491 03@1499"}},
        {"own and other direction; leading idle of the other dropped",
         card,
         2,
         "record A 2 0xFF 90\nrecord A 2 0xFF 95\nrecord A 2 0x41 100\nrecord A 2 0xFF 110\n"
         "record A 3 0x42 120\nrecord A 1 0x01 130",
         {"other 41@119 FF@129 42@139", "own FF@122 01@130"}},
        {"a resync record and a type above the threshold resynchronise",
         card,
         2,
         "record A 1 0x01 100\nrecord A 0 0 150\nrecord A 1 0x02 200\nrecord A 11 0 250\nrecord A 1 0x03 300",
         {"own FF@92 01@100 FF@192 02@200 FF@292 03@300"}},
        {"threshold 20: types 11 to 20 are harmless, 21 resynchronises",
         card,
         2,
         "record A 10 20 50\nrecord A 1 0x01 100\nrecord A 15 0 150\nrecord A 20 0 160\nrecord A 1 0x02 200\n"
         "record A 21 0 250\nrecord A 1 0x03 300",
         {"own FF@92 01@100 02@200 FF@292 03@300"}},
        {"a carrier loss ends the frame; carrier present does nothing",
         card,
         2,
         "record A 1 0x01 100\nrecord A 4 0x08 105\nrecord A 1 0x02 110\nrecord A 4 0x00 120",
         {"own FF@92 01@100 02@110"}},
        {"the adapter's request time-out is a line event", card, 2, "record A 6 0 100", {"event"}},
        {"the earliest sample first: bytes are reversed",
         card,
         0,
         "record A 1 0x01 100\nrecord A 1 0xC0 110",
         {"own FF@92 80@100 03@110"}},
        {"inverted data", card, 0x2002, "record A 1 0x01 100", {"own 00@92 FE@100"}},
        {"USB: bytes after a resync request wait until the adapter is in step",
         AdapterOfKind(AdapterKind::Usb),
         2,
         "record A 1 0x01 100\nrecord A 1 0x02 1100\nrecord A 1 0x03 1200",
         {"own FF@92 01@100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamTestProtocol protocol;
        PortBench<CKTMonitorPortAdapter> bench(protocol, c.config, c.flags);
        ASSERT_TRUE(bench.Open());
        bench.Feed(c.script);
        EXPECT_EQ(bench.Collect(c.expected.size(), true), c.expected);
    }
}

// The card's queue holds both directions of the line: what lies behind a
// frame's end when the frame is handled (here the other direction's long
// answer, more than one read of the port) is framed, never thrown away by
// the resync after the frame.
TEST(AdapterRawPort, TheCardKeepsWhatFollowsAFrameInItsQueue) {
    StreamTestProtocol protocol;
    PortBench<CKTMonitorPortAdapter> bench(protocol, AdapterOfKind(AdapterKind::Card), 2);
    ASSERT_TRUE(bench.Open());
    constexpr int kAnswer = 400;  // records, more than one read of the port
    std::string script = "record A 1 0x01 100\nrecord A 1 0x02 1100\n";
    for (int i = 0; i < kAnswer - 1; ++i) script += "record A 2 0x41 " + std::to_string(1110 + i) + "\n";
    script += "record A 3 0x42 " + std::to_string(1110 + kAnswer) + "\n";
    bench.Feed(CString(script.c_str()));
    const Summary items = bench.Collect(3, false);
    const auto answer =
        std::find_if(items.begin(), items.end(), [](const std::string& s) { return s.rfind("other", 0) == 0; });
    ASSERT_NE(answer, items.end());
    EXPECT_EQ(std::count(answer->begin(), answer->end(), ' '), kAnswer);
    EXPECT_EQ(answer->substr(answer->size() - 3), " 42");
    EXPECT_EQ(items.front(), "own FF 01");
}

TEST(AdapterRawPort, UsbResyncCommandReplacesThePurge) {
    StreamTestProtocol protocol;
    PortBench<CKTMonitorPortAdapter> bench(protocol, AdapterOfKind(AdapterKind::Usb), 2);
    ASSERT_TRUE(bench.Open());
    const DWORD atStart = bench.adapter.unit->GetPortSettings(kA).resyncs;
    EXPECT_GE(atStart, 1u);  // the port thread's purge at its start
    EXPECT_EQ(bench.adapter.unit->GetPortSettings(kA).usbLineMode, static_cast<DWORD>(kUsbModeRawSampling));
    bench.Feed("record A 1 0x01 100\nrecord A 1 0x02 1100");
    EXPECT_EQ(bench.Collect(1, false), (Summary{"own FF 01"}));
    EXPECT_EQ(bench.adapter.unit->GetPortSettings(kA).resyncs, atStart + 1);
}

// ---- USB characters -----------------------------------------------------------------------

TEST(AdapterUsbPort, ScriptedRecordStreams) {
    struct Case {
        const char* name;
        const char* script;
        Summary expected;
    } cases[] = {
        {"a gap of exactly char_gap ends the frame", "record A 1 0x01 100\nrecord A 1 0x02 1100", {"own 01", "own 02"}},
        {"a gap 0.1 ms shorter does not", "record A 1 0x01 100\nrecord A 1 0x02 1099", {"own 01 02"}},
        {"the gap is measured across a timer wrap",
         "record A 1 0x01 65000\nrecord A 1 0x02 463\nrecord A 1 0x03 1463",
         {"own 01 02", "own 03"}},
        {"parity and framing errors of the own line",
         "record A 1 0x01 100\nrecord A 7 0x02 110\nrecord A 8 0x03 120",
         {"own 01 02/p 03/f"}},
        {"a byte with an error after a gap starts a frame too",
         "record A 1 0x01 100\nrecord A 8 0x02 1100",
         {"own 01", "own 02/f"}},
        {"the other direction ends with its type-3 record; idle bytes are kept",
         "record A 2 0xFF 100\nrecord A 2 0x41 110\nrecord A 3 0x42 120\nrecord A 1 0x01 130",
         {"other FF 41 42", "own 01"}},
        {"a resync record is no error here",
         "record A 1 0x01 100\nrecord A 0 0 105\nrecord A 1 0x02 110",
         {"own 01 02"}},
        {"the adapter's request time-out is a line event", "record A 6 0 100", {"event"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineTestProtocol protocol;
        protocol.framing = LineTestProtocol::Framing::Gap;
        PortBench<CKTMonitorPortCommUsb> bench(protocol, AdapterOfKind(AdapterKind::Usb), 0);
        ASSERT_TRUE(bench.Open());
        bench.Feed(c.script);
        EXPECT_EQ(bench.Collect(c.expected.size(), false), c.expected);
    }
}

TEST(AdapterUsbPort, TransmissionsComeBackOnceFromTheAdapter) {
    LineTestProtocol protocol;  // frames by their length byte
    PortBench<CKTMonitorPortCommUsb> bench(protocol, AdapterOfKind(AdapterKind::Usb), 0);
    ASSERT_TRUE(bench.Open());
    // Characters on the line, transmit mode 1: the port is no plain serial port.
    EXPECT_EQ(bench.adapter.unit->GetPortSettings(kA).usbLineMode, static_cast<DWORD>(kUsbModeAsync));
    EXPECT_EQ(bench.adapter.unit->GetPortSettings(kA).transmitMode[0], 1u);

    auto exchange = MakeTestExchange("Poll", 1, {0x55});
    CQorBitArray bits(64);
    int element = 0;
    ASSERT_EQ(bench.port->Transmit(bits, exchange.get(), &element, bench.components, {}, 0), 1);
    EXPECT_EQ(bench.adapter.unit->TakeWritten(kA), (std::vector<BYTE>{3, 1, 0x55}));
    bench.adapter.Run("wait 100");
    // The adapter reports the transmission as the other direction; the port
    // adds no echo of its own.
    EXPECT_EQ(bench.Collect(1, false), (Summary{"other 03 01 55"}));
}

// ---- SDLC port and the monitor's choice of port -------------------------------------------

// A protocol of the kind asked for; its encoder leaves room for the two
// frame-check bytes of a bit-oriented frame when checkRoom is set.
class KindTestProtocol : public LineTestProtocol {
public:
    BOOL asynchronous = FALSE;
    BOOL sdlc = FALSE;
    bool checkRoom = false;

    BOOL IsAsynchronous() override { return asynchronous; }
    BOOL IsSynchronousSdlc() override { return sdlc; }
    int EncodeExchange(CQorBitArray& words, CKTExchange& exchange, int& elementIndex, ComponentList& components,
                       const ValueList& values, int direction) override {
        const int result =
            LineTestProtocol::EncodeExchange(words, exchange, elementIndex, components, values, direction);
        if (result != 0 || !checkRoom) return result;
        std::vector<BYTE> bytes(words.GetData(), words.GetData() + words.GetByteCount());
        bytes.insert(bytes.end(), {0, 0});
        bytes[0] = static_cast<BYTE>(bytes.size());
        words.SetSize(std::max<UINT>(words.GetSize(), static_cast<UINT>(bytes.size())));
        words.SetByteLength(0);
        UINT at = 0;
        for (BYTE b : bytes) words.WriteBitsLsbFirst(b, &at, 8);
        return 0;
    }
};

struct MonitorBench {
    explicit MonitorBench(const EmulatedAdapterConfig& config) : adapter(config) {
        settings.SetInt(CString(keys::baud), 9600);
        options.SetInt(CString(keys::data_bits), 8);
        exchange = MakeTestExchange("Poll", 1, {0x55});
        exchanges.push_back(exchange.get());
    }
    CKTMonitor& Make() {
        monitor = std::make_unique<CKTMonitor>(protocol, RunnerArgs{&components, &exchanges, &lock, &stats, &settings,
                                                                    &options, &pointInfo});
        monitor->SetOwner(&owner);
        return *monitor;
    }

    ListedAdapter adapter;
    KindTestProtocol protocol;
    ComponentList components;
    std::unique_ptr<CKTExchange> exchange;
    ExchangeList exchanges;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings, options, pointInfo;
    FakeOwner owner;
    std::unique_ptr<CKTMonitor> monitor;  // stopped before the rest goes
};

TEST(AdapterPorts, TheMonitorPicksThePortClassOfTheAdapterAndTheProtocol) {
    enum class Want { Raw, Usb, Sdlc };
    struct Case {
        const char* name;
        AdapterKind kind;
        int nativeAsync;
        BOOL asynchronous, sdlc;
        Want want;
    } cases[] = {
        {"USB adapter, raw bit stream", AdapterKind::Usb, 0, TRUE, FALSE, Want::Raw},
        {"card, raw bit stream", AdapterKind::Card, 0, FALSE, TRUE, Want::Raw},
        {"USB adapter, native characters", AdapterKind::Usb, 1, TRUE, FALSE, Want::Usb},
        {"card, native bit-oriented frames", AdapterKind::Card, 1, FALSE, TRUE, Want::Sdlc},
        {"native mode, a protocol of neither kind", AdapterKind::Pcmcia, 1, FALSE, FALSE, Want::Raw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorBench bench(AdapterOfKind(c.kind));
        bench.settings.SetInt(CString(keys::native_async), c.nativeAsync);
        bench.protocol.asynchronous = c.asynchronous;
        bench.protocol.sdlc = c.sdlc;
        CKTMonitor& m = bench.Make();
        ASSERT_EQ(m.Start(1, bench.adapter.nameA, bench.adapter.nameB, 0, 1, 1), 1) << m.GetStartError().c_str();
        for (CKTMonitorPort* port : {m.GetPortA(), m.GetPortB()}) {
            switch (c.want) {
            case Want::Raw: EXPECT_NE(dynamic_cast<CKTMonitorPortAdapter*>(port), nullptr); break;
            case Want::Usb: EXPECT_NE(dynamic_cast<CKTMonitorPortCommUsb*>(port), nullptr); break;
            case Want::Sdlc: EXPECT_NE(dynamic_cast<CKTMonitorPortSDLC*>(port), nullptr); break;
            }
        }
        m.Stop();
    }
}

TEST(AdapterPorts, SdlcPortReceivesAndSendsFramesTheAdapterChecks) {
    MonitorBench bench(AdapterOfKind(AdapterKind::Card));
    bench.settings.SetInt(CString(keys::native_async), 1);
    bench.options.SetInt(CString(keys::flags), PF_NRZI);
    bench.protocol.sdlc = TRUE;
    bench.protocol.checkRoom = true;
    CKTMonitor& m = bench.Make();
    ASSERT_EQ(m.Start(1, bench.adapter.nameA, CString(), 0, 1, 1), 1) << m.GetStartError().c_str();
    const EmulatedPortSettings s = bench.adapter.unit->GetPortSettings(kA);
    EXPECT_TRUE(s.cardBitOriented);
    EXPECT_EQ(s.cardOption, 1u);  // NRZI

    // A frame on line A: its three bytes and the frame check the adapter
    // passes on; the length byte counts them all.
    bench.adapter.Run("at 100\nhdlc A nrzi 05 01 55\nwait 100");
    ASSERT_TRUE(bench.owner.WaitFor(1));
    const BYTE data[] = {5, 1, 0x55};
    const WORD fcs = AdapterHdlcFcs(data, sizeof data);
    EXPECT_EQ(BytesOf(bench.owner.Of(MK_FRAME)[0]), (std::vector<BYTE>{5, 1, 0x55, LOBYTE(fcs), HIBYTE(fcs)}));

    // Sent: the frame less the two bytes left for its check, which the
    // adapter appends; the port shows what it sent as the other direction.
    CQorBitArray bits(64);
    int element = 0;
    ASSERT_EQ(m.Send(bits, bench.exchange.get(), &element, bench.components, {}, 0), 1);
    EXPECT_EQ(bench.adapter.unit->TakeWritten(kA), (std::vector<BYTE>{5, 1, 0x55, LOBYTE(fcs), HIBYTE(fcs)}));
    ASSERT_TRUE(bench.owner.WaitFor(2));
    EXPECT_EQ(BytesOf(bench.owner.Of(MK_FRAME)[1]), (std::vector<BYTE>{5, 1, 0x55, 0, 0}));
    m.Stop();
}

// The two ports of an adapter share its timer: a response on port B is timed
// from the request on port A by the records' stamps, not by when the port
// threads happen to read them (here, on the adapter's manual clock, whenever
// the test sends the response). 9600 8N1: the request's last character is stamped 131, the
// response's first 510, a character lasts about 1 ms: a gap of 36 to 37 ms.
TEST(AdapterPorts, TheResponseGapBetweenTheTwoPortsComesFromTheAdaptersTimer) {
    EmulatedAdapterConfig config = AdapterOfKind(AdapterKind::Usb);
    config.crossView = false;  // each port reports its own line only
    MonitorBench bench(config);
    bench.settings.SetInt(CString(keys::native_async), 1);
    bench.settings.SetInt(CString(keys::bottom_is_master), 1);  // port A carries the requests
    bench.protocol.asynchronous = TRUE;
    CKTMonitor& m = bench.Make();
    ASSERT_EQ(m.Start(1, bench.adapter.nameA, bench.adapter.nameB, 0, 1, 1), 1) << m.GetStartError().c_str();
    bench.adapter.Run("at 100\nsend A 03 01 55\nwait 50");
    ASSERT_TRUE(bench.owner.WaitFor(1));
    bench.adapter.Run("at 500\nsend B 03 81 55\nwait 100");
    ASSERT_TRUE(bench.owner.WaitFor(2));
    const auto frames = bench.owner.Of(MK_FRAME);
    const auto response =
        std::find_if(frames.begin(), frames.end(), [](const CKTMessage& f) { return f.GetChannel() == 1; });
    ASSERT_NE(response, frames.end());
    EXPECT_EQ(BytesOf(*response), (std::vector<BYTE>{3, 0x81, 0x55}));
    EXPECT_GE(response->GetResponseGap(), 36);
    EXPECT_LE(response->GetResponseGap(), 37);
    m.Stop();
}

TEST(AdapterPorts, SdlcPortRefusesAFrameShorterThanItsCheck) {
    MonitorBench bench(AdapterOfKind(AdapterKind::Card));
    bench.settings.SetInt(CString(keys::native_async), 1);
    bench.protocol.sdlc = TRUE;
    CKTMonitor& m = bench.Make();
    ASSERT_EQ(m.Start(1, bench.adapter.nameA, CString(), 0, 1, 1), 1) << m.GetStartError().c_str();
    auto* port = dynamic_cast<CKTMonitorPortSDLC*>(m.GetPortA());
    ASSERT_NE(port, nullptr);
    CQorBitArray one(4);
    UINT at = 0;
    one.WriteBitsLsbFirst(0x7E, &at, 8);
    EXPECT_EQ(port->WriteFrame(one, 0), 0);
    EXPECT_TRUE(bench.adapter.unit->TakeWritten(kA).empty());
    m.Stop();
}

TEST(AdapterPorts, AdapterPortsRefuseASerialDeviceWithoutTheAdaptersDriver) {
    TestLine line;
    CQorPortRegistry registry;
    registry.RemovePortPath(line.pty.path);
    const int n = registry.AddPortPath(line.pty.path, 0, "QOR Tarn USB Line Adapter");
    ASSERT_NE(n, 0);
    StreamTestProtocol protocol;
    LineStatistics stats;
    CKTDict settings;
    settings.SetInt(CString(keys::baud), 9600);
    const RunnerArgs args{nullptr, nullptr, nullptr, &stats, &settings, nullptr, nullptr};
    CKTMonitorPortAdapter raw(protocol, args);
    CKTMonitorPortCommUsb usb(protocol, args);
    CKTMonitorPortSDLC sdlc(protocol, args);
    for (CKTMonitorPort* port : std::initializer_list<CKTMonitorPort*>{&raw, &usb, &sdlc}) {
        EXPECT_EQ(port->Open(CQorPortRegistry::PortName(n), 0, 1), 0);
        EXPECT_NE(port->GetErrorText().Find("no line adapter driver"), -1) << port->GetErrorText().c_str();
    }
    registry.RemovePortPath(line.pty.path);
}

}  // namespace
