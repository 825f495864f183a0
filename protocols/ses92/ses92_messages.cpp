// The application messages inside an SES-92 frame: a function octet, a
// length octet LEN and LEN data octets laid out by function code and
// direction. The header parameters of a message become the frame's
// parameters and are shown as constants; points, controls, times and
// labelled fields become the message's values.
#include <algorithm>

#include "core/date_time.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "protocols/ses92/protocol_ses92.h"

namespace {

using P = CProtocolAsynchSES92;

// The time field and the record of an analog limit event both take this many octets, so both are
// read into one 64-bit word.
constexpr int kTimeOctets = 7;

}  // namespace

// Reads the body of one application message.
struct Ses92MessageReader {
    // Holds references to the protocol, reader and message, so it must not outlive the call that
    // made it. frameKey is a copy and can be changed freely. channel is 1 for a response and 0 for
    // a request.
    Ses92MessageReader(P& protocol, COctetReader& in, CKTMessage& message, const PointKey& frameKey, int channel)
        : p(protocol), in(in), message(message), frameKey(frameKey), channel(channel) {}

    FrameStatus Run();

    // ---- reads; each keeps the worst status in `result` and says whether
    // the caller may go on (false once the stored octets have run out).
    bool Note(FrameStatus status) {
        // Running out of stored octets stops the layout at once. An error in an octet does not: it
        // is kept in result and reading goes on, so one bad octet does not hide the fields after
        // it.
        if (status == FS_UNKNOWN) {
            result = FS_UNKNOWN;
            return false;
        }
        if (status == FS_ERROR) result = FS_ERROR;
        return true;
    }
    // n octets; false (and nothing read) when they do not fit the LEN.
    bool Octets(int n, ULONGLONG& value) {
        // An overrun marks the frame through the reader but leaves result alone. The caller drops
        // its layout, and Run then shows what is left of the LEN as octets.
        if (!in.Fits(n)) {
            in.NoteOverrun();
            return false;
        }
        return Note(in.OctetsLe(n, value));
    }
    // A parameter of n octets, shown as a constant.
    bool Param(int param, int n, ULONGLONG* out = nullptr) {
        // The mark has to be taken before the read, because Insert ties the value to the spans
        // from here on.
        const int first = in.SpanMark();
        ULONGLONG value = 0;
        if (!Octets(n, value)) return false;
        if (out) *out = value;
        message.SetParamValue(static_cast<UINT>(param), static_cast<LONG>(value));
        PointKey key = frameKey;
        // A constant is keyed by a bit for its parameter, not by the index: parameter 4 gives 16.
        key.part[PointKey::PointNumber] = static_cast<LONG>(1u << param);
        in.Insert(CQorTypeData(static_cast<LONGLONG>(value), 8 * n, TD_UNSIGNED), key, ET_CONSTANT, DSP_POSITIVE,
                  first);
        return true;
    }
    // A labelled field of n octets.
    bool Field(LONG kind, int n, ULONGLONG* out = nullptr) {
        if (!in.Fits(n)) {
            in.NoteOverrun();
            return false;
        }
        return Note(p.ReadFieldValue(in, n, kind, out));
    }
    // Every octet left in the LEN, one field each.
    bool Hex() {
        // Ends at the LEN, or earlier when the stored octets run out. With nothing left it
        // succeeds without inserting.
        while (in.Left() > 0)
            if (!Field(P::kFieldOctet, 1)) return false;
        return true;
    }
    // A point value over the spans from firstSpan on.
    void Point(int kind, LONG pointType, LONG number, const CQorTypeData& value, int firstSpan, bool marked = true) {
        // The group member replaces the frame's group code only once a layout has set it, so it
        // must be set before the first point is inserted.
        PointKey key = frameKey;
        if (group != NOT_SET) key.part[PointKey::GroupCode] = group;
        key.part[PointKey::PointType] = pointType;
        key.part[PointKey::PointNumber] = number;
        // Just the first marked point of a message gets the display flag. Controls pass marked as
        // false, so they neither get the flag nor use it up.
        const int format = marked && firstPoint ? static_cast<int>(kDisplayPointValue) : 0;
        if (marked) firstPoint = false;
        in.Insert(value, key, kind, format, firstSpan);
    }
    // Only the low 12 bits count, so callers may pass a word with other fields above them. The
    // protocol's analog type decides how they are converted and whether the value is typed as
    // signed.
    CQorTypeData Analog(ULONGLONG raw) const {
        const bool unsignedKind = p.m_aiType == 5 || p.m_aiType == 7;
        return CQorTypeData(p.DecodeSignedValue(raw & 0xFFF), p.m_perAi, unsignedKind ? TD_UNSIGNED : TD_SIGNED);
    }
    // The running point number from the start parameter.
    LONG Start() const {
        // Reads back what Param stored, so the start parameter has to be read before this is
        // called. An unset start counts as 0.
        const LONG start = message.GetParamValue(P::kParamFirst);
        return start == NOT_SET ? 0 : start;
    }

