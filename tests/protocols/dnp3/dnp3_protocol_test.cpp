// The DNP 3.0 protocol classes set up from the installed protocol files: the
// check code a new document gets, the settings, the frame check on received
// characters, and the exchange record read from the installed templates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/struct_stream.h"
#include "engine/registry/proto_factory.h"
#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/exchange_dnp3.h"
#include "protocols/dnp3/protocol_dnp3.h"
#include "tests/support/protocol_data.h"
#include "tests/support/receive_fixtures.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using namespace kxtest;
using Bytes = std::vector<uint8_t>;

template <class P>
std::unique_ptr<P> Configured(const char* shortName, ProtocolSetup& setup) {
    auto made = ProtocolRegistry().at(P::kProtocolId)->Create();
    std::unique_ptr<P> protocol(dynamic_cast<P*>(made.release()));
    EXPECT_TRUE(protocol);
    if (!protocol) return nullptr;
    EXPECT_TRUE(LoadProtocolSection(shortName, setup)) << shortName;
    setup.Configure(*protocol);
    return protocol;
}

// The CRC the protocol's check object gives over the octets, as sent.
uint16_t CheckCode(CProtocol& p, const Bytes& octets, int direction) {
    WordList words(octets.begin(), octets.end());
    DWORD value = 0;
    EXPECT_TRUE(p.ComputeCheckCode(words, 0, direction, value));
    return static_cast<uint16_t>(value);
}

TEST(Dnp3ProtocolTest, InstalledDataGivesTheLinkCrcInBothDirections) {
    for (const char* shortName : {"DNP", "DNPLAN"}) {
        SCOPED_TRACE(shortName);
        ProtocolSetup setup;
        auto p = Configured<CProtocolAsynchDNP>(shortName, setup);
        if (std::string(shortName) == "DNPLAN") {
            ProtocolSetup lanSetup;
            p = Configured<CProtocolAsynchDNP_LANWAN>(shortName, lanSetup);
        }
        ASSERT_TRUE(p);
        EXPECT_EQ(p->CheckCodeName(), "CRC");
        // Every block of frames the link check finds good (and tshark, in
        // the link test) gets the same CRC from the configured object.
        const Bytes frame = dnp3::BuildLinkFrame(0xC4, 4, 3, Bytes{0xC0, 0xC1, 0x01, 0x3C, 0x01, 0x06});
        const Bytes header(frame.begin(), frame.begin() + 8);
        for (int direction : {0, 1}) {
            EXPECT_EQ(CheckCode(*p, header, direction), frame[8] | (frame[9] << 8));
            const Bytes block(frame.begin() + 10, frame.end() - 2);
            EXPECT_EQ(CheckCode(*p, block, direction), frame[frame.size() - 2] | (frame.back() << 8));
        }
    }
}

TEST(Dnp3ProtocolTest, SerialAndNetworkClassesTakeTheirOwnSettings) {
    ProtocolSetup serialSetup;
    auto serial = Configured<CProtocolAsynchDNP>("DNP", serialSetup);
    ProtocolSetup lanSetup;
    auto lan = Configured<CProtocolAsynchDNP_LANWAN>("DNPLAN", lanSetup);
    ASSERT_TRUE(serial && lan);

    EXPECT_EQ(serial->GetConnectionPort(), 0);
    EXPECT_EQ(lan->GetConnectionPort(), 20000);
    EXPECT_EQ(serial->GetPropertyPages(), (PropertyPageList{SettingsPageId::Asynch, SettingsPageId::Dnp}));
    EXPECT_EQ(lan->GetPropertyPages(), (PropertyPageList{SettingsPageId::Dnp, SettingsPageId::DnpHost}));
    EXPECT_EQ(serialSetup.components.size(), 3u) << "destination, source, length";

    // A port the user chose wins; one no socket can have is not taken.
    lanSetup.options.SetInt("connection_port", 20001);
    lanSetup.Configure(*lan);
    EXPECT_EQ(lan->GetConnectionPort(), 20001);
    lanSetup.options.SetInt("connection_port", 70000);
    lanSetup.Configure(*lan);
    EXPECT_EQ(lan->GetConnectionPort(), 20001);

    // Settings: absent keys keep what was there.
    EXPECT_EQ(serial->GetFragmentSize(), 2048);
    EXPECT_EQ(serial->GetIin(), 0x0090);
    serialSetup.settings.SetInt("FragmentSize", 249);
    serialSetup.settings.SetInt("indications", 0x12345);
    serialSetup.Configure(*serial);
    EXPECT_EQ(serial->GetFragmentSize(), 249);
    EXPECT_EQ(serial->GetIndications(), 0x2345);
    serialSetup.settings.Remove("FragmentSize");
    serialSetup.Configure(*serial);
    EXPECT_EQ(serial->GetFragmentSize(), 249);
    serialSetup.settings.SetInt("FragmentSize", 3);  // no room for a header
    serialSetup.Configure(*serial);
    EXPECT_EQ(serial->GetFragmentSize(), 249);
}

