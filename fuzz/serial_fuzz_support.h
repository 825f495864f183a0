// What the fuzz targets that feed frames of any content to a protocol share:
// the protocol's line set up once from its installed data with its
// templates, every field of every frame formatted as the views show it, and
// the input run through the serial port's framing.
//
// Input: byte 0 selects the protocol (the target says how) and with one bit
// the direction the line carries (requests or responses); then a list of
// steps: 0 is a silence, n (1-255) a read of the next n bytes. Whatever the
// bytes, each must come out in exactly one frame, in the order it arrived,
// once the line has gone quiet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "tests/support/protocol_line.h"
#include "tests/support/serial_fuzz_port.h"

namespace kxfuzz {

// The line of ids[variant], made on first use and kept; the installed data
// must be there.
template <size_t N>
kxtest::ProtocolLine& LineOf(const int (&ids)[N], size_t variant) {
    static kxtest::ProtocolLine* lines[N] = {};
    if (!lines[variant]) lines[variant] = new kxtest::ProtocolLine(ids[variant]);
    if (!lines[variant]->loaded) __builtin_trap();
    return *lines[variant];
}

// Whether FormatAll also asks each value's annotation.
enum class Annotations { Skip, Format };

// Every value of the message as the views show it, and every raw character.
template <class Line>
void FormatAll(Line& line, const CKTMessage& message, Annotations annotations = Annotations::Skip) {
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
        if (annotations == Annotations::Format && message.GetValue(v, kind, value, key, format)) {
            CString note;
            line.p().FormatValueAnnotation(note, value, key);
        }
    }
    for (UINT s = 0; s < message.GetSpanCount(); ++s) {
        CString text;
        line.p().FormatRawCharacter(text, message, static_cast<int>(s));
    }
}

// How the next frame on a bit-stream line is first checked.
enum class FrameEnd {
    Line,       // the end of the line bits ends the frame
    WaitFirst,  // as the port checks while bits come, then, when the check
                // wants more, again as the line went quiet
};

// The next frame cut from a bit-stream line as the adapter's bit-stream port
// cuts it: checked and, when whole or in error, decoded and every field
// formatted as the views show it. The check's status; frameDirection, when
// given, the direction the check gave the frame.
template <class Line>
FrameStatus CutBitStreamFrame(Line& line, FrameState& frame, int direction, FrameEnd end = FrameEnd::Line,
                              Annotations annotations = Annotations::Skip, int* frameDirection = nullptr) {
    BOOL frameEnd = end == FrameEnd::Line ? TRUE : FALSE;
    int elementIndex = 0;
    int length = 0;
    CKTExchange* exchange = nullptr;
    int dir = direction;
    FrameStatus check = line.p().CheckBitStreamFrame(frame, frameEnd, &line.exchanges, line.components, dir, exchange,
                                                     elementIndex, length);
    if (check == FS_MORE_DATA && end == FrameEnd::WaitFirst) {
        frameEnd = TRUE;
        check = line.p().CheckBitStreamFrame(frame, frameEnd, &line.exchanges, line.components, dir, exchange,
                                             elementIndex, length);
    }
    if (frameDirection) *frameDirection = dir;
    if (check != FS_COMPLETE && check != FS_ERROR) return check;
    CKTMessage message;
    DWORD errorFlags = 0;
    line.p().DecodeBitStreamFrame(frame, TRUE, exchange, elementIndex, line.components, dir, message, errorFlags,
                                  length);
    message.SetChannel(dir);
    FormatAll(line, message, annotations);
    return check;
}

// The steps after byte 0 through a serial port on the line; directionBit of
// byte 0 set, the line carries responses. Traps when a byte did not come
// out in exactly one frame.
template <class Line>
void RunSerialSteps(Line& line, const uint8_t* data, size_t size, uint8_t directionBit,
                    Annotations annotations = Annotations::Skip) {
    const bool responses = (data[0] & directionBit) != 0;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    settings.SetInt(CString(keys::bottom_is_master), responses ? 0 : 1);
    const RunnerArgs args{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    kxtest::SerialFuzzPort port(line.p(), args);
    port.SetChannel(responses ? 1 : 0);
    if (!port.RunSteps(data + 1, size - 1, [&](const CKTMessage& m) { FormatAll(line, m, annotations); }))
        __builtin_trap();
}

}  // namespace kxfuzz