    // ---- layout parts
    void StatusGroups();
    void StatusExceptions();
    void ExtendedStatusGroups();
    void PackedAnalogs(LONG first);
    void AnalogExceptions();
    void Group();
    void Limits();
    void Accumulators();
    void MeterValues();
    bool Time(CQorDateTime& time, bool& good);
    void TimeValue();
    // The events of a message that starts with the time of the first:
    // every event but the first carries first its 3-octet delta (the low
    // 11 bits, in ms) from the one before; event(time, good, first) reads
    // the rest of each (false: stop).
    template <class Event>
    void TimedEvents(Event event);
    void StatusChangeEvents();
    void AnalogLimitEvents();
    void TimeBias();
    void TripCloseSelect();
    void Execute(bool analog);
    void SetpointSelect();
    void SetpointEntries();
    void StatusOctet();
    // What a response of that function holds.
    void Response(int code);
    // What a request of that function holds; false for a request layout
    // that leaves the rest of the LEN to the next message.
    bool Request(int code);

    P& p;
    COctetReader& in;
    CKTMessage& message;
    PointKey frameKey;
    int channel;
    // NOT_SET leaves the group code of frameKey in place.
    LONG group = NOT_SET;
    bool firstPoint = true;
    FrameStatus result = FS_COMPLETE;
    // The last control value, which a response's status octet annotates.
    int controlValue = -1;
};

// Reads the function and LEN octets, limits the reader to LEN, and lets the layout for the
// direction take what it knows. The layouts return no status: it gathers in result, which is why
// their && chains can discard their value.
FrameStatus Ses92MessageReader::Run() {
    frameKey.part[PointKey::PointNumber] = 0;
    ULONGLONG function = 0;
    // A false return has two causes. Missing octets have already set FS_UNKNOWN; a field beyond
    // the frame's bound leaves result untouched and is turned into FS_ERROR here.
    if (!Field(P::kFieldFunction, 1, &function)) return result == FS_UNKNOWN ? FS_UNKNOWN : FS_ERROR;
    // Bit 7 is not part of the code: an octet of 90 hex selects layout 10 hex. The full octet is
    // still what the field shows.
    const int code = static_cast<int>(function & 0x7F);
    message.SetCode(code);
    ULONGLONG length = 0;
    if (!Param(P::kParamMessageLength, 1, &length)) return result == FS_UNKNOWN ? FS_UNKNOWN : FS_ERROR;
    if (length == 0) return result;
    // From here Left and Fits count against this message's LEN, which is what lets the layouts
    // loop until Left runs out.
    COctetReader::Bound body(in, static_cast<int>(length));
    if (channel == 1) {
        Response(code);
    } else if (!Request(code)) {
        return result;  // the octets that follow are the next message
    }
    // Must come before Hex, since there is nothing more to read once the stored octets have run
    // out.
    if (result == FS_UNKNOWN) return result;
    // What the layout left of the LEN (all of it after a layout that did not
    // fit) is shown octet by octet.
    Hex();
    return result;
}

