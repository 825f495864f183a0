// The simulated DNP outstation's answers to requests of any content: each
// request frame is decoded by the protocol set up from the installed data
// (so that it matches the station's exchanges as on a line), the station
// builds its response, and the response is cut into fragments as it would
// go out. Every fragment must fit the fragment size, the fragments must
// come to an end, and each must decode again as a response.
//
// Input: byte 0 chooses the serial or the LAN/WAN protocol (bit 0) and
// whether the data exchanges report class data (bit 1); then a list of
// frames, each a destination choice (bit 0: a broadcast), a length n
// (0-250) and the n octets of user data (transport octet first), sent by
// the master as unconfirmed user data. The station's reading of the object
// headers must never take a range that ends before it starts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/monitor/line_statistics.h"
#include "protocols/dnp3/dnp3_layers.h"
#include "protocols/dnp3/dnp3_rtu_sim.h"
#include "tests/support/dnp3_line.h"

namespace {

struct Station {
    explicit Station(int protocolId) : line(protocolId) {
        if (!line.loaded) __builtin_trap();  // the installed data must be there
        rtu.reset(dynamic_cast<CKTRTUSimDNP*>(line.p()
                                                  .CreateRtuSim(RunnerArgs{&line.components, &line.exchanges, &lock,
                                                                           &stats, &settings, &line.options,
                                                                           &line.pointInfo})
                                                  .release()));
        if (!rtu) __builtin_trap();
    }
    kxtest::Dnp3Line line;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    std::unique_ptr<CKTRTUSimDNP> rtu;
};

Station& StationOf(bool lan) {
    static Station serial(CProtocolAsynchDNP::kProtocolId);
    static Station network(CProtocolAsynchDNP_LANWAN::kProtocolId);
    return lan ? network : serial;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Station& s = StationOf(data[0] & 1);
    for (const char* name : {"Analog Inputs", "Binary Inputs", "Counters", "Analog Input Event", "Binary Input Event"})
        if (CKTExchange* e = s.line.Find(name)) e->SetTransmit((data[0] & 2) ? TRUE : FALSE);
    size_t at = 1;
    while (at + 2 <= size) {
        const WORD destination = (data[at] & 1) ? 0xFFFF : 10;
        const size_t n = std::min<size_t>({data[at + 1], dnp3::kMaxUserData, size - at - 2});
        const kxtest::Octets user(data + at + 2, data + at + 2 + n);
        at += 2 + n;
        const kxtest::Octets frame = dnp3::BuildLinkFrame(0xC4, destination, 1, user);
        CKTMessage request;
        const kxtest::Received r = s.line.Decode(frame, request, 0);
        request.SetErrorFlags(r.errorFlags);
        // The station's own reading of the object headers of a request.
        if (n > 3) {
            std::vector<CKTRTUSimDNP::ObjectHeader> headers;
            if (CKTRTUSimDNP::ReadObjectHeaders(std::span<const BYTE>(user).subspan(3), headers))
                for (const CKTRTUSimDNP::ObjectHeader& h : headers)
                    if (h.start > h.stop) __builtin_trap();
        }
        s.rtu->QueueReply(&request, r.exchange, nullptr);
        if (!s.rtu->HasReply()) continue;
        if (destination == 0xFFFF) __builtin_trap();  // a broadcast is never answered
        CKTExchangeDNP reply(s.rtu->ReplyWork());
        reply.Control() = s.rtu->ReplyWork().Control();
        CKTDNPAPLayer application;
        int fragments = 0;
        for (bool first = true; application.BuildFragment(s.line.dnp(), reply, true, first); first = false) {
            if (++fragments > 4096) __builtin_trap();  // the response never ends
            const LongVector& octets = reply.Octets();
            if (octets.size() > static_cast<size_t>(std::max(s.line.dnp().GetFragmentSize(), 4))) __builtin_trap();
            kxtest::Octets fragment;
            for (LONG o : octets) fragment.push_back(static_cast<BYTE>(o));
            for (const kxtest::Octets& f : kxtest::DnpFrames(0x44, 1, 10, fragment)) {
                CKTMessage response;
                const kxtest::Received back = s.line.Decode(f, response, 1);
                if (back.status == FS_UNKNOWN || back.status == FS_MORE_DATA) __builtin_trap();
            }
            if (octets.empty() || (octets[0] & dnp3::kApFin)) break;
        }
    }
    return 0;
}
