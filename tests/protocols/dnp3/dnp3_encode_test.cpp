// DNP 3.0 as Kestrix sends it: fragments built from the installed exchange
// templates and from object rows, cut into link frames, read back by our own
// decoder and by tshark's dissector, which must find nothing to warn about
// and the values the exchange holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocols/dnp3/exchange_dnp3.h"
#include "tests/support/dnp3_line.h"
#include "tests/support/tshark.h"

using namespace kxtest;

namespace {

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("kx_dnp3enc_" + std::to_string(getpid()) + "_" + name)).string();
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) out.push_back(item);
    if (!text.empty() && text.back() == separator) out.emplace_back();
    return out;
}

struct Row {
    int group, variation, qualifier;
    LONG r1, r2;
    std::vector<LONGLONG> values;
    LongVector indexes = {};
    BYTE quality = 0x01;
};

class Dnp3EncodeTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& f : files) std::filesystem::remove(f);
    }
    std::string NewFile(const std::string& name) {
        files.push_back(TempPath(name));
        return files.back();
    }

    // A response of outstation 10 to master 1 holding the rows.
    std::unique_ptr<CKTExchangeDNP> Response(const std::vector<Row>& rows) {
        auto e = std::make_unique<CKTExchangeDNP>(0x44, 10, 1, 5);
        e->SetAPFunction(129);
        e->SetAPControl(0xC0);
        e->SetRequestFunction(1);
        for (const Row& r : rows) {
            e->Objects().push_back(r.group);
            e->Variations().push_back(r.variation);
            e->Qualifiers().push_back(r.qualifier);
            e->Ranges1().push_back(r.r1);
            e->Ranges2().push_back(r.r2);
            DataVector values;
            for (LONGLONG v : r.values) {
                CQorTypeData d(v, 32, TD_SIGNED);
                d.SetAttribute2(r.quality);
                values.push_back(d);
            }
            e->Values().push_back(values);
            e->Indexes().push_back(r.indexes);
        }
        return e;
    }

    // Every fragment of the exchange, each cut into link frames of up to 249
    // octets of fragment (as the transport layer cuts them).
    std::vector<std::vector<Octets>> Fragments(CKTExchangeDNP& e, bool outstation = true) {
        std::vector<std::vector<Octets>> out;
        e.SetNextObject(0);
        e.SetObjectsSent(0);
        int sequence = 0;
        for (int guard = 0; guard < 100; ++guard) {
            line.dnp().BuildApplicationFragment(outstation, e);
            std::vector<Octets> frames;
            const LONG size = static_cast<LONG>(e.Octets().size());
            LONG at = 0;
            do {
                const LONG end = std::min<LONG>(size, at + 249);
                e.SetSegment(at, end);
                e.SetTPControl(static_cast<BYTE>((at == 0 ? 0x40 : 0) | (end == size ? 0x80 : 0) | (sequence++ & 63)));
                e.SetDLLength(5 + 1 + end - at);
                frames.push_back(line.dnp().EncodeFrameOctets(e, 1));
                at = end;
            } while (at < size);
            out.push_back(frames);
            if ((e.Octets()[0] & dnp3::kApFin) != 0) break;
            e.SetAPControl(static_cast<BYTE>((e.GetAPControl() & ~dnp3::kApSequence) |
                                             ((e.GetAPControl() + 1) & dnp3::kApSequence)));
        }
        return out;
    }

    // tshark's fields of each frame of a capture of the frames.
    std::vector<std::vector<std::string>> Tshark(const std::vector<Octets>& frames,
                                                 const std::vector<std::string>& fields) {
        const std::string path = NewFile(std::to_string(files.size()) + ".pcap");
        {
            DnpCapture capture(path);
            for (const Octets& f : frames) capture.Segment(false, f);
        }
        std::vector<std::string> all = {"_ws.expert.message"};
        all.insert(all.end(), fields.begin(), fields.end());
        const auto lines = TsharkFields(path, all, "-E occurrence=a -E 'aggregator=|'");
        std::vector<std::vector<std::string>> out;
        if (!lines) return out;
        for (const std::string& l : *lines) {
            auto f = Split(l, '\t');
            f.resize(all.size());
            out.push_back(f);
        }
        return out;
    }

    Dnp3Line line;
    std::vector<std::string> files;
};