// Each && chain stops at the first field that cannot be read, so later fields are never taken from
// the wrong position. Returning true after such a stop is right: Run shows the remaining octets.
bool Ses92MessageReader::Request(int code) {
    switch (code) {
    case 0x03: Field(P::kFieldMajor, 1) && Field(P::kFieldMinor, 1); return true;
    case 0x10:
    case 0x12:
    case 0x20:
    case 0x25:
    case 0x28:
    case 0x29:
    case 0x72: Param(P::kParamFirst, 2) && Param(P::kParamSecond, 2); return true;
    case 0x22:
    case 0x23: Group(); return true;
    case 0x24:
        if (!Param(P::kParamFirst, 2)) return true;
        // The reads are in the condition, so the body is empty. Each pass takes one deadband and
        // group pair for the next point.
        while (in.Left() > 0 && Field(P::kFieldDeadband, 1) && Field(P::kFieldGroup, 1)) {
        }
        return true;
    case 0x26:
        if (!Param(P::kParamFirst, 2)) return true;
        // An entry is six octets: two deadbands, three octets holding both limits, and the group.
        // In the response to 29 hex the group comes first instead.
        while (in.Left() > 0 && Field(P::kFieldNormalDeadband, 1) && Field(P::kFieldAbnormalDeadband, 1)) {
            Limits();
            if (!Field(P::kFieldGroup, 1)) break;
        }
        return true;
    case 0x27:
        // Set before PackedAnalogs so that the points are keyed to this group.
        group = P::kGroupVar;
        if (Param(P::kParamFirst, 2)) PackedAnalogs(Start());
        return true;
    case 0x31:
    case 0x33:
    case 0x41:
    case 0x74:
    // These functions number their points with single octets, unlike the two-octet parameters
    // above.
    case 0x76: Param(P::kParamFirst, 1) && Param(P::kParamSecond, 1); return true;
    case 0x40: Param(P::kParamFirst, 1); return true;
    case 0x42:
        // The forwarded packet follows as the next message.
        Field(P::kFieldHdin, 1) && Field(P::kFieldOctet, 1);
        // False keeps Run from showing the forwarded packet as plain octets, so that it is decoded
        // as a message of its own.
        return false;
    case 0x52: TimeValue(); return true;
    case 0x54: TimeBias(); return true;
    case 0x60: TripCloseSelect(); return true;
    case 0x61: Execute(false); return true;
    case 0x62: SetpointSelect(); return true;
    case 0x63: Execute(true); return true;
    case 0x64: SetpointEntries(); return true;
    case 0x70:
        Field(P::kFieldOperatingFlags, 1) && Field(P::kFieldIntegrityScan, 1) && Field(P::kFieldMaxLength, 1);
        return true;
    case 0x71: Param(P::kParamFirst, 2); return true;
    case 0x75:
    case 0x77:
    case 0x79: return true;  // all of it as octets
    default: return false;   // no request layout: the data is the next message
    }
}

// Most layouts carry a start point but no count: the number of points follows from the LEN, and
// each reader loops until too few octets are left for another one.
void Ses92MessageReader::Response(int code) {
    switch (code) {
    case 0x03: Field(P::kFieldMajor, 1) && Field(P::kFieldMinor, 1); return;
    case 0x10:
        if (Param(P::kParamFirst, 2)) StatusGroups();
        return;
    case 0x11: StatusExceptions(); return;
    case 0x12:
        if (Param(P::kParamFirst, 2)) ExtendedStatusGroups();
        return;
    case 0x20:
        if (Param(P::kParamFirst, 2)) PackedAnalogs(Start());
        return;
    case 0x21:
    case 0x23:
        // Both codes carry the same exception records; 23 hex has a group octet in front of them.
        if (code == 0x23) Group();
        AnalogExceptions();
        return;
    case 0x22:
        Group();
        // This layout has no start parameter, so the points are numbered from 0 within the group.
        PackedAnalogs(0);
        return;
    case 0x24:
    case 0x26: Param(P::kParamFirst, 2) && Field(P::kFieldPointCount, 1); return;
    case 0x25:
    case 0x28:
        group = code == 0x25 ? P::kGroupAdc : P::kGroupVar;
        if (Param(P::kParamFirst, 2)) PackedAnalogs(Start());
        return;
    case 0x29:
        if (!Param(P::kParamFirst, 2)) return;
        while (in.Left() > 0 && Field(P::kFieldGroup, 1) && Field(P::kFieldNormalDeadband, 1) &&
               Field(P::kFieldAbnormalDeadband, 1)) {
            Limits();
        }
        return;
    case 0x31:
        if (Param(P::kParamFirst, 1)) Accumulators();
        return;
    case 0x33:
        group = P::kGroupSs;
        if (Param(P::kParamFirst, 1)) MeterValues();
        return;
    case 0x41:
    case 0x72:
    case 0x76: Param(P::kParamFirst, code == 0x72 ? 2 : 1); return;
    case 0x42: Field(P::kFieldForwardResult, 1); return;
    case 0x43: Field(P::kFieldHdin, 1) && Field(P::kFieldOctet, 1); return;
    case 0x50: StatusChangeEvents(); return;
    case 0x51: AnalogLimitEvents(); return;
    case 0x53: TimeValue(); return;
    case 0x60:
        // The select must be read first, because StatusOctet attaches its result to the control
        // value which that call inserts.
        TripCloseSelect();
        StatusOctet();
        return;
    case 0x61:
    case 0x63:
        Execute(code == 0x63);
        StatusOctet();
        return;
    case 0x62:
        SetpointSelect();
        StatusOctet();
        return;
    case 0x74:
        if (!Param(P::kParamFirst, 1)) return;
        while (in.Left() > 0 && Field(P::kFieldCounter, 2)) {
        }
        return;
    case 0x78:
        Field(P::kFieldOperatingFlags, 1) && Field(P::kFieldIntegrityScan, 1) && Field(P::kFieldMaxLength, 1);
        return;
    default: return;  // all of it as octets
    }
}

