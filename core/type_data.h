// CQorTypeData: the one value type of the system. It holds a 64-bit integer
// (bit field, unsigned or signed), a double, a text or a byte string, with
// the bit width the value takes on the line, an optional time stamp with the
// way it is shown, and two optional 64-bit attributes (qualifiers the
// protocols give meaning to). Numeric values live in place and allocate
// nothing; a text or byte string is owned and copied deeply.
#pragma once

#include <concepts>
#include <cstdint>
#include <vector>

#include "core/date_time.h"
#include "platform/cstring.h"
#include "platform/file.h"
#include "platform/types.h"

enum TypeDataType : int {
    TD_BITS = 0,      // unsigned bit field
    TD_UNSIGNED = 1,  // unsigned integer
    TD_SIGNED = 2,    // signed integer, sign-extended from its bit width
    TD_DOUBLE = 3,
    TD_STRING = 4,
    TD_BYTES = 5,
};

// How a valid time stamp is shown; 0 and unknown codes show as 7.
enum TimeStampKind : int {
    TSK_DATE = 1,
    TSK_TIME_MS = 2,
    TSK_SECONDS_3 = 3,  // duration from the zero date, "Seconds" and 3 decimals
    TSK_DATETIME = 4,
    TSK_SECONDS_2 = 5,  // as 3 with 2 decimals
    TSK_TIME = 6,
    TSK_DATETIME_MS = 7,
};

// x to the power n by repeated squaring; 1 / x^-n for negative n.
double IntPower(double x, int n);

class CQorTypeData {
public:
    // Longest text kept in a capture record.
    static constexpr UINT kMaxRecordText = 1024;

    // 0, width 32, TD_SIGNED, no stamp or attributes. User-provided, so that
    // a value made with CQorTypeData() is not cleared byte by byte first.
    CQorTypeData() {}
    // Stores the 8 bytes as given, no sign extension. TD_STRING and TD_BYTES
    // start empty (the 8 bytes are no text).
    CQorTypeData(LONGLONG value, int bitWidth, int type) : m_bitWidth(bitWidth), m_type(type) {
        if (IsHeld())
            MakeEmptyHeld();
        else
            m_value.i = value;
    }
    CQorTypeData(const CString& text);
    CQorTypeData(const std::vector<BYTE>& bytes);
    CQorTypeData(const CQorTypeData& other)
        : m_value(other.m_value), m_bitWidth(other.m_bitWidth), m_type(other.m_type), m_extras(other.m_extras) {
        if (other.IsHeld()) CopyHeldFrom(other);
    }
    CQorTypeData(CQorTypeData&& other) noexcept
        : m_value(other.m_value), m_bitWidth(other.m_bitWidth), m_type(other.m_type), m_extras(other.m_extras) {
        other.m_type = TD_SIGNED;  // the text or bytes moved here
        other.m_value.i = 0;
    }
    ~CQorTypeData() { FreeHeld(); }

    // ---- access
    int GetBitWidth() const { return m_bitWidth; }
    int GetType() const { return m_type; }
    int GetTimeStampKind() const { return m_extras.timeStampKind; }
    CQorDateTime GetTimeStamp() const {
        COleDateTime stamp;
        stamp.m_dt = m_extras.stampDate;
        stamp.m_status = StatusOfCode(m_extras.stampCode);
        return CQorDateTime(stamp);
    }
    bool HasTimeStamp() const { return m_extras.stampCode == CodeOfStatus(COleDateTime::valid); }
    LONGLONG GetAttribute1() const { return m_extras.attribute1; }
    bool HasAttribute1() const { return m_extras.hasAttribute1; }
    LONGLONG GetAttribute2() const { return m_extras.attribute2; }
    bool HasAttribute2() const { return m_extras.hasAttribute2; }

