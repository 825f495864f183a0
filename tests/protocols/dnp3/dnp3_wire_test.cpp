// DNP 3.0 as the line monitor sees it on the wire: a session between the
// opendnp3 master and outstation (start-up with integrity poll and time
// synchronisation, unsolicited responses, event polls, a range read, a
// freeze, select and operate, direct operate of relay and analog outputs),
// recorded on TCP loopback, read through the Ethernet capture port, with
// tshark's DNP 3.0 dissector as the judge of what every fragment holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"
#include "tests/support/dnp3_line.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/packet_cuts.h"
#include "tests/support/packet_frames.h"
#include "tests/support/peers.h"
#include "tests/support/tshark.h"

using namespace kxtest;

namespace {

using P = CProtocolAsynchDNP;
using Fields = std::map<std::string, std::vector<std::string>>;

// The process id in the name keeps test processes running at the same time from overwriting each
// other's files. Within one process the same name gives the same path.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("kx_dnp3_" + std::to_string(getpid()) + "_" + name)).string();
}

// Empty text gives no items at all, so a field tshark leaves blank adds nothing to a list. Empty
// items between separators are kept, because the position of an item says which column it belongs
// to.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) out.push_back(item);
    // getline returns no empty item after a final separator, so it is added here: "5|" becomes "5"
    // and "".
    if (text.back() == separator) out.emplace_back();
    return out;
}

// A recorded session: "M|O seconds micros hex" lines.
struct Piece {
    bool fromMaster = false;
    long seconds = 0, micros = 0;
    std::vector<uint8_t> octets;
};

// Unused where the opendnp3 peer was not built.
[[maybe_unused]] std::vector<Piece> ReadSession(const std::string& path) {
    std::vector<Piece> pieces;
    std::ifstream in(path);
    std::string direction, hex;
    Piece p;
    // Reading ends at the first record that lacks one of its four parts or has a time that is no
    // number; the pieces before it are still returned.
    while (in >> direction >> p.seconds >> p.micros >> hex) {
        p.fromMaster = direction == "M";
        // The same Piece is filled again for each record, so the octets of the one before must go
        // first.
        p.octets.clear();
        // Two hex digits make an octet; a single digit left at the end is dropped.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            p.octets.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        pieces.push_back(p);
    }
    return pieces;
}

// Lower case and at least four digits, as tshark prints these fields: group 60 variation 1 is
// 0x3C01 and comes out as "0x3c01".
std::string Hex4(long v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04lx", v);
    return text;
}

