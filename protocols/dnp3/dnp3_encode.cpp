// Sending DNP 3.0: the link frame of an exchange (header, transport octet,
// data blocks with their CRCs) and the application fragment built from its
// object rows.
//
// Every object header is checked before a single octet of it is written: a
// range or count that its field cannot hold, an index that its prefix cannot
// hold and a value file whose size its field cannot hold refuse the row with
// a reason, so nothing goes out cut short. The fit of a fragment reserves
// the header the row really writes and counts prefixes and files, so no
// fragment grows past FragmentSize.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/value_text.h"
#include "engine/protocol/line_time.h"
#include "platform/file.h"
#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/exchange_dnp3.h"
#include "protocols/dnp3/protocol_dnp3.h"

namespace {

constexpr long long kMaxObjectsPerHeader = 65536;

// Protocol-side faults.
enum : LONG {
    kFeClearFcb = 8,
    kFeSetFcb = 16,
    kFeHeaderCrc = 32,
    kFeLastBlockCrc = 64,
    kFeAckAsNack = 128,
    kFeTransportFir = 256,
    kFeTransportFin = 512,
    kFeApplicationFir = 1024,
    kFeApplicationFin = 2048,
    kFeBadStart = 0x40000,
};

// Indication word bits.
constexpr WORD kIinAllStations = 0x0001;
constexpr WORD kIinBadFunction = 0x0100;
constexpr WORD kIinObjectUnknown = 0x0200;
constexpr WORD kIinParamInvalid = 0x0400;

enum Field : uint8_t { Q, B1, B2, I16, I32, F32, F64, T48, Z, STATUS, CROB, BCD4, BCD8, BCD16, SNAP, END };

enum class Kind { Fields, Packed1, Packed2, File, OctetString, Attribute, HeaderOnly, Cto };

struct Layout {
    Kind kind = Kind::Fields;
    int bits = 0;
    Field fields[6] = {END, END, END, END, END, END};
};

struct Variation {
    int group;
    int variation;
    Layout layout;
};

// clang-format off
const Variation kLayouts[] = {
    {1, 1, {Kind::Packed1, 1, {}}}, {1, 2, {Kind::Fields, 8, {B1, END}}},
    {2, 1, {Kind::Fields, 8, {B1, END}}}, {2, 2, {Kind::Fields, 56, {B1, T48, END}}},
    {2, 3, {Kind::Fields, 24, {B1, Z, Z, END}}},
    {3, 1, {Kind::Packed2, 2, {}}}, {3, 2, {Kind::Fields, 8, {B2, END}}},
    {4, 1, {Kind::Fields, 8, {B2, END}}}, {4, 2, {Kind::Fields, 56, {B2, T48, END}}},
    {4, 3, {Kind::Fields, 24, {B2, Z, Z, END}}},
    {10, 1, {Kind::Packed1, 1, {}}}, {10, 2, {Kind::Fields, 8, {B1, END}}},
    {11, 1, {Kind::Fields, 8, {B1, END}}}, {11, 2, {Kind::Fields, 56, {B1, T48, END}}},
    {12, 1, {Kind::Fields, 88, {CROB, END}}}, {12, 2, {Kind::Fields, 88, {CROB, END}}},
    {12, 3, {Kind::Packed1, 1, {}}},
    {13, 1, {Kind::Fields, 8, {B1, END}}}, {13, 2, {Kind::Fields, 56, {B1, T48, END}}},
    {20, 1, {Kind::Fields, 40, {Q, I32, END}}}, {20, 2, {Kind::Fields, 24, {Q, I16, END}}},
    {20, 3, {Kind::Fields, 40, {Q, I32, END}}}, {20, 4, {Kind::Fields, 24, {Q, I16, END}}},
    {20, 5, {Kind::Fields, 32, {I32, END}}}, {20, 6, {Kind::Fields, 16, {I16, END}}},
    {20, 7, {Kind::Fields, 32, {I32, END}}}, {20, 8, {Kind::Fields, 16, {I16, END}}},
    {21, 1, {Kind::Fields, 40, {Q, I32, END}}}, {21, 2, {Kind::Fields, 24, {Q, I16, END}}},
    {21, 3, {Kind::Fields, 40, {Q, I32, END}}}, {21, 4, {Kind::Fields, 24, {Q, I16, END}}},
    {21, 5, {Kind::Fields, 88, {Q, I32, T48, END}}}, {21, 6, {Kind::Fields, 72, {Q, I16, T48, END}}},
    {21, 7, {Kind::Fields, 88, {Q, I32, T48, END}}}, {21, 8, {Kind::Fields, 72, {Q, I16, T48, END}}},
    {21, 9, {Kind::Fields, 32, {I32, END}}}, {21, 10, {Kind::Fields, 16, {I16, END}}},
    {21, 11, {Kind::Fields, 32, {I32, END}}}, {21, 12, {Kind::Fields, 16, {I16, END}}},
    {22, 1, {Kind::Fields, 40, {Q, I32, END}}}, {22, 2, {Kind::Fields, 24, {Q, I16, END}}},
    {22, 3, {Kind::Fields, 40, {Q, I32, END}}}, {22, 4, {Kind::Fields, 24, {Q, I16, END}}},
    {22, 5, {Kind::Fields, 88, {Q, I32, T48, END}}}, {22, 6, {Kind::Fields, 72, {Q, I16, T48, END}}},
    {22, 7, {Kind::Fields, 88, {Q, I32, T48, END}}}, {22, 8, {Kind::Fields, 72, {Q, I16, T48, END}}},
    {23, 1, {Kind::Fields, 40, {Q, I32, END}}}, {23, 2, {Kind::Fields, 24, {Q, I16, END}}},
    {23, 3, {Kind::Fields, 40, {Q, I32, END}}}, {23, 4, {Kind::Fields, 24, {Q, I16, END}}},
    {23, 5, {Kind::Fields, 88, {Q, I32, T48, END}}}, {23, 6, {Kind::Fields, 72, {Q, I16, T48, END}}},
    {23, 7, {Kind::Fields, 88, {Q, I32, T48, END}}}, {23, 8, {Kind::Fields, 72, {Q, I16, T48, END}}},
    {30, 1, {Kind::Fields, 40, {Q, I32, END}}}, {30, 2, {Kind::Fields, 24, {Q, I16, END}}},
    {30, 3, {Kind::Fields, 32, {I32, END}}}, {30, 4, {Kind::Fields, 16, {I16, END}}},
    {30, 5, {Kind::Fields, 40, {Q, F32, END}}}, {30, 6, {Kind::Fields, 72, {Q, F64, END}}},
    {31, 1, {Kind::Fields, 40, {Q, I32, END}}}, {31, 2, {Kind::Fields, 24, {Q, I16, END}}},
    {31, 3, {Kind::Fields, 88, {Q, I32, T48, END}}}, {31, 4, {Kind::Fields, 72, {Q, I16, T48, END}}},
    {31, 5, {Kind::Fields, 32, {I32, END}}}, {31, 6, {Kind::Fields, 16, {I16, END}}},
    {31, 7, {Kind::Fields, 40, {Q, F32, END}}}, {31, 8, {Kind::Fields, 72, {Q, F64, END}}},
    {32, 1, {Kind::Fields, 40, {Q, I32, END}}}, {32, 2, {Kind::Fields, 24, {Q, I16, END}}},
    {32, 3, {Kind::Fields, 88, {Q, I32, T48, END}}}, {32, 4, {Kind::Fields, 72, {Q, I16, T48, END}}},
    {32, 5, {Kind::Fields, 40, {Q, F32, END}}}, {32, 6, {Kind::Fields, 72, {Q, F64, END}}},
    {32, 7, {Kind::Fields, 88, {Q, F32, T48, END}}}, {32, 8, {Kind::Fields, 120, {Q, F64, T48, END}}},
    {33, 1, {Kind::Fields, 40, {Q, I32, END}}}, {33, 2, {Kind::Fields, 24, {Q, I16, END}}},
    {33, 3, {Kind::Fields, 88, {Q, I32, T48, END}}}, {33, 4, {Kind::Fields, 72, {Q, I16, T48, END}}},
    {33, 5, {Kind::Fields, 40, {Q, F32, END}}}, {33, 6, {Kind::Fields, 72, {Q, F64, END}}},
    {33, 7, {Kind::Fields, 88, {Q, F32, T48, END}}}, {33, 8, {Kind::Fields, 120, {Q, F64, T48, END}}},
    {34, 1, {Kind::Fields, 16, {I16, END}}}, {34, 2, {Kind::Fields, 32, {I32, END}}},
    {34, 3, {Kind::Fields, 32, {F32, END}}},
    {40, 1, {Kind::Fields, 40, {Q, I32, END}}}, {40, 2, {Kind::Fields, 24, {Q, I16, END}}},
    {40, 3, {Kind::Fields, 40, {Q, F32, END}}}, {40, 4, {Kind::Fields, 72, {Q, F64, END}}},
    {41, 1, {Kind::Fields, 40, {I32, STATUS, END}}}, {41, 2, {Kind::Fields, 24, {I16, STATUS, END}}},
    {41, 3, {Kind::Fields, 40, {F32, STATUS, END}}}, {41, 4, {Kind::Fields, 72, {F64, STATUS, END}}},
    {42, 1, {Kind::Fields, 40, {Q, I32, END}}}, {42, 2, {Kind::Fields, 24, {Q, I16, END}}},
    {42, 3, {Kind::Fields, 88, {Q, I32, T48, END}}}, {42, 4, {Kind::Fields, 72, {Q, I16, T48, END}}},
    {42, 5, {Kind::Fields, 40, {Q, F32, END}}}, {42, 6, {Kind::Fields, 72, {Q, F64, END}}},
    {42, 7, {Kind::Fields, 88, {Q, F32, T48, END}}}, {42, 8, {Kind::Fields, 120, {Q, F64, T48, END}}},
    {43, 1, {Kind::Fields, 40, {Q, I32, END}}}, {43, 2, {Kind::Fields, 24, {Q, I16, END}}},
    {43, 3, {Kind::Fields, 88, {Q, I32, T48, END}}}, {43, 4, {Kind::Fields, 72, {Q, I16, T48, END}}},
    {43, 5, {Kind::Fields, 40, {Q, F32, END}}}, {43, 6, {Kind::Fields, 72, {Q, F64, END}}},
    {43, 7, {Kind::Fields, 88, {Q, F32, T48, END}}}, {43, 8, {Kind::Fields, 120, {Q, F64, T48, END}}},
    {50, 1, {Kind::Fields, 48, {T48, END}}}, {50, 2, {Kind::Fields, 80, {T48, I32, END}}},
    {50, 3, {Kind::Fields, 48, {SNAP, END}}},
    {51, 1, {Kind::Cto, 48, {T48, END}}}, {51, 2, {Kind::Cto, 48, {T48, END}}},
    {52, 1, {Kind::Fields, 16, {I16, END}}}, {52, 2, {Kind::Fields, 16, {I16, END}}},
    {80, 1, {Kind::Packed1, 6, {}}},
    {100, 1, {Kind::Fields, 40, {Q, Z, F32, END}}}, {100, 2, {Kind::Fields, 72, {Q, Z, F64, END}}},
    {101, 1, {Kind::Fields, 16, {BCD4, END}}}, {101, 2, {Kind::Fields, 32, {BCD8, END}}},
    {101, 3, {Kind::Fields, 64, {BCD16, END}}},
};
// clang-format on

// The bits the fields of an object really take (a floating-point value
// with its flag and spare octet is 48 or 80 bits, whatever the size a table
// gives).
LONG FieldBits(const Layout& layout) {
    static constexpr int kBits[] = {8, 8, 8, 16, 32, 32, 64, 48, 8, 8, 88, 16, 32, 64, 48, 0};
    LONG bits = 0;
    for (Field f : layout.fields) {
        if (f == END) break;
        bits += kBits[f];
    }
    return bits;
}

// Groups whose variations are all alike.
bool IsFileGroup(int group) {
    return group == 70 || (group >= 81 && group <= 83) || group == 90 || (group >= 85 && group <= 88);
}
bool IsOctetStringGroup(int group) { return group >= 110 && group <= 113; }

// Functions after which a group's rows carry headers (and index prefixes) only.
bool IsHeaderOnly(int group, int function) {
    const bool h1 = function == 1 || function == 15 || function == 22;
    const bool h2 = h1 || (function >= 7 && function <= 12);
    switch (group) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 10:
    case 11:
    case 13:
    case 21:
    case 23:
    case 31:
    case 33:
    case 34:
    case 40:
    case 50:
    case 51:
    case 80:
    case 100:
    case 101: return h1;
    case 20:
    case 22:
    case 30:
    case 32:
    case 42:
    case 43: return h2;
    case 52: return function == 13 || function == 14 || function == 23;
    case 60: return true;
    case 85:
    case 86:
    case 87:
    case 88: return function == 1 || function == 22;
    case 110:
    case 111:
    case 112:
    case 113: return function == 1;
    default: return IsFileGroup(group) ? false : function == 1;
    }
}