    void SetTimeStamp(const CQorDateTime& stamp, int kind);
    void ClearTimeStamp() { StoreTimeStamp(COleDateTime::Null()); }
    void SetAttribute1(LONGLONG value) {
        m_extras.attribute1 = value;
        m_extras.hasAttribute1 = true;
    }
    void ClearAttribute1() {
        m_extras.attribute1 = 0;
        m_extras.hasAttribute1 = false;
    }
    void SetAttribute2(LONGLONG value) {
        m_extras.attribute2 = value;
        m_extras.hasAttribute2 = true;
    }
    void ClearAttribute2() {
        m_extras.attribute2 = 0;
        m_extras.hasAttribute2 = false;
    }
    // Attribute 2's bits without touching its presence flag: a value may
    // carry supplementary fields there that are not a qualifier.
    void SetAttribute2Bits(LONGLONG value) { m_extras.attribute2 = value; }

    // Changing the type frees a held text or byte string (value 0) and makes
    // an empty one for TD_STRING and TD_BYTES; numeric bits are kept as they
    // are between numeric types. Width and type are then set.
    void SetType(int bitWidth, int type);
    std::vector<BYTE> GetBytes() const;
    void SetBytes(std::vector<BYTE> bytes);

    // ---- conversions out
    // bit pattern for encoding
    ULONGLONG GetValue() const {
        if (m_type == TD_SIGNED) return MaskToWidth(m_value.u, m_bitWidth);
        return IsHeld() || IsDouble() ? GetValueOther() : m_value.u;
    }
    LONGLONG GetInt64() const;
    LONGLONG ToInt64() const { return GetInt64(); }
    double GetDouble() const;
    double GetFloat() const;  // comparison value: doubles at single precision
    CString GetText() const;

    // ---- assignment (scalars keep width, type, stamp and attributes)
    CQorTypeData& operator=(ULONGLONG value);
    CQorTypeData& operator=(LONGLONG value);
    CQorTypeData& operator=(DWORD value) { return *this = static_cast<ULONGLONG>(value); }
    CQorTypeData& operator=(int value) { return *this = static_cast<LONGLONG>(value); }
    template <std::integral T>
    CQorTypeData& operator=(T value) {
        if constexpr (std::is_signed_v<T>)
            return *this = static_cast<LONGLONG>(value);
        else
            return *this = static_cast<ULONGLONG>(value);
    }
    CQorTypeData& operator=(double value);
    CQorTypeData& operator=(const CString& text);
    CQorTypeData& operator=(const char* text) { return *this = CString(text); }
    CQorTypeData& operator=(const CQorTypeData& other) {
        if (IsHeld() || other.IsHeld()) return AssignHeld(other);
        m_value = other.m_value;
        m_bitWidth = other.m_bitWidth;
        m_type = other.m_type;
        CopyExtrasFrom(other);
        ApplySignExtension();
        return *this;
    }
    CQorTypeData& operator=(CQorTypeData&& other) noexcept {
        if (this == &other) return *this;
        FreeHeld();
        m_value = other.m_value;
        m_bitWidth = other.m_bitWidth;
        m_type = other.m_type;
        CopyExtrasFrom(other);
        other.m_type = TD_SIGNED;
        other.m_value.i = 0;
        ApplySignExtension();
        return *this;
    }

    // The value `*this = CQorTypeData(value, bitWidth, type)` gives, without
    // the temporary: no stamp, no attributes, sign-extended for TD_SIGNED.
    void Assign(LONGLONG value, int bitWidth, int type) {
        if (IsHeld() || type == TD_STRING || type == TD_BYTES) {
            *this = CQorTypeData(value, bitWidth, type);
            return;
        }
        m_value.i = value;
        m_bitWidth = bitWidth;
        m_type = type;
        ClearExtras();
        ApplySignExtension();
    }
    // Back to what CQorTypeData() makes.
    void Reset() { Assign(0, 32, TD_SIGNED); }
    // A copy made by the copy constructor, then this, holds what assigning
    // the value gives: a signed value sign-extended from its width.
    void SignExtendToWidth() { ApplySignExtension(); }

