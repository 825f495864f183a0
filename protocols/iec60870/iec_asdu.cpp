// The information objects of IEC 870-5-101 and -104 ASDUs: their layouts by
// type identification, the time tags, the point identity of the objects,
// the exchange parameters of the control views and the texts of the ASDU.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/value_text.h"
#include "platform/string_table.h"
#include "platform/system_time.h"
#include "protocols/iec60870/exchange_iec.h"
#include "protocols/iec60870/iec_strings.h"
#include "protocols/iec60870/protocol_iec.h"

namespace {

namespace ids = iec_strings;

// A caption of a table by code; "Reserved" for a code the table lacks.
CString Caption(UINT base, int code) {
    // Codes outside 0-255 never index the string table, so a code from the line can't run past its
    // caption block. An empty entry and a code out of range both end as the Reserved text.
    const CString text = code >= 0 && code < 256 ? CStringTable::Load(base + static_cast<UINT>(code)) : CString();
    return text.IsEmpty() ? CStringTable::Load(ids::kReserved) : text;
}

// Caption's text where the string table keeps it.
std::string_view CaptionView(UINT base, int code) {
    // The view points into the string table and nothing is copied, which suits
    // AppendAsduHeaderText, where the text is appended at once. The range check and the Reserved
    // fallback have to stay in step with Caption.
    const std::string_view text =
        code >= 0 && code < 256 ? CStringTable::View(base + static_cast<UINT>(code)) : std::string_view();
    return text.empty() ? CStringTable::View(ids::kReserved) : text;
}

// "%s" of a text, put at the end of text.
void AppendText(CString& text, const CString& s) { text.str() += s.UpToNul(); }

// "%ld" of a number, put at the end of text.
void AppendLong(CString& text, long value) {
    // The sign is taken off in unsigned arithmetic, because negating the smallest long would
    // overflow. For -5 the cast gives 2^64 - 5, and 0 minus that is 5, printed with the negative
    // flag.
    const auto magnitude = static_cast<unsigned long long>(value);
    display_int::AppendPadded(text, value < 0 ? 0ull - magnitude : magnitude, value < 0, 0);
}

// The same, empty for a code the table lacks.
CString CaptionOrEmpty(UINT base, int code) {
    // Meant for the small qualifier tables: codes from 16 up and missing entries give an empty
    // text instead of Reserved, so that the caller can leave the part out altogether.
    return code >= 0 && code < 16 ? CStringTable::Load(base + static_cast<UINT>(code)) : CString();
}

CString Bracketed(CString text) {
    // An empty text stays empty, so an object without qualifier flags doesn't show a bare pair of
    // brackets.
    if (!text.IsEmpty()) EncloseInBrackets(text);
    return text;
}

// The bit-field descriptors of the objects' qualifier octets.
struct Descriptors {
    // Each descriptor pairs the bits of one qualifier octet with their labels. The masks apply to
    // attribute 2 (or attribute 1 for the time quality) exactly as DecodeInformationObjects and
    // ReadTimeTag pack it, so a change of packing there needs the matching mask here.
    CQorCStringArray cotFlags, selectExecute, siq, qds, counter, singleState, doubleState, stepState, setPoint, coi,
        qpm, spe, oci, frq, srq, sof, validity, summer;
    Descriptors() {
        cotFlags.SetField(0, ids::kTest, 0x80, FM_FLAG);
        cotFlags.SetField(1, ids::kNegativeConfirm, 0x40, FM_FLAG);
        selectExecute.SetField(0, ids::kExecuteSelect, 0x80, FM_CHOICE);
        // The fields start at index 2 because the two low bits of this octet hold the point's
        // state, which is decoded as the value and not as quality.
        siq.SetField(2, ids::kRes, 0x04, FM_FLAG);
        siq.SetField(3, ids::kRes, 0x08, FM_FLAG);
        siq.SetField(4, ids::kBlocked, 0x10, FM_FLAG);
        siq.SetField(5, ids::kSubstituted, 0x20, FM_FLAG);
        siq.SetField(6, ids::kNotTopical, 0x40, FM_FLAG);
        siq.SetField(7, ids::kValidInvalid2, 0x80, FM_CHOICE);
        qds.SetField(0, ids::kOverflow, 0x01, FM_FLAG);
        qds.SetField(1, ids::kRes, 0x02, FM_FLAG);
        qds.SetField(2, ids::kRes, 0x04, FM_FLAG);
        qds.SetField(3, ids::kRes, 0x08, FM_FLAG);
        qds.SetField(4, ids::kBlocked, 0x10, FM_FLAG);
        qds.SetField(5, ids::kSubstituted, 0x20, FM_FLAG);
        qds.SetField(6, ids::kNotTopical, 0x40, FM_FLAG);
        qds.SetField(7, ids::kValidInvalid2, 0x80, FM_CHOICE);
        // This bit lies above the quality octet. For step positions the decoder moves the
        // transient bit of the value octet here, so that one attribute carries both.
        qds.SetField(8, ids::kTransient, 0x100, FM_FLAG);
        counter.SetField(0, ids::kSeq, 0x1F, FM_NUMBER);
        counter.SetField(1, ids::kOverflow, 0x20, FM_FLAG);
        counter.SetField(2, ids::kAdjusted, 0x40, FM_FLAG);
        counter.SetField(3, ids::kValidInvalid2, 0x80, FM_CHOICE);
        singleState.SetField(0, ids::kOffOn, 0x01, FM_CHOICE);
        doubleState.SetField(0, ids::kDoubleStates, 0x03, FM_CHOICE);
        stepState.SetField(0, ids::kStepStates, 0x03, FM_CHOICE);
        setPoint.SetField(0, ids::kQl, 0x7F, FM_NUMBER);
        coi.SetField(0, ids::kParamChanged, 0x80, FM_CHOICE);
        qpm.SetField(0, ids::kQpmChange, 0x40, FM_CHOICE);
        qpm.SetField(1, ids::kQpmOperation, 0x80, FM_CHOICE);
        const UINT speLabels[] = {ids::kGs,  ids::kSl1, ids::kSl2, ids::kSl3,
                                  ids::kSie, ids::kSrd, ids::kRes, ids::kRes};
        for (UINT i = 0; i < 8; ++i) spe.SetField(i, speLabels[i], 1u << i, FM_FLAG);
        const UINT ociLabels[] = {ids::kGc, ids::kCl1, ids::kCl2, ids::kCl3};
        for (UINT i = 0; i < 4; ++i) oci.SetField(i, ociLabels[i], 1u << i, FM_FLAG);
        frq.SetField(0, ids::kFrq, 0x80, FM_CHOICE);
        srq.SetField(0, ids::kSrq, 0x80, FM_CHOICE);
        sof.SetField(0, ids::kSofStatus, 0x80, FM_CHOICE);
        sof.SetField(1, ids::kSofKind, 0x40, FM_CHOICE);
        validity.SetField(0, ids::kValidInvalid, TQ_INVALID, FM_CHOICE);
        validity.SetField(1, ids::kGenuineSubstituted, TQ_SUBSTITUTED, FM_CHOICE);
        // The copy must come after both validity fields are set. The summer time bit is added only
        // here, since a three-octet tag has no hour octet to carry it.
        summer = validity;
        summer.SetField(2, ids::kStandardSummer, TQ_SUMMER, FM_CHOICE);
    }
};

const Descriptors& D() {
    // The table is built on the first call and then shared unchanged by all formatting methods.
    static const Descriptors d;
    return d;
}

LONGLONG SignExtend(ULONGLONG v, int bits) {
    // Flipping the sign bit and subtracting it again spreads it upwards. With 7 bits, 0x7F becomes
    // 0x3F - 0x40 = -1, and 0x3F becomes 0x7F - 0x40 = 63. The input must have no bits set above
    // the given width, so callers mask it first or read exactly that many octets.
    const ULONGLONG sign = 1ull << (bits - 1);
    return static_cast<LONGLONG>((v ^ sign) - sign);
}

// The low 32 bits are reinterpreted as an IEEE 754 single, not converted: 0x3F800000 gives 1.0.
double FloatOf(ULONGLONG v) { return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(v))); }