TEST(Dnp3ProtocolTest, TimeBaseChoosesTheClockOfTheSnapshot) {
    ProtocolSetup setup;
    auto p = Configured<CProtocolAsynchDNP>("DNP", setup);
    ASSERT_TRUE(p);
    // Ten hours from UTC, the two clocks give different hours.
    ScopedTimeZone zone("UTC-10");
    setup.settings.SetInt("TimeBase", 1);
    setup.Configure(*p);
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    EXPECT_TRUE(p->GetTimeBase());
    EXPECT_EQ(p->GetClockSnapshot().wHour, utc.wHour);
    setup.settings.SetInt("TimeBase", 0);
    setup.Configure(*p);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    EXPECT_EQ(p->GetClockSnapshot().wHour, local.wHour);
    EXPECT_NE(local.wHour, utc.wHour);
}

TEST(Dnp3ProtocolTest, FrameCheckWaitsForTheHeaderAndRefusesBadStartOctets) {
    ProtocolSetup setup;
    auto p = Configured<CProtocolAsynchDNP>("DNP", setup);
    ASSERT_TRUE(p);
    const Bytes request = dnp3::BuildLinkFrame(0xC4, 4, 3, Bytes{0xC0, 0xC1, 0x01, 0x3C, 0x01, 0x06});
    const Bytes response = dnp3::BuildLinkFrame(0x44, 3, 4, Bytes{0xC0, 0xC1, 0x81, 0x00, 0x00});

    struct Case {
        const char* what;
        std::vector<RxChar> chars;
        FrameStatus status;
        int length;     // for FS_MORE_DATA
        int direction;  // for FS_COMPLETE
    };
    auto chars = [](const Bytes& b, size_t n) {
        std::vector<RxChar> out;
        for (size_t i = 0; i < n && i < b.size(); ++i) out.push_back({b[i]});
        return out;
    };
    const Case cases[] = {
        {"nothing", {}, FS_MORE_DATA, 1, -1},
        {"first start octet", chars(request, 1), FS_MORE_DATA, 2, -1},
        {"start octets", chars(request, 2), FS_MORE_DATA, 10, -1},
        {"nine octets", chars(request, 9), FS_MORE_DATA, 10, -1},
        {"request header", chars(request, 10), FS_COMPLETE, 0, 0},
        {"response header", chars(response, 10), FS_COMPLETE, 0, 1},
        {"wrong first octet", {{0x06}, {0x64}}, FS_UNKNOWN, 0, -1},
        {"wrong second octet", {{0x05}, {0x65}}, FS_UNKNOWN, 0, -1},
        {"parity error on the first", {{0x05, CEF_PARITY}, {0x64}}, FS_UNKNOWN, 0, -1},
        {"framing error on the second", {{0x05}, {0x64, CEF_FRAMING}}, FS_UNKNOWN, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CQorBitArray records = Records(*p, c.chars);
        ComponentList components;
        int direction = -1;
        CKTExchange* exchange = nullptr;
        int element = -1;
        int length = 0;
        EXPECT_EQ(p->CheckFrame(records, nullptr, components, direction, exchange, element, length), c.status);
        if (c.status == FS_MORE_DATA) {
            EXPECT_EQ(length, c.length);
        }
        if (c.status == FS_COMPLETE) {
            EXPECT_EQ(direction, c.direction);
        }
    }
}

TEST(Dnp3ProtocolTest, DecoderTakesTheFrameLengthFromTheHeaderAndChecksEveryCrc) {
    ProtocolSetup setup;
    auto p = Configured<CProtocolAsynchDNP>("DNP", setup);
    ASSERT_TRUE(p);
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x30 + i);
    const Bytes good = dnp3::BuildLinkFrame(0x44, 3, 4, data);  // 56 octets: blocks of 16, 16 and 8
    const Bytes ack = dnp3::BuildLinkFrame(0x00, 3, 4);
    auto damaged = [](Bytes b, size_t at) {
        b[at] ^= 0x04;
        return b;
    };
    Bytes shortLength = ack;
    shortLength[2] = 4;
    const uint16_t crc = dnp3::Crc(std::span<const uint8_t>(shortLength).first(8));
    shortLength[8] = static_cast<uint8_t>(crc);
    shortLength[9] = static_cast<uint8_t>(crc >> 8);
    auto then = [&](Bytes b) {  // another frame right behind
        b.insert(b.end(), ack.begin(), ack.end());
        return b;
    };

    struct Case {
        const char* what;
        Bytes octets;
        BOOL complete;
        FrameStatus status;
        int length;
        bool checkError;
    };
    const Case cases[] = {
        // A middle segment (transport octet 0x30: neither first nor last): good,
        // but its fragment goes on.
        {"good", good, TRUE, FS_COMPLETE_OPEN, 56, false},
        {"header only", ack, TRUE, FS_COMPLETE, 10, false},
        {"good, the next behind", then(good), FALSE, FS_COMPLETE_OPEN, 56, false},
        {"cut short while the line runs", Bytes(good.begin(), good.begin() + 30), FALSE, FS_UNKNOWN, 56, false},
        {"first block damaged", damaged(good, 12), TRUE, FS_ERROR, 56, true},
        {"second block's CRC damaged", damaged(good, 10 + 18 + 17), TRUE, FS_ERROR, 56, true},
        {"last block damaged", damaged(good, 50), TRUE, FS_ERROR, 56, true},
        {"header damaged", then(damaged(good, 3)), FALSE, FS_ERROR, 10, true},
        {"LENGTH below 5", then(shortLength), FALSE, FS_ERROR, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RxChar> chars;
        for (uint8_t b : c.octets) chars.push_back({b});
        const CQorBitArray records = Records(*p, chars);
        ComponentList components = setup.components;
        CKTExchange* exchange = nullptr;
        int element = 0;
        CKTMessage message;
        DWORD errorFlags = 0;
        int length = 0;
        EXPECT_EQ(p->DecodeFrame(records, c.complete, exchange, element, components, 1, message, errorFlags, length),
                  c.status);
        EXPECT_EQ(length, c.length);
        if (c.status != FS_UNKNOWN) {
            EXPECT_EQ((errorFlags & CEF_CHECK_CODE) != 0, c.checkError) << std::hex << errorFlags;
        }
    }
}

TEST(Dnp3ProtocolTest, CaptionsAndParameterOperations) {
    CProtocolAsynchDNP p;
    const ComponentList none;
    EXPECT_EQ(p.PointIdPartCaption(none, PointKey::Rtu), "RTU");
    EXPECT_EQ(p.PointIdPartCaption(none, PointKey::PointType), "Point Type");
    EXPECT_EQ(p.PointIdPartCaption(none, PointKey::PointNumber), "Point");
    EXPECT_EQ(p.PointIdPartCaption(none, PointKey::GroupNumber), "");
    EXPECT_EQ(p.PointTypeCaption("", 2), "Binary (2-Bit) Input");
    EXPECT_EQ(p.PointTypeCaption("", 7), "Binary Counter");
    EXPECT_EQ(p.PointTypeCaption("", 0), "");
    EXPECT_EQ(p.PointTypeCaption("", 8), "");
    EXPECT_EQ(CProtocolAsynchDNP::FormatBlockNumber(0x80000005u), "5 (Last Block)");
    EXPECT_EQ(CProtocolAsynchDNP::FormatBlockNumber(7), "7");
    EXPECT_EQ(CProtocolAsynchDNP::FormatCountOrUnknown(-1), "Unknown");
    EXPECT_EQ(CProtocolAsynchDNP::FormatCountOrUnknown(12), "12");

    auto exchange = p.CreateExchange();
    auto& dnp = dynamic_cast<CKTExchangeDNP&>(*exchange);
    p.SetControlParam(dnp, 9);
    EXPECT_TRUE(dnp.Values().empty()) << "no object row: the control parameter changes nothing";
    dnp.Objects() = {12};
    p.SetControlParam(dnp, 9);
    ASSERT_EQ(dnp.Values().size(), 1u);
    EXPECT_EQ(dnp.Values()[0][0].GetInt64(), 9);
    p.SetPointParam(dnp, 17);
    EXPECT_EQ(dnp.Indexes(), (LongVector2{{17}}));
    EXPECT_EQ(p.GetControlParam(dnp), 0);
}

TEST(Dnp3ProtocolTest, ValueFileSizeCountsTextByItsLengthAndOtherValuesAsOneOctet) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kx_dnp3_values_" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(file, std::ios::binary);
        out << "  1 0x20 2.5 \"abcd\"\r\n";      // 1 + 1 + 1 + 4
        out << "\t\"xy\"   word\n";              // 2 + 1
        out << std::string(300, '7') << " 9\n";  // one token: the 9 lies past 256 characters
    }
    EXPECT_EQ(CProtocolAsynchDNP::ValueFileSize(file.string()), 11);
    std::filesystem::remove(file);
    EXPECT_EQ(CProtocolAsynchDNP::ValueFileSize((file.string() + ".missing").c_str()), 0);
}