// Does not go through Param because only the low three bits are the group number: an octet of 0B
// hex gives group 3. It sets the group parameter, not the group member that Point uses.
void Ses92MessageReader::Group() {
    ULONGLONG octet = 0;
    if (!in.Fits(1)) {
        in.NoteOverrun();
        return;
    }
    const int first = in.SpanMark();
    if (!Note(in.Octet(octet))) return;
    const LONG groupNumber = static_cast<LONG>(octet & 7);
    message.SetParamValue(P::kParamGroup, groupNumber);
    PointKey key = frameKey;
    key.part[PointKey::PointNumber] = 1 << P::kParamGroup;
    in.Insert(CQorTypeData(groupNumber, 8, TD_UNSIGNED), key, ET_CONSTANT, DSP_POSITIVE, first);
}

// Each pair of octets covers eight points: the states, then the change bits. The value holds the
// changes from bit 32 up and the states at the bottom, so octets 05 04 become 4 in the upper half
// and 5 in the lower. A start of 16 makes the next pair point 24.
void Ses92MessageReader::StatusGroups() {
    LONG point = Start();
    while (in.Left() >= 2) {
        const int first = in.SpanMark();
        ULONGLONG w = 0;
        if (!Octets(2, w)) return;
        const ULONGLONG states = w & 0xFF;
        const ULONGLONG changes = (w >> 8) & 0xFF;
        Point(ET_MCD, PT_MCD, point, CQorTypeData(static_cast<LONGLONG>((changes << 32) | states), 16, TD_BITS), first);
        point += 8;
    }
}

// One word per point: bit 15 state, bit 14 change, bit 13 the second attribute, bits 0-11 the
// point number. Octets 2A C0 make C02A hex: point 42, state 1, change 1, attribute 0.
void Ses92MessageReader::StatusExceptions() {
    while (in.Left() >= 2) {
        const int first = in.SpanMark();
        ULONGLONG w = 0;
        if (!Octets(2, w)) return;
        const ULONGLONG state = (w >> 15) & 1;
        const ULONGLONG change = (w >> 14) & 1;
        CQorTypeData value(static_cast<LONGLONG>((change << 32) | state), 2, TD_BITS);
        value.SetAttribute2(static_cast<LONGLONG>((w >> 13) & 1));
        Point(ET_XMCD, PT_MCD, static_cast<LONG>(w & 0xFFF), value, first);
    }
}