CQorTypeData Typed(LONGLONG v, int width, int type) { return CQorTypeData(v, width, type); }

CQorTypeData Real(double v) {
    CQorTypeData d(0, 32, TD_DOUBLE);
    d = v;
    return d;
}

// Type ids whose information objects have a layout here.
bool HasLayout(int type) {
    // This list and the switch in DecodeInformationObjects have to agree. A type accepted here
    // without a case there would have its address read but not its element octets, and the next
    // object would then start at the wrong octet.
    return (type >= 1 && type <= 21) || (type >= 30 && type <= 40) || (type >= 45 && type <= 51) ||
           (type >= 58 && type <= 64) || type == 70 || (type >= 100 && type <= 107) || (type >= 110 && type <= 113) ||
           (type >= 120 && type <= 126) || type == 137;
}

}  // namespace

// ---- time tags -------------------------------------------------------------------------------

FrameStatus CProtocolAsynchIEC::ReadTimeTag(FrameRead& read, int n, CQorDateTime& stamp, LONGLONG& quality) {
    // The tag arrives low octet first: bits 0-15 are milliseconds within the minute, then come the
    // minute, the hour, the day, the month and the year, as far as n (3, 4 or 7) reaches. On
    // FS_UNKNOWN the stamp and quality are left untouched.
    ULONGLONG v = 0;
    const FrameStatus status = ReadMultiOctetValue(read, v, n);
    if (status == FS_UNKNOWN) return status;
    const auto minute = static_cast<unsigned>((v >> 16) & 0xFF);
    const auto hour = static_cast<unsigned>((v >> 24) & 0xFF);
    // The two top bits of the minute octet are flags, not part of the minute; the hour octet's top
    // bit marks summer time. They are collected before the range check, so they survive for a tag
    // that turns out not to be a time.
    quality = ((minute & 0x80) ? LONGLONG{TQ_INVALID} : 0) | ((minute & 0x40) ? LONGLONG{TQ_SUBSTITUTED} : 0);
    if (n >= 4 && (hour & 0x80)) quality |= TQ_SUMMER;
    const auto ms = static_cast<WORD>(v & 0xFFFF);
    // The millisecond field includes the seconds, hence the limit of 60000. The hour is checked
    // only when the tag has one.
    bool possible = ms < 60000 && (minute & 0x3F) < 60 && (n < 4 || (hour & 0x1F) < 24);
    if (n == 7) {
        static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // The mask drops the upper three bits of the octet, which hold the day of the week.
        const auto day = static_cast<int>((v >> 32) & 0x1F);
        const auto month = static_cast<int>((v >> 40) & 0x0F);
        // The month is tested before it indexes the table; the short circuit keeps a month of 0 or
        // 13-15 from reading outside it. February is allowed 29 days whatever the year.
        possible = possible && month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1];
    }
    // An impossible time is not a frame error: the read's own status is returned and decoding goes
    // on. The octet count goes into bits 4-7 of the quality and the octets themselves above
    // kTimeTagOctetsShift, where FormatTimestamp finds them. Milliseconds of 60000 (octets 60 EA)
    // end up here.
    if (!possible) {
        // Shown as the octets that came, not as a time.
        quality |= TQ_INVALID | TQ_NOT_A_TIME | (LONGLONG{n} << 4) | static_cast<LONGLONG>(v << kTimeTagOctetsShift);
        stamp = CQorDateTime::Null();  // no time: not the clock's either
        return status;
    }
    SYSTEMTIME st{};
    // The shorter tags carry no date, and the three-octet one no hour either. Those parts are
    // taken from the local clock and the received ones are written over them.
    if (n != 7) GetLocalTime(&st);
    // For example, 12345 gives 12 seconds and 345 milliseconds.
    st.wSecond = static_cast<WORD>(ms / 1000);
    st.wMilliseconds = static_cast<WORD>(ms % 1000);
    st.wMinute = static_cast<WORD>(minute & 0x3F);
    if (n >= 4) st.wHour = static_cast<WORD>(hour & 0x1F);
    if (n == 7) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        st.wDay = static_cast<WORD>((v >> 32) & 0x1F);
        st.wMonth = static_cast<WORD>((v >> 40) & 0x0F);
        // Only the year within the century is sent, so the century comes from the local clock:
        // with a clock in 2031, a received 25 gives 2031 - 31 + 25 = 2025.
        st.wYear = static_cast<WORD>(now.wYear - now.wYear % 100 + ((v >> 48) & 0x7F));
    }
    stamp = CQorDateTime(st);
    return status;
}

// ---- information objects ---------------------------------------------------------------------