TEST_F(Dnp3EncodeTest, LinkOnlyFrameIsTenOctetsAndBlocksCarryTheirCrcs) {
    ASSERT_TRUE(line.loaded);
    CKTExchangeDNP ack(0x00, 10, 1, 5);
    ack.SetValueAt(0, 1);
    ack.SetValueAt(1, 10);
    const Octets frame = line.Encode(ack, 1);
    ASSERT_EQ(frame.size(), 10u);
    EXPECT_EQ(frame, dnp3::BuildLinkFrame(0x00, 1, 10));

    // A transport octet and 15 octets fill the first block; one octet and its
    // CRC follow. With 15 octets the data is one full block and no empty one.
    for (LONG n : {15, 16, 31}) {
        auto e = Response({});
        e->Octets().assign(static_cast<size_t>(n), 0x5A);
        e->SetSegment(0, n);
        e->SetTPControl(0xC1);
        e->SetDLLength(6 + n);
        const Octets got = line.dnp().EncodeFrameOctets(*e, 1);
        Octets data{0xC1};
        data.insert(data.end(), static_cast<size_t>(n), 0x5A);
        EXPECT_EQ(got, dnp3::BuildLinkFrame(0x44, 1, 10, data)) << n;
        EXPECT_TRUE(dnp3::CheckLinkFrame(got).Good()) << n;
    }
}

// Each template a master sends, read by tshark without a warning, with its
// function and objects.
TEST_F(Dnp3EncodeTest, InstalledRequestTemplatesAreReadByTshark) {
    ASSERT_TRUE(line.loaded);
    if (!FindTshark()) GTEST_SKIP() << "tshark is not installed";
    struct Case {
        const char* name;
        const char* function;
        const char* objects;
    };
    const Case cases[] = {
        {"Read Class 0", "1", "0x3c01"},
        {"Integrity Poll", "1", "0x3c02|0x3c03|0x3c04|0x3c01"},
        {"Event Poll", "1", nullptr},
        {"Direct Operate", "5", "0x0c01"},
        {"Select", "3", "0x0c01"},
        {"Direct Operate Analog Output", "5", nullptr},
        {"Write Time and Date", "2", "0x3201"},
        {"Cold Restart", "13", ""},
        {"Enable Unsolicited", "20", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKTExchange* t = line.Find(c.name);
        ASSERT_NE(t, nullptr);
        auto owned = line.dnp().CloneExchange(*t);
        auto& e = dynamic_cast<CKTExchangeDNP&>(*owned);
        const auto fragments = Fragments(e, false);
        ASSERT_EQ(fragments.size(), 1u);
        ASSERT_EQ(fragments[0].size(), 1u);
        CKTMessage m;
        EXPECT_EQ(line.Decode(fragments[0][0], m, 0).status, FS_COMPLETE);
        const auto got = Tshark(fragments[0], {"dnp3.al.func", "dnp3.al.obj"});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0][0], "");
        EXPECT_EQ(got[0][1], c.function);
        if (c.objects) {
            EXPECT_EQ(got[0][2], c.objects);
        }
    }
}

