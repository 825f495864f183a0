// WISP+ and WISP+ Extended frames of any content through the serial port's framing
// and the protocol's frame tests and decoders, set up from the installed
// protocol data with its templates, and every field of every frame
// formatted for the views. Whatever the bytes, each must come out in
// exactly one frame, in the order it arrived, once the line has gone quiet.
//
// Input: byte 0 selects the protocol (bit 0: WISP+ or WISP+ Extended) and with bit 2
// the direction the line carries (requests or responses); then a list of
// steps: 0 is a silence, n (1-255) a read of the next n bytes.
#include <cstddef>
#include <cstdint>

#include "core/keys.h"
#include "protocols/wisp/protocol_wisp.h"
#include "tests/support/protocol_line.h"
#include "tests/support/serial_fuzz_port.h"

namespace {

kxtest::ProtocolLine& Line(int variant) {
    static kxtest::ProtocolLine wisp(protocol_id::kWisp);
    static kxtest::ProtocolLine extended(protocol_id::kWispExtended);
    kxtest::ProtocolLine& line = variant ? extended : wisp;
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
    kxtest::ProtocolLine& line = Line(data[0] & 1);
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    settings.SetInt(CString(keys::bottom_is_master), (data[0] & 4) ? 0 : 1);
    const RunnerArgs args{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    kxtest::SerialFuzzPort port(line.p(), args);
    port.SetChannel((data[0] & 4) ? 1 : 0);
    if (!port.RunSteps(data + 1, size - 1, [&](const CKTMessage& m) { FormatAll(line, m); })) __builtin_trap();
    return 0;
}