// Builds the text tshark prints for an absolute time, so that times can be compared as strings.
// The monitor's milliseconds are filled up with six zeros to tshark's nine decimals, and a day
// below 10 is padded with a blank.
std::string TsharkTime(const CQorTypeData& value) {
    SYSTEMTIME st;
    value.GetTimeStamp().GetAsSystemTimeMs(st);
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    // wMonth counts from 1, so adding 11 modulo 12 gives the table index: January 1 becomes 0,
    // December 12 becomes 11. A month of 0 would still stay inside the table.
    std::snprintf(text, sizeof text, "%s %2d, %d %02d:%02d:%02d.%03d000000 UTC", kMonths[(st.wMonth + 11) % 12],
                  st.wDay, st.wYear, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return text;
}

// Seventeen significant digits are enough to get the same double back from the text, which the
// later comparison through stod relies on.
std::string Number(double v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

// What tshark shows of the fragments of the monitor's messages, field by
// field, in the order of the capture.
Fields MonitorFields(const std::vector<CKTMessage>& frames) {
    // The values are walked in order. Object header values only update group, variation, qualifier
    // and start, and the point values after them are read against that state. The result therefore
    // depends on the order in which the decoder lists its values.
    Fields f;
    // A header may begin in one segment and end in the next.
    int group = 0, variation = 0, qualifier = 0;
    // The running index for points without a number of their own: set by a start value, set to 0
    // by a count, and moved on by time objects and indication bits.
    long start = 0;
    for (const CKTMessage& m : frames) {
        const auto& values = m.GetValues();
        // Frames too short for an application header, or whose sixth and seventh values are not
        // constants, add no function code, but their point values are still read below.
        if (values.size() >= 8 && values[5].kind == ET_CONSTANT && values[6].kind == ET_CONSTANT) {
            const long function = values[6].value.GetInt64();
            f["dnp3.al.func"].push_back(std::to_string(function));
            // Function codes from 129 up are responses, and only these carry the internal
            // indications.
            if (function >= 129 && values.size() > 8 && values[8].kind == ET_CONSTANT) {
                const long iin = values[8].value.GetInt64();
                // The decoder holds the first indication octet in the low half, while tshark shows
                // it in the high half. A value of 0x0080 is therefore written as "0x8000".
                f["dnp3.al.iin"].push_back(Hex4(((iin & 0xFF) << 8) | (iin >> 8)));
            }
        }
        for (const MessageValue& v : values) {
            const LONG type = v.key.part[PointKey::PointType];
            const LONG number = v.key.part[PointKey::PointNumber];
            const long x = static_cast<long>(v.value.GetInt64());
            if (v.kind == ET_CONSTANT) continue;  // link, transport and application headers
            // Without a point type the value belongs to an object header, and the point number
            // says which part of the header it is.
            if (v.kind == ET_DATA && type == NOT_SET) {
                switch (number) {
                case P::kValueGroup: group = static_cast<int>(x); break;
                case P::kValueVariation:
                    variation = static_cast<int>(x);
                    // The object is complete only with its variation, so it is recorded here and
                    // relies on the group having come just before. Group 30 variation 1 gives
                    // "0x1e01".
                    f["dnp3.al.obj"].push_back(Hex4(group << 8 | variation));
                    break;
                case P::kValueQualifier:
                    qualifier = static_cast<int>(x);
                    // The qualifier octet holds the prefix code in bits 4 to 6 and the range code
                    // in the low four bits: 0x28 gives prefix 2 and range 8.
                    f["dnp3.al.objq.prefix"].push_back(std::to_string((x >> 4) & 7));
                    f["dnp3.al.objq.range"].push_back(std::to_string(x & 15));
                    break;
                case P::kValueStart:
                    start = x;
                    f["dnp3.al.range.start"].push_back(std::to_string(x));
                    break;
                case P::kValueStop: f["dnp3.al.range.stop"].push_back(std::to_string(x)); break;
                case P::kValueCount:
                    // A header with a count has no start, so unprefixed points under it are
                    // numbered from 0. Without the reset they would go on from the header before.
                    start = 0;
                    f["dnp3.al.range.quantity"].push_back(std::to_string(x));
                    break;
                default: break;
                }
                continue;
            }
            // The qualifier of the latest header decides whether point numbers are listed as
            // indexes read from the wire or as positions worked out from the range. tshark has a
            // separate field for each.
            const bool prefixed = dnp3::HasIndexPrefix(qualifier);
            if (type == P::kMarkHeader && number == P::kValueIndex) {
                f["dnp3.al.index"].push_back(std::to_string(x));
                continue;
            }
            // A status that comes as a value of its own is listed here; statuses that travel
            // inside control and analog output blocks are added in the cases below.
            if (type == P::kMarkControlStatus) {
                f["dnp3.al.ctrlstatus"].push_back(std::to_string(x));
                continue;
            }
            // The point numbers: prefixes, or the running index; time
            // objects count from the header's start.
            const long point = (type == P::kMarkHeader && (group == 50 || group == 51)) ? start++ : number;
            const bool packed = v.kind == ET_DIGITAL;
            // One packed value stands for many points, with one bit each, or two bits each for
            // type 2. A width of 16 is 16 points of type 1 but 8 of type 2.
            const int points = packed ? v.value.GetBitWidth() / (type == 2 ? 2 : 1) : 1;
            if (type == P::kMarkRaw) continue;
            if (type == P::kMarkIin) {
                // Each indication bit is a point of its own, counted on from the header's start.
                for (int k = 0; k < v.value.GetBitWidth(); ++k)
                    f["dnp3.al.point_index"].push_back(std::to_string(start++));
                continue;
            }
            for (int k = 0; k < points; ++k)
                f[prefixed ? "dnp3.al.index" : "dnp3.al.point_index"].push_back(std::to_string(point + k));
            // The second attribute is the flag octet of an input, counter or output status, and
            // the control status of a command (types 9 and 10). The value -1 stands for none and
            // makes quality() add nothing.
            const long flags = v.value.HasAttribute2() ? static_cast<long>(v.value.GetAttribute2()) : -1;
            // Spreads an octet over eight fields, one per bit, whose names end in the bit number.
            // 0x81 adds "1" to b0 and b7 and "0" to the six between.
            auto quality = [&](const char* prefix, long octet) {
                if (octet < 0) return;  // no flags
                for (int bit = 0; bit < 8; ++bit)
                    f[std::string(prefix) + std::to_string(bit)].push_back(std::to_string((octet >> bit) & 1));
            };
            switch (type) {
            case 1:
            case 2:
                // Packed points carry no flag octet, but tshark still shows their state as bit 7
                // of one. A set bit therefore becomes 0x80 and a clear one 0x00, with bits 0 to 6
                // shown as 0.
                if (packed)
                    for (int k = 0; k < points; ++k) quality("dnp3.al.biq.b", ((v.value.GetValue() >> k) & 1) << 7);
                else
                    quality("dnp3.al.biq.b", flags);
                break;
            case 3: quality("dnp3.al.boq.b", flags); break;
            case 4:
            case 5: {
                // Inputs and output statuses differ only in the field names. For floating values
                // the bit width then picks between tshark's "float" and "double" fields.
                const char* kind = type == 4 ? "dnp3.al.ana." : "dnp3.al.anaout.";
                if (v.value.GetType() == TD_DOUBLE)
                    f[std::string(kind) + (v.value.GetBitWidth() == 32 ? "float" : "double")]
                        .push_back(Number(v.value.GetDouble()));
                else
                    f[std::string(kind) + "int"].push_back(std::to_string(x));
                quality(type == 4 ? "dnp3.al.aiq.b" : "dnp3.al.aoq.b", flags);
                break;
            }
            case 6:
            case 7:
                // Counters are unsigned, so the raw value is printed rather than the signed number
                // used for analogs.
                f["dnp3.al.cnt"].push_back(std::to_string(static_cast<unsigned long>(v.value.GetValue())));
                if (flags >= 0) quality("dnp3.al.ctrq.b", flags);
                break;
            case 9:
                // Only control values with a first attribute hold a whole control block; others of
                // this type add nothing beyond their index.
                if (v.kind == ET_DIGITAL_CTL && v.value.HasAttribute1()) {
                    // Both pulse times share one attribute, the on-time in the low 32 bits and the
                    // off-time in the high 32. The repeat count sits in bits 8 to 15 of the value
                    // itself.
                    const auto times = static_cast<unsigned long long>(v.value.GetAttribute1());
                    f["dnp3.al.count"].push_back(std::to_string((v.value.GetValue() >> 8) & 0xFF));
                    f["dnp3.al.on_time"].push_back(std::to_string(times & 0xFFFFFFFF));
                    f["dnp3.al.off_time"].push_back(std::to_string(times >> 32));
                    f["dnp3.al.ctrlstatus"].push_back(std::to_string(flags));
                }
                break;
            case 10: {
                // Analog output blocks.
                if (v.value.GetType() == TD_DOUBLE)
                    f[std::string("dnp3.al.anaout.") + (v.value.GetBitWidth() == 32 ? "float" : "double")]
                        .push_back(Number(v.value.GetDouble()));
                else
                    f["dnp3.al.anaout.int"].push_back(std::to_string(x));
                // In a command the second attribute is the status octet, so it goes to ctrlstatus
                // and is not spread into quality bits.
                f["dnp3.al.ctrlstatus"].push_back(std::to_string(flags));
                break;
            }
            default: break;
            }
            // Absolute times (a relative time is shown by its offset).
            if (v.value.HasTimeStamp() && v.kind != ET_DIGITAL_CTL && !((group == 2 || group == 4) && variation == 3))
                f["dnp3.al.timestamp"].push_back(TsharkTime(v.value));
        }
    }
    return f;
}

// Each test writes a capture file and replays it through Monitor(), which runs a real CKTMonitor
// on the capture port and returns the frames it queued. The runner works on pointers to the other
// members, so it must be gone before they are.
class Dnp3WireTest : public ::testing::Test {
protected:
    Dnp3WireTest() : line(CProtocolAsynchDNP_LANWAN::kProtocolId) {
        settings.SetString(CString(keys::nic_master_filter), "10.3.0.1");
        settings.SetString(CString(keys::nic_slave_filter), "10.3.0.2");
        settings.SetInt(CString(keys::resp_time), 5000);
    }
    ~Dnp3WireTest() override {
        // The runner is stopped and destroyed before the files are removed and before the members
        // it points to are destroyed.
        if (runner) runner->Stop();
        runner.reset();
        // Setting KX_KEEP in the environment leaves the captures and sessions in place, to be
        // looked at by hand after a failure.
        if (!getenv("KX_KEEP"))
            for (const std::string& f : files) std::filesystem::remove(f);
        // Monitor() swaps the registered capture port for one that reads a given file. The
        // registration outlives the fixture, so the plain port is put back; otherwise a later test
        // in this process would get a port bound to this test's file.
        CKTMonitor::RegisterPortClass(PortClass::Nic, [](CProtocol& p, const RunnerArgs& a) {
            return std::make_unique<CKTMonitorPortNIC>(p, a);
        });
    }
    RunnerArgs Args() {
        return RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    }
    // The path is noted before the file exists, so the destructor cleans up even when the test
    // ends early.
    std::string NewFile(const std::string& name) {
        files.push_back(TempPath(name));
        return files.back();
    }
    // Replays the capture until the expected number of frames has come or the wait runs out, then
    // stops and returns what was queued. A caller should check the size as well, since fewer
    // frames than asked for are returned too.
    std::vector<CKTMessage> Monitor(const std::string& path, size_t frames) {
        // The path is captured by value because the registered factory stays in place after this
        // call returns.
        CKTMonitor::RegisterPortClass(PortClass::Nic, [path](CProtocol& p, const RunnerArgs& a) {
            auto port = std::make_unique<CKTMonitorPortNIC>(p, a);
            port->SetCaptureFile(path.c_str());
            return port;
        });
        runner = std::make_unique<CKTMonitor>(line.p(), Args());
        runner->SetOwner(&owner);
        EXPECT_EQ(runner->Start(1, "capture", CString(), 20000, 0, 1), 1) << runner->GetStartError().c_str();
        // An EXPECT, since an ASSERT cannot return from a function with a result. After a timeout
        // the frames that did come are still handed back.
        EXPECT_TRUE(owner.WaitFor(frames, MK_FRAME, 15000));
        runner->Stop();
        return owner.Of(MK_FRAME);
    }
    // Records a session of the opendnp3 peers; the pieces it passed.
    std::vector<Piece> Record(int analogs, std::string& why) {
#ifdef KX_DNP3_PEER
        const std::string session = NewFile("session.txt");
        // Leak detection is switched off for the peer process, so that a build with the address
        // sanitizer does not end with a failing status over leaks at exit. The quotes keep paths
        // with blanks in one piece.
        const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 '") + KX_DNP3_PEER + "' '" + session +
                                    "' " + std::to_string(analogs) + " >/dev/null 2>&1";
        const int rc = std::system(command.c_str());
        if (rc != 0) {
            why = "the opendnp3 session did not finish (exit " + std::to_string(rc) + ")";
            return {};
        }
        return ReadSession(session);
#else
        (void)analogs;
        why = "the opendnp3 peer was not built (configure with -DKX_PEERS_DIR=$(scripts/peers.sh))";
        return {};
#endif
    }

    // Members are destroyed in reverse order, so the runner, declared after the line, lock,
    // statistics, settings and owner, goes before the things it points to.
    Dnp3Line line;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    FakeOwner owner;
    std::unique_ptr<CKTMonitor> runner;
    std::vector<std::string> files;
};

}  // namespace

// Octets that are no DNP3 frame are one frame in error up to the next 05 64
// of their segment, and the frames after them are read as usual; a segment
// of nothing but such octets is one frame in error, not one per octet.
TEST_F(Dnp3WireTest, OctetsThatAreNoFrameAreOneFrameUpToTheNextStart) {
    const Octets poll = DnpRequest({0xC0, 0x01, 60, 1, 0x06});
    const Octets answer = DnpResponse({0xC0, 0x81, 0x00, 0x00});
    // With the poll behind it the segment reads ... 05 01 05 05 64: neither 05 01 nor 05 05 may be
    // taken for a start, and the last junk octet must not be drawn into the poll.
    const Octets junk{0x16, 0x03, 0x01, 0x02, 0x00, 0x05, 0x01, 0x05};  // a lone 05 before the start
    const std::string path = NewFile("hunt.pcap");
    {
        DnpCapture capture(path);
        Octets both = junk;
        both.insert(both.end(), poll.begin(), poll.end());
        capture.Segment(true, both);
        // No 05 anywhere, so nothing but the end of the segment can close this frame. The answer
        // in the next segment must not be swallowed by it.
        Octets noise(46, 0x42);
        capture.Segment(false, noise);
        capture.Segment(false, answer);
    }
    const std::vector<CKTMessage> got = Monitor(path, 4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(BytesOf(got[0]), junk);
    EXPECT_NE(got[0].GetErrorFlags(), 0u);
    EXPECT_EQ(BytesOf(got[1]), poll);
    EXPECT_EQ(got[1].GetErrorFlags(), 0u);
    EXPECT_EQ(BytesOf(got[2]), Octets(46, 0x42));
    EXPECT_NE(got[2].GetErrorFlags(), 0u);
    EXPECT_EQ(BytesOf(got[3]), answer);
    EXPECT_EQ(got[3].GetErrorFlags(), 0u);
    EXPECT_EQ(got[3].GetChannel(), 1);
}

// The capture port takes a frame whose header checks in at once; the frames
// come out as they do when every octet comes in a packet of its own (the
// frame looked at octet by octet) and when the packets cut frames anywhere:
// frames of one and several blocks, a header-only frame, a damaged data
// block, a header whose CRC fails and a LENGTH below 5.
TEST_F(Dnp3WireTest, FramesComeOutTheSameHoweverThePacketsCutThem) {
    ASSERT_TRUE(line.loaded);
    // Group 30 variation 1, points 0 to 9, each a flag octet and a 32-bit value. That makes 9 + 10
    // * 5 = 59 octets, so the frame needs several data blocks of 16.
    Octets analogs = {0xC0, 0x81, 0x00, 0x00, 30, 1, 0x00, 0, 9};
    for (int j = 0; j < 10; ++j) analogs.insert(analogs.end(), {0x01, static_cast<BYTE>(j), 0, 0, 0});
    const Octets answer = DnpResponse({0xC0, 0x81, 0x00, 0x00});
    const Octets ack = dnp3::BuildLinkFrame(0x00, 1, 10);
    const Octets values = DnpResponse(analogs);
    Octets damaged = values;
    // The header takes octets 0 to 9 and the first block with its CRC 10 to 27, so octet 30 is the
    // third of the second block. The header stays valid and only a data CRC fails.
    damaged[30] ^= 0x10;  // in the second block
    Octets badHeader = ack;
    // Octets 8 and 9 are the header's CRC.
    badHeader[8] ^= 0x01;
    Octets shortLength = ack;
    shortLength[2] = 4;
    // The CRC is worked out again over the changed header, low octet first, so the LENGTH alone is
    // wrong. LENGTH counts the control octet and both addresses, hence the minimum of 5.
    const uint16_t crc = dnp3::Crc(std::span<const uint8_t>(shortLength).first(8));
    shortLength[8] = static_cast<uint8_t>(crc);
    shortLength[9] = static_cast<uint8_t>(crc >> 8);
    // The three damaged frames stand between good ones, so the test also shows that reading picks
    // up again at the right octet after them.
    const std::vector<Octets> sent = {answer, values, ack, damaged, badHeader, shortLength, values, answer};
    const Octets stream = Joined(sent);
    // Decodes the same stream cut into packets of the given sizes. The run without sizes is
    // checked against the sent frames and then serves as the reference for the other cuts.
    auto framesOf = [&](const std::vector<size_t>& sizes) {
        return LineFramesOfPackets<Dnp3Line>(CProtocolAsynchDNP_LANWAN::kProtocolId, settings, 1, stream, sizes);
    };
    const std::vector<QueuedFrame> whole = framesOf({});
    ASSERT_EQ(whole.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(whole[i].bytes, sent[i]);
        EXPECT_EQ(whole[i].channel, 1);
        // Only the check code flag is compared here, and only the frames at positions 3 to 5 may
        // carry it.
        EXPECT_EQ(whole[i].errorFlags & CEF_CHECK_CODE, i >= 3 && i <= 5 ? DWORD(CEF_CHECK_CODE) : 0u);
    }
    EXPECT_FALSE(whole[1].exchange.empty());
    // Ten analog points and the header values before them, so the frame was really decoded and not
    // just cut out.
    EXPECT_GT(whole[1].values, 10u);
    EXPECT_EQ(framesOf(OctetPackets(stream.size())), whole) << "one octet a packet";
    EXPECT_EQ(framesOf({5, 3, 40, 2, 1, 60, 9, 11, 27, 100}), whole) << "cut anywhere";
    // The first packet ends four octets into the header of the second frame, so that header can be
    // checked only once the second packet is in.
    EXPECT_EQ(framesOf({answer.size() + 4, values.size() - 4}), whole) << "a header over two packets";
}

// Every fragment of the session, a multi-segment integrity response among
// them, is read by the monitor as tshark reads it: functions, indications,
// object headers with their qualifiers and ranges, point numbers, binary,
// analog, counter and output values, quality bits, times and the control
// blocks agree field by field.
TEST_F(Dnp3WireTest, TsharkReadsTheOpendnp3SessionAsTheMonitorDoes) {
    ASSERT_TRUE(line.loaded);
    std::string why;
    // Forty analog points are asked for to make the integrity response long enough for several
    // segments, which is checked further down.
    const std::vector<Piece> pieces = Record(40, why);
    if (pieces.empty()) GTEST_SKIP() << why;

    const std::string path = NewFile("session.pcap");
    size_t linkFrames = 0;
    {
        DnpCapture capture(path);
        for (const Piece& p : pieces) {
            capture.Segment(p.fromMaster, p.octets, p.seconds, p.micros);
            // One recorded piece may hold several link frames, so the monitor is made to wait for
            // the sum of frames and not for the number of pieces.
            linkFrames += dnp3::SplitLinkFrames(p.octets).size();
        }
    }
    const std::vector<CKTMessage> frames = Monitor(path, linkFrames);
    ASSERT_EQ(frames.size(), linkFrames);
    bool multiSegment = false;
    for (const CKTMessage& m : frames) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        const auto& v = m.GetValues();
        // The two top bits are the first and final marks; a frame with user data (LENGTH above 5)
        // that lacks one of them is part of something longer. Without such a frame, headers
        // carried over between segments would not be tested.
        if (v.size() > 5 && (v[5].value.GetInt64() & 0xC0) != 0xC0 && v[2].value.GetInt64() > 5) multiSegment = true;
    }
    EXPECT_TRUE(multiSegment) << "the integrity response comes in several segments";

    Fields ours = MonitorFields(frames);
    // tshark is asked for exactly the fields the monitor produced, in the map's sorted order. A
    // field the monitor never produced would not be compared, so the list below first insists on
    // the important ones.
    std::vector<std::string> names;
    for (const auto& [name, list] : ours) names.push_back(name);
    for (const char* name : {"dnp3.al.obj", "dnp3.al.range.start", "dnp3.al.range.quantity", "dnp3.al.index",
                             "dnp3.al.point_index", "dnp3.al.ana.int", "dnp3.al.ana.float", "dnp3.al.ana.double",
                             "dnp3.al.anaout.int", "dnp3.al.anaout.float", "dnp3.al.anaout.double", "dnp3.al.cnt",
                             "dnp3.al.timestamp", "dnp3.al.on_time", "dnp3.al.biq.b7", "dnp3.al.aiq.b0"})
        EXPECT_TRUE(ours.count(name)) << name << ": the session shows none";
    // tshark prints one row per packet with tabs between the fields; the options make it list each
    // occurrence of a field, joined by a bar.
    const auto lines = TsharkFields(path, names, "-E occurrence=a -E 'aggregator=|'");
    ASSERT_TRUE(lines) << "tshark is missing or failed";
    Fields theirs;
    for (const std::string& l : *lines) {
        std::vector<std::string> columns = Split(l, '\t');
        // Rows with trailing fields missing are filled up with empty columns, so each name has a
        // column to read.
        columns.resize(names.size());
        // The items of successive packets are strung together into one list per field. It then
        // makes no difference that the monitor reports points segment by segment while tshark may
        // show them with the packet that completes the fragment.
        for (size_t i = 0; i < names.size(); ++i)
            for (const std::string& item : Split(columns[i], '|')) theirs[names[i]].push_back(item);
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto a = ours[name];
        auto b = theirs[name];
        // The two programs print floating values with different numbers of digits, so these are
        // compared as numbers and not as text.
        if (name.find(".float") != std::string::npos || name.find(".double") != std::string::npos) {
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) EXPECT_DOUBLE_EQ(std::stod(a[i]), std::stod(b[i])) << i;
            continue;
        }
        if (a == b) continue;
        // On a mismatch only the surroundings of the first difference are shown: up to three items
        // before it and five after. With the first difference at item 10, that is items 7 to 15.
        size_t first = 0;
        while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
        auto around = [&](const std::vector<std::string>& list) {
            std::string text;
            for (size_t i = first >= 3 ? first - 3 : 0; i < list.size() && i < first + 6; ++i) text += list[i] + " ";
            return text;
        };
        ADD_FAILURE() << a.size() << " against tshark's " << b.size() << " items; from item " << first << ": ours ["
                      << around(a) << "], tshark's [" << around(b) << "]";
    }
}