// Responses with objects of many groups: the values tshark reads are those
// the rows hold, and nothing draws a warning.
TEST_F(Dnp3EncodeTest, ResponsesCarryTheRowValuesAsTsharkReadsThem) {
    ASSERT_TRUE(line.loaded);
    if (!FindTshark()) GTEST_SKIP() << "tshark is not installed";
    struct Case {
        Row row;
        const char* field;
        const char* expected;
    };
    const Case cases[] = {
        {{30, 1, 0x00, 3, 5, {100, -2, 70000}}, "dnp3.al.ana.int", "100|-2|70000"},
        {{30, 2, 0x01, 300, 301, {7, 8}}, "dnp3.al.ana.int", "7|8"},
        {{30, 5, 0x00, 0, 1, {3, 4}}, "dnp3.al.ana.float", "3|4"},
        {{32, 1, 0x17, 2, 0, {11, 12}, {4, 9}}, "dnp3.al.index", "4|9"},
        {{20, 1, 0x00, 0, 2, {1, 2, 3}}, "dnp3.al.cnt", "1|2|3"},
        {{22, 5, 0x28, 1, 0, {99}, {300}}, "dnp3.al.cnt", "99"},
        {{1, 2, 0x00, 0, 2, {1, 2, 1}}, "dnp3.al.biq.b7", "1|1|0"},
        {{1, 1, 0x00, 0, 9, {0xA5, 0, 0, 0, 0, 0, 0, 0, 0x03}}, "dnp3.al.bit", "1|0|1|0|0|1|0|1|1|1"},
        {{3, 1, 0x00, 0, 4, {0xE4, 0, 0, 0, 0x02}}, "dnp3.al.2bit", "0|1|2|3|2"},
        {{2, 3, 0x28, 1, 0, {1}, {7}}, "dnp3.al.obj", "0x3301|0x0203"},
        {{40, 2, 0x00, 0, 0, {-5}}, "dnp3.al.anaout.int", "-5"},
        {{21, 9, 0x07, 2, 0, {5, 6}}, "dnp3.al.cnt", "5|6"},
        {{50, 1, 0x07, 1, 0, {0}}, "dnp3.al.obj", "0x3201"},
        {{80, 1, 0x00, 7, 7, {0}}, "dnp3.al.obj", "0x5001"},
        {{10, 2, 0x00, 0, 1, {0, 2}}, "dnp3.al.boq.b7", "0|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row.group) + "/" + std::to_string(c.row.variation));
        auto e = Response({c.row});
        const auto fragments = Fragments(*e);
        ASSERT_EQ(fragments.size(), 1u);
        CKTMessage m;
        EXPECT_EQ(line.Decode(fragments[0][0], m, 1).status, FS_COMPLETE);
        EXPECT_TRUE(line.dnp().GetEncodeError().IsEmpty()) << line.dnp().GetEncodeError().str();
        const auto got = Tshark(fragments[0], {c.field});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0][0], "");
        EXPECT_EQ(got[0][1], c.expected);
    }
}

// A row that does not fit one fragment goes on in the next one with the
// range of the objects it carries, and no fragment is longer than
// FragmentSize. Packed bits keep the state of their own point across the
// split.
TEST_F(Dnp3EncodeTest, RowsGoOnInTheNextFragmentWithinFragmentSize) {
    ASSERT_TRUE(line.loaded);
    CKTDict settings;
    settings.SetInt(CString("FragmentSize"), 64);
    line.dnp().Configure(line.defaults, line.options, line.pointInfo, settings,
                         ValueList(line.components.size(), NOT_SET));
    ASSERT_EQ(line.dnp().GetFragmentSize(), 64);

    std::vector<LONGLONG> values;
    for (int i = 0; i < 30; ++i) values.push_back(i * 10);
    std::vector<LONGLONG> bits(100, 0);
    for (int i = 0; i < 100; i += 8) bits[static_cast<size_t>(i)] = 0x5A;  // every octet's states
    auto e = Response({{30, 1, 0x01, 10, 39, values}, {1, 1, 0x00, 0, 99, bits}, {32, 1, 0x28, 12, 0, values}});
    const auto fragments = Fragments(*e);
    ASSERT_GT(fragments.size(), 3u);
    std::vector<Octets> all;
    for (const auto& f : fragments) {
        ASSERT_EQ(f.size(), 1u);
        EXPECT_LE(dnp3::UserData(f[0]).size() - 1, 64u);
        all.push_back(f[0]);
    }
    if (!FindTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto got = Tshark(all, {"dnp3.al.ana.int", "dnp3.al.bit", "dnp3.al.range.start", "dnp3.al.con"});
    ASSERT_EQ(got.size(), all.size());
    std::string analogs, states;
    for (const auto& f : got) {
        EXPECT_EQ(f[0], "");
        if (!f[1].empty()) analogs += (analogs.empty() ? "" : "|") + f[1];
        if (!f[2].empty()) states += (states.empty() ? "" : "|") + f[2];
    }
    std::string want, wantStates;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < (round == 0 ? 30 : 12); ++i) want += (want.empty() ? "" : "|") + std::to_string(i * 10);
    EXPECT_EQ(analogs, want);
    for (int i = 0; i < 100; ++i) wantStates += std::string(i ? "|" : "") + ((0x5A >> (i % 8)) & 1 ? "1" : "0");
    EXPECT_EQ(states, wantStates);
}

