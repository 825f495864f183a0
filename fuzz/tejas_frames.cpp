// Valmet and Tejas frames of any content through the serial port's framing
// and the family's frame tests and decoders, set up from the installed
// protocol data with their templates, with an LRC or a CRC-16, and every
// field of every frame formatted for the views. Whatever the bytes, each
// must come out in exactly one frame, in the order it arrived, once the line
// has gone quiet.
//
// Input: byte 0 selects the protocol (0 Valmet Series III, 1 Tejas Series V
// with its two-octet address, 2 the same with a CRC-16, modulo 3) and with
// bit 2 the direction the line carries; then a list of steps: 0 is a
// silence, n (1-255) a read of the next n bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

// The installed data lies beside the fuzz target.
std::string ExecutableFolder() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
}

}  // namespace

#define KX_BUILD_DIR ExecutableFolder().c_str()

#include "protocols/tejas/protocol_tejas.h"
#include "tests/support/protocol_line.h"
#include "tests/support/serial_fuzz_port.h"

namespace {

kxtest::ProtocolLine& Line(int variant) {
    static kxtest::ProtocolLine series3(protocol_id::kValmetSeries3);
    static kxtest::ProtocolLine series5X(protocol_id::kTejasSeries5X);
    static kxtest::ProtocolLine crc(protocol_id::kTejasSeries5X);
    static const bool crcChosen = [] {
        crc.settings.SetInt(CString(keys::security_type), 1);
        crc.Reconfigure();
        return crc.p().GetCheckCodeSize() == 2;
    }();
    if (!crcChosen) __builtin_trap();
    kxtest::ProtocolLine* lines[] = {&series3, &series5X, &crc};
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
        int kind = 0;
        int format = 0;
        CQorTypeData value;
        PointKey key;
        if (message.GetValue(v, kind, value, key, format)) {
            CString note;
            line.p().FormatValueAnnotation(note, value, key);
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
    kxtest::ProtocolLine& line = Line(data[0] % 3);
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