// Device attributes, which the opendnp3 outstation does not send: written by
// hand, read by the decoder and by tshark alike (data type, length, value).
TEST_F(Dnp3WireTest, TsharkReadsDeviceAttributesAsTheDecoderDoes) {
    ASSERT_TRUE(line.loaded);
    const kxtest::Octets request = DnpRequest({0xC0, 0x01, 0, 254, 0x06});
    // Each row is group 0, the variation, qualifier 00 with range 0 to 0, then data type, length
    // and value, low octet first. The values are a text, 2048, 0x12345678, -2 and 1.5.
    const kxtest::Octets response = DnpResponse({0xC0, 0x81, 0x00, 0x00,                                        //
                                                 0,    252,  0x00, 0,    0, 1, 5, 'K',  'e',  's',  't',  'r',  //
                                                 0,    240,  0x00, 0,    0, 2, 2, 0x00, 0x08,                   //
                                                 0,    241,  0x00, 0,    0, 2, 4, 0x78, 0x56, 0x34, 0x12,       //
                                                 0,    217,  0x00, 0,    0, 3, 2, 0xFE, 0xFF,                   //
                                                 0,    218,  0x00, 0,    0, 4, 4, 0x00, 0x00, 0xC0, 0x3F});
    const std::string path = NewFile("attributes.pcap");
    {
        DnpCapture capture(path);
        capture.Segment(true, request);
        capture.Segment(false, response);
    }
    CKTMessage m;
    ASSERT_EQ(line.Decode(request, m, 0).status, FS_COMPLETE);
    ASSERT_EQ(line.Decode(response, m, 1).status, FS_COMPLETE);
    std::vector<std::string> types, lengths, strings, numbers, floats;
    for (const MessageValue& v : m.GetValues()) {
        // Object headers and other values are passed over; only the attributes themselves are
        // compared.
        if (v.key.part[PointKey::PointType] != P::kMarkAttribute) continue;
        switch (v.value.GetType()) {
        case TD_STRING:
            types.push_back("0x01");
            strings.push_back(v.value.GetText().str());
            lengths.push_back(std::to_string(v.value.GetText().GetLength()));
            break;
        case TD_UNSIGNED:
        case TD_SIGNED:
            // The decoder's value type is turned back into the data type code of the wire, in the
            // form tshark prints it.
            types.push_back(v.value.GetType() == TD_UNSIGNED ? "0x02" : "0x03");
            // The decoder keeps a width in bits, the wire a length in octets: 16 bits are length
            // 2.
            lengths.push_back(std::to_string(v.value.GetBitWidth() / 8));
            numbers.push_back(std::to_string(v.value.GetInt64()));
            break;
        case TD_DOUBLE:
            types.push_back("0x04");
            lengths.push_back(std::to_string(v.value.GetBitWidth() / 8));
            floats.push_back(Number(v.value.GetDouble()));
            break;
        default: break;
        }
    }
    const auto lines = TsharkFields(path,
                                    {"dnp3.al.datatype", "dnp3.al.da.length", "dnp3.al.da.value", "dnp3.al.da.uint16",
                                     "dnp3.al.da.uint32", "dnp3.al.da.int16", "dnp3.al.da.float"},
                                    "-E occurrence=a -E 'aggregator=|'");
    ASSERT_TRUE(lines) << "tshark is missing or failed";
    ASSERT_EQ(lines->size(), 2u);
    // The first row is the request, the second the response with the attributes.
    std::vector<std::string> f = Split((*lines)[1], '\t');
    f.resize(7);
    EXPECT_EQ(types, Split(f[0], '|'));
    EXPECT_EQ(lengths, Split(f[1], '|'));
    EXPECT_EQ(strings, Split(f[2], '|'));
    // tshark has one field per integer type, the decoder one list in wire order. Joining uint16,
    // uint32 and int16 gives the same order only because the response above sends its integers in
    // that order; a new integer attribute must keep to it.
    std::vector<std::string> theirNumbers = Split(f[3], '|');
    for (int i : {4, 5})
        for (const std::string& n : Split(f[i], '|')) theirNumbers.push_back(n);
    EXPECT_EQ(numbers, theirNumbers);
    ASSERT_EQ(floats.size(), 1u);
    EXPECT_DOUBLE_EQ(std::stod(floats[0]), std::stod(f[6]));
}
