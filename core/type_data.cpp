#include "core/type_data.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <compare>
#include <memory>

namespace {

constexpr double kTwo63 = 9223372036854775808.0;   // 2^63
constexpr double kTwo64 = 18446744073709551616.0;  // 2^64

// The capture record's mark of attribute 2 bits kept without its presence flag.
constexpr std::int32_t kAttribute2BitsOnly = 2;

// A double truncated toward zero into a signed 64-bit integer; values
// beyond the range saturate and NaN gives 0.
LONGLONG SaturatingInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= kTwo63) return INT64_MAX;
    if (d < -kTwo63) return INT64_MIN;
    return static_cast<LONGLONG>(d);
}

// A double truncated toward zero into a 64-bit pattern: negative values as
// two's complement, values from 2^63 up as unsigned; saturates beyond.
ULONGLONG SaturatingBits(double d) {
    if (d >= kTwo63 && !std::isnan(d)) return d >= kTwo64 ? UINT64_MAX : static_cast<ULONGLONG>(d);
    return static_cast<ULONGLONG>(SaturatingInt64(d));
}

// A double rounded to single precision (beyond the float range: infinity).
double SinglePrecision(double d) {
    if (std::isnan(d)) return d;
    if (d > FLT_MAX) return HUGE_VAL;
    if (d < -FLT_MAX) return -HUGE_VAL;
    return static_cast<double>(static_cast<float>(d));
}

ULONGLONG IntegerOp(char op, ULONGLONG x, ULONGLONG y) {
    switch (op) {
    case '*': return x * y;
    case '/': return y ? x / y : 0;  // division by zero gives 0
    case '+': return x + y;
    case '-': return x - y;
    default: return y ? x % y : 0;
    }
}

double DoubleOp(char op, double x, double y) {
    switch (op) {
    case '*': return x * y;
    case '/': return x / y;
    case '+': return x + y;
    case '-': return x - y;
    default: return std::fmod(x, y);
    }
}

CString LowSigned32(ULONGLONG v) { return CString::Formatted("%d", static_cast<int>(static_cast<std::uint32_t>(v))); }
CString LowUnsigned32(ULONGLONG v) { return CString::Formatted("%u", static_cast<unsigned>(v)); }

template <typename T>
int Order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

double IntPower(double x, int n) {
    unsigned m = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    double result = 1.0;
    for (double base = x; m; m >>= 1, base *= base)
        if (m & 1) result *= base;
    return n < 0 ? 1.0 / result : result;
}

// ---- construction and ownership -----------------------------------------

void CQorTypeData::MakeEmptyHeld() {
    if (IsText())
        m_value.s = new CString();
    else if (IsBytes())
        m_value.b = new std::vector<BYTE>();
}

CQorTypeData::CQorTypeData(const CString& text) : m_bitWidth(0), m_type(TD_STRING) { m_value.s = new CString(text); }

CQorTypeData::CQorTypeData(const std::vector<BYTE>& bytes) : m_bitWidth(0), m_type(TD_BYTES) {
    m_value.b = new std::vector<BYTE>(bytes);
}

void CQorTypeData::CopyHeldFrom(const CQorTypeData& other) {
    if (other.IsText())
        m_value.s = new CString(*other.m_value.s);
    else if (other.IsBytes())
        m_value.b = new std::vector<BYTE>(*other.m_value.b);
}

void CQorTypeData::FreeHeldValue() {
    if (IsText())
        delete m_value.s;
    else if (IsBytes())
        delete m_value.b;
}

void CQorTypeData::SetType(int bitWidth, int type) {
    if (type != m_type) {
        Value next{.i = 0};
        if (type == TD_STRING)
            next.s = new CString();
        else if (type == TD_BYTES)
            next.b = new std::vector<BYTE>();
        else if (!IsHeld())
            next = m_value;  // numeric bits are not converted
        FreeHeld();
        m_value = next;
        m_type = type;
    }
    m_bitWidth = bitWidth;
}