// Like StatusGroups, with a third octet for the same eight points that goes into the second
// attribute.
void Ses92MessageReader::ExtendedStatusGroups() {
    LONG point = Start();
    while (in.Left() >= 3) {
        const int first = in.SpanMark();
        ULONGLONG w = 0;
        if (!Octets(3, w)) return;
        CQorTypeData value(static_cast<LONGLONG>((((w >> 8) & 0xFF) << 32) | (w & 0xFF)), 16, TD_BITS);
        value.SetAttribute2(static_cast<LONGLONG>((w >> 16) & 0xFF));
        Point(ET_MCD, PT_MCD, point, value, first);
        point += 8;
    }
}

// Two 12-bit values share three octets, the middle one giving its low half to the first value and
// its high half to the second. Octets 34 12 AB give 234 hex and AB1 hex.
void Ses92MessageReader::PackedAnalogs(LONG first) {
    LONG point = first;
    while (in.Left() >= 2) {
        const int spanA = in.SpanMark();
        ULONGLONG a = 0;
        ULONGLONG b = 0;
        if (!Note(in.Octet(a))) return;
        // Marked ahead of the shared octet, so the second value's spans take in both octets it is
        // made of.
        const int spanB = in.SpanMark();
        if (!Note(in.Octet(b))) return;
        Point(ET_ANALOG, PT_AI, point, Analog(a + 256 * (b & 0x0F)), spanA);
        if (in.Left() < 1) return;  // a pair that ends after b holds one value
        ULONGLONG c = 0;
        if (!Note(in.Octet(c))) return;
        Point(ET_ANALOG, PT_AI, point + 1, Analog(16 * c + (b >> 4)), spanB);
        point += 2;
    }
}

// Three octets hold the point number in the low 12 bits and the value in the high 12. Octets 05 30
// 12 make 123005 hex: point 5, value 123 hex.
void Ses92MessageReader::AnalogExceptions() {
    while (in.Left() >= 3) {
        const int first = in.SpanMark();
        ULONGLONG w = 0;
        if (!Octets(3, w)) return;
        Point(ET_ANALOG, PT_AI, static_cast<LONG>(w & 0xFFF), Analog(w >> 12), first);
    }
}

void Ses92MessageReader::Limits() {
    const int first = in.SpanMark();
    ULONGLONG w = 0;
    if (!Octets(3, w)) return;
    // Both limits are inserted with the same 24-bit word over the same spans; only the point type
    // in the key tells which limit an entry stands for.
    for (LONG kind : {P::kFieldLowLimit, P::kFieldHighLimit}) {
        PointKey key;
        key.part[PointKey::PointType] = kind;
        in.Insert(CQorTypeData(static_cast<LONGLONG>(w), 24, TD_UNSIGNED), key, ET_DATA, DSP_POSITIVE, first);
    }
}

void Ses92MessageReader::Accumulators() {
    LONG point = Start();
    while (in.Left() >= 2) {
        const int first = in.SpanMark();
        ULONGLONG w = 0;
        if (!Octets(2, w)) return;
        // The top four bits of the word are dropped before the protocol's pulse conversion.
        Point(ET_PULSE, PT_PI, point,
              CQorTypeData(static_cast<LONGLONG>(p.DecodePulseRaw(w & 0xFFF)), p.m_perPi, TD_UNSIGNED), first);
        ++point;
    }
}

void Ses92MessageReader::MeterValues() {
    LONG point = Start();
    // The octets per meter value are a protocol setting. The width also sets the size of the value
    // and how much must be left for another one.
    const int width = p.m_meterBytes;
    while (in.Left() >= width) {
        const int first = in.SpanMark();
        ULONGLONG w = 0;
        if (!Octets(width, w)) return;
        Point(ET_PULSE, PT_PI, point, CQorTypeData(static_cast<LONGLONG>(w), 8 * width, TD_UNSIGNED), first);
        ++point;
    }
}