// Headers whose numbers do not fit their fields, and value files an octet
// string cannot carry, are refused with a reason; nothing of the row goes out.
TEST_F(Dnp3EncodeTest, RowsWhoseNumbersDoNotFitAreRefused) {
    ASSERT_TRUE(line.loaded);
    const std::string empty = NewFile("empty.txt");
    const std::string big = NewFile("big.txt");
    std::ofstream(empty) << "";
    {
        std::ofstream out(big);
        for (int i = 0; i < 300; ++i) out << "1\n";
    }
    struct Case {
        Row row;
        WORD iin;
    };
    const Case cases[] = {
        {{30, 1, 0x00, 250, 300, {1}}, 0x0400},  // stop past one octet
        {{30, 1, 0x07, 300, 0, {1}}, 0x0400},    // count past one octet
        {{30, 1, 0x17, 2, 0, {1}, {256, 3}}, 0x0400}, {{30, 9, 0x00, 0, 0, {1}}, 0x0400},
        {{30, 1, 0x0A, 0, 0, {1}}, 0x0400},           {{77, 1, 0x00, 0, 0, {1}}, 0x0200},
    };
    for (const Case& c : cases) {
        auto e = Response({c.row});
        line.dnp().BuildApplicationFragment(TRUE, *e);
        EXPECT_EQ(e->Octets().size(), 4u) << c.row.group;
        EXPECT_FALSE(line.dnp().GetEncodeError().IsEmpty());
        EXPECT_EQ(e->Octets()[3] & (c.iin >> 8), c.iin >> 8);
    }
    // An object that no fragment can hold is refused, not sent as an
    // endless run of empty fragments.
    {
        CKTDict settings;
        settings.SetInt(CString("FragmentSize"), 11);
        line.dnp().Configure(line.defaults, line.options, line.pointInfo, settings,
                             ValueList(line.components.size(), NOT_SET));
        auto e = Response({{32, 8, 0x00, 0, 0, {1}}});
        line.dnp().BuildApplicationFragment(TRUE, *e);
        EXPECT_EQ(e->Octets().size(), 4u);
        EXPECT_NE(e->Octets()[0] & dnp3::kApFin, 0);
        EXPECT_NE(line.dnp().GetEncodeError().str().find("does not fit a fragment"), std::string::npos);
        settings.SetInt(CString("FragmentSize"), 2048);
        line.dnp().Configure(line.defaults, line.options, line.pointInfo, settings,
                             ValueList(line.components.size(), NOT_SET));
    }
    for (const std::string& path : {empty, big}) {
        auto e = Response({{110, 0, 0x00, 0, 0, {}}});
        e->Values()[0].push_back(CQorTypeData(CString(path)));
        line.dnp().BuildApplicationFragment(TRUE, *e);
        EXPECT_EQ(e->Octets().size(), 4u);
        EXPECT_NE(line.dnp().GetEncodeError().str().find("1 to 255"), std::string::npos);
    }
}