FrameStatus CProtocolAsynchIEC_101::DecodeInformationObjects(FrameRead& read, ComponentList& components, int) {
    CKTMessage& m = read.message;
    // Both lists are cleared before any return, so that they never keep objects of an earlier
    // ASDU. They grow in step, one entry for each decoded object, even where an object puts two
    // values into the message.
    m_objectAddresses.clear();
    m_objectValues.clear();
    const int type = AsduTypeId(m);
    const int vsq = AsduVsq(m);
    // The low seven bits count the objects and the top bit says that they share one start address:
    // 0x83 is a sequence of three objects.
    const int count = vsq & 0x7F;
    const bool sequence = (vsq & 0x80) != 0;
    // A type without a layout here: its octets are kept as they come (by
    // the link layer, up to the frame's end).
    if (count == 0 || !HasLayout(type)) return FS_COMPLETE;

    // The base key holds the identity common to the whole ASDU. Every object works on a copy and
    // adds its own address and point type.
    PointKey base;
    FillPointId(components, m.GetParamValues(), base);
    bool errors = false;
    bool out = false;
    // All reads of object octets except the time tag go through here. After a read that returns
    // FS_UNKNOWN the out flag stays set and further calls return 0 without reading, so a case can
    // read several fields and leave the check to the code after the switch. A read with FS_ERROR
    // only marks the result; decoding continues and the method returns FS_ERROR at the end.
    auto octets = [&](int n) -> ULONGLONG {
        ULONGLONG v = 0;
        if (out) return 0;
        const FrameStatus s = ReadMultiOctetValue(read, v, n);
        if (s == FS_UNKNOWN) out = true;
        errors |= s == FS_ERROR;
        return v;
    };
    // The display flag goes to the first object's value only; it is zeroed once that value is
    // inserted.
    DWORD second = kDisplayPointValue;
    long first = 0;
    for (int i = 0; i < count; ++i) {
        // The span count before the object's first read. The difference to the count after its
        // last read ties the value to the octets it came from.
        const int firstSpan = static_cast<int>(m.GetSpanCount());
        long address = 0;
        // In a sequence only the first object carries an address and the others count up from it:
        // with a first address of 1000, the third object is 1002. Otherwise each object brings its
        // own address.
        if (i > 0 && sequence) {
            address = first + i;
        } else {
            address = static_cast<long>(octets(m_objectAddressSize));
            if (out) return FS_UNKNOWN;
            first = address;
        }
        PointKey key = base;
        key.Set(PointKey::PointNumber, static_cast<int>(address));
        // The defaults hold for a case that doesn't set them. Where hasQuality is cleared, the
        // value gets no attribute 2, and FormatValueAnnotation then gives an empty text.
        CQorTypeData value(0, 32, TD_UNSIGNED);
        int kind = ET_DATA;
        int pointType = PT_MCD;
        DWORD format = 0;
        int timeOctets = 0;
        bool hasQuality = true;
        LONGLONG quality = 0;
        switch (type) {
        case 1:
        case 2:
        case 30: {
            // The state is bit 0 and the quality flags share its octet. The whole octet is kept as
            // attribute 2; the state bits are masked out when the annotation is formatted.
            const auto siq = octets(1);
            value = Typed(static_cast<LONGLONG>(siq & 1), 1, TD_BITS);
            quality = static_cast<LONGLONG>(siq);
            pointType = PT_DI;
            kind = ET_XDIGITAL;
            timeOctets = type == 2 ? 3 : type == 30 ? 7 : 0;
            break;
        }
        case 3:
        case 4:
        case 31: {
            const auto diq = octets(1);
            value = Typed(static_cast<LONGLONG>(diq & 3), 2, TD_BITS);
            quality = static_cast<LONGLONG>(diq);
            pointType = PT_DI2;
            kind = ET_XDIGITAL;
            timeOctets = type == 4 ? 3 : type == 31 ? 7 : 0;
            break;
        }
        case 5:
        case 6:
        case 32: {
            // Seven bits hold a signed position from -64 to 63 and the top bit says that the
            // equipment is in transit. The octet 0xC0 gives position -64 with the transient flag,
            // which moves to 0x100 above the quality octet.
            const auto vti = octets(1);
            const auto qds = octets(1);
            value = Typed(SignExtend(vti & 0x7F, 7), 7, TD_SIGNED);
            quality = static_cast<LONGLONG>(qds | ((vti & 0x80) ? 0x100 : 0));
            pointType = PT_AI;
            kind = ET_XANALOG;
            timeOctets = type == 6 ? 3 : type == 32 ? 7 : 0;
            break;
        }
        case 7:
        case 8:
        case 33: {
            // The fields are read in separate statements because each call consumes octets: the
            // value must be taken before the quality, as they come on the line.
            const auto bsi = octets(4);
            quality = static_cast<LONGLONG>(octets(1));
            value = Typed(static_cast<LONGLONG>(bsi), 32, TD_UNSIGNED);
            pointType = PT_AI;
            kind = ET_XANALOG;
            format = DSP_HEX;
            timeOctets = type == 8 ? 3 : type == 33 ? 7 : 0;
            break;
        }
        case 9:
        case 10:
        case 11:
        case 12:
        case 34:
        case 35: {
            // Normalized and scaled values alike are kept as the raw signed 16-bit number; a
            // normalized value is not turned into a fraction here.
            const auto nva = octets(2);
            quality = static_cast<LONGLONG>(octets(1));
            value = Typed(SignExtend(nva, 16), 16, TD_SIGNED);
            pointType = PT_AI;
            kind = ET_XANALOG;
            timeOctets = (type == 10 || type == 12) ? 3 : (type == 34 || type == 35) ? 7 : 0;
            break;
        }
        case 13:
        case 14:
        case 36: {
            const auto real = octets(4);
            quality = static_cast<LONGLONG>(octets(1));
            value = Real(FloatOf(real));
            pointType = PT_AI;
            kind = ET_XANALOG;
            timeOctets = type == 14 ? 3 : type == 36 ? 7 : 0;
            break;
        }
        case 15:
        case 16:
        case 37: {
            // The count is signed. The fifth octet holds the sequence number and the counter's own
            // flags, not the usual quality bits, so the annotation uses another descriptor for it.
            const auto counter = octets(4);
            quality = static_cast<LONGLONG>(octets(1));
            value = Typed(SignExtend(counter, 32), 32, TD_SIGNED);
            pointType = PT_PI;
            kind = ET_XPULSE;
            timeOctets = type == 16 ? 3 : type == 37 ? 7 : 0;
            break;
        }
        case 17:
        case 38: {
            // Attribute 2 carries two fields: the elapsed time from bit 8 up and the quality flags
            // below. An elapsed time of 250 with the octet 0x82 is stored as 0xFA80, and
            // FormatData gets the 250 back by shifting right by 8.
            const auto sep = octets(1);
            const auto elapsed = octets(2);
            value = Typed(static_cast<LONGLONG>(sep), 2, TD_BITS);
            quality = static_cast<LONGLONG>((elapsed << 8) | (sep & 0xFC));
            pointType = PT_IEC_PROT_EVENT;
            timeOctets = type == 17 ? 3 : 7;
            break;
        }
        case 18:
        case 19:
        case 39:
        case 40: {
            // Packed like the single protection event, but the quality has an octet of its own
            // here; its three low bits are dropped.
            const auto flags = octets(1);
            const auto qdp = octets(1);
            const auto duration = octets(2);
            value = Typed(static_cast<LONGLONG>(flags), 8, TD_BITS);
            quality = static_cast<LONGLONG>((duration << 8) | (qdp & 0xF8));
            pointType = static_cast<int>((type == 18 || type == 39) ? PT_IEC_START_EVENTS : PT_IEC_OUTPUT_CIRCUIT);
            timeOctets = type <= 19 ? 3 : 7;
            break;
        }
        case 20: {
            // The 16 status bits come first and the 16 change bits after them. A received
            // 0x00010003 becomes 0x0000000100000003: points 0 and 1 are on, and point 0 has
            // changed.
            const auto scd = octets(4);
            quality = static_cast<LONGLONG>(octets(1));
            // Status bits in the low 32 bits, change bits in the high 32.
            value = Typed(static_cast<LONGLONG>((scd & 0xFFFF) | ((scd >> 16) << 32)), 64, TD_BITS);
            pointType = PT_MCD;
            kind = ET_MCD;
            break;
        }
        case 21: {
            // The one measured value type without a quality octet, so no attribute 2 is set.
            value = Typed(SignExtend(octets(2), 16), 16, TD_SIGNED);
            hasQuality = false;
            pointType = PT_AI;
            kind = ET_XANALOG;
            break;
        }
        case 45:
        case 58:
        case 46:
        case 59:
        case 47:
        case 60: {
            // The command octet holds the state in its low bits, the qualifier in bits 2-6 and
            // select/execute in bit 7. It is kept whole as attribute 2, so 0x81 for a single
            // command is the value 1 with select set.
            const auto co = octets(1);
            const bool single = type == 45 || type == 58;
            value = Typed(static_cast<LONGLONG>(co & (single ? 1 : 3)), single ? 1 : 2, TD_BITS);
            quality = static_cast<LONGLONG>(co);
            pointType = single                       ? static_cast<int>(PT_DO)
                        : (type == 46 || type == 59) ? static_cast<int>(PT_IEC_DOUBLE_COMMAND)
                                                     : static_cast<int>(PT_IEC_STEP_COMMAND);
            kind = ET_DIGITAL_CTL;
            timeOctets = type >= 58 ? 7 : 0;
            break;
        }
        case 48:
        case 49:
        case 61:
        case 62: {
            value = Typed(SignExtend(octets(2), 16), 16, TD_SIGNED);
            quality = static_cast<LONGLONG>(octets(1));
            pointType = PT_AO;
            kind = ET_ANALOG_CTL;
            timeOctets = type >= 61 ? 7 : 0;
            break;
        }
        case 50:
        case 63: {
            value = Real(FloatOf(octets(4)));
            quality = static_cast<LONGLONG>(octets(1));
            pointType = PT_AO;
            kind = ET_ANALOG_CTL;
            timeOctets = type == 63 ? 7 : 0;
            break;
        }
        case 51:
        case 64:
            value = Typed(static_cast<LONGLONG>(octets(4)), 32, TD_UNSIGNED);
            hasQuality = false;
            pointType = PT_IEC_BITSTRING_COMMAND;
            timeOctets = type == 64 ? 7 : 0;
            break;
        case 70:
            value = Typed(static_cast<LONGLONG>(octets(1)), 8, TD_UNSIGNED);
            hasQuality = false;
            pointType = PT_IEC_END_OF_INIT;
            break;
        case 100:
        case 101: {
            // The qualifier is both the value and attribute 2. For a counter interrogation
            // FormatData splits it into request and freeze: 0x45 is request 5 with freeze 1.
            const auto q = octets(1);
            value = Typed(static_cast<LONGLONG>(q), 8, TD_UNSIGNED);
            quality = static_cast<LONGLONG>(q);
            pointType = static_cast<int>(type == 100 ? PT_IEC_INTERROGATION : PT_IEC_COUNTER_INTERROGATION);
            break;
        }
        case 102:
            // A read command has nothing after its object address, so the value keeps its default
            // of 0.
            hasQuality = false;
            pointType = PT_IEC_READ;
            break;
        case 103:
            // The time is the whole content: the value has no width of its own and serves to carry
            // the time stamp read after the switch.
            value = Typed(0, 0, TD_SIGNED);
            hasQuality = false;
            pointType = PT_POINT;
            kind = ET_DATETIME;
            timeOctets = 7;
            break;
        case 104:
        case 107:
            value = Typed(static_cast<LONGLONG>(octets(2)), 16, TD_UNSIGNED);
            hasQuality = false;
            pointType = PT_IEC_TEST;
            timeOctets = type == 107 ? 7 : 0;
            break;
        case 105:
            value = Typed(static_cast<LONGLONG>(octets(1)), 8, TD_UNSIGNED);
            hasQuality = false;
            pointType = PT_IEC_RESET_PROCESS;
            break;
        case 106:
            // The delay comes in milliseconds and is kept in seconds, so 1500 becomes 1.5. The
            // point value flag is cleared even if this is the first object.
            value = Real(static_cast<double>(octets(2)) / 1000.0);
            hasQuality = false;
            pointType = PT_IEC_DELAY_ACQUISITION;
            format = DSP_FLOAT;
            second = 0;
            break;
        case 110:
        case 111:
            value = Typed(SignExtend(octets(2), 16), 16, TD_SIGNED);
            quality = static_cast<LONGLONG>(octets(1));
            pointType = static_cast<int>(type == 110 ? PT_IEC_PARAM_NORMALIZED : PT_IEC_PARAM_SCALED);
            break;
        case 112:
            value = Real(FloatOf(octets(4)));
            quality = static_cast<LONGLONG>(octets(1));
            pointType = PT_IEC_PARAM_FLOAT;
            break;
        case 113:
            value = Typed(static_cast<LONGLONG>(octets(1)), 8, TD_UNSIGNED);
            hasQuality = false;
            pointType = PT_IEC_PARAM_ACTIVATION;
            break;
        case 120:
            // Several fields are kept in one number in line order: the file name in the low 16
            // bits and the file length in the 24 bits above. FormatData takes them apart with the
            // same shifts.
            value = Typed(static_cast<LONGLONG>(octets(5)), 40, TD_UNSIGNED);
            quality = static_cast<LONGLONG>(octets(1));
            pointType = PT_IEC_FILE_READY;
            break;
        case 121:
            // File name in bits 0-15, section name in bits 16-23 and section length from bit 24
            // up.
            value = Typed(static_cast<LONGLONG>(octets(6)), 48, TD_UNSIGNED);
            quality = static_cast<LONGLONG>(octets(1));
            pointType = PT_IEC_SECTION_READY;
            break;
        case 122:
        case 124:
            value = Typed(static_cast<LONGLONG>(octets(3)), 24, TD_UNSIGNED);
            quality = static_cast<LONGLONG>(octets(1));
            pointType = static_cast<int>(type == 122 ? PT_IEC_CALL_FILE : PT_IEC_ACK_FILE);
            break;
        case 123:
            value = Typed(static_cast<LONGLONG>(octets(3)), 24, TD_UNSIGNED);
            // Two octets: the low one is the last-section qualifier and the high one the checksum.
            quality = static_cast<LONGLONG>(octets(2));
            pointType = PT_IEC_LAST_SECTION;
            break;
        case 125: {
            // A segment's length is known only from its own length octet, so this case inserts its
            // values itself and skips the common tail with continue. It must therefore do the
            // tail's work too: the out check, the point type in the key, the object lists and the
            // display flag.
            value = Typed(static_cast<LONGLONG>(octets(3)), 24, TD_UNSIGNED);
            const auto los = octets(1);
            if (out) return FS_UNKNOWN;
            value.SetAttribute2(static_cast<LONGLONG>(los));
            key.Set(PointKey::PointType, PT_IEC_SEGMENT);
            m.InsertValue(m.GetValueCount(), value, key, ET_DATA, static_cast<int>(second), firstSpan,
                          static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
            // The segment's octets as a second value.
            const int segmentSpan = static_cast<int>(m.GetSpanCount());
            std::vector<BYTE> segment;
            // The length is at most 255. The loop ends as soon as a read runs short, and the check
            // below returns before the incomplete octets can be stored as a value.
            for (ULONGLONG k = 0; k < los && !out; ++k) segment.push_back(static_cast<BYTE>(octets(1)));
            if (out) return FS_UNKNOWN;
            CQorTypeData bytes(segment);
            bytes.SetAttribute2(static_cast<LONGLONG>(los));
            m.InsertValue(m.GetValueCount(), bytes, key, ET_DATA, 0, segmentSpan,
                          static_cast<int>(m.GetSpanCount()) - segmentSpan, FALSE);
            m_objectAddresses.push_back(static_cast<int>(address));
            m_objectValues.push_back(value);
            second = 0;
            continue;
        }
        case 126:
            // Name and length are packed as for a file that is ready; the status octet follows,
            // then the seven-octet time.
            value = Typed(static_cast<LONGLONG>(octets(5)), 40, TD_UNSIGNED);
            quality = static_cast<LONGLONG>(octets(1));
            pointType = PT_IEC_DIRECTORY;
            timeOctets = 7;
            break;
        case 137: {
            value = Typed(SignExtend(octets(2), 16), 16, TD_SIGNED);
            pointType = PT_AO;
            kind = ET_ANALOG_CTL;
            // The qualifier and the time stand once, after the last object. With three objects the
            // first two have only their two value octets, and the third is followed by one
            // qualifier octet and seven time octets.
            if (i + 1 < count) {
                hasQuality = false;
            } else {
                quality = static_cast<LONGLONG>(octets(1));
                timeOctets = 7;
            }
            break;
        }
        default: break;
        }
        // The one check for the reads of the switch. It must come before the value is stored,
        // because after a short read the fields hold zeros that were never received.
        if (out) return FS_UNKNOWN;
        if (hasQuality) value.SetAttribute2(quality);
        // The time tag is the last part of an object, so it is read after everything the switch
        // took. The three-octet form is marked TSK_TIME_MS, by which FormatTimeQuality later knows
        // that there is no summer time bit.
        if (timeOctets) {
            CQorDateTime stamp;
            LONGLONG timeQuality = 0;
            const FrameStatus t = ReadTimeTag(read, timeOctets, stamp, timeQuality);
            if (t == FS_UNKNOWN) return FS_UNKNOWN;
            errors |= t == FS_ERROR;
            value.SetTimeStamp(stamp, timeOctets == 3 ? TSK_TIME_MS : 0);
            value.SetAttribute1(timeQuality);
        }
        key.Set(PointKey::PointType, pointType);
        // The span length is worked out only now, after the time tag, so that the tag's octets
        // belong to the value as well.
        m.InsertValue(m.GetValueCount(), value, key, kind, static_cast<int>(second | format), firstSpan,
                      static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
        second = 0;
        m_objectAddresses.push_back(static_cast<int>(address));
        m_objectValues.push_back(value);
    }
    // Objects read with an error are still in the message and the lists; the status is what tells
    // the caller.
    return errors ? FS_ERROR : FS_COMPLETE;
}

// ---- point identity and exchange parameters ---------------------------------------------------

CString CProtocolAsynchIEC::PointIdPartCaption(const ComponentList& components, int part) {
    if (part == PointKey::PointNumber) return CStringTable::Load(ids::kObject);
    return CProtocolAsynchIEC_DL::PointIdPartCaption(components, part);
}

void CProtocolAsynchIEC::FormatTimestamp(CString& text, const CQorTypeData& value, int timeFormat) {
    // Ordinary times are left to the base class. Only a tag that ReadTimeTag marked as impossible
    // is written as its octets.
    if (!value.HasAttribute1() || !(value.GetAttribute1() & TQ_NOT_A_TIME)) {
        CProtocolAsynchIEC_DL::FormatTimestamp(text, value, timeFormat);
        return;
    }
    // Its octets (3, 4 or 7, in bits 4-7), in line order.
    const auto octets = static_cast<ULONGLONG>(value.GetAttribute1()) >> kTimeTagOctetsShift;
    // The count field could hold up to 15, so it is limited to the seven octets that the longest
    // tag has.
    const int n = std::min(7, static_cast<int>((value.GetAttribute1() >> 4) & 0x0F));
    text = "<";
    // The lowest octet was received first and is written first: the tag 60 EA 05 appears as <60 EA
    // 05>.
    for (int i = 0; i < n; ++i) {
        CString octet;
        octet.Format(i == 0 ? "%02X" : " %02X", static_cast<unsigned>((octets >> (8 * i)) & 0xFF));
        text += octet;
    }
    text += ">";
    // A time format of 0 asks for the time alone, without the quality in brackets.
    if (!timeFormat) return;
    CString quality;
    FormatTimeQuality(quality, value);
    if (quality.IsEmpty()) return;
    EncloseInBrackets(quality);
    text += " " + quality;
}

void CProtocolAsynchIEC::FormatTimeQuality(CString& text, const CQorTypeData& value) {
    // The text is emptied first, so a value without attribute 1 gives an empty result and not what
    // the caller had in it.
    text.Empty();
    if (!value.HasAttribute1()) return;
    const auto quality = static_cast<DWORD>(value.GetAttribute1());
    (value.GetTimeStampKind() == TSK_TIME_MS ? D().validity : D().summer).AppendFormat(text, quality, ',');
}

LONG CProtocolAsynchIEC::GetPointParam(const CKTExchange& exchange) {
    // The first object's address stands for the exchange. An exchange of another class or without
    // objects gives 0, which can't be told apart from a real address 0.
    const auto* e = dynamic_cast<const CKTExchangeIEC*>(&exchange);
    return e && !e->ObjectAddresses().empty() ? e->ObjectAddresses().front() : 0;
}

void CProtocolAsynchIEC::SetPointParam(CKTExchange& exchange, LONG value) {
    // The whole address list is replaced by this single one, so an exchange with several objects
    // keeps only one address.
    if (auto* e = dynamic_cast<CKTExchangeIEC*>(&exchange)) e->ObjectAddresses() = {value};
}

LONG CProtocolAsynchIEC::GetValueParam(const CKTExchange& exchange) {
    const auto* e = dynamic_cast<const CKTExchangeIEC*>(&exchange);
    return e && !e->ObjectValues().empty() ? static_cast<LONG>(e->ObjectValues().front().GetInt64()) : 0;
}

void CProtocolAsynchIEC::SetValueParam(CKTExchange& exchange, LONG value) {
    auto* e = dynamic_cast<CKTExchangeIEC*>(&exchange);
    if (!e) return;
    // Only the first object's value changes. Its attribute 2 is carried over, because it holds the
    // quality or the select/execute bit and qualifier, but a time stamp on the old value is not.
    CQorTypeData v(value, 32, TD_SIGNED);
    DataVector& values = e->ObjectValues();
    if (values.empty()) {
        values.push_back(v);
        return;
    }
    if (values.front().HasAttribute2()) v.SetAttribute2(values.front().GetAttribute2());
    values.front() = v;
}

LONG CProtocolAsynchIEC::GetControlParam(const CKTExchange& exchange) { return GetValueParam(exchange); }

void CProtocolAsynchIEC::SetControlParam(CKTExchange& exchange, LONG value) {
    auto* e = dynamic_cast<CKTExchangeIEC*>(&exchange);
    if (!e) return;
    // Single commands take the state as it is, in one bit. Double and step commands use 1 and 2
    // for their two valid states, so the control value is raised by one: 0 becomes 1 (off or
    // lower), 1 becomes 2 (on or higher), and -1 becomes 0. Other types are left unchanged.
    const int type = e->GetAPType();
    CQorTypeData v;
    if (type == 45 || type == 58)
        v = CQorTypeData(value & 1, 1, TD_UNSIGNED);
    else if (type == 46 || type == 59 || type == 47 || type == 60)
        v = CQorTypeData((value + 1) & 3, 2, TD_UNSIGNED);
    else
        return;
    DataVector& values = e->ObjectValues();
    if (values.empty()) {
        values.push_back(v);
        return;
    }
    // The qualifier and the select/execute bit must survive a change of state, or a select would
    // lose its meaning.
    if (values.front().HasAttribute2()) v.SetAttribute2(values.front().GetAttribute2());
    values.front() = v;
}

CString CProtocolAsynchIEC::ControlParamText(int controlValue, const ComponentList&, const CKTExchange* exchange) {
    const auto* e = dynamic_cast<const CKTExchangeIEC*>(exchange);
    // Without an exchange the type is 0 and the Off/On texts are used.
    const int type = e ? e->GetAPType() : 0;
    const CString choices = CStringTable::Load(type == 47 || type == 60 ? ids::kLowerHigher : ids::kOffOn);
    // Both state names are in one string, separated by a semicolon. If there is none, the whole
    // string is the first name and the second is empty.
    const int split = choices.Find(';');
    const CString first = split < 0 ? choices : choices.Left(split);
    const CString second = split < 0 ? CString() : choices.Mid(split + 1);
    switch (controlValue) {
    case 0: return first;
    case 1: return second;
    case -1: return first + "/" + second;
    default: return CString();
    }
}

CString CProtocolAsynchIEC_101::FormatAddress(long value, int format) {
    CString text;
    // The formats split the address at different octets. The address 66051 (0x010203) reads 2.3 in
    // format 1, 1.2.3 in format 2, 258.3 in format 3 and 1.515 in format 4. The first part is
    // padded to three places. Format 1 shows only the low 16 bits.
    const auto v = static_cast<unsigned long>(value);
    switch (format) {
    case 1: text.Format("%3lu.%lu", (v >> 8) & 0xFF, v & 0xFF); break;
    case 2: text.Format("%3lu.%lu.%lu", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); break;
    case 3: text.Format("%3lu.%lu", (v >> 8) & 0xFFFF, v & 0xFF); break;
    case 4: text.Format("%3lu.%lu", (v >> 16) & 0xFF, v & 0xFFFF); break;
    default: text.Format("%ld", value); break;
    }
    return text;
}

bool CProtocolAsynchIEC_101::ParseAddress(const CString& text, int format, long& value) {
    // The reverse of FormatAddress: 258.3 in format 3 gives 258 * 256 + 3 = 66051. The result is
    // written only when every piece parses and their number fits the format.
    std::vector<long> pieces;
    std::string rest = text.str();
    for (;;) {
        const size_t dot = rest.find('.');
        CQorTypeData piece;
        if (!ParseValueText(CString(rest.substr(0, dot)), piece)) return false;
        pieces.push_back(static_cast<long>(piece.GetInt64()));
        if (dot == std::string::npos) break;
        rest = rest.substr(dot + 1);
    }
    // Format 2 needs three pieces, formats 1, 3 and 4 need two, and any other needs a plain
    // number. A piece wider than its field is cut to the field by the masks below, not refused.
    const size_t wanted = format == 2 ? 3 : (format >= 1 && format <= 4) ? 2 : 1;
    if (pieces.size() != wanted) return false;
    switch (format) {
    case 1: value = ((pieces[0] & 0xFF) << 8) | (pieces[1] & 0xFF); break;
    case 2: value = ((pieces[0] & 0xFF) << 16) | ((pieces[1] & 0xFF) << 8) | (pieces[2] & 0xFF); break;
    case 3: value = ((pieces[0] & 0xFFFF) << 8) | (pieces[1] & 0xFF); break;
    case 4: value = ((pieces[0] & 0xFF) << 16) | (pieces[1] & 0xFFFF); break;
    default: value = pieces[0]; break;
    }
    return true;
}

namespace {

int AddressFormatOf(int part, int dl, int ca, int obj) {
    // Parts that are not addresses give -1. Together with format 0 this sends them to the base
    // class, as both callers test for a format above 0.
    switch (part) {
    case PointKey::Rtu: return dl;
    case PointKey::GroupNumber: return ca;
    case PointKey::PointNumber: return obj;
    default: return -1;
    }
}

}  // namespace

void CProtocolAsynchIEC_101::AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) {
    const int format = AddressFormatOf(part, m_dlPointFormat, m_caPointFormat, m_objPointFormat);
    // A part that is not set also goes to the base class; formatted here, the NOT_SET marker would
    // appear as an address.
    if (format <= 0 || key.Get(static_cast<UINT>(part)) == NOT_SET)
        return CProtocolAsynchIEC::AppendPointIdPart(text, key, part, displayFormat);
    text += FormatAddress(key.Get(static_cast<UINT>(part)), format);
}

BOOL CProtocolAsynchIEC_101::ParsePointIdPart(PointKey& key, int part, const CString& text) {
    const int format = AddressFormatOf(part, m_dlPointFormat, m_caPointFormat, m_objPointFormat);
    if (format <= 0) return CProtocolAsynchIEC::ParsePointIdPart(key, part, text);
    long value = 0;
    // The key is changed only after the text has parsed, so a bad input leaves the old address in
    // place.
    if (!ParseAddress(text, format, value)) return FALSE;
    key.Set(part, static_cast<int>(value));
    return TRUE;
}

const CString& CProtocolAsynchIEC_101::PointTypeName(int pointType) {
    if (pointType == PT_IEC_DOUBLE_COMMAND) return m_dcName;
    if (pointType == PT_IEC_STEP_COMMAND) return m_rcName;
    return CProtocolAsynchIEC::PointTypeName(pointType);
}

CString CProtocolAsynchIEC_101::PointTypeCaption(const CString&, int pointType) {
    switch (pointType) {
    case PT_DI: return CStringTable::Load(ids::kSinglePoint);
    case PT_DI2: return CStringTable::Load(ids::kDoublePoint);
    case PT_AI: {
        // The string names a particular kind of measured value after a dash. Only the general part
        // before it fits here, since several types share this point type.
        const CString text = CStringTable::Load(ids::kMeasuredValue);
        const int cut = text.Find(" -");
        return cut < 0 ? text : text.Left(cut);
    }
    case PT_PI: return CStringTable::Load(ids::kIntegratedTotals);
    default: return CString();
    }
}

FieldLayout CProtocolAsynchIEC_101::FormatDigitalControl(CString& text, const FieldFormatArgs& f) {
    text.Empty();
    FormatPointText(text, f.key);
    const int pointType = f.key.Get(PointKey::PointType);
    // Double and step commands have two-bit states with names of their own; all other controls use
    // the single Off/On bit.
    const CQorCStringArray& states = pointType == PT_IEC_DOUBLE_COMMAND ? D().doubleState
                                     : pointType == PT_IEC_STEP_COMMAND ? D().stepState
                                                                        : D().singleState;
    text += " " + states.Format(static_cast<DWORD>(f.value.GetValue()), ',');
    CString annotation;
    FormatValueAnnotation(annotation, f.value, f.key);
    if (!annotation.IsEmpty()) text += " " + annotation;
    CString time;
    FormatTimestamp(time, f.value, 1);
    if (!time.IsEmpty()) text += " " + time;
    return FieldLayout::None;
}

// ---- texts of the ASDU -----------------------------------------------------------------------

void CProtocolAsynchIEC_101::FormatPulseValue(CString& text, const CQorTypeData& value, int displayFormat) {
    // A format given by the caller wins over the configured one. The base class gets the caller's
    // original value, not the resolved one.
    const int format = displayFormat > 0 ? displayFormat : m_dspPi;
    // Integrated totals are decoded as signed numbers, so in this format they are printed with
    // their sign here and don't go through the base class.
    if (format == DSP_POSITIVE && value.GetType() == TD_SIGNED) {
        text.Format("%lld", static_cast<long long>(value.GetInt64()));
        return;
    }
    CProtocolAsynchIEC::FormatPulseValue(text, value, displayFormat);
}

void CProtocolAsynchIEC_101::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    // No attribute 2 means that the type has no quality or qualifier octet, which is different
    // from one that is 0.
    if (!value.HasAttribute2()) return;
    const auto q = static_cast<DWORD>(value.GetAttribute2());
    // The meaning of the attribute's bits depends on the point type alone, so the choice of
    // descriptor must match what the decoder stored for that type. For point states the two low
    // bits are masked off, as they are the value. A command octet of 0x84 gives select with
    // qualifier 1: 0x84 >> 2 is 0x21, and the mask 0x1F leaves 1.
    switch (key.Get(PointKey::PointType)) {
    case PT_DI:
    case PT_DI2:
    case PT_DO_STATUS: D().siq.AppendFormat(text, q & 0xFC, ','); break;
    case PT_AI: D().qds.AppendFormat(text, q, ','); break;
    case PT_PI:
    case PT_PI_FROZEN: D().counter.AppendFormat(text, q, ','); break;
    case PT_DO:
    case PT_IEC_DOUBLE_COMMAND:
    case PT_IEC_STEP_COMMAND:
        text.Format("%s %s", D().selectExecute.Format(q & 0x80, ',').c_str(),
                    Caption(ids::kQuText, static_cast<int>((q >> 2) & 0x1F)).c_str());
        break;
    case PT_AO:
        text.Format("%s %s", D().selectExecute.Format(q & 0x80, ',').c_str(),
                    D().setPoint.Format(q & 0x7F, ',').c_str());
        break;
    case PT_IEC_PARAM_NORMALIZED:
    case PT_IEC_PARAM_SCALED:
    case PT_IEC_PARAM_FLOAT: D().qpm.AppendFormat(text, q, ','); break;
    default: break;
    }
}