void CQorTypeData::SetTimeStamp(const CQorDateTime& stamp, int kind) {
    StoreTimeStamp(stamp);
    m_extras.timeStampKind = kind;
}

std::vector<BYTE> CQorTypeData::GetBytes() const { return IsBytes() ? *m_value.b : std::vector<BYTE>(); }

void CQorTypeData::SetBytes(std::vector<BYTE> bytes) {
    if (IsBytes())
        *m_value.b = std::move(bytes);
    else if (IsText())
        m_value.s->Empty();
    else if (IsDouble())
        m_value.d = 0.0;
    else
        m_value.i = 0;
    ApplySignExtension();
}

// ---- conversions out --------------------------------------------------------

ULONGLONG CQorTypeData::GetValueOther() const {
    switch (m_type) {
    case TD_SIGNED: return MaskToWidth(m_value.u, m_bitWidth);
    case TD_DOUBLE: return SaturatingBits(m_value.d);
    case TD_STRING: return static_cast<ULONGLONG>(static_cast<LONGLONG>(Atol32(m_value.s->c_str())));
    case TD_BYTES: return 0;
    default: return m_value.u;
    }
}

LONGLONG CQorTypeData::GetInt64() const {
    switch (m_type) {
    case TD_DOUBLE: return SaturatingInt64(m_value.d);
    case TD_STRING: return Atol32(m_value.s->c_str());
    case TD_BYTES: return 0;
    default: return m_value.i;
    }
}

double CQorTypeData::GetDouble() const {
    switch (m_type) {
    case TD_DOUBLE: return m_value.d;
    case TD_STRING: return StrToDouble(m_value.s->c_str());
    case TD_BYTES: return 0.0;
    default: return static_cast<double>(m_value.i);
    }
}

double CQorTypeData::GetFloat() const {
    switch (m_type) {
    case TD_DOUBLE: return SinglePrecision(m_value.d);
    case TD_STRING: return SinglePrecision(StrToDouble(m_value.s->c_str()));
    case TD_BYTES: return 0.0;
    default: return static_cast<double>(m_value.i);
    }
}

CString CQorTypeData::GetText() const {
    switch (m_type) {
    case TD_SIGNED: return LowSigned32(m_value.u);
    case TD_DOUBLE: return FormatDoubleG(m_value.d);
    case TD_STRING: return *m_value.s;
    case TD_BYTES: return CString();
    default: return LowUnsigned32(m_value.u);
    }
}

double CQorTypeData::LeftAsDouble() const { return IsDouble() ? m_value.d : static_cast<double>(m_value.i); }

// ---- assignment -------------------------------------------------------------

CQorTypeData& CQorTypeData::operator=(ULONGLONG value) {
    if (IsDouble())
        m_value.d = static_cast<double>(static_cast<LONGLONG>(value));
    else if (IsText())
        *m_value.s = LowUnsigned32(value);
    else if (!IsBytes())
        m_value.u = value;
    ApplySignExtension();
    return *this;
}

CQorTypeData& CQorTypeData::operator=(LONGLONG value) {
    if (IsDouble())
        m_value.d = static_cast<double>(value);
    else if (IsText())
        *m_value.s = LowSigned32(static_cast<ULONGLONG>(value));
    else if (!IsBytes())
        m_value.i = value;
    ApplySignExtension();
    return *this;
}

CQorTypeData& CQorTypeData::operator=(double value) {
    if (IsDouble())
        m_value.d = value;
    else if (IsText())
        *m_value.s = FormatDoubleG(value);
    else if (m_type == TD_SIGNED)
        m_value.i = SaturatingInt64(value);
    else if (!IsBytes())
        m_value.u = SaturatingBits(value);
    ApplySignExtension();
    return *this;
}