// Octets of the range field of a range code; -1 for a code without one.
int RangeOctets(int code) {
    switch (code) {
    case 0:
    case 3: return 2;
    case 1:
    case 4: return 4;
    case 2:
    case 5: return 8;
    case 6: return 0;
    case 7:
    case 11: return 1;
    case 8: return 2;
    case 9: return 4;
    default: return -1;
    }
}

// Octets of the prefix of a prefix code.
int PrefixOctets(int qualifier) {
    switch ((qualifier >> 4) & 7) {
    case 1:
    case 4: return 1;
    case 2:
    case 5: return 2;
    case 3:
    case 6: return 4;
    default: return 0;
    }
}

bool FitsOctets(ULONGLONG value, int octets) { return octets >= 8 || value < (1ULL << (8 * octets)); }

void AddLe(CKTExchangeDNP& e, ULONGLONG value, int octets) {
    for (int k = 0; k < octets; ++k) e.AddOctet(static_cast<BYTE>(value >> (8 * k)));
}

// Days from 1970-01-01 to a civil date.
LONGLONG DaysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<LONGLONG>(era) * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

ULONGLONG DnpMs(const SYSTEMTIME& st) {
    const LONGLONG days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    const LONGLONG s = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    return static_cast<ULONGLONG>(s * 1000 + st.wMilliseconds) & 0xFFFFFFFFFFFFULL;
}