FieldLayout CProtocolAsynchIEC_101::FormatData(CString& text, const FieldFormatArgs& f) {
    const int pointType = f.key.Get(PointKey::PointType);
    // The test relies on the order of the point type constants. Types outside the range, such as
    // ordinary data, go to the base class, as does one inside it that has no case below.
    if (pointType < PT_IEC_PROT_EVENT || pointType > PT_IEC_TEST) return CProtocolAsynchIEC::FormatData(text, f);
    const unsigned long long v = f.value.GetValue();
    const auto q = static_cast<unsigned long long>(f.value.GetAttribute2());
    CString time;
    FormatTimestamp(time, f.value, 1);
    CString annotation;
    FormatValueAnnotation(annotation, f.value, f.key);
    annotation = Bracketed(annotation);
    text.Format("%s: %d", CStringTable::Load(ids::kObject).c_str(), f.key.Get(PointKey::PointNumber));
    CString part;
    const auto label = [](UINT id) { return CStringTable::Load(id); };
    switch (pointType) {
    case PT_IEC_PROT_EVENT:
        // The upper part of attribute 2 is the elapsed time; the flags below it are not shown
        // here.
        part.Format(" %s %s %llu %s %s", D().doubleState.Format(static_cast<DWORD>(v), ',').c_str(),
                    label(ids::kElapsedTime).c_str(), q >> 8, time.c_str(), annotation.c_str());
        text += part;
        break;
    case PT_IEC_START_EVENTS:
    case PT_IEC_OUTPUT_CIRCUIT: {
        const bool start = pointType == PT_IEC_START_EVENTS;
        part.Format(" %s %s %s %llu %s %s", label(start ? ids::kStartEvents : ids::kOutputCircuit).c_str(),
                    Bracketed((start ? D().spe : D().oci).Format(static_cast<DWORD>(v), ',')).c_str(),
                    label(ids::kElapsedTime).c_str(), q >> 8, time.c_str(), annotation.c_str());
        text += part;
        break;
    }
    case PT_IEC_BITSTRING_COMMAND:
        text += " ";
        // Bit 31 comes first, with a space after every fourth bit but none at the end: a value of
        // 5 ends in 0000 0101.
        for (int bit = 31; bit >= 0; --bit) {
            text += ((v >> bit) & 1) ? "1" : "0";
            if (bit % 4 == 0 && bit > 0) text += " ";
        }
        if (!time.IsEmpty()) text += " " + time;
        break;
    case PT_IEC_END_OF_INIT:
        // The low seven bits are the cause of initialization and bit 7 tells whether local
        // parameters were changed, so the caption is looked up without that bit.
        text.Format(" %s %llu <%s> %s", label(ids::kCoi).c_str(), v,
                    Caption(ids::kCoiText, static_cast<int>(v & 0x7F)).c_str(),
                    D().coi.Format(static_cast<DWORD>(v), ',').c_str());
        break;
    case PT_IEC_COUNTER_INTERROGATION:
        text.Format(" %s %llu <%s> %s %llu <%s>", label(ids::kRqt).c_str(), v & 0x3F,
                    Caption(ids::kRqtText, static_cast<int>(v & 0x3F)).c_str(), label(ids::kFrz).c_str(), (v >> 6) & 3,
                    Caption(ids::kFrzText, static_cast<int>((v >> 6) & 3)).c_str());
        break;
    case PT_IEC_INTERROGATION:
        text.Format(" %s %llu <%s>", label(ids::kQoi).c_str(), v, Caption(ids::kQoiText, static_cast<int>(v)).c_str());
        break;
    case PT_IEC_READ: break;
    case PT_IEC_RESET_PROCESS: text.Format(" %s %llu", label(ids::kQrp).c_str(), v); break;
    case PT_IEC_DELAY_ACQUISITION: return FormatTimeDelay(text, f);
    case PT_IEC_PARAM_NORMALIZED:
    case PT_IEC_PARAM_SCALED:
    case PT_IEC_PARAM_FLOAT:
        if (pointType == PT_IEC_PARAM_FLOAT)
            part.Format(" %f", f.value.GetDouble());
        else
            part.Format(" %lld", static_cast<long long>(f.value.GetInt64()));
        text += part;
        // The qualifier's low six bits name the kind of parameter. Its two top bits are already in
        // the annotation, which is added last.
        part.Format(" %s %llu <%s>", label(ids::kKpa).c_str(), q & 0x3F,
                    Caption(ids::kKpaText, static_cast<int>(q & 0x3F)).c_str());
        text += part;
        if (!annotation.IsEmpty()) text += " " + annotation;
        break;
    case PT_IEC_PARAM_ACTIVATION:
        part.Format(" %s %llu <%s>", label(ids::kQpa).c_str(), v, Caption(ids::kQpaText, static_cast<int>(v)).c_str());
        text += part;
        break;
    case PT_IEC_FILE_READY:
        part.Format(" %s %llu %s %llu %s", label(ids::kNameOfFile).c_str(), v & 0xFFFF,
                    label(ids::kLengthOfFile).c_str(), v >> 16, D().frq.Format(static_cast<DWORD>(q), ',').c_str());
        text += part;
        break;
    case PT_IEC_SECTION_READY:
        part.Format(" %s %llu %s %llu %s %llu %s", label(ids::kNameOfFile).c_str(), v & 0xFFFF,
                    label(ids::kNameOfSection).c_str(), (v >> 16) & 0xFF, label(ids::kLengthOfSection).c_str(), v >> 24,
                    D().srq.Format(static_cast<DWORD>(q), ',').c_str());
        text += part;
        break;
    case PT_IEC_CALL_FILE:
    case PT_IEC_ACK_FILE: {
        // The low half of the qualifier octet is the request or acknowledgement, the high half an
        // error cause. The cause is added only when it isn't 0, so a normal exchange shows just
        // the first text.
        CString qualifier =
            CaptionOrEmpty(pointType == PT_IEC_CALL_FILE ? ids::kScqText : ids::kAfqText, static_cast<int>(q & 0x0F));
        const CString cause = CaptionOrEmpty(ids::kFileErrorText, static_cast<int>((q >> 4) & 0x0F));
        if (!cause.IsEmpty() && (q >> 4) != 0) qualifier += ", " + cause;
        part.Format(" %s %llu %s %llu %s", label(ids::kNameOfFile).c_str(), v & 0xFFFF,
                    label(ids::kNameOfSection).c_str(), (v >> 16) & 0xFF, Bracketed(qualifier).c_str());
        text += part;
        break;
    }
    // The low octet of the attribute selects the qualifier text and the next one is the checksum,
    // written as two hexadecimal digits.
    case PT_IEC_LAST_SECTION:
        part.Format(" %s %llu %s %llu %s %s %02llx", label(ids::kNameOfFile).c_str(), v & 0xFFFF,
                    label(ids::kNameOfSection).c_str(), (v >> 16) & 0xFF,
                    Bracketed(CaptionOrEmpty(ids::kLsqText, static_cast<int>(q & 0xFF))).c_str(),
                    label(ids::kFileChecksum).c_str(), (q >> 8) & 0xFF);
        text += part;
        break;
    case PT_IEC_SEGMENT:
        part.Format(" %s %llu %s %llu %s %llu", label(ids::kNameOfFile).c_str(), v & 0xFFFF,
                    label(ids::kNameOfSection).c_str(), (v >> 16) & 0xFF, label(ids::kLengthOfSegment).c_str(),
                    q & 0xFF);
        text += part;
        break;
    case PT_IEC_DIRECTORY: {
        part.Format(" %s %llu %s %llu %s", label(ids::kNameOfFile).c_str(), v & 0xFFFF,
                    label(ids::kLengthOfFile).c_str(), v >> 16, D().sof.Format(static_cast<DWORD>(q), ',').c_str());
        text += part;
        CString when;
        // The directory entry's time is the file's own, so it is written by the base class's date
        // and time formatting and not as a time stamp at the end of the line.
        CProtocolAsynchIEC::FormatDateTime(when, f);
        text += " " + when;
        break;
    }
    case PT_IEC_TEST:
        FormatGenericValue(part, f.value, DSP_HEX);
        text = " " + part;
        if (!time.IsEmpty()) text += " " + time;
        break;
    default: return CProtocolAsynchIEC::FormatData(text, f);
    }
    return FieldLayout::None;
}