CQorTypeData& CQorTypeData::operator=(const CString& text) {
    if (IsDouble())
        m_value.d = StrToDouble(text.c_str());
    else if (IsText())
        *m_value.s = text;
    else if (!IsBytes())
        m_value.i = Atol32(text.c_str());
    ApplySignExtension();
    return *this;
}

CQorTypeData& CQorTypeData::AssignHeld(const CQorTypeData& other) {
    if (this == &other) return *this;
    SetType(other.m_bitWidth, other.m_type);
    CopyExtrasFrom(other);
    if (IsText())
        *m_value.s = *other.m_value.s;
    else if (IsBytes())
        *m_value.b = *other.m_value.b;
    else
        m_value = other.m_value;
    ApplySignExtension();
    return *this;
}

// ---- arithmetic -------------------------------------------------------------

CQorTypeData CQorTypeData::Arith(char op, ULONGLONG v) const {
    CQorTypeData r(*this);
    if (IsDouble())
        r = DoubleOp(op, m_value.d, static_cast<double>(static_cast<LONGLONG>(v)));
    else if (IsInteger())
        r = IntegerOp(op, m_value.u, v);
    return r;
}

CQorTypeData CQorTypeData::ArithDouble(char op, double v) const {
    CQorTypeData r(*this);
    if (!IsHeld()) r = DoubleOp(op, LeftAsDouble(), v);
    return r;
}

CQorTypeData CQorTypeData::ArithValue(char op, const CQorTypeData& v) const {
    CQorTypeData r(*this);
    if (IsDouble())
        r = DoubleOp(op, m_value.d, v.GetDouble());
    else if (IsInteger())
        r = IntegerOp(op, m_value.u, v.GetValue());
    return r;
}

// ---- bit operations -----------------------------------------------------------

CQorTypeData& CQorTypeData::operator&=(LONGLONG mask) {
    if (IsDouble())
        m_value.d = static_cast<double>(mask);
    else if (IsInteger())
        m_value.i &= mask;
    return *this;
}

CQorTypeData& CQorTypeData::operator|=(LONGLONG mask) {
    if (IsDouble())
        m_value.d = static_cast<double>(mask);
    else if (IsInteger())
        m_value.i |= mask;
    return *this;
}

CQorTypeData& CQorTypeData::operator^=(LONGLONG mask) {
    if (IsInteger()) m_value.u ^= static_cast<ULONGLONG>(mask) & WidthMask(m_bitWidth);
    return *this;
}

CQorTypeData& CQorTypeData::operator>>=(int n) {
    if (IsDouble())
        m_value.d /= IntPower(2.0, n);
    else if (IsInteger())
        m_value.u = (n < 0 || n >= 64) ? 0 : m_value.u >> n;
    return *this;
}

CQorTypeData& CQorTypeData::operator<<=(int n) {
    if (IsDouble())
        m_value.d *= IntPower(2.0, n);
    else if (IsInteger())
        m_value.u = (n < 0 || n >= 64) ? 0 : m_value.u << n;
    return *this;
}

// ---- comparisons -------------------------------------------------------------

bool CQorTypeData::operator==(LONGLONG v) const {
    if (IsDouble()) return m_value.d == static_cast<double>(v);
    if (IsHeld()) return false;
    return m_value.i == v;
}

bool CQorTypeData::operator==(ULONGLONG v) const {
    if (IsDouble()) return m_value.d == static_cast<double>(v);
    if (IsHeld()) return false;
    return m_value.u == v;
}