CString Text(const char* format, long long a, long long b = 0, long long c = 0) {
    char text[200];
    std::snprintf(text, sizeof text, format, a, b, c);
    return CString(text);
}

}  // namespace

// ---- the link frame ---------------------------------------------------------------------------

std::vector<BYTE> CProtocolAsynchDNP::EncodeFrameOctets(CKTExchangeDNP& e, int direction) {
    std::vector<BYTE> out;
    const bool badStart = IsErrorForced(kFeBadStart, FALSE, 10) != FALSE;
    m_badStartAllowed = m_badStartAllowed || badStart;
    out.push_back(badStart ? 0x25 : dnp3::kStart1);
    out.push_back(dnp3::kStart2);
    out.push_back(static_cast<BYTE>(e.GetDLLength()));
    BYTE control = e.GetDLFunction();
    if (control & dnp3::kCtlPrm) {
        if (IsErrorForced(kFeClearFcb, FALSE, 10)) control &= static_cast<BYTE>(~dnp3::kCtlFcb);
        if (IsErrorForced(kFeSetFcb, FALSE, 10)) control |= dnp3::kCtlFcb;
    } else if ((control & dnp3::kCtlFunction) == 0 && IsErrorForced(kFeAckAsNack, FALSE, 10)) {
        control |= 1;
    }
    out.push_back(control);
    auto address = [&](int index) -> DWORD {
        if (!e.AnyElementHasValueBit(index)) return 0xFFFF;
        LONG a = e.GetValueAt(index);
        if (a == NOT_SET && index < static_cast<int>(m_specialDefaults.size()))
            a = m_specialDefaults[static_cast<size_t>(index)];
        return a == NOT_SET ? 0 : static_cast<DWORD>(a);
    };
    DWORD destination = address(0);
    DWORD source = address(1);
    if (e.GetUnsolicited()) std::swap(destination, source);
    AddLeTo(out, destination, 2);
    AddLeTo(out, source, 2);
    WORD crc = dnp3::Crc(out);
    if (IsErrorForced(kFeHeaderCrc, FALSE, 10)) crc ^= 1;
    AddLeTo(out, crc, 2);
    if (!e.HasApplicationLayer()) return out;

    std::vector<BYTE> data;
    BYTE transport = e.GetTPControl();
    if (IsErrorForced(kFeTransportFir, FALSE, 10)) transport ^= dnp3::kTpFir;
    if (IsErrorForced(kFeTransportFin, FALSE, 10)) transport ^= dnp3::kTpFin;
    data.push_back(transport);
    const LongVector& octets = e.Octets();
    const LONG start = std::max<LONG>(e.GetSegmentStart(), 0);
    const LONG end = std::min<LONG>(e.GetSegmentEnd(), static_cast<LONG>(octets.size()));
    for (LONG k = start; k < end; ++k) data.push_back(static_cast<BYTE>(octets[static_cast<size_t>(k)]));
    if (data.size() > static_cast<size_t>(dnp3::kMaxUserData)) {
        m_encodeError =
            Text("A segment of %lld octets does not fit one link frame", static_cast<long long>(end - start));
        return {};
    }
    (void)direction;
    for (size_t at = 0; at < data.size(); at += dnp3::kBlockOctets) {
        const size_t n = std::min<size_t>(dnp3::kBlockOctets, data.size() - at);
        const std::span<const BYTE> block(data.data() + at, n);
        out.insert(out.end(), block.begin(), block.end());
        WORD blockCrc = dnp3::Crc(block);
        if (at + n == data.size() && IsErrorForced(kFeLastBlockCrc, FALSE, 10)) blockCrc ^= 1;
        AddLeTo(out, blockCrc, 2);
    }
    return out;
}

