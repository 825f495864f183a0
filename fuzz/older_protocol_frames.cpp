// Frames of any content through the serial port's framing and the frame
// tests and decoders of the older character protocols (PG&E, RECON 1.1,
// Weston RECON 1, DYNET, Harris 5000/6000, SCADAPAC), each set up from its
// installed protocol data with its templates, and every field of every
// frame formatted for the views. Whatever the bytes, each must come out in
// exactly one frame, in the order it arrived, once the line has gone quiet.
//
// Input: byte 0 selects the protocol (modulo 6) and with bit 3 the
// direction the line carries (requests or responses); then a list of steps:
// 0 is a silence, n (1-255) a read of the next n bytes.
#include <cstddef>
#include <cstdint>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "protocols/dynet/protocol_dynet.h"
#include "protocols/harris/protocol_harris.h"
#include "protocols/pge/protocol_pge.h"
#include "protocols/recon/protocol_recon.h"
#include "protocols/scadapac/protocol_scadapac.h"
#include "tests/support/protocol_line.h"
#include "tests/support/serial_fuzz_port.h"

namespace {

constexpr int kProtocols[] = {
    CProtocolAsynchPGE::kProtocolId,   CProtocolAsynchRecon11::kProtocolId, CProtocolAsynchRecon1::kProtocolId,
    CProtocolAsynchDynet::kProtocolId, CProtocolAsynchHarris::kProtocolId,  CProtocolAsynchSCADAPAC5::kProtocolId,
};
constexpr size_t kCount = sizeof kProtocols / sizeof kProtocols[0];

kxtest::ProtocolLine& Line(size_t variant) {
    static kxtest::ProtocolLine* lines[kCount] = {};
    if (!lines[variant]) lines[variant] = new kxtest::ProtocolLine(kProtocols[variant]);
    kxtest::ProtocolLine& line = *lines[variant];
    if (!line.loaded) __builtin_trap();  // the installed data must be there
    return line;
}

void FormatAll(kxtest::ProtocolLine& line, const CKTMessage& message) {
    for (UINT v = 0; v < message.GetValueCount(); ++v) {
        for (int continuation = 0; continuation < 64; ++continuation) {
            CString text;
            const FieldLayout layout =
                line.p().FormatField(text, message, static_cast<int>(v), continuation, line.components);
            if (!HasFlag(layout, FieldLayout::Continued)) break;
        }
    }
    for (UINT s = 0; s < message.GetSpanCount(); ++s) {
        CString text;
        line.p().FormatRawCharacter(text, message, static_cast<int>(s));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxtest::ProtocolLine& line = Line(data[0] % kCount);
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    settings.SetInt(CString(keys::bottom_is_master), (data[0] & 8) ? 0 : 1);
    const RunnerArgs args{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    kxtest::SerialFuzzPort port(line.p(), args);
    port.SetChannel((data[0] & 8) ? 1 : 0);
    if (!port.RunSteps(data + 1, size - 1, [&](const CKTMessage& m) { FormatAll(line, m); })) __builtin_trap();
    return 0;
}
