// CKTExchangeElement: one field of an exchange, a run of frame words of one
// kind (a constant, data words, a block of points, a control, a time stamp, a
// repetition, a link to another exchange). The elements of an exchange, in
// order, describe the frame that is encoded for sending and against which
// received frames are decoded and matched.
#pragma once

#include "core/type_data.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CKTDict;
class CKTExchange;

// Kind of an element; also the kind of a decoded message value.
enum ElementType : int {
    ET_NONE = 0,
    ET_CONSTANT = 1,
    ET_DATA = 2,
    ET_ANALOG = 3,
    ET_DIGITAL = 4,
    ET_PULSE = 5,
    ET_XANALOG = 6,
    ET_XDIGITAL = 7,
    ET_XPULSE = 8,
    ET_POINTS = 9,
    ET_EXCEPTION = 10,
    ET_OPTIONAL = 11,
    ET_NO_SECURITY = 12,  // a frame without check code ("END")
    ET_BLOCK = 13,        // a file; the value names it
    ET_REPEAT = 14,       // the value gives the number of following elements repeated
    ET_FILLIN = 15,       // "CONSTANT_ID"
    ET_OPTIONAL_ID = 16,
    ET_MCD = 17,
    ET_XMCD = 18,
    ET_LINK = 19,  // the link names another exchange
    ET_DIGITAL_CTL = 20,
    ET_ANALOG_CTL = 21,
    ET_PULSE_CTL = 22,
    ET_DATETIME = 23,
    ET_TIMEDELAY = 24,
    ET_DEADBAND = 25,
    ET_SOE = 26,
    ET_XDEADBAND = 27,
    ET_LAST_ELEMENT = ET_XDEADBAND,
    ET_UNMATCHED = 28,  // not an element: a frame that matched no exchange
    ET_NO_TYPE = 29,    // a message value produced by no element
};

// How an element's values are shown. 6 and 7 are old codes that an element
// read from a record turns into 1 and 11; 16 is chosen internally for
// floating-point values; 17 marks a message value without a format.
enum DisplayFormat : int {
    DSP_DEFAULT = 0,
    DSP_DECIMAL = 1,  // also "DSP_BCD"
    DSP_OCTAL = 2,
    DSP_HEX = 3,
    DSP_ASCII = 4,
    DSP_PERCENT = 5,
    DSP_OLD_DECIMAL = 6,
    DSP_OLD_BINARY = 7,
    DSP_DIG1 = 8,
    DSP_DIG2 = 9,
    DSP_DIGITAL = 11,  // also "DSP_BINARY"
    DSP_POSITIVE = 14,
    DSP_VOLTSMA = 15,
    DSP_FLOAT = 16,
    DSP_NONE = 17,
};

// Element directions (the element's flags).
enum ElementDirection : int {
    DIRC_TO_RTU = 0,     // part of the request
    DIRC_TO_MASTER = 1,  // part of the reply
};

// The exchange parameters a constant element carries (its addl): bit n is
// exchange parameter n. The length parameter's bit depends on the number of
// special components and is set per protocol.
enum ParamMask : DWORD {
    MASK_NONE = 0,
    MASK_RTU = 0x1,
    MASK_GROUP = 0x2,
    MASK_POINT = 0x4,
    MASK_VAL = 0x8,
    MASK_FIRST = 0x10,
    MASK_LAST = 0x20,
    MASK_NUM = 0x40,
    MASK_EXTRA = 0x80,
    MASK_LEN = 0x100,
};

// Bits of a received word that must equal the element's value for a match.
using MatchMask = DWORD;
inline constexpr MatchMask kMatchAllBits = 0xFFFFFFFFu;