// ---- the exchange record ------------------------------------------------------------------------

// The DNP record of an exchange in its written form, for comparing.
std::string DnpRecord(const CKTExchange& e) {
    CKTDict d;
    e.Save(d);
    return CKTOutputStructStream::FormatRecord("exch_struct", d);
}

TEST(Dnp3ExchangeTest, InstalledTemplatesCarryTheirDnpRecords) {
    ProtocolSetup setup;
    auto p = Configured<CProtocolAsynchDNP>("DNP", setup);
    ASSERT_TRUE(p);
    const auto templates = LoadTemplates("DNP", *p, setup.components.size());
    std::map<std::string, const CKTExchangeDNP*> byName;
    for (const auto& e : templates) {
        const auto* dnp = dynamic_cast<const CKTExchangeDNP*>(e.get());
        ASSERT_NE(dnp, nullptr);
        byName[e->GetName().str()] = dnp;
        EXPECT_EQ(e->GetValueCount(), 3) << e->GetName().str();
        EXPECT_FALSE(e->GetElements().empty()) << e->GetName().str();
        EXPECT_EQ(dnp->Objects().size(), dnp->Variations().size());
        EXPECT_EQ(dnp->Objects().size(), dnp->Qualifiers().size());
    }
    for (const char* name : {"Read Class 0",
                             "Read Class 1",
                             "Read Class 2",
                             "Read Class 3",
                             "Integrity Poll",
                             "Event Poll",
                             "Write Time and Date",
                             "Cold Restart",
                             "Warm Restart",
                             "Delay Measure",
                             "Select",
                             "Operate",
                             "Direct Operate",
                             "Direct Operate No Ack",
                             "Direct Operate Analog Output",
                             "Direct Operate No Ack Analog Output",
                             "Enable Unsolicited",
                             "Disable Unsolicited",
                             "Confirm",
                             "Response",
                             "Unsolicited Response"})
        EXPECT_EQ(byName.count(name), 1u) << name;

    struct Expect {
        const char* name;
        int linkControl;
        int function;
        LongVector objects;
        LongVector variations;
    };
    const Expect expects[] = {
        {"Integrity Poll", 0xC4, 1, {60, 60, 60, 60}, {2, 3, 4, 1}},
        {"Write Time and Date", 0xC4, 2, {50}, {1}},
        {"Cold Restart", 0xC4, 13, {52}, {2}},  // the time delay the station answers with
        {"Direct Operate", 0xC4, 5, {12}, {1}},
        {"Direct Operate No Ack Analog Output", 0xC4, 6, {41}, {2}},
        {"Disable Unsolicited", 0xC4, 21, {60, 60, 60}, {2, 3, 4}},
        {"Unsolicited Response", 0x44, 130, {}, {}},
        {"Reset Link States", 0xC0, 255, {}, {}},
    };
    for (const Expect& x : expects) {
        SCOPED_TRACE(x.name);
        ASSERT_EQ(byName.count(x.name), 1u);
        const CKTExchangeDNP& e = *byName[x.name];
        EXPECT_EQ(e.GetDLFunction(), x.linkControl);
        EXPECT_EQ(e.GetAPFunction(), x.function);
        EXPECT_EQ(e.Objects(), x.objects);
        EXPECT_EQ(e.Variations(), x.variations);
    }
    const CKTExchangeDNP& operate = *byName["Direct Operate"];
    EXPECT_EQ(operate.Control().type, dnp3::kLatchingRelay);
    EXPECT_EQ(operate.Control().control, 3);
    EXPECT_EQ(operate.Indexes(), (LongVector2{{0}}));
    EXPECT_EQ(byName["Unsolicited Response"]->GetAPControl(), 0xF0);
    // A request without an answer has no response part.
    EXPECT_TRUE(byName["Direct Operate No Ack"]->DirectionRange(0, DIRC_TO_MASTER).empty());
    EXPECT_FALSE(byName["Direct Operate"]->DirectionRange(0, DIRC_TO_MASTER).empty());
}