// A value file: tokens at every single space, quoted texts by their
// characters; groups 81-83 and 90 under qualifier 0x5B carry the object's
// size as the prefix.
TEST_F(Dnp3EncodeTest, ValueFilesFillOctetStringsAndSizedObjects) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("values.txt");
    std::ofstream(path) << "  41x \"AB\"  7  \n";
    EXPECT_EQ(CProtocolAsynchDNP::ReadValueFile(CString(path)), (std::vector<BYTE>{0x41, 0x41, 0x42, 0x00, 0x07}));

    auto e = Response({{110, 0, 0x00, 0, 2, {}}, {83, 1, 0x5B, 1, 0, {}}});
    for (auto& v : e->Values()) v.push_back(CQorTypeData(CString(path)));
    line.dnp().BuildApplicationFragment(TRUE, *e);
    const Octets fragment(e->Octets().begin(), e->Octets().end());
    const Octets want = {0xC0, 0x81, 0x90, 0x00,                 //
                         110,  5,    0x00, 0,    2,              // variation 5: the file's octets
                         0x41, 0x41, 0x42, 0x00, 0x07,           //
                         0x41, 0x41, 0x42, 0x00, 0x07,           //
                         0x41, 0x41, 0x42, 0x00, 0x07,           //
                         83,   1,    0x5B, 1,    5,    0, 0x41,  // size prefix 5
                         0x41, 0x42, 0x00, 0x07};
    EXPECT_EQ(fragment, want);
}

// Frames forced bad are flagged by tshark (a header whose CRC fails is not
// taken for a frame at all); the good ones are not.
TEST_F(Dnp3EncodeTest, ForcedCrcErrorsAreFlaggedByTshark) {
    ASSERT_TRUE(line.loaded);
    if (!FindTshark()) GTEST_SKIP() << "tshark is not installed";
    for (int fault : {32, 64}) {
        CKTDict settings;
        settings.SetInt(CString("force_error"), fault);
        line.dnp().Configure(line.defaults, line.options, line.pointInfo, settings,
                             ValueList(line.components.size(), NOT_SET));
        auto e = Response({{30, 1, 0x00, 0, 3, {1, 2, 3, 4}}});
        const auto fragments = Fragments(*e);
        const auto got = Tshark(fragments[0], {"frame.protocols"});
        ASSERT_EQ(got.size(), 1u);
        if (fault == 64)  // a bad data block: the frame is read and its block flagged
            EXPECT_NE(got[0][0].find("Checksum incorrect"), std::string::npos) << got[0][0];
        else  // a bad header: the octets are not taken for a DNP 3.0 frame at all
            EXPECT_EQ(got[0][1].find("dnp3"), std::string::npos) << got[0][1];
        EXPECT_FALSE(dnp3::CheckLinkFrame(fragments[0][0]).Good());
    }
}

// 600 octets of fragment go out as 249, 249 and 102 octets behind their
// transport octets, and tshark puts the fragment together again.
TEST_F(Dnp3EncodeTest, LongFragmentIsCutIntoSegmentsThatReassemble) {
    ASSERT_TRUE(line.loaded);
    if (!FindTshark()) GTEST_SKIP() << "tshark is not installed";
    // Application header and indications, object header with a one-octet
    // range, and 197 analogs of 3 octets: 600 octets.
    std::vector<LONGLONG> values(197, 0);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<LONGLONG>(i);
    auto e = Response({{30, 2, 0x00, 0, 196, values}});
    const auto fragments = Fragments(*e);
    ASSERT_EQ(fragments.size(), 1u);
    ASSERT_EQ(e->Octets().size(), 600u);
    std::vector<size_t> sizes;
    for (const Octets& f : fragments[0]) sizes.push_back(dnp3::UserData(f).size() - 1);
    EXPECT_EQ(sizes, (std::vector<size_t>{249, 249, 102}));
    const auto got = Tshark(fragments[0], {"dnp3.al.ana.int"});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2][0], "");
    EXPECT_EQ(Split(got[2][1], '|').size(), 197u);
}

}  // namespace