    // ---- arithmetic: a copy of this value with the result assigned
    template <std::integral T>
    CQorTypeData operator*(T v) const {
        return Arith('*', ToOperand(v));
    }
    template <std::integral T>
    CQorTypeData operator/(T v) const {
        return Arith('/', ToOperand(v));
    }
    template <std::integral T>
    CQorTypeData operator+(T v) const {
        return Arith('+', ToOperand(v));
    }
    template <std::integral T>
    CQorTypeData operator-(T v) const {
        return Arith('-', ToOperand(v));
    }
    template <std::integral T>
    CQorTypeData operator%(T v) const {
        return Arith('%', ToOperand(v));
    }
    CQorTypeData operator*(double v) const { return ArithDouble('*', v); }
    CQorTypeData operator/(double v) const { return ArithDouble('/', v); }
    CQorTypeData operator+(double v) const { return ArithDouble('+', v); }
    CQorTypeData operator-(double v) const { return ArithDouble('-', v); }
    CQorTypeData operator%(double v) const { return ArithDouble('%', v); }
    CQorTypeData operator*(const CQorTypeData& v) const { return ArithValue('*', v); }
    CQorTypeData operator/(const CQorTypeData& v) const { return ArithValue('/', v); }
    CQorTypeData operator+(const CQorTypeData& v) const { return ArithValue('+', v); }
    CQorTypeData operator-(const CQorTypeData& v) const { return ArithValue('-', v); }
    CQorTypeData operator%(const CQorTypeData& v) const { return ArithValue('%', v); }

    // ---- in-place bit operations and shifts (no sign extension afterwards)
    CQorTypeData& operator&=(LONGLONG mask);
    CQorTypeData& operator|=(LONGLONG mask);
    CQorTypeData& operator^=(LONGLONG mask);  // masked to the bit width
    CQorTypeData& operator>>=(int n);         // logical; doubles divide by 2^n
    CQorTypeData& operator<<=(int n);         // doubles multiply by 2^n

    // ---- comparisons
    bool operator==(LONGLONG v) const;
    bool operator==(ULONGLONG v) const;
    bool operator==(int v) const { return *this == static_cast<LONGLONG>(v); }
    bool operator==(DWORD v) const { return *this == static_cast<ULONGLONG>(v); }
    template <std::integral T>
    bool operator==(T v) const {
        if constexpr (std::is_signed_v<T>)
            return *this == static_cast<LONGLONG>(v);
        else
            return *this == static_cast<ULONGLONG>(v);
    }
    template <std::integral T>
    bool operator!=(T v) const {
        return !(*this == v);
    }
    bool operator==(const CQorTypeData& other) const;
    bool operator!=(const CQorTypeData& other) const { return !(*this == other); }
    bool operator<(const CQorTypeData& other) const;
    bool operator>(const CQorTypeData& other) const;

    // ---- capture record
    // Attribute 2 is written with its presence flag, and its bits alone when
    // the flag is clear but the bits are not zero, so both read back as set.
    void Write(CFile& file) const;
    // Appends the record's bytes (the same bytes Write puts in the file).
    void AppendRecord(std::vector<BYTE>& out) const;
    // Replaces this value by the record at the file's position. A truncated
    // or corrupt record raises CFileException; nothing past it is read.
    void Read(CFile& file, int captureVersion);

    // ---- helpers of the value rules
    // Sign extension (TD_SIGNED, widths 1-63) and cutting to the width.
    static LONGLONG SignExtend(LONGLONG value, int bitWidth) {
        if (bitWidth < 1 || bitWidth > 63) return value;
        ULONGLONG u = static_cast<ULONGLONG>(value);
        if (u & (1ull << (bitWidth - 1))) u |= ~WidthMask(bitWidth);
        return static_cast<LONGLONG>(u);
    }
    static ULONGLONG MaskToWidth(ULONGLONG value, int bitWidth) {
        if (bitWidth < 1 || bitWidth > 63) return value;
        if (value & (1ull << (bitWidth - 1))) value &= WidthMask(bitWidth);
        return value;
    }
    // Mask of the low w bits; 64 and above select all bits, 0 and below none.
    static ULONGLONG WidthMask(int bitWidth) {
        if (bitWidth >= 64) return ~0ull;
        if (bitWidth <= 0) return 0;
        return (1ull << bitWidth) - 1;
    }

private:
    union Value {
        LONGLONG i;
        ULONGLONG u;
        double d;
        CString* s;
        std::vector<BYTE>* b;
    };