void CProtocolAsynchDNP::AddLeTo(std::vector<BYTE>& out, ULONGLONG value, int octets) {
    for (int k = 0; k < octets; ++k) out.push_back(static_cast<BYTE>(value >> (8 * k)));
}

int CProtocolAsynchDNP::EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex,
                                       ComponentList& components, const ValueList& specialValues, int direction) {
    (void)specialValues;
    auto* e = dynamic_cast<CKTExchangeDNP*>(&exchange);
    if (!e) return 1;
    ResetFrameState(components);
    const std::vector<BYTE> frame = EncodeFrameOctets(*e, direction);
    if (frame.empty()) return 1;
    wordBuffer.SetByteLength(0);
    UINT position = 0;
    for (BYTE b : frame)
        if (!WriteWord(wordBuffer, position, b)) return 1;
    const ElementRange range = exchange.DirectionRange(std::max(elementIndex, 0), direction, true);
    if (!range.empty()) elementIndex = range.end;
    return 0;
}

// ---- the application fragment -----------------------------------------------------------------

int CProtocolAsynchDNP::BuildApplicationFragment(BOOL outstation, CKTExchangeDNP& e) {
    e.Octets().clear();
    m_encodeError.Empty();
    const LONG function = e.GetAPFunction();
    if (function == dnp3::kNoApplication) return 0;
    BYTE control = e.GetAPControl();
    if (IsErrorForced(kFeApplicationFir, FALSE, 10)) control ^= dnp3::kApFir;
    if (IsErrorForced(kFeApplicationFin, FALSE, 10)) control ^= dnp3::kApFin;
    if (function == 130) control |= dnp3::kApUns;
    if (e.GetObjectsSent() != 0) control &= static_cast<BYTE>(~dnp3::kApFir);
    e.AddOctet(control);
    e.AddOctet(static_cast<BYTE>(function));
    if (function == 13 || function == 14 || function == 23) return 0;
    if (function == 24) {
        TakeClockSnapshot();
        return 0;
    }
    const bool response = function == 129 || function == 130;
    if (outstation) {
        m_iin &= static_cast<WORD>(~(kIinBadFunction | kIinObjectUnknown | kIinParamInvalid));
        const DWORD request = static_cast<DWORD>(e.GetRequestFunction());
        if (function == 129 && request > 30 && request != 130) m_iin |= kIinBadFunction;
    }
    const size_t iinAt = e.Octets().size();
    if (response) {
        const WORD iin = outstation ? static_cast<WORD>(m_iin | m_indications) : m_indications;
        AddLe(e, iin, 2);
        if (outstation && (m_iin & kIinBadFunction)) return 0;
    }
    m_lastGroup = 0;
    while (e.GetNextObject() >= 0 && e.GetNextObject() < e.GetRowCount()) {
        const int result = EncodeObject(e);
        if (result == 1) break;
        if (result == 2) {
            e.Octets()[0] &= ~static_cast<LONG>(dnp3::kApFin);
            break;
        }
        e.SetObjectsSent(0);
        e.SetNextObject(e.GetNextObject() + 1);
    }
    if (response && outstation) {
        const WORD iin = static_cast<WORD>(m_iin | m_indications);
        e.Octets()[iinAt] = iin & 0xFF;
        e.Octets()[iinAt + 1] = iin >> 8;
    }
    m_iin &= static_cast<WORD>(~kIinAllStations);
    return 0;
}