namespace {

// Device attributes (group 0) go out with a data type code and a length by
// the type of their value, as tshark reads them; one too long for its
// length octet is refused.
TEST_F(Dnp3EncodeTest, DeviceAttributesCarryTheirTypeAndLength) {
    ASSERT_TRUE(line.loaded);
    auto attributes = [&](bool withBytes) {
        std::vector<Row> rows = {
            {0, 252, 0x00, 0, 0, {0}}, {0, 239, 0x00, 0, 0, {0}}, {0, 240, 0x00, 0, 0, {0}}, {0, 241, 0x00, 0, 0, {0}}};
        if (withBytes) rows.push_back({0, 243, 0x00, 0, 0, {0}});
        auto e = Response(rows);
        e->Values()[0] = {CQorTypeData(CString("Kestrix RTU"))};
        e->Values()[1] = {CQorTypeData(300, 16, TD_UNSIGNED)};
        e->Values()[2] = {CQorTypeData(-5, 32, TD_SIGNED)};
        CQorTypeData real(0LL, 32, TD_DOUBLE);
        real = 2.5;
        e->Values()[3] = {real};
        if (withBytes) e->Values()[4] = {CQorTypeData(std::vector<BYTE>{0xDE, 0xAD})};
        return e;
    };
    auto all = attributes(true);
    const auto fragments = Fragments(*all);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_TRUE(line.dnp().GetEncodeError().IsEmpty()) << line.dnp().GetEncodeError().str();
    const std::vector<BYTE> data = dnp3::UserData(fragments[0][0]);
    // Type code, length, data: text, unsigned, signed, float, octets.
    const Octets want = {0, 252, 0, 0, 0, 1,    11, 'K',  'e',  's', 't', 'r', 'i', 'x', ' ',  'R',  'T',  'U',  0, 239,
                         0, 0,   0, 2, 2, 0x2C, 1,  0,    240,  0,   0,   0,   3,   4,   0xFB, 0xFF, 0xFF, 0xFF, 0, 241,
                         0, 0,   0, 4, 4, 0,    0,  0x20, 0x40, 0,   243, 0,   0,   0,   254,  2,    0xDE, 0xAD};
    ASSERT_GE(data.size(), 5u);
    EXPECT_EQ(Octets(data.begin() + 5, data.end()), want);
    CKTMessage m;
    EXPECT_EQ(line.Decode(fragments[0][0], m, 1).status, FS_COMPLETE);

    // tshark knows the first four types (not the list type 254).
    if (FindTshark()) {
        auto known = attributes(false);
        const auto got = Tshark(Fragments(*known)[0], {"dnp3.al.datatype", "dnp3.al.da.length", "dnp3.al.da.value",
                                                       "dnp3.al.da.uint16", "dnp3.al.da.int32", "dnp3.al.da.float"});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0][0], "");
        EXPECT_EQ(got[0][1], "0x01|0x02|0x03|0x04");
        EXPECT_EQ(got[0][2], "11|2|4|4");
        EXPECT_EQ(got[0][3], "Kestrix RTU");
        EXPECT_EQ(got[0][4], "300");
        EXPECT_EQ(got[0][5], "-5");
        EXPECT_EQ(got[0][6], "2.5");
    }

    auto tooLong = Response({{0, 252, 0x00, 0, 0, {0}}});
    tooLong->Values()[0] = {CQorTypeData(CString(std::string(256, 'x')))};
    tooLong->SetNextObject(0);
    tooLong->SetObjectsSent(0);
    EXPECT_EQ(line.dnp().EncodeObject(*tooLong), 1);
    EXPECT_FALSE(line.dnp().GetEncodeError().IsEmpty());
}

}  // namespace
