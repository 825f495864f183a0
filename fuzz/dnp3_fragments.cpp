// DNP 3.0 application fragments of any content in good link frames (their
// CRCs right, so that every octet reaches the object decoder), decoded one
// frame after another by the protocol set up from the installed data with
// its templates, and every field formatted for the views. Each frame must
// decode completely, with one span per octet it holds.
//
// Input: a list of frames, each a control octet (its DIR and PRM bits choose
// the side, the low bits the link function), a length n (0-250) and the n
// octets of user data (transport octet first). Byte 0 chooses the serial or
// the LAN/WAN protocol.
#include <cstddef>
#include <cstdint>

#include "tests/support/dnp3_line.h"

namespace {

kxtest::Dnp3Line& Line(bool lan) {
    static kxtest::Dnp3Line serial(CProtocolAsynchDNP::kProtocolId);
    static kxtest::Dnp3Line network(CProtocolAsynchDNP_LANWAN::kProtocolId);
    kxtest::Dnp3Line& line = lan ? network : serial;
    if (!line.loaded) __builtin_trap();  // the installed data must be there
    return line;
}

void FormatAll(kxtest::Dnp3Line& line, const CKTMessage& message) {
    for (UINT v = 0; v < message.GetValueCount(); ++v) {
        for (int continuation = 0; continuation < 64; ++continuation) {
            CString text;
            const FieldLayout layout =
                line.p().FormatField(text, message, static_cast<int>(v), continuation, line.components);
            if (!HasFlag(layout, FieldLayout::Continued)) break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxtest::Dnp3Line& line = Line(data[0] & 1);
    size_t at = 1;
    while (at + 2 <= size) {
        const BYTE control = data[at];
        const size_t n = std::min<size_t>({data[at + 1], dnp3::kMaxUserData, size - at - 2});
        const kxtest::Octets user(data + at + 2, data + at + 2 + n);
        at += 2 + n;
        const kxtest::Octets frame = dnp3::BuildLinkFrame(control, 10, 1, user);
        CKTMessage message;
        const kxtest::Received r = line.Decode(frame, message, (control & dnp3::kCtlDir) ? 0 : 1);
        if (r.status == FS_UNKNOWN || r.status == FS_MORE_DATA) __builtin_trap();
        if (message.GetSpanCount() != frame.size()) __builtin_trap();
        for (const MessageValue& v : message.GetValues())
            if (v.firstSpan < 0 || v.spanCount < 0 || v.firstSpan + v.spanCount > static_cast<LONG>(frame.size()))
                __builtin_trap();
        FormatAll(line, message);
    }
    return 0;
}