// ---- one object row ---------------------------------------------------------------------------

namespace {

struct RowContext {
    CKTExchangeDNP& e;
    size_t row;
    int group, variation, qualifier, function;
    ULONGLONG first;  // of the whole row
    LONG count;       // objects of the whole row
    LONG sent;        // already in earlier fragments
};

const CQorTypeData& ZeroValue() {
    static const CQorTypeData zero;
    return zero;
}

const CQorTypeData& ValueOf(const RowContext& c, LONG ordinal) {
    const auto& rows = c.e.Values();
    if (c.row >= rows.size() || rows[c.row].empty()) return ZeroValue();
    const auto& list = rows[c.row];
    return static_cast<size_t>(ordinal) < list.size() ? list[static_cast<size_t>(ordinal)] : list.front();
}

// The index a prefix carries for an object: its APIndex entry, else its
// ordinal (plus the row's first point).
ULONGLONG IndexOf(const RowContext& c, LONG ordinal) {
    const auto& rows = c.e.Indexes();
    if ((c.qualifier & 0x0F) != 11 && c.row < rows.size() && static_cast<size_t>(ordinal) < rows[c.row].size())
        return static_cast<DWORD>(rows[c.row][static_cast<size_t>(ordinal)]);
    return static_cast<ULONGLONG>(ordinal);
}

}  // namespace

std::vector<BYTE> CProtocolAsynchDNP::ReadValueFile(const CString& path) {
    std::vector<BYTE> out;
    // Only a regular file: a pipe would hold the read.
    std::istringstream in(ReadTextFile(path).value_or(std::string()));
    if (!in) return out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 255) line.resize(255);
        const auto firstChar = line.find_first_not_of(" \t\r\n");
        if (firstChar == std::string::npos) continue;
        line = line.substr(firstChar, line.find_last_not_of(" \t\r\n") - firstChar + 1);
        size_t at = 0;
        while (true) {
            const size_t space = line.find(' ', at);
            const std::string token = line.substr(at, space == std::string::npos ? std::string::npos : space - at);
            CQorTypeData value;
            if (!token.empty() && ParseValueText(CString(token), value)) {
                if (value.GetType() == TD_STRING) {
                    const std::string text = value.GetText().str();
                    out.insert(out.end(), text.begin(), text.end());
                } else {
                    out.push_back(static_cast<BYTE>(value.GetInt64()));
                }
            } else {
                out.push_back(0);
            }
            if (space == std::string::npos) break;
            at = space + 1;
        }
    }
    return out;
}