TEST(Dnp3ExchangeTest, TemplateRecordsRoundTripThroughTheTemplateForm) {
    ProtocolSetup setup;
    auto p = Configured<CProtocolAsynchDNP>("DNP", setup);
    ASSERT_TRUE(p);
    const auto templates = LoadTemplates("DNP", *p, setup.components.size());
    ASSERT_FALSE(templates.empty());
    // Written as a template section again (exchange line, elements, the DNP
    // record) and read back, each exchange saves as before.
    std::string text = "[DNP]\n";
    for (const auto& e : templates) {
        std::string values;
        for (LONG v : e->GetValues()) values += v == NOT_SET ? std::string(" *") : " " + std::to_string(v);
        text += "\"" + e->GetName().str() + "\" " + std::to_string(e->GetIcon()) + " " + std::to_string(e->GetFlags()) +
                " " + std::to_string(e->GetPeriod()) + " values = [" + std::to_string(e->GetValueCount()) + "]" +
                values + "\n";
        for (const CKTExchangeElement& el : e->GetElements())
            text += "  " + std::to_string(el.GetFlags()) + " " + std::to_string(el.GetType()) + " " +
                    std::to_string(el.GetDisplayFormat()) + " " + std::to_string(el.GetAddl().GetInt64()) + " " +
                    std::to_string(el.GetCount()) + " " + std::to_string(el.GetValue().GetInt64()) + "\n";
        CKTDict all;
        e->Save(all);
        text += "  DNP\n";
        for (const char* key : {"DLFunction", "APFunction", "APControl", "APObject", "APVariation", "APQualifier",
                                "APRange1", "APRange2", "APValue", "APIncr", "APIndex", "APQuality", "APDOType",
                                "APDOCtl", "APDOCount", "APDOOn", "APDOOff", "APDOStatus"})
            text += std::string("  ") + key + " = " + all.FormatEntry(key).str() + "\n";
        text += "END\n";
    }
    text += "[P-END]\n";

    CKTStructStream in;
    in.OpenText(text);
    CKTStructStream::Pos pos = 0;
    ASSERT_TRUE(in.FindSection("DNP", pos));
    in.Seek(pos);
    KeywordMap words = BuiltInKeywordMap();
    const std::vector<CString> exchangeKeys = {"name", "icon", "flags", "period", "values"};
    const std::vector<CString> elementKeys = {"flags", "type", "disp_fmt", "addl", "count", "value", "link"};
    size_t i = 0;
    for (CKTDict line; in.ReadTokenRecord(exchangeKeys, line, &words); line.Clear(), ++i) {
        ASSERT_LT(i, templates.size());
        auto back = p->CreateExchangeFromDict(line, static_cast<int>(setup.components.size()));
        back->ReadElements(in, elementKeys, &words);
        EXPECT_EQ(DnpRecord(*back), DnpRecord(*templates[i])) << templates[i]->GetName().str();
        EXPECT_EQ(back->GetElementCount(), templates[i]->GetElementCount());
    }
    EXPECT_EQ(i, templates.size());
    EXPECT_TRUE(in.Problems().empty()) << in.Problems().front().what.str();
}

}  // namespace