bool CQorTypeData::operator==(const CQorTypeData& o) const {
    if (m_extras.hasAttribute2 != o.m_extras.hasAttribute2) return false;
    if (m_extras.hasAttribute2 && m_extras.attribute2 != o.m_extras.attribute2) return false;
    if (HasTimeStamp() != o.HasTimeStamp()) return false;
    if (HasTimeStamp() && m_extras.stampDate != o.m_extras.stampDate) return false;
    if (m_extras.hasAttribute1 != o.m_extras.hasAttribute1) return false;
    if (m_extras.hasAttribute1 && m_extras.attribute1 != o.m_extras.attribute1) return false;

    switch (m_type) {
    case TD_SIGNED:
        if (o.m_type == TD_SIGNED) return m_value.i == o.GetInt64();
        if (o.m_type == TD_DOUBLE) return static_cast<double>(m_value.i) == o.GetFloat();
        if (o.m_type == TD_STRING) return false;
        return m_value.u == o.GetValue();
    case TD_DOUBLE: return o.m_type != TD_STRING && m_value.d == o.GetFloat();
    case TD_STRING: return o.m_type == TD_STRING && *m_value.s == *o.m_value.s;
    case TD_BYTES: return o.m_type == TD_BYTES && *m_value.b == *o.m_value.b;
    default:  // TD_BITS, TD_UNSIGNED and other codes
        if (m_type == TD_BITS && o.m_type == TD_BITS && (m_bitWidth == 1 || o.m_bitWidth == 1)) {
            ULONGLONG mask = WidthMask(std::min(m_bitWidth, o.m_bitWidth));
            return (m_value.u & mask) == (o.GetValue() & mask);
        }
        if (o.m_type == TD_DOUBLE) return static_cast<double>(m_value.u) == o.GetFloat();
        if (o.m_type == TD_STRING) return false;
        return m_value.u == o.GetValue();
    }
}

// The order of two values (-1, 0, 1) by the rules of operator<; pairs that
// never compare give 0. For operator> a TD_DOUBLE left side against a right
// side of another type compares with the right side's GetInt64.
bool CQorTypeData::operator<(const CQorTypeData& o) const { return Compare(o, false) < 0; }
bool CQorTypeData::operator>(const CQorTypeData& o) const { return Compare(o, true) > 0; }