int CProtocolAsynchDNP::EncodeObject(CKTExchangeDNP& e) {
    const auto row = static_cast<size_t>(e.GetNextObject());
    auto at = [](const LongVector& v, size_t i) { return i < v.size() ? v[i] : 0; };
    const int group = static_cast<int>(at(e.Objects(), row)) & 0xFF;
    int variation = static_cast<int>(at(e.Variations(), row)) & 0xFF;
    const int qualifier = static_cast<int>(at(e.Qualifiers(), row)) & 0xFF;
    const ULONGLONG r1 = static_cast<DWORD>(at(e.Ranges1(), row));
    const ULONGLONG r2 = static_cast<DWORD>(at(e.Ranges2(), row));
    const int code = qualifier & 0x0F;
    const int function = static_cast<int>(e.GetAPFunction());
    auto refuse = [&](WORD bit, const CString& why) {
        m_iin |= bit;
        m_encodeError = why;
        return 1;
    };

    ULONGLONG first = 0;
    ULONGLONG count = 0;
    if (code <= 5) {
        // A reversed range runs upward from APRange1 all the same.
        first = r1;
        count = (r1 > r2 ? r1 - r2 : r2 - r1) + 1;
    } else if (code == 6) {
        count = 0;
    } else if (code == 7 || code == 8 || code == 9 || code == 11) {
        count = r1;
    } else {
        return refuse(kIinParamInvalid,
                      Text("Object %lld: qualifier 0x%02llX has no range of its own", group, qualifier));
    }
    const int rangeOctets = RangeOctets(code);
    // Every number the header will carry must fit its field.
    if (code <= 5) {
        const int octets = rangeOctets / 2;
        if (!FitsOctets(first + count - 1, octets))
            return refuse(kIinParamInvalid, Text("Object %lld: the range up to %lld does not fit %lld octets", group,
                                                 static_cast<long long>(first + count - 1), octets));
    } else if (code != 6 && !FitsOctets(count, rangeOctets)) {
        return refuse(kIinParamInvalid, Text("Object %lld: a count of %lld does not fit %lld octets", group,
                                             static_cast<long long>(count), rangeOctets));
    }
    // One header carries at most the objects of a 16-bit index space. The
    // station echoes a request's range or count, and a larger one asked for
    // would become a response of thousands of fragments.
    const bool carriesObjects = ((qualifier >> 4) & 7) != 0 || !IsHeaderOnly(group, function);
    if (carriesObjects && count > kMaxObjectsPerHeader)
        return refuse(kIinParamInvalid, Text("Object %lld: %lld objects under one header, more than %lld", group,
                                             static_cast<long long>(count), kMaxObjectsPerHeader));
    const int prefixOctets = PrefixOctets(qualifier);
    const int prefixCode = (qualifier >> 4) & 7;
    RowContext c{e, row, group, variation, qualifier, function, first, static_cast<LONG>(count), e.GetObjectsSent()};
    const bool indexPrefix = prefixCode >= 1 && prefixCode <= 3;
    if (indexPrefix && c.count > 0) {
        // The largest index any object carries: an APIndex entry, or an
        // ordinal past the list's end.
        ULONGLONG largest = 0;
        const auto& lists = e.Indexes();
        const size_t listed = code != 11 && row < lists.size() ? lists[row].size() : 0;
        for (size_t i = 0; i < listed && i < static_cast<size_t>(c.count); ++i)
            largest = std::max<ULONGLONG>(largest, static_cast<DWORD>(lists[row][i]));
        if (static_cast<ULONGLONG>(c.count) > listed) largest = std::max<ULONGLONG>(largest, count - 1);
        if (!FitsOctets(largest, prefixOctets))
            return refuse(kIinParamInvalid, Text("Object %lld: index %lld does not fit a prefix of %lld octets", group,
                                                 static_cast<long long>(largest), prefixOctets));
    }
    if (c.sent < 0 || c.sent > c.count) c.sent = 0;

    const LONG remaining = c.count - c.sent;
    const LONG headerOctets = 3 + rangeOctets;
    const LONG room = static_cast<LONG>(m_fragmentSize) - static_cast<LONG>(e.Octets().size());
    auto writeHeader = [&](int var, LONG from, LONG n) {
        e.AddOctet(static_cast<BYTE>(group));
        e.AddOctet(static_cast<BYTE>(var));
        e.AddOctet(static_cast<BYTE>(qualifier));
        if (code <= 5) {
            AddLe(e, c.first + static_cast<ULONGLONG>(from), rangeOctets / 2);
            AddLe(e, c.first + static_cast<ULONGLONG>(from + n - 1), rangeOctets / 2);
        } else if (code != 6) {
            AddLe(e, static_cast<ULONGLONG>(n), rangeOctets);
        }
    };
    auto writePrefix = [&](LONG ordinal, ULONGLONG size) {
        if (prefixOctets == 0) return;
        AddLe(e, prefixCode >= 4 ? size : IndexOf(c, ordinal), prefixOctets);
    };
    // How many of the remaining objects fit, each taking bitsPerObject bits
    // plus its prefix, after the header.
    auto fit = [&](LONG bitsPerObject) -> LONG {
        const LONG bits = bitsPerObject + 8 * prefixOctets;
        const LONG free = room - headerOctets;
        if (free < 0) return 0;
        if (bits <= 0) return remaining;
        return std::min<LONG>(remaining, free * 8 / bits);
    };
    // Nothing of the row fits: it waits for the next fragment, unless this
    // fragment holds nothing yet, where the next would be no roomier.
    const size_t emptyFragment = function == 129 || function == 130 ? 4 : 2;
    const bool fragmentEmpty = e.Octets().size() <= emptyFragment;
    auto full = [&]() {
        if (fragmentEmpty)
            return refuse(kIinParamInvalid,
                          Text("Object %lld: an object does not fit a fragment of %lld octets", group, m_fragmentSize));
        m_lastGroup = group;
        return 2;
    };
    auto finish = [&](int result, LONG written) {
        m_lastGroup = group;
        e.SetObjectsSent(e.GetObjectsSent() + written);
        if (result == 2 && written == 0 && e.GetObjectsSent() >= c.count) return 0;
        return result;
    };

    // Reads, class assignments and the like: headers and index prefixes.
    if (IsHeaderOnly(group, function)) {
        // A Time and Date CTO is not asked for by itself.
        if (group == 51 || group == 52) return finish(0, 0);
        if (room < headerOctets) return full();
        const LONG n = c.count == 0 ? 0 : fit(0);
        if (c.count > 0 && n == 0) return full();
        if (code == 6)
            writeHeader(variation, 0, 0);
        else
            writeHeader(variation, c.sent, c.count == 0 ? 0 : n);
        if (indexPrefix)
            for (LONG k = 0; k < n; ++k) writePrefix(c.sent + k, 0);
        return finish(c.sent + n == c.count ? 0 : 2, n);
    }
    if (code == 6) return finish(0, 0);

    if (group == 0) {
        // Device attributes: each object its data type code, its length
        // and its data, by the type of its value.
        std::vector<std::vector<BYTE>> objects;
        LONG used = headerOctets;
        for (LONG k = 0; k < remaining; ++k) {
            const CQorTypeData& v = ValueOf(c, c.sent + k);
            std::vector<BYTE> o;
            const int length = v.GetBitWidth() / 8;
            switch (v.GetType()) {
            case TD_STRING:
            case TD_BYTES: {
                std::vector<BYTE> data;
                if (v.GetType() == TD_STRING) {
                    const std::string text = v.GetText().str();
                    data.assign(text.begin(), text.end());
                } else {
                    data = v.GetBytes();
                }
                if (data.size() > 255)
                    return refuse(kIinParamInvalid,
                                  Text("Object %lld: an attribute of %lld octets does not fit its length octet", group,
                                       static_cast<long long>(data.size())));
                o = {static_cast<BYTE>(v.GetType() == TD_STRING ? 1 : 254), static_cast<BYTE>(data.size())};
                o.insert(o.end(), data.begin(), data.end());
                break;
            }
            case TD_DOUBLE: {
                o = {4, static_cast<BYTE>(length)};
                std::vector<BYTE> data;
                if (length == 4) {
                    const float f = static_cast<float>(v.GetDouble());
                    uint32_t bits = 0;
                    std::memcpy(&bits, &f, 4);
                    AddLeTo(data, bits, 4);
                } else if (length == 8) {
                    const double d = v.GetDouble();
                    uint64_t bits = 0;
                    std::memcpy(&bits, &d, 8);
                    AddLeTo(data, bits, 8);
                }
                o.insert(o.end(), data.begin(), data.end());
                break;
            }
            default: {
                const BYTE type = v.GetType() == TD_BITS ? 6 : v.GetType() == TD_SIGNED ? 3 : 2;
                o = {type, static_cast<BYTE>(length)};
                // Taken at 32 bits; octets past the fourth are 0.
                AddLeTo(o, static_cast<DWORD>(v.GetValue()), std::min(length, 4));
                for (int extra = 4; extra < length; ++extra) o.push_back(0);
                break;
            }
            }
            const LONG size = static_cast<LONG>(o.size()) + prefixOctets;
            if (used + size > room) break;
            used += size;
            objects.push_back(std::move(o));
        }
        const LONG n = static_cast<LONG>(objects.size());
        if (room < headerOctets || (remaining > 0 && n == 0)) return full();
        writeHeader(variation, c.sent, n);
        for (LONG k = 0; k < n; ++k) {
            writePrefix(c.sent + k, objects[static_cast<size_t>(k)].size());
            for (BYTE b : objects[static_cast<size_t>(k)]) e.AddOctet(b);
        }
        return finish(c.sent + n == c.count ? 0 : 2, n);
    }

    // Octet strings and objects read from value files.
    if (IsFileGroup(group) || IsOctetStringGroup(group)) {
        const CQorTypeData& name = ValueOf(c, 0);
        if (name.GetType() != TD_STRING)
            return refuse(kIinParamInvalid, Text("Object %lld: the value must name a value file", group));
        const std::vector<BYTE> file = ReadValueFile(name.GetText());
        if (IsOctetStringGroup(group)) {
            if (file.empty() || file.size() > 255)
                return refuse(kIinParamInvalid,
                              Text("Object %lld: the value file gives %lld octets; an octet string takes 1 to 255",
                                   group, static_cast<long long>(file.size())));
            variation = static_cast<int>(file.size());
        } else {
            if (group != 70 && group != 86) variation = 1;
            if (group == 86 && (variation < 1 || variation > 3)) variation = variation == 0 ? 1 : variation;
            if (group == 86 && variation > 3)
                return refuse(kIinParamInvalid, Text("Object %lld: variation %lld is not known", group, variation));
            if (group == 70 && variation == 0) variation = 1;
            if (group == 70 && variation > 7)
                return refuse(kIinParamInvalid, Text("Object %lld: variation %lld is not known", group, variation));
            if (prefixCode >= 4 && !FitsOctets(file.size(), prefixOctets))
                return refuse(kIinParamInvalid, Text("Object %lld: the value file gives %lld octets, more than a size "
                                                     "prefix of %lld octets can say",
                                                     group, static_cast<long long>(file.size()), prefixOctets));
        }
        const LONG n = fit(static_cast<LONG>(file.size()) * 8);
        if (n == 0) return full();
        writeHeader(variation, c.sent, n);
        for (LONG k = 0; k < n; ++k) {
            writePrefix(c.sent + k, file.size());
            for (BYTE b : file) e.AddOctet(b);
        }
        return finish(c.sent + n == c.count ? 0 : 2, n);
    }

    if (variation == 0 && group != 60) variation = 1;
    const Layout* layout = nullptr;
    for (const Variation& v : kLayouts)
        if (v.group == group && v.variation == variation) layout = &v.layout;
    if (!layout) {
        bool known = false;
        for (const Variation& v : kLayouts) known = known || v.group == group;
        if (!known) return refuse(kIinObjectUnknown, Text("Object %lld is not sent by the simulator", group));
        return refuse(kIinParamInvalid, Text("Object %lld: variation %lld is not known", group, variation));
    }

    // Relative times refer to a Time and Date CTO just before them.
    if ((group == 2 || group == 4) && variation == 3 && m_lastGroup != 51 && c.sent == 0) {
        if (room < 10 + headerOctets + 3 + prefixOctets) return full();
        e.AddOctet(51);
        e.AddOctet(1);
        e.AddOctet(0x07);
        e.AddOctet(1);
        WriteCurrentTime(e, nullptr);
        m_lastGroup = 51;
    }
    const LONG roomNow = static_cast<LONG>(m_fragmentSize) - static_cast<LONG>(e.Octets().size());
    LONG n = 0;
    {
        // A packed object behind a prefix takes an octet of its own.
        const bool packed = layout->kind == Kind::Packed1 || layout->kind == Kind::Packed2;
        LONG objectBits = layout->bits;
        if (packed && prefixOctets) objectBits = 8;
        if (layout->kind == Kind::Fields) objectBits = std::max(objectBits, FieldBits(*layout));
        const LONG bits = objectBits + 8 * prefixOctets;
        const LONG free = roomNow - headerOctets;
        n = free <= 0 ? 0 : std::min<LONG>(remaining, free * 8 / bits);
    }
    if (n == 0) return full();
    const int var = layout->kind == Kind::Packed1 && group == 80 ? 1 : variation;
    writeHeader(var, c.sent, n);

    auto quality = [&](LONG i) { return static_cast<BYTE>(ValueOf(c, i).GetAttribute2()); };
    // A state octet of its own: bit (ordinal mod 8), or bit pair (ordinal
    // mod 4), of the object's own value.
    auto stateOf = [&](LONG i, int width) {
        const int perOctet = 8 / width;
        const ULONGLONG v = static_cast<ULONGLONG>(ValueOf(c, i).GetInt64());
        return static_cast<int>((v >> (width * (i % perOctet))) & ((1u << width) - 1));
    };
    auto bitOf = [&](LONG i, int width) {
        // Object i's state is at its own place in the value of its octet's
        // first object, whatever fragment it travels in.
        const int perOctet = 8 / width;
        const LONG base = i - i % perOctet;
        const ULONGLONG v = static_cast<ULONGLONG>(ValueOf(c, base).GetInt64());
        return static_cast<int>((v >> (width * (i % perOctet))) & ((1u << width) - 1));
    };
    if (layout->kind == Kind::Packed1 || layout->kind == Kind::Packed2) {
        const int width = layout->kind == Kind::Packed1 ? 1 : 2;
        if (prefixOctets) {
            for (LONG k = 0; k < n; ++k) {
                writePrefix(c.sent + k, 0);
                e.AddOctet(static_cast<BYTE>(bitOf(c.sent + k, width)));
            }
        } else {
            const int perOctet = 8 / width;
            BYTE octet = 0;
            for (LONG k = 0; k < n; ++k) {
                octet |= static_cast<BYTE>(bitOf(c.sent + k, width) << (width * (k % perOctet)));
                if (k % perOctet == perOctet - 1 || k == n - 1) {
                    e.AddOctet(octet);
                    octet = 0;
                }
            }
        }
        return finish(c.sent + n == c.count ? 0 : 2, n);
    }

    for (LONG k = 0; k < n; ++k) {
        const LONG i = c.sent + k;
        const CQorTypeData& value = ValueOf(c, i);
        writePrefix(i, layout->bits / 8);
        for (Field f : layout->fields) {
            if (f == END) break;
            switch (f) {
            case Q: e.AddOctet(quality(i)); break;
            case B1: e.AddOctet(static_cast<BYTE>((stateOf(i, 1) << 7) | (quality(i) & 0x7F))); break;
            case B2: e.AddOctet(static_cast<BYTE>((stateOf(i, 2) << 6) | (quality(i) & 0x3F))); break;
            case I16: AddLe(e, static_cast<ULONGLONG>(value.GetInt64()), 2); break;
            case I32: AddLe(e, static_cast<ULONGLONG>(value.GetInt64()), 4); break;
            case F32: {
                const float f32 =
                    static_cast<float>(value.GetType() == TD_DOUBLE ? value.GetDouble()
                                                                    : static_cast<double>(value.GetInt64()));
                DWORD bits = 0;
                std::memcpy(&bits, &f32, sizeof bits);
                AddLe(e, bits, 4);
                break;
            }
            case F64: {
                const double f64 =
                    value.GetType() == TD_DOUBLE ? value.GetDouble() : static_cast<double>(value.GetInt64());
                ULONGLONG bits = 0;
                std::memcpy(&bits, &f64, sizeof bits);
                AddLe(e, bits, 8);
                break;
            }
            case T48: WriteCurrentTime(e, nullptr); break;
            case SNAP: WriteCurrentTime(e, &m_clock); break;
            case Z: e.AddOctet(0); break;
            case STATUS: e.AddOctet(static_cast<BYTE>(e.Control().status)); break;
            case CROB: {
                const dnp3::ControlRelayBlock& b = e.Control();
                const bool on = value.GetInt64() != 0;
                BYTE ctl = b.control;
                if (b.type == dnp3::kBreakerRelay)
                    ctl = on ? 0x41 : 0x81;
                else if (b.type == dnp3::kLatchingRelay)
                    ctl = on ? 4 : 3;
                else if (b.type == dnp3::kMomentaryRelay)
                    ctl = 1;
                e.AddOctet(ctl);
                e.AddOctet(b.count);
                AddLe(e, b.onTime, 4);
                AddLe(e, b.offTime, 4);
                e.AddOctet(b.status);
                break;
            }
            case BCD4: AddLe(e, BinaryToBcd(static_cast<ULONGLONG>(value.GetInt64()), 4), 2); break;
            case BCD8: AddLe(e, BinaryToBcd(static_cast<ULONGLONG>(value.GetInt64()), 8), 4); break;
            case BCD16: AddLe(e, BinaryToBcd(static_cast<ULONGLONG>(value.GetInt64()), 16), 8); break;
            case END: break;
            }
        }
    }
    return finish(c.sent + n == c.count ? 0 : 2, n);
}

void CProtocolAsynchDNP::WriteCurrentTime(CKTExchangeDNP& e, SYSTEMTIME* clock) {
    SYSTEMTIME now{};
    if (clock) {
        *clock = RtuClockAt(*clock, m_rtuClock);
        now = *clock;
    } else {
        if (m_timeBase)
            GetSystemTime(&now);
        else
            GetLocalTime(&now);
        now = RtuClockAt(now, m_rtuClock);
    }
    AddLe(e, DnpMs(now), 6);
}
