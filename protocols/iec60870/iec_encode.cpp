// The frames the IEC simulators send: the ASDU from an exchange's fields
// and objects, the link header, the FT 1.2 frame or the 104 APDU, and the
// errors a user may force on them.
#include <bit>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/value_text.h"
#include "platform/file.h"
#include "platform/system_time.h"
#include "protocols/iec60870/exchange_iec.h"
#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/protocol_iec.h"

namespace {

// Protocol-side errors of "force_error".
enum IecForcedError : LONG {
    // BuildFrameOctets applies this error last, over the finished check code. The other three
    // change the control octet before the frame is built, so the check code still fits them.
    FE_IEC_CHECKSUM = 0x2,
    FE_IEC_CLEAR_FCB = 0x8,
    FE_IEC_SET_FCB = 0x10,
    FE_IEC_ACK_AS_NACK = 0x20,
};

// Writes the lowest octet first and drops what lies above the given width: 0x1234 in two octets
// gives 34 12. A width of 0 writes nothing.
void Put(std::vector<BYTE>& out, ULONGLONG value, int octets) {
    for (int i = 0; i < octets; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// The octets a file transfer value names: the tokens of the text file whose
// path is the value's text, a text token with its characters, any other its
// low octet. Nothing for a file that cannot be read.
void ReadValueFile(std::vector<BYTE>& out, const CString& path) {
    // Only a regular file: a pipe would hold the read.
    std::istringstream in(ReadTextFile(path).value_or(std::string()));
    std::string line;
    while (in && std::getline(in, line)) {
        // A longer line loses its tail, so a token that crosses character 256 is read from its
        // front part alone.
        if (line.size() > 256) line.resize(256);
        std::istringstream tokens(line);
        std::string token;
        while (tokens >> token) {
            CQorTypeData value;
            // A token that does not parse is skipped, and the rest of the line still counts.
            if (!ParseValueText(CString(token), value)) continue;
            if (value.GetType() == TD_STRING) {
                const CString text = value.GetText();
                for (char c : text.str()) out.push_back(static_cast<BYTE>(c));
            } else {
                // Higher bits are lost without an error: a value of 300 goes out as 2C.
                out.push_back(static_cast<BYTE>(value.GetInt64()));
            }
        }
    }
}

}  // namespace

// ---- ASDU ------------------------------------------------------------------------------------

int CProtocolAsynchIEC::EncodeAsdu(int, CKTExchangeIEC& exchange, const ValueList&) {
    // The base class puts no ASDU into the frame. Clearing still matters, as BuildFrameOctets
    // would otherwise send the octets left from an earlier encoding.
    exchange.Octets().clear();
    return 0;
}

// Octets of one information object without its address but with its time tag: type 30 has one
// octet of state and quality and seven of time, so 8. A type without a fixed size gives -1, and
// type 102, which is an address alone, gives 0. EncodeAsdu limits the object count only for
// positive sizes, so a new type needs its entry both here and in the switch there.
int CProtocolAsynchIEC_101::ElementSize(int typeId) {
    switch (typeId) {
    case 0: return -1;
    case 1:
    case 3:
    case 45:
    case 46:
    case 47:
    case 70:
    case 100:
    case 101:
    case 105:
    case 113: return 1;
    case 2:
    case 4:
    case 51: return 4;
    case 5:
    case 21:
    case 104:
    case 106: return 2;
    case 6:
    case 7:
    case 13:
    case 15:
    case 20:
    case 50: return 5;
    case 8:
    case 14:
    case 16:
    case 30:
    case 31:
    case 58:
    case 59:
    case 60: return 8;
    case 9:
    case 11:
    case 48:
    case 49:
    case 110:
    case 111:
    case 137: return 3;
    case 10:
    case 12:
    case 17: return 6;
    case 18:
    case 19: return 7;
    case 32:
    case 38:
    case 61:
    case 62: return 10;
    case 33:
    case 36:
    case 37:
    case 63: return 12;
    case 34:
    case 35: return 10;
    case 39:
    case 40:
    case 64: return 11;
    case 102: return 0;
    case 103: return 7;
    case 107: return 9;
    case 112: return 5;
    default: return (typeId >= 120 && typeId <= 126) ? -1 : -1;
    }
}

// Appends a tag of 3 octets (milliseconds, minute) or of 7 (hour, day, month and year as well).
// Each part of m_rtuClock replaces the computer's clock unless it is -1, so a simulated station
// can have, say, a false year and the true time of day.
void CProtocolAsynchIEC::BuildTimeTag(std::vector<BYTE>& out, LONGLONG quality, int octets) const {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    auto field = [&](int index, WORD current) {
        const SHORT v = m_rtuClock[static_cast<size_t>(index)];
        return v == -1 ? current : static_cast<WORD>(v);
    };
    const WORD year = field(RC_YEAR, st.wYear);
    const WORD month = field(RC_MONTH, st.wMonth);
    const WORD day = field(RC_DAY, st.wDay);
    const WORD hour = field(RC_HOUR, st.wHour);
    const WORD minute = field(RC_MINUTE, st.wMinute);
    const WORD second = field(RC_SECOND, st.wSecond);
    const WORD ms = field(RC_MSEC, st.wMilliseconds);
    // Seconds and milliseconds share one 16-bit count: 12 s 345 ms is 12345, sent as 39 30. The
    // highest, 59 s 999 ms, is 59999 and still fits.
    Put(out, static_cast<ULONGLONG>(second) * 1000 + ms, 2);
    // The minute needs six bits; the two above it carry the substituted and invalid flags of the
    // object's quality.
    out.push_back(static_cast<BYTE>((minute & 0x3F) | ((quality & TQ_SUBSTITUTED) ? 0x40 : 0) |
                                    ((quality & TQ_INVALID) ? 0x80 : 0)));
    if (octets < 7) return;
    // The summer time bit follows the computer's own zone and date, even where m_rtuClock sets the
    // hour or month.
    out.push_back(static_cast<BYTE>((hour & 0x1F) | (local.tm_isdst > 0 ? 0x80 : 0)));
    // The upper three bits, the day of the week, stay zero.
    out.push_back(static_cast<BYTE>(day & 0x1F));
    out.push_back(static_cast<BYTE>(month & 0x0F));
    out.push_back(static_cast<BYTE>(year % 100));
}

int CProtocolAsynchIEC_101::EncodeAsdu(int, CKTExchangeIEC& exchange, const ValueList&) {
    std::vector<BYTE>& out = exchange.Octets();
    out.clear();
    // A raw ASDU goes out as it is: no field is filled in and the object count is not limited.
    if (!exchange.RawAsdu().empty()) {
        out = exchange.RawAsdu();
        return 0;
    }
    const int type = exchange.GetAPType();
    // Type 0 leaves the ASDU empty and still succeeds, while a type that is not set goes on and is
    // sent as a type octet of 0.
    if (type == 0) return 0;
    out.push_back(static_cast<BYTE>(type == NOT_SET ? 0 : type));
    const BYTE vsq = exchange.GetAPVSQ();
    const bool sequence = (vsq & 0x80) != 0;
    int count = vsq & 0x7F;
    // As many objects as the frame holds.
    const int size = ElementSize(type);
    if (size > 0) {
        // In a sequence only the first object has an address, so it is taken once from the limit
        // and not from each object's share. With a common address of 2 octets, a cause of 2,
        // object addresses of 3 and a link header of 3, the limit is 246 and type 13 fits 246 / 8
        // = 30 times; as a sequence it is 243 / 5 = 48.
        const int perObject = size + (sequence ? 0 : m_objectAddressSize);
        const int limit =
            253 - m_commonAddressSize - m_cotSize - LinkHeaderSize() - (sequence ? m_objectAddressSize : 0);
        if (count * perObject > limit) count = std::max(limit, 0) / perObject;
    }
    // The count written is the reduced one, with the sequence bit kept, so that it matches the
    // objects the loop below appends.
    out.push_back(static_cast<BYTE>((vsq & 0x80) | (count & 0x7F)));
    out.push_back(exchange.GetAPCOT());
    if (m_cotSize > 1) out.push_back(static_cast<BYTE>(exchange.GetAPCTO()));
    LONG common = exchange.GetCommonAddress();
    if (common == NOT_SET) common = ParameterDefault(iec::kCommonAddressValue);
    // With neither a value nor a default, all octets are FF, which is the global address.
    Put(out, common == NOT_SET ? ~0ull : static_cast<ULONGLONG>(static_cast<DWORD>(common)), m_commonAddressSize);

    const LongVector& addresses = exchange.ObjectAddresses();
    // Not const, because the test command of type 107 writes its next counter back into the
    // exchange.
    DataVector& values = exchange.ObjectValues();
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<size_t>(i);
        // Later objects of a sequence have consecutive addresses that the receiver counts up
        // itself. An object without an entry in the list gets address 0.
        if (i == 0 || !sequence)
            Put(out, at < addresses.size() ? static_cast<ULONGLONG>(static_cast<DWORD>(addresses[at])) : 0,
                m_objectAddressSize);
        // The count may exceed the values at hand; the missing ones are sent as zero.
        const CQorTypeData value = at < values.size() ? values[at] : CQorTypeData(0, 32, TD_SIGNED);
        const auto v = static_cast<ULONGLONG>(value.GetValue());
        const auto q = static_cast<ULONGLONG>(value.GetAttribute2());
        const LONGLONG t = value.GetAttribute1();
        // Sends the bits of a single precision float, lowest octet first: 1.0 becomes 00 00 80 3F.
        auto real = [&](double d) { Put(out, std::bit_cast<uint32_t>(static_cast<float>(d)), 4); };
        // Length of the time tag, set by the switch and appended after the element; 0 means none.
        int time = 0;
        switch (type) {
        case 1:
        case 45:
        case 2:
        case 30:
        case 58:
            // The state has bit 0 to itself and the quality or command qualifier fills the rest,
            // so neither can disturb the other: state 1 with 0x80 gives 81.
            out.push_back(static_cast<BYTE>((v & 1) | (q & 0xFE)));
            time = type == 2 ? 3 : (type == 30 || type == 58) ? 7 : 0;
            break;
        case 3:
        case 46:
        case 47:
        case 4:
        case 31:
        case 59:
        case 60:
            // As above with two state bits: state 2 with 0x80 gives 82.
            out.push_back(static_cast<BYTE>((v & 3) | (q & 0xFC)));
            time = type == 4 ? 3 : (type == 31 || type >= 59) ? 7 : 0;
            break;
        case 5:
        case 6:
        case 32:
            // The position is a signed 7-bit number, and bit 8 of the second attribute becomes the
            // transient flag above it. Position -3 gives 7D, or FD in transit. The quality proper
            // follows in its own octet.
            out.push_back(static_cast<BYTE>((v & 0x7F) | ((q & 0x100) ? 0x80 : 0)));
            out.push_back(static_cast<BYTE>(q));
            time = type == 6 ? 3 : type == 32 ? 7 : 0;
            break;
        case 7:
        case 15:
        case 8:
        case 16:
        case 33:
        case 37:
            Put(out, v, 4);
            out.push_back(static_cast<BYTE>(q));
            time = (type == 8 || type == 16) ? 3 : (type == 33 || type == 37) ? 7 : 0;
            break;
        case 9:
        case 11:
        case 10:
        case 12:
        case 34:
        case 35:
        case 48:
        case 49:
        case 110:
        case 111:
        case 61:
        case 62:
            Put(out, v, 2);
            out.push_back(static_cast<BYTE>(q));
            time = (type == 10 || type == 12) ? 3 : (type == 34 || type == 35 || type == 61 || type == 62) ? 7 : 0;
            break;
        case 13:
        case 50:
        case 112:
        case 14:
        case 36:
        case 63:
            // Takes the value as a double, since the integer in v is not the bit pattern the float
            // needs.
            real(value.GetDouble());
            out.push_back(static_cast<BYTE>(q));
            time = type == 14 ? 3 : (type == 36 || type == 63) ? 7 : 0;
            break;
        case 17:
        case 38:
            out.push_back(static_cast<BYTE>((v & 3) | (q & 0xFC)));
            // The elapsed time between the event and its tag is sent as zero.
            Put(out, 0, 2);
            time = type == 17 ? 3 : 7;
            break;
        case 18:
        case 19:
        case 39:
        case 40:
            // Here the second attribute holds two octets and precedes the value, unlike in the
            // measured values above.
            Put(out, q, 2);
            Put(out, v, 2);
            time = type <= 19 ? 3 : 7;
            break;
        case 20:
            // Bits 0 to 15 hold the states and bits 32 to 47 the change marks; those between are
            // ignored. 0x300000005 gives 05 00 03 00.
            Put(out, v & 0xFFFF, 2);
            Put(out, (v >> 32) & 0xFFFF, 2);
            out.push_back(static_cast<BYTE>(q));
            break;
        case 21: Put(out, v, 2); break;
        case 51:
        case 64:
            Put(out, v, 4);
            time = type == 64 ? 7 : 0;
            break;
        case 70:
        case 100:
        case 101:
        case 105:
        case 113: out.push_back(static_cast<BYTE>(q)); break;
        case 102: break;
        case 103: time = 7; break;
        case 104:
        case 106: Put(out, q, 2); break;
        case 107: {
            Put(out, q, 2);
            // The next test sends the next sequence counter.
            if (at < values.size()) values[at].SetAttribute2(static_cast<LONGLONG>((q + 1) & 0xFFFF));
            time = 7;
            break;
        }
        case 120:
        case 121:
        case 122:
        case 123:
        case 124:
        case 125:
        case 126:
            // Text names a file to read, while bytes are sent as they stand; a value of another
            // type adds nothing. These types have no size limit above, so too much data makes
            // VariableFrame refuse the frame.
            if (value.GetType() == TD_STRING)
                ReadValueFile(out, value.GetText());
            else if (value.GetType() == TD_BYTES)
                for (BYTE b : value.GetBytes()) out.push_back(b);
            break;
        case 137:
            Put(out, v, 2);
            // The objects share one quality and time tag, placed after the last one that the
            // limited count allows.
            if (i + 1 == count) {
                out.push_back(static_cast<BYTE>(q));
                time = 7;
            }
            break;
        default: break;
        }
        if (time) BuildTimeTag(out, t, time);
    }
    return 0;
}

// ---- FT 1.2 frames ---------------------------------------------------------------------------

std::vector<BYTE> CProtocolAsynchIEC::BuildFrameOctets(CKTExchangeIEC& exchange, const ValueList& values,
                                                       int direction) {
    const int start = exchange.GetDLFrame();
    // The single character has no address, check code or end octet.
    if (start == iec::kSingleAck) return {iec::kSingleAck};
    if (start != iec::kStartFixed && start != iec::kStartVariable) return {};
    // The link address: the caller's, else the exchange's (or the
    // default), else the broadcast address when the exchange names none.
    LONG address = values.empty() ? NOT_SET : values[iec::kLinkAddressValue];
    if (address == NOT_SET) {
        if (exchange.AnyElementHasValueBit(iec::kLinkAddressValue)) {
            address = exchange.GetValueAt(iec::kLinkAddressValue);
            if (address == NOT_SET) address = ParameterDefault(iec::kLinkAddressValue);
            // An exchange that has an address element without a value or default uses 0, unlike
            // one with no such element, which broadcasts.
            if (address == NOT_SET) address = 0;
        } else {
            // Cut to the address width, -1 becomes FF or FF FF.
            address = -1;
        }
    }
    BYTE control = exchange.GetDLFunction();
    // The frame count bit has a meaning only in a primary frame whose FCV bit is set. If both
    // errors are forced, setting wins, as it comes second.
    if ((control & iec::kCtlPrm) && (control & iec::kCtlFcv)) {
        if (IsErrorForced(FE_IEC_CLEAR_FCB, FALSE, 10)) control &= static_cast<BYTE>(~iec::kCtlFcb);
        if (IsErrorForced(FE_IEC_SET_FCB, FALSE, 10)) control |= iec::kCtlFcb;
    } else if ((control & (iec::kCtlPrm | iec::kCtlFunction)) == 0 && IsErrorForced(FE_IEC_ACK_AS_NACK, FALSE, 10)) {
        // Function 0, the positive answer, becomes 1, and the upper four bits stay: 20 turns into
        // 21.
        control = static_cast<BYTE>((control & 0xF1) | 1);
    }
    std::vector<BYTE> frame;
    if (start == iec::kStartFixed) {
        frame = iec::FixedFrame(control, static_cast<unsigned>(address), static_cast<int>(m_addressSize));
    } else {
        frame = iec::VariableFrame(control, static_cast<unsigned>(address), static_cast<int>(m_addressSize),
                                   exchange.Octets());
        if (frame.empty()) return {};
    }
    // The protocol's check code over C to the last user-data octet.
    const int from = start == iec::kStartFixed ? 1 : 4;
    WordList words(frame.begin(), frame.end() - 2);
    DWORD check = 0;
    // With a size of 0, the arithmetic sum that the frame builder has put in stays.
    if (GetCheckCodeSize() > 0) {
        if (!ComputeCheckCode(words, from, direction, check)) return {};
        frame[frame.size() - 2] = static_cast<BYTE>(check);
    }
    // Must follow the check code, which would otherwise overwrite the error. Flipping one bit
    // ensures a mismatch.
    if (IsErrorForced(FE_IEC_CHECKSUM, FALSE, 10)) frame[frame.size() - 2] ^= 0x01;
    return frame;
}

namespace {

// Empties the buffer first so that a shorter frame keeps no tail of the one before. Returns 1 as
// soon as an octet cannot be written.
int WriteOctets(CProtocol& p, CQorBitArray& wordBuffer, const std::vector<BYTE>& octets) {
    wordBuffer.SetByteLength(0);
    UINT position = 0;
    for (BYTE b : octets)
        if (!p.WriteWord(wordBuffer, position, b)) return 1;
    return 0;
}

// A negative index counts as 0, and without elements in this direction the index stays. Both
// encoders call this last, so a failed encoding does not move it.
void AdvancePastDirection(const CKTExchange& exchange, int& elementIndex, int direction) {
    const ElementRange range = exchange.DirectionRange(std::max(elementIndex, 0), direction, true);
    if (!range.empty()) elementIndex = range.end;
}

}  // namespace

int CProtocolAsynchIEC::EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex,
                                       ComponentList& components, const ValueList& specialValues, int direction) {
    auto* e = dynamic_cast<CKTExchangeIEC*>(&exchange);
    if (!e) return 1;
    ResetFrameState(components);
    m_transmitNotice.Empty();
    // The ASDU and its length must be in place before BuildFrameOctets, which reads the exchange's
    // octets.
    if (e->GetDLFrame() == iec::kStartVariable && EncodeAsdu(direction, *e, specialValues) != 0) return 1;
    if (e->GetDLFrame() != iec::kStartVariable) e->Octets().clear();
    e->SetUserDataLength(static_cast<int>(e->Octets().size()));
    const std::vector<BYTE> frame = BuildFrameOctets(*e, specialValues, direction);
    if (frame.empty()) return 1;
    if (WriteOctets(*this, wordBuffer, frame) != 0) return 1;
    AdvancePastDirection(exchange, elementIndex, direction);
    return 0;
}

// ---- 104 APDUs -------------------------------------------------------------------------------

int CProtocolAsynchIEC_104::EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex,
                                           ComponentList& components, const ValueList& specialValues, int direction) {
    auto* e = dynamic_cast<CKTExchangeIEC104*>(&exchange);
    if (!e || e->GetDLFrame() != iec::kStartVariable) return 1;
    ResetFrameState(components);
    m_transmitNotice.Empty();
    const DWORD control = e->GetDL104Control();
    if (iec::FormatOf(control) == iec::ApciFormat::I) {
        if (EncodeAsdu(direction, *e, specialValues) != 0) return 1;
    } else {
        e->Octets().clear();
    }
    e->SetUserDataLength(static_cast<int>(e->Octets().size()));
    // An APDU has no link address or check code, so BuildFrameOctets and its forced errors play no
    // part here.
    const std::vector<BYTE> apdu = iec::Apdu(control, e->Octets());
    if (apdu.empty()) return 1;
    if (WriteOctets(*this, wordBuffer, apdu) != 0) return 1;
    AdvancePastDirection(exchange, elementIndex, direction);
    return 0;
}
