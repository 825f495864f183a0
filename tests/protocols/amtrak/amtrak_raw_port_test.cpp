// Amtrak watched on the emulated line adapter's raw bit-stream port, the line
// levels played by the adapter's scripts: stuffed ones, NRZI, flags off
// octet boundaries, back-to-back frames sharing a flag, an abort, noise. The
// port hands on every good frame; none loses the frame after it.
#include <gtest/gtest.h>

#include <functional>

#include "engine/monitor/monitor.h"
#include "protocols/amtrak/protocol_amtrak.h"
#include "tests/support/adapter_fixtures.h"
#include "tests/support/check_codes.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/protocol_line.h"
#include "tests/support/runner_rig.h"

using namespace kxtest;

namespace {

using A = CProtocolAmtrak;

// The check is computed over the octets before either check octet is appended, then goes out low
// octet first, as HDLC sends it. Zero stuffing comes later, in Line::Frame, so it covers the check
// octets too.
Octets Framed(Octets frame) {
    const uint16_t fcs = static_cast<uint16_t>(BitwiseCrc(CrcModel{16, 0x1021, 0xFFFF, true, true, 0xFFFF}, frame));
    frame.push_back(static_cast<BYTE>(fcs));
    frame.push_back(static_cast<BYTE>(fcs >> 8));
    return frame;
}

// Line bits, first bit first: 1 a mark.
struct Line {
    std::string bits;
    void Ones(int n) { bits.append(static_cast<size_t>(n), '1'); }
    // Bit 0 goes first: Lsb(0x2D, 8) appends 10110100. Nothing is stuffed here, which is what
    // keeps a flag's six ones in a row intact.
    void Lsb(unsigned value, int n) {
        for (int i = 0; i < n; ++i) bits += ((value >> i) & 1) ? '1' : '0';
    }
    void Flag() { Lsb(A::kFlag, 8); }
    void Frame(const Octets& octets) {
        // The run of ones carries over from one octet to the next, so stuffing ignores octet
        // boundaries. An octet FF at the start goes out as 111110111, and its last three ones
        // count towards the next run.
        int run = 0;
        for (BYTE b : octets)
            for (int i = 0; i < 8; ++i) {
                const int bit = (b >> i) & 1;
                bits += bit ? '1' : '0';
                run = bit ? run + 1 : 0;
                if (run == 5) {
                    bits += '0';
                    run = 0;
                }
            }
    }
    // The levels of NRZI: a 0 changes the level, a 1 keeps it.
    std::string Nrzi() const {
        std::string out;
        // Starting from the mark level keeps leading idle ones at '1'. From there the flag
        // 01111110 becomes 00000001.
        char level = '1';
        for (char b : bits) {
            if (b == '0') level = level == '1' ? '0' : '1';
            out += level;
        }
        return out;
    }
};

// The frames a raw port on line A hands on while the script plays the line:
// the control octet (its second character) of each good one, "bad" for one with errors.
std::vector<std::string> Watch(const std::string& levels, bool nrzi, size_t expected) {
    ProtocolLine document(A::kProtocolId);
    EXPECT_TRUE(document.loaded);
    if (nrzi) {
        // The bit is added to the flags already set, and the protocol is reconfigured before the
        // monitor is built on it.
        document.defaults.SetInt(CString("flags"), document.defaults.GetInt(CString("flags")) | PF_NRZI);
        document.Reconfigure();
    }
    document.settings.SetInt(CString(keys::baud), 9600);
    document.settings.SetInt(CString(keys::char_gap), 100);
    ListedAdapter adapter(AdapterOfKind(AdapterKind::Card));
    // The monitor is handed pointers to these locals, so they are declared before it and destroyed
    // after it.
    CQorCriticalSection lock;
    LineStatistics stats;
    RecordingOwner owner;
    CKTMonitor monitor(document.p(), RunnerArgs{&document.components, &document.exchanges, &lock, &stats,
                                                &document.settings, &document.options, &document.pointInfo});
    monitor.SetOwner(&owner);
    EXPECT_EQ(monitor.Start(1, adapter.nameA, CString(), 0, 1, 0), 1) << monitor.GetStartError().c_str();
    CString script("at 100\n");
    // The levels are cut into script lines of at most 64; substr shortens the last one.
    for (size_t at = 0; at < levels.size(); at += 64) script += "bits A " + levels.substr(at, 64) + "\n";
    // These closing marks bypass Nrzi(); a steady level reads as ones there as well.
    script += "bits A " + std::string(64, '1') + "\nwait 3000\n";
    adapter.Run(script);
    owner.WaitFor(expected, MK_FRAME, 3000);
    // The wait above can end as soon as the expected count is in. This pause lets a surplus frame
    // arrive and fail the comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    monitor.Stop();
    std::vector<std::string> out;
    for (const CKTMessage& m : owner.Of(MK_FRAME)) {
        // The control octet is read from the second span, so a frame with fewer than two spans
        // counts as bad.
        const bool good = m.GetErrorFlags() == 0 && m.GetSpanCount() >= 2;
        std::string s = good ? CString::Formatted("%02X", m.GetSpans()[1].rawLow & 0xFF).str() : "bad";
        out.push_back(s);
    }
    return out;
}

}  // namespace