void CProtocolAsynchIEC_101::AppendAsduHeaderText(CString& text, int index, long value) const {
    // As "%s %s %ld <%s>" and the like wrote them.
    std::string& out = text.str();
    // The index is the header field: 0 the type, 1 the structure qualifier, 2 the cause and any
    // other the common address. Each case adds to what the text already holds.
    switch (index) {
    case 0:
        AppendText(text, m_asduCaption);
        out += ' ';
        AppendText(text, m_typeCaption);
        out += ' ';
        AppendLong(text, value);
        out += " <";
        out += CaptionView(ids::kTypeName, static_cast<int>(value));
        out += '>';
        break;
    case 1:
        if (value & 0x80) {
            AppendText(text, m_sqCaption);
            out += ' ';
        }
        AppendText(text, m_countCaption);
        out += ' ';
        AppendLong(text, value & 0x7F);
        break;
    case 2: {
        AppendText(text, m_causeCaption);
        out += ' ';
        // The top two bits of the cause octet are the test and negative flags and the low six the
        // cause itself. With a two-octet cause, 0x0347 reads as negative confirmation, cause 7 and
        // originator 3.
        const CString flags = D().cotFlags.Format(static_cast<DWORD>(value & 0xC0), ',');
        if (!flags.IsEmpty()) {
            out += '[';
            AppendText(text, flags);
            out += ']';
        }
        // This space is added even when there are no flags, so the text then has two spaces before
        // the number.
        out += ' ';
        AppendLong(text, value & 0x3F);
        out += " <";
        out += CaptionView(ids::kCauseName, static_cast<int>(value & 0x3F));
        // The second octet is shown only when the link is set to a cause of more than one octet;
        // otherwise there is no originator address.
        if (m_cotSize > 1) {
            out += ' ';
            AppendText(text, m_originCaption);
            out += ' ';
            AppendLong(text, (value >> 8) & 0xFF);
        }
        out += '>';
        break;
    }
    default: {
        AppendText(text, m_commonCaption);
        out += ' ';
        // An address format that is not set counts as 0, which gives the plain decimal number.
        const int format = m_caPointFormat;
        AppendText(text, FormatAddress(value, format > 0 ? format : 0));
        break;
    }
    }
}