namespace {

// A DNP protocol whose value annotation is fixed, to show where it goes.
class AnnotatedDnp : public CProtocolAsynchDNP {
public:
    CString annotation;
    void FormatValueAnnotation(CString& text, const CQorTypeData&, const PointKey&) override { text = annotation; }
};

CQorTypeData Stamped(ULONGLONG raw) {
    CQorTypeData value(static_cast<LONGLONG>(raw), 64, TD_UNSIGNED);
    SYSTEMTIME st{};
    st.wYear = 2024;
    st.wMonth = 3;
    st.wDay = 9;
    st.wHour = 10;
    value.SetTimeStamp(CQorDateTime(st), TSK_DATETIME);
    return value;
}

ULONGLONG RelayBlock(BYTE code, BYTE count, WORD onMs, WORD offMs) {
    return code | (ULONGLONG{count} << 8) | (ULONGLONG{onMs} << 32) | (ULONGLONG{offMs} << 48);
}

}  // namespace

TEST(Dnp3ProtocolTest, ControlStatesFollowTheExchangesRelayType) {
    CProtocolAsynchDNP p;
    const ComponentList none;
    CKTExchangeDNP exchange;
    const struct {
        LONG type;  // -1: no exchange
        const char* both;
        const char* first;
        const char* second;
    } cases[] = {
        {-1, "Trip/Close", "Trip", "Close"},
        {dnp3::kBreakerRelay, "Trip/Close", "Trip", "Close"},
        {dnp3::kLatchingRelay, "Latch On/Latch Off", "Latch On", "Latch Off"},
        {dnp3::kMomentaryRelay, "", "", ""},
        {dnp3::kNoRelay, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const CKTExchange* given = c.type < 0 ? nullptr : &exchange;
        if (c.type >= 0) exchange.Control().type = c.type;
        EXPECT_EQ(p.ControlParamText(-1, none, given), c.both);
        EXPECT_EQ(p.ControlParamText(0, none, given), c.first);
        EXPECT_EQ(p.ControlParamText(1, none, given), c.second);
        EXPECT_EQ(p.ControlParamText(2, none, given), "");
        EXPECT_EQ(p.ControlParamText(-2, none, given), "");
    }
    // Not a DNP exchange: taken as trip/close.
    CKTExchange plain;
    EXPECT_EQ(p.ControlParamText(-1, none, &plain), "Trip/Close");
}

TEST(Dnp3ProtocolTest, MessageAddressIsTheOutstationsOnBothChannels) {
    CProtocolAsynchDNP p;
    CKTMessage message;
    EXPECT_EQ(p.GetMessageAddress(message), -1);
    message.GetParamValues() = {5};
    EXPECT_EQ(p.GetMessageAddress(message), -1) << "one raw word: no source";
    message.GetParamValues() = {5, 1024, 10};
    message.SetChannel(0);
    EXPECT_EQ(p.GetMessageAddress(message), 5) << "master to outstation: the destination";
    message.SetChannel(1);
    EXPECT_EQ(p.GetMessageAddress(message), 1024) << "outstation to master: the source";
}

TEST(Dnp3ProtocolTest, RelayBlockShowsCodeCountAndTimes) {
    AnnotatedDnp p;
    FieldFormatArgs f;
    f.key.Set(PointKey::PointType, 3);
    f.key.Set(PointKey::PointNumber, 7);
    CString point;
    p.FormatPointText(point, f.key);

    const struct {
        ULONGLONG block;
        const char* annotation;
        const char* shown;  // after the point text
    } cases[] = {
        {RelayBlock(0x81, 1, 100, 200), "", ",Trip,Pulse On,Count 1,On/Off Time 100-200 msecs"},
        {RelayBlock(0x03, 0, 0, 0), "", ",NULL,Latch On,Count 0,On/Off Time 0-0 msecs"},
        {RelayBlock(0x71, 255, 65535, 1), "Success",
         ",Close,Clear,Requeued,Pulse On,Count 255,On/Off Time 65535-1 msecs,[Success]"},
        {RelayBlock(0xCF, 2, 1000, 1000), "", ",Undefined,Undefined,Count 2,On/Off Time 1000-1000 msecs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        p.annotation = c.annotation;
        f.value = Stamped(c.block);
        CString text;
        EXPECT_EQ(p.FormatDigitalControl(text, f), FieldLayout::None);
        EXPECT_EQ(text, point + c.shown);
    }

    // Without a time stamp the value is a plain digital point.
    f.value = CQorTypeData(static_cast<LONGLONG>(RelayBlock(0x81, 1, 100, 200)), 64, TD_UNSIGNED);
    CString shown, digital;
    const FieldLayout layout = p.FormatDigitalControl(shown, f);
    EXPECT_EQ(layout, p.FormatDigitalPoints(digital, f));
    EXPECT_EQ(shown, digital);
    EXPECT_EQ(shown.Find("Count"), -1);
}

TEST(Dnp3ProtocolTest, TimeAndDateWithIntervalShowsTheInterval) {
    CProtocolAsynchDNP p;
    CProtocolAsynch plain;
    FieldFormatArgs f;
    f.value = Stamped(60000);
    CString time;
    plain.FormatDateTime(time, f);
    ASSERT_FALSE(time.IsEmpty());

    const struct {
        LONG lastPart;
        CString shown;
    } cases[] = {
        {(50 << 16) | 2, time + " Interval 60000"},
        {(50 << 16) | 1, time},
        {(51 << 16) | 2, time},
        {NOT_SET, time},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastPart);
        f.key = PointKey();
        f.key.Set(PointKey::kParts - 1, c.lastPart);
        CString text;
        p.FormatDateTime(text, f);
        EXPECT_EQ(text, c.shown);
    }
}

TEST(Dnp3ProtocolTest, NamesOfGroupsAndFunctions) {
    CProtocolAsynchDNP p;
    const struct {
        int code;
        const char* group;
        const char* function;
    } cases[] = {
        {0, "Device Attribute", "Confirm"},
        {3, "Binary (2-Bit) Input", "Select"},
        {5, "No Object", "Direct Operate"},
        {12, "Control Block", "Freeze with Time (no Ack)"},
        {31, "Frozen Analog Input", "Reserved"},
        {42, "Analog Outout Event", "Reserved"},
        {120, "Authentication", "Reserved"},
        {129, "No Object", "Response"},
        {131, "No Object", "Authentication Response"},
        {-1, "No Object", "Reserved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(p.ObjectGroupName(c.code), c.group);
        EXPECT_EQ(p.FunctionName(c.code), c.function);
    }
    EXPECT_EQ(p.SectionCaption(CProtocolAsynchDNP::Section::DataLink), "Data Link Header");
    EXPECT_EQ(p.SectionCaption(CProtocolAsynchDNP::Section::Transport), "Transport Header");
    EXPECT_EQ(p.SectionCaption(CProtocolAsynchDNP::Section::Application), "Application Data");
}

TEST(Dnp3ProtocolTest, LinkFunctionNamesFollowThePrimaryBit) {
    CProtocolAsynchDNP p;
    const struct {
        BYTE control;
        const char* name;
    } cases[] = {
        {0xC0, "Reset Link (Confirm)"},
        {0xC4, "User Data (No Confirm)"},
        {0x49, "Link Status (Respond)"},
        {0xC5, "Not Used"},
        {0x00, "Ack"},
        {0x81, "Nack"},
        {0x0B, "Status of Link"},
        {0x1E, "Link Service not Functioning"},
        {0x0F, "Link Service not Used or Implemented"},
        {0x04, "Not Used"},
    };
    for (const auto& c : cases) EXPECT_EQ(p.LinkFunctionName(c.control), c.name) << int(c.control);
}

TEST(Dnp3ProtocolTest, HeaderOctetsShownByTheirBitFields) {
    using F = CProtocolAsynchDNP::Fields;
    CProtocolAsynchDNP p;
    const struct {
        F set;
        DWORD word;
        const char* shown;
    } cases[] = {
        {F::PrimaryControl, 0xC4 & 0xD0, "DIR:1,PRM:1,FCV:0"},
        {F::PrimaryControl, 0x73 & 0xD0, "DIR:0,PRM:1,FCV:1"},
        {F::FrameCount, 0x20, "FCB:1"},
        {F::SecondaryControl, 0x0B & 0xF0, "DIR:0,PRM:0,DFC:0"},
        {F::SecondaryControl, 0xB0, "DIR:1,PRM:0,RES,DFC:1"},
        {F::Transport, 0xC5, "FIN:1,FIR:1,Seq:5"},
        {F::Transport, 0x3F, "FIN:0,FIR:0,Seq:63"},
        {F::ApplicationControl, 0xE3, "FIR:1,FIN:1,CON:1,UNS:0,Seq:3"},
        {F::ApplicationControl, 0x1F, "FIR:0,FIN:0,CON:0,UNS:1,Seq:15"},
        {F::Indications, CProtocolAsynchDNP::kInitialIin, "Need Time,Restart"},
        {F::Indications, 0x2101, "All Station,Bad FC,Bad Config"},
        {F::Indications, 0xC000, "Reserved,Reserved"},
        {F::Indications, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(p.GetFields(c.set).Format(c.word, ':'), c.shown);
    }
}

TEST(Dnp3ProtocolTest, PointFlagsAndPermissionsShownByTheirBitFields) {
    using F = CProtocolAsynchDNP::Fields;
    CProtocolAsynchDNP p;
    const struct {
        F set;
        DWORD word;
        const char* shown;
    } cases[] = {
        {F::BinaryFlags, 0x00, "Off-line"},
        {F::BinaryFlags, 0x21, "On-line,Chatter Filter"},
        {F::BinaryFlags, 0x5F, "On-line,Restart,Comm Lost,Remote Forced,Local Forced"},
        {F::AnalogFlags, 0x61, "On-line,Over-Range,Ref Check"},
        {F::CounterFlags, 0x23, "On-line,Restart,Roll-Over"},
        {F::CounterFlags, 0x40, "Off-line,Error"},
        {F::Permissions, 0755, "R,W,X,R,-,X,R,-,X"},
        {F::Permissions, 0, "-,-,-,-,-,-,-,-,-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(p.GetFields(c.set).Format(c.word, ':'), c.shown);
    }
}