// Seven octets: day of the year (two), hour, minute, second, milliseconds
// (two, bits 0-14), in the local clock's current year. good is false when a
// field cannot be: no date is made of it.
bool Ses92MessageReader::Time(CQorDateTime& time, bool& good) {
    ULONGLONG w = 0;
    if (!Octets(kTimeOctets, w)) return false;
    const RtuClockOverrides none{-1, -1, -1, -1, -1, -1, -1};
    // The line carries no year, so it comes from the clock at the moment of decoding.
    const int year = RtuClockNow(none).wYear;
    // The first octet is the lowest in the word: 20 00 0C 1E 05 F4 01 is day 32, 12:30:05.500. The
    // mask on the milliseconds drops their top bit.
    good = BuildLineDateFromDayOfYear(year, static_cast<int>(w & 0xFFFF), static_cast<int>((w >> 16) & 0xFF),
                                      static_cast<int>((w >> 24) & 0xFF), static_cast<int>((w >> 32) & 0xFF),
                                      static_cast<int>((w >> 40) & 0x7FFF), time);
    if (!good) in.NoteOverrun();  // the frame is marked: its time cannot be
    // True even for an impossible time: its octets were read, so the fields after it are still in
    // place. Callers must check good before using time.
    return true;
}

void Ses92MessageReader::TimeValue() {
    const int first = in.SpanMark();
    CQorDateTime time;
    bool good = false;
    if (!Time(time, good)) return;
    CQorTypeData value(0, 0, 6);
    // With an impossible time the value is still inserted, without a time stamp, so its octets
    // stay in view.
    if (good) value.SetTimeStamp(time, TSK_DATETIME_MS);
    PointKey key = frameKey;
    key.part[PointKey::PointType] = PT_POINT;
    key.part[PointKey::PointNumber] = 0;
    in.Insert(value, key, ET_DATETIME, 0, first);
}

template <class Event>
void Ses92MessageReader::TimedEvents(Event event) {
    CQorDateTime time;
    bool good = false;
    if (!Time(time, good)) return;
    bool firstEvent = true;
    while (in.Left() > 0) {
        // Marked before the delta, so that an event's spans include its own delta octets.
        const int first = in.SpanMark();
        if (!firstEvent) {
            ULONGLONG delta = 0;
            if (!Octets(3, delta)) return;
            // Deltas add up: after a first event at 0 ms, deltas of 100 and 50 put the next two at
            // 100 and 150 ms. The mask limits one step to 2047 ms.
            time = time + MakeTimeSpanMs(static_cast<int>(delta & 0x7FF));
        }
        firstEvent = false;
        if (!event(time, good, first)) return;
    }
}

void Ses92MessageReader::StatusChangeEvents() {
    TimedEvents([this](const CQorDateTime& time, bool good, int first) {
        // Bit 15 is the new state and bits 0-11 the point: octets 07 80 give point 7, state 1.
        ULONGLONG w = 0;
        if (!Octets(2, w)) return false;
        CQorTypeData value(static_cast<LONGLONG>((w >> 15) & 1), 1, TD_BITS);
        if (good) value.SetTimeStamp(time, TSK_DATETIME_MS);
        Point(ET_SOE, PT_DI, static_cast<LONG>(w & 0xFFF), value, first);
        return true;
    });
}

void Ses92MessageReader::AnalogLimitEvents() {
    TimedEvents([this](const CQorDateTime& time, bool good, int first) {
        ULONGLONG record = 0;
        if (!Octets(kTimeOctets, record)) return false;
        // The value is in bits 0-11 and the point number in bits 40-51. Everything above the
        // value, the point number included, is kept in the second attribute.
        CQorTypeData value = Analog(record);
        value.SetAttribute2(static_cast<LONGLONG>(record >> 12));
        if (good) value.SetTimeStamp(time, TSK_DATETIME_MS);
        Point(ET_XANALOG, PT_AI, static_cast<LONG>((record >> 40) & 0xFFF), value, first);
        return true;
    });
}

void Ses92MessageReader::TimeBias() {
    const int first = in.SpanMark();
    ULONGLONG w = 0;
    if (!Octets(2, w)) return;
    CQorTypeData value;
    // Milliseconds on the line become seconds: 1500 is stored as 1.5.
    value = static_cast<double>(w) / 1000.0;
    PointKey key = frameKey;
    key.part[PointKey::PointType] = PT_POINT;
    key.part[PointKey::PointNumber] = 0;
    in.Insert(value, key, ET_TIMEDELAY, 0, first);
}