    bool IsText() const { return m_type == TD_STRING; }
    bool IsBytes() const { return m_type == TD_BYTES; }
    bool IsHeld() const { return IsText() || IsBytes(); }
    bool IsDouble() const { return m_type == TD_DOUBLE; }
    bool IsInteger() const { return !IsHeld() && !IsDouble(); }
    void FreeHeld() {
        if (IsHeld()) FreeHeldValue();
        m_value.i = 0;
    }
    void FreeHeldValue();
    void MakeEmptyHeld();
    ULONGLONG GetValueOther() const;
    void CopyExtrasFrom(const CQorTypeData& other) { m_extras = other.m_extras; }
    void ClearExtras() {
        m_extras.stampDate = 0.0;
        m_extras.attribute1 = 0;
        m_extras.attribute2 = 0;
        m_extras.timeStampKind = TSK_DATETIME_MS;
        m_extras.stampCode = 0;  // no stamp
        m_extras.hasAttribute1 = false;
        m_extras.hasAttribute2 = false;
    }
    void StoreTimeStamp(const COleDateTime& stamp) {
        m_extras.stampDate = stamp.m_dt;
        m_extras.stampCode = CodeOfStatus(stamp.m_status);
    }
    // The stamp's status is kept as its difference from null, so that a
    // value without a stamp holds zero there: clearing the extras is then
    // plain stores of small constants rather than a 64-bit pattern the
    // compiler keeps in a register through the decoding loops.
    static constexpr std::uint8_t CodeOfStatus(COleDateTime::DateTimeStatus status) {
        return static_cast<std::uint8_t>(status ^ COleDateTime::null);
    }
    static constexpr COleDateTime::DateTimeStatus StatusOfCode(std::uint8_t code) {
        return static_cast<COleDateTime::DateTimeStatus>(code ^ COleDateTime::null);
    }
    // The copy of another's text or bytes (this value's own copy).
    void CopyHeldFrom(const CQorTypeData& other);
    CQorTypeData& AssignHeld(const CQorTypeData& other);
    void ApplySignExtension() {
        if (m_type == TD_SIGNED) m_value.i = SignExtend(m_value.i, m_bitWidth);
    }
    double LeftAsDouble() const;
    int Compare(const CQorTypeData& other, bool forGreater) const;

    template <std::integral T>
    static ULONGLONG ToOperand(T v) {
        if constexpr (std::is_signed_v<T>)
            return static_cast<ULONGLONG>(static_cast<LONGLONG>(v));
        else
            return static_cast<ULONGLONG>(v);
    }
    CQorTypeData Arith(char op, ULONGLONG v) const;
    CQorTypeData ArithDouble(char op, double v) const;
    CQorTypeData ArithValue(char op, const CQorTypeData& v) const;

    // Every decoded field carries one of these, so the layout is kept tight
    // (48 bytes). The time stamp is kept as its day serial and status
    // (GetTimeStamp joins them), which saves the padding a CQorDateTime
    // member carries. Width, type and stamp kind stay int: a capture record
    // may hold any 32-bit code for each and must write back byte for byte.
    // The stamp and attributes are one plain struct, copied as a block.
    struct Extras {
        int timeStampKind = TSK_DATETIME_MS;
        std::uint8_t stampCode = 0;  // CodeOfStatus of the stamp's status: 0 is null
        bool hasAttribute1 = false;
        bool hasAttribute2 = false;
        DATE stampDate = 0.0;
        LONGLONG attribute1 = 0;
        LONGLONG attribute2 = 0;
    };

    Value m_value{.i = 0};
    int m_bitWidth = 32;
    int m_type = TD_SIGNED;
    Extras m_extras;
};

static_assert(sizeof(CQorTypeData) == 48, "CQorTypeData grew: every decoded field carries one");