// Type sets used by the exchange queries and the message values.
bool IsConstantType(int type);   // 1, 11, 15, 16
bool IsOptionalType(int type);   // 11, 16
bool IsDataType(int type);       // 2, 20, 21, 22, 27
bool IsExceptionType(int type);  // 6, 7, 8, 10, 18, 20, 21, 22, 26, 27
bool IsPointKind(int type);      // 3 to 10, 17, 18, 26
bool IsElementType(int type);    // 0 to 27

// The display format an element read from a record is given: codes 0-15 go
// through the upgrade table (6 -> 1, 7 -> 11), 16 stays, anything else is not
// a format an element can hold and becomes the default, hexadecimal.
int UpgradeDisplayFormat(int format);

class CKTExchangeElement {
public:
    CKTExchangeElement() = default;
    CKTExchangeElement(int flags, int type, const CQorTypeData& addl, const CQorTypeData& value, int matchMask,
                       int count, int dispFmt);
    // The defaults, then every key present in the record. A type outside the
    // element types reads as ET_NONE, a negative count as 0 (unknown), and
    // the display format goes through UpgradeDisplayFormat.
    explicit CKTExchangeElement(const CKTDict& record);
    CKTExchangeElement(const CKTExchangeElement&) = default;
    CKTExchangeElement& operator=(const CKTExchangeElement&) = default;
    CKTExchangeElement(CKTExchangeElement&&) noexcept = default;
    CKTExchangeElement& operator=(CKTExchangeElement&&) noexcept = default;
    virtual ~CKTExchangeElement() = default;

    // Writes every field but the link pointer.
    void Save(CKTDict& record) const;

    // For a constant type, addl's low 32 bits masked with bit (n mod 32):
    // non-zero when the element carries exchange parameter n. 0 otherwise.
    int HasValueBit(int n) const;
    BOOL IsDataElementAt(int count, int index) const;
    BOOL IsExceptionElementAt(int count, int index) const;

    CQorTypeData GetAddl() const { return m_addl; }
    void SetAddl(const CQorTypeData& addl) { m_addl = addl; }
    CQorTypeData GetValue() const { return m_value; }
    void SetValue(const CQorTypeData& value) { m_value = value; }
    // The value's bit pattern in 32 bits: the word a constant is encoded as
    // and matched against, and the value the element encoders are given.
    DWORD GetValueWord() const { return static_cast<DWORD>(m_value.GetValue()); }
    // addl's bit pattern in 32 bits: for a constant, bit n is set when it
    // carries exchange parameter n (see HasValueBit).
    DWORD GetParamBits() const { return static_cast<DWORD>(m_addl.GetValue()); }
    int GetFlags() const { return m_flags; }
    void SetFlags(int flags) { m_flags = flags; }
    int GetType() const { return m_type; }
    void SetType(int type) { m_type = type; }
    int GetDisplayFormat() const { return m_dispFmt; }
    void SetDisplayFormat(int format) { m_dispFmt = format; }
    MatchMask GetMatchMask() const { return m_matchMask; }
    void SetMatchMask(MatchMask mask) { m_matchMask = mask; }
    int GetCount() const { return m_count; }
    void SetCount(int count) { m_count = count; }
    BOOL HasLink() const { return m_link.IsEmpty() ? FALSE : TRUE; }
    CString GetLink() const { return m_link; }
    void SetLink(const CString& name) { m_link = name; }
    // The linked exchange once the document has resolved the name; not owned.
    CKTExchange* GetLinkPtr() const { return m_pLink; }
    void SetLinkPtr(CKTExchange* exchange) { m_pLink = exchange; }

    bool operator==(const CKTExchangeElement& other) const;

    int m_flags = DIRC_TO_RTU;
    int m_type = ET_CONSTANT;
    int m_dispFmt = DSP_HEX;
    CQorTypeData m_addl;   // 0, width 32, TD_SIGNED
    CQorTypeData m_value;  // 0, width 32, TD_SIGNED
    MatchMask m_matchMask = 0;
    int m_count = 1;
    CString m_link;
    CKTExchange* m_pLink = nullptr;
};