void Ses92MessageReader::TripCloseSelect() {
    ULONGLONG point = 0;
    if (!Param(P::kParamControlPoint, 1, &point)) return;
    const int first = in.SpanMark();
    ULONGLONG w = 0;
    if (!Octets(2, w)) return;
    // The top two bits select the operation and the other 14 are the duration in 10 ms units.
    // Octets 64 40 make 4064 hex: code 1 and 100 units, which is 1000 ms.
    const LONG code = static_cast<LONG>((w >> 14) & 3);
    const LONG units = static_cast<LONG>(w & 0x3FFF);
    // Undoes the value + 1 coding used when sending, so code 1 is stored as 0. The value below
    // keeps the code as it was on the line.
    message.SetParamValue(P::kParamTripClose, code - 1);
    message.SetParamValue(P::kParamDuration, units);
    CQorTypeData value(code, 2, TD_BITS);
    // The duration is stored as a time stamp counted from date zero.
    value.SetTimeStamp(CQorDateTime(0.0) + MakeTimeSpanMs(units * 10), TSK_SECONDS_2);
    Point(ET_DIGITAL_CTL, PT_DO, static_cast<LONG>(point), value, first, false);
    // Remembers the value just added, so that StatusOctet can find it.
    controlValue = static_cast<int>(message.GetValueCount()) - 1;
}

// An execute names a point but carries no value, so the control is inserted empty. The point octet
// itself is already shown as the parameter.
void Ses92MessageReader::Execute(bool analog) {
    ULONGLONG point = 0;
    if (!Param(P::kParamControlPoint, 1, &point)) return;
    Point(analog ? ET_ANALOG_CTL : ET_DIGITAL_CTL, analog ? PT_AO : PT_DO, static_cast<LONG>(point),
          CQorTypeData(0, 0, 6), in.SpanMark(), false);
    controlValue = static_cast<int>(message.GetValueCount()) - 1;
}

void Ses92MessageReader::SetpointSelect() {
    ULONGLONG point = 0;
    if (!Param(P::kParamControlPoint, 1, &point)) return;
    const int first = in.SpanMark();
    ULONGLONG w = 0;
    if (!Octets(2, w)) return;
    const CQorTypeData value = Analog(w);
    // The parameter takes the converted value, not the raw 12 bits.
    message.SetParamValue(P::kParamSetpoint, static_cast<LONG>(value.GetInt64()));
    Point(ET_ANALOG_CTL, PT_AO, static_cast<LONG>(point), value, first, false);
    controlValue = static_cast<int>(message.GetValueCount()) - 1;
}

// Three octets per entry, a point and its value. The control point parameter is overwritten each
// time and ends as the last entry's point. controlValue is not set, since no status octet is read
// for this function.
void Ses92MessageReader::SetpointEntries() {
    while (in.Left() > 0) {
        ULONGLONG point = 0;
        if (!Param(P::kParamControlPoint, 1, &point)) return;
        const int first = in.SpanMark();
        ULONGLONG w = 0;
        if (!Octets(2, w)) return;
        Point(ET_ANALOG_CTL, PT_AO, static_cast<LONG>(point), Analog(w), first, false);
    }
}

// A response's status octet: the result of the control before it.
void Ses92MessageReader::StatusOctet() {
    // When the select or execute could not be read there is no control to annotate; the octet is
    // left for Run to show.
    if (controlValue < 0) return;
    ULONGLONG status = 0;
    if (!in.Fits(1)) {
        in.NoteOverrun();
        return;
    }
    if (!Note(in.Octet(status, false))) return;
    int kind = 0;
    int format = 0;
    CQorTypeData value;
    PointKey key;
    if (!message.GetValue(static_cast<UINT>(controlValue), kind, value, key, format)) return;
    value.SetAttribute2(static_cast<LONGLONG>(status));
    // Written back at the same index: the control gains the status as its second attribute, and no
    // new value is added.
    message.SetValue(static_cast<UINT>(controlValue), kind, value, key, format);
}

FrameStatus CProtocolAsynchSES92::DecodeApplicationMessage(COctetReader& in, CKTMessage& message, PointKey frameKey,
                                                           int direction) {
    // A new reader for each message, so the group, the first-point flag and the remembered control
    // never carry over to the next message in the frame.
    Ses92MessageReader reader(*this, in, message, frameKey, direction == 1 ? 1 : 0);
    return reader.Run();
}