int CQorTypeData::Compare(const CQorTypeData& o, bool forGreater) const {
    switch (m_type) {
    case TD_SIGNED:
        if (o.m_type == TD_SIGNED) return Order(m_value.i, o.GetInt64());
        if (o.m_type == TD_DOUBLE) return Order(static_cast<double>(m_value.i), o.GetFloat());
        return Order(m_value.u, o.GetValue());
    case TD_DOUBLE:
        if (forGreater && o.m_type != TD_DOUBLE) return Order(m_value.d, static_cast<double>(o.GetInt64()));
        return Order(m_value.d, o.GetFloat());
    case TD_STRING: return o.m_type == TD_STRING ? m_value.s->str().compare(o.m_value.s->str()) : 0;
    case TD_BYTES: {
        if (o.m_type != TD_BYTES) return 0;
        auto c = std::lexicographical_compare_three_way(m_value.b->begin(), m_value.b->end(), o.m_value.b->begin(),
                                                        o.m_value.b->end());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
        if (m_type == TD_BITS && o.m_type == TD_BITS) {
            ULONGLONG mask = WidthMask(std::min(m_bitWidth, o.m_bitWidth));
            return Order(m_value.u & mask, o.GetValue() & mask);
        }
        return Order(m_value.u, o.GetValue());
    }
}

// ---- capture record ------------------------------------------------------------

void CQorTypeData::AppendRecord(std::vector<BYTE>& out) const {
    AppendLE<std::int32_t>(out, m_type);
    if (IsText()) {
        const std::string& s = m_value.s->str();
        AppendLE<std::uint32_t>(out, static_cast<std::uint32_t>(std::min<size_t>(s.size(), UINT32_MAX)));
        size_t n = std::min<size_t>(s.size(), kMaxRecordText);
        out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    } else if (IsBytes()) {
        const std::vector<BYTE>& b = *m_value.b;
        size_t n = std::min<size_t>(b.size(), UINT32_MAX);
        AppendLE<std::uint32_t>(out, static_cast<std::uint32_t>(n));
        out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
        AppendLE<std::int32_t>(out, m_bitWidth);
        AppendLE<std::uint64_t>(out, m_value.u);
    }
    // Attribute 2: 0 absent, 1 present, 2 bits kept without the presence
    // flag (supplementary fields some protocols carry there); the bits follow
    // the last two.
    const int attribute2 = m_extras.hasAttribute2 ? 1 : (m_extras.attribute2 != 0 ? kAttribute2BitsOnly : 0);
    AppendLE<std::int32_t>(out, attribute2);
    if (attribute2 != 0) AppendLE<std::int64_t>(out, m_extras.attribute2);
    SYSTEMTIME st;
    const bool stamped = HasTimeStamp();
    if (stamped) GetTimeStamp().GetAsSystemTimeMs(st);
    AppendLE<std::int32_t>(out, stamped ? 1 : 0);
    if (!stamped) return;
    AppendLE<std::int32_t>(out, m_extras.timeStampKind);
    for (WORD w : {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds})
        AppendLE<std::uint16_t>(out, w);
    AppendLE<std::int32_t>(out, m_extras.hasAttribute1 ? 1 : 0);
    if (m_extras.hasAttribute1) AppendLE<std::int64_t>(out, m_extras.attribute1);
}

void CQorTypeData::Write(CFile& file) const {
    std::vector<BYTE> record;
    record.reserve(64);
    AppendRecord(record);
    file.Write(record.data(), record.size());
}

void CQorTypeData::Read(CFile& file, int captureVersion) {
    CQorTypeData v;
    v.m_type = file.ReadLE<std::int32_t>();
    if (v.m_type == TD_STRING) {
        v.m_type = TD_SIGNED;  // until the text is held
        std::uint32_t length = file.ReadLE<std::uint32_t>();
        char text[kMaxRecordText];
        UINT n = std::min<UINT>(length, kMaxRecordText);
        file.ReadExact(text, n);
        v.m_value.s = new CString(text, static_cast<int>(n));
        v.m_type = TD_STRING;
    } else if (v.m_type == TD_BYTES) {
        v.m_type = TD_SIGNED;
        std::uint32_t count = file.ReadLE<std::uint32_t>();
        ULONGLONG left = file.Remaining();
        if (count > left)
            throw CFileException(file.GetFilePath(),
                                 CString::
                                     Formatted("corrupt record: a byte string of %u bytes but only %llu bytes left",
                                               count, static_cast<unsigned long long>(left)));
        auto bytes = std::make_unique<std::vector<BYTE>>(count);
        file.ReadExact(bytes->data(), count);
        v.m_value.b = bytes.release();
        v.m_type = TD_BYTES;
    } else {
        v.m_bitWidth = file.ReadLE<std::int32_t>();
        v.m_value.u = file.ReadLE<std::uint64_t>();
    }
    // Any other nonzero mark than the bits-only one stands for a present
    // attribute, as records have always been read.
    if (const std::int32_t attribute2 = file.ReadLE<std::int32_t>(); attribute2 == kAttribute2BitsOnly)
        v.SetAttribute2Bits(file.ReadLE<std::int64_t>());
    else if (attribute2 != 0)
        v.SetAttribute2(file.ReadLE<std::int64_t>());
    if (file.ReadLE<std::int32_t>() != 0) {
        v.m_extras.timeStampKind = file.ReadLE<std::int32_t>();
        WORD w[8];
        for (WORD& x : w) x = file.ReadLE<std::uint16_t>();
        SYSTEMTIME st{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
        CQorDateTime stamp(st);
        if (st.wMilliseconds > 999) stamp.SetStatus(COleDateTime::invalid);
        v.StoreTimeStamp(stamp);
        if (captureVersion >= 4 && file.ReadLE<std::int32_t>() != 0) v.SetAttribute1(file.ReadLE<std::int64_t>());
    }
    *this = std::move(v);
}
