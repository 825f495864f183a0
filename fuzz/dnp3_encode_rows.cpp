// DNP 3.0 fragments built from object rows of any content (group,
// variation, qualifier, range, values, index prefixes) with a fragment size
// of 11 to 2048 octets, as the outstation builds its responses. Every
// fragment must stay within the fragment size, hold at least its
// application header, and be read by the decoder as a whole good fragment
// when cut into link frames; a row refused must leave nothing of itself.
//
// Input: byte 0-1 the fragment size, then rows of 10 octets: group,
// variation, qualifier, range 1 (2 octets), range 2 (2 octets), the first
// value (2 octets) and one index.
#include <cstddef>
#include <cstdint>

#include "protocols/dnp3/dnp3_layers.h"
#include "tests/support/dnp3_line.h"

namespace {

kxtest::Dnp3Line& Line() {
    static kxtest::Dnp3Line line(CProtocolAsynchDNP::kProtocolId);
    if (!line.loaded) __builtin_trap();
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    kxtest::Dnp3Line& line = Line();
    const int fragmentSize = 11 + (data[0] | data[1] << 8) % 2038;
    CKTDict settings;
    settings.SetInt(CString("FragmentSize"), fragmentSize);
    line.dnp().Configure(line.defaults, line.options, line.pointInfo, settings,
                         ValueList(line.components.size(), NOT_SET));
    CKTExchangeDNP e(0x44, 10, 1, 5);
    e.SetValueAt(0, 1);
    e.SetValueAt(1, 10);
    e.SetAPFunction(129);
    e.SetRequestFunction(1);
    for (size_t at = 2; at + 10 <= size && e.GetRowCount() < 8; at += 10) {
        const uint8_t* r = data + at;
        e.Objects().push_back(r[0]);
        e.Variations().push_back(r[1]);
        e.Qualifiers().push_back(r[2]);
        e.Ranges1().push_back(r[3] | r[4] << 8);
        e.Ranges2().push_back(r[5] | r[6] << 8);
        e.Values().push_back({CQorTypeData(static_cast<LONGLONG>(r[7] | r[8] << 8), 32, TD_SIGNED)});
        e.Indexes().push_back({r[9]});
    }
    CKTDNPAPLayer application;
    CKTDNPTPLayer transport;
    bool first = true;
    for (int fragments = 0; fragments < 40; ++fragments) {
        if (!application.BuildFragment(line.dnp(), e, true, first)) break;
        first = false;
        const size_t octets = e.Octets().size();
        if (octets < 4 || octets > static_cast<size_t>(fragmentSize)) __builtin_trap();
        const bool fin = (e.Octets()[0] & dnp3::kApFin) != 0;
        if (!fin && !(e.Octets()[0] & dnp3::kApCon)) __builtin_trap();
        bool more = transport.FirstSegment(e);
        while (more) {
            const kxtest::Octets frame = line.dnp().EncodeFrameOctets(e, 1);
            if (!dnp3::CheckLinkFrame(frame).Good()) __builtin_trap();
            CKTMessage message;
            const kxtest::Received got = line.Decode(frame, message, 1);
            if (got.status == FS_UNKNOWN || got.status == FS_MORE_DATA) __builtin_trap();
            more = transport.NextSegment(e);
        }
        if (fin) break;
    }
    return 0;
}