TEST(AmtrakRawPort, FramesFromScriptedLineBits) {
    const Octets snrm = Framed({0x01, 0x93});
    const Octets scan = Framed({0x01, 0x10, 0x01, 0x00});
    const Octets rr = Framed({0xFF, 0xF1});  // the all-stations address: many stuffed ones
    struct Case {
        const char* name;
        bool nrzi;
        std::function<void(Line&)> build;
        std::vector<std::string> frames;
    };
    const std::vector<Case> cases = {
        {"stuffed ones",
         false,
         [&](Line& l) {
             l.Ones(40);
             l.Flag();
             l.Frame(rr);
             l.Flag();
         },
         {"F1"}},
        {"flags off octet boundaries",
         false,
         [&](Line& l) {
             // 43 ones put the first flag three bits past an octet boundary.
             l.Ones(43);
             l.Flag();
             l.Flag();
             l.Frame(snrm);
             l.Flag();
             l.Ones(21);
             l.Flag();
             l.Frame(scan);
             l.Flag();
         },
         {"93", "10"}},
        {"back-to-back frames sharing a flag",
         false,
         [&](Line& l) {
             l.Ones(40);
             l.Flag();
             l.Frame(snrm);
             // This one flag closes the first frame and opens the second.
             l.Flag();
             l.Frame(scan);
             l.Flag();
             l.Frame(rr);
             l.Flag();
         },
         {"93", "10", "F1"}},
        {"an abort, then the next frame",
         false,
         [&](Line& l) {
             l.Ones(40);
             l.Flag();
             // These octets carry no check and no closing flag. 55 ends in a 0 bit, so the run
             // that follows is exactly nine ones, past the seven that make an HDLC abort.
             l.Frame({0x01, 0x10, 0x55});
             l.Ones(9);
             l.Flag();
             l.Frame(scan);
             l.Flag();
         },
         {"bad", "10"}},
        {"noise, then a frame",
         false,
         [&](Line& l) {
             l.Ones(40);
             // The noise holds no flag, so not even a "bad" entry is expected for it.
             l.Lsb(0x2D, 8);
             l.Lsb(0x0, 5);
             l.Ones(12);
             l.Flag();
             l.Frame(snrm);
             l.Flag();
         },
         {"93"}},
        {"NRZI",
         true,
         [&](Line& l) {
             l.Ones(40);
             l.Flag();
             l.Frame(snrm);
             l.Flag();
             l.Frame(rr);
             l.Flag();
         },
         {"93", "F1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line l;
        c.build(l);
        l.Ones(16);
        // NRZI is applied to the finished line, because a level depends on the bits before it.
        const std::vector<std::string> got = Watch(c.nrzi ? l.Nrzi() : l.bits, c.nrzi, c.frames.size());
        EXPECT_EQ(got, c.frames);
    }
}
