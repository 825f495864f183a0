/*
 * Sorts element type codes into sets and carries one exchange element between memory and its
 * dictionary record. The record constructor starts from the member defaults, overwrites the keys
 * it finds and then normalises type, count and display format, while Save writes the same eight
 * fields back. The parameter and position queries first test the type against a set, then look at
 * a bit or an index. The link pointer is neither saved, loaded nor compared, so a loaded element
 * has only the link's name until SetLinkPtr is called.
 */
#include "core/exchange_element.h"

#include "core/dict.h"
#include "core/keys.h"

bool IsConstantType(int type) {
    return type == ET_CONSTANT || type == ET_OPTIONAL || type == ET_FILLIN || type == ET_OPTIONAL_ID;
}

bool IsOptionalType(int type) { return type == ET_OPTIONAL || type == ET_OPTIONAL_ID; }

bool IsDataType(int type) {
    switch (type) {
    case ET_DATA:
    case ET_DIGITAL_CTL:
    case ET_ANALOG_CTL:
    case ET_PULSE_CTL:
    case ET_XDEADBAND: return true;
    default: return false;
    }
}

// The three control types and ET_XDEADBAND are also in IsDataType, so the two sets overlap and a
// type can pass both tests.
bool IsExceptionType(int type) {
    switch (type) {
    case ET_XANALOG:
    case ET_XDIGITAL:
    case ET_XPULSE:
    case ET_EXCEPTION:
    case ET_XMCD:
    case ET_DIGITAL_CTL:
    case ET_ANALOG_CTL:
    case ET_PULSE_CTL:
    case ET_SOE:
    case ET_XDEADBAND: return true;
    default: return false;
    }
}

bool IsPointKind(int type) {
    // The range test relies on the enum's numbering: codes 3 to 10 are contiguous, and the other
    // three lie outside it.
    return (type >= ET_ANALOG && type <= ET_EXCEPTION) || type == ET_MCD || type == ET_XMCD || type == ET_SOE;
}

bool IsElementType(int type) { return type >= ET_NONE && type <= ET_LAST_ELEMENT; }

// index == count - 1, without overflow for the smallest count.
static bool IsLastIndex(int count, int index) {
    return static_cast<LONGLONG>(index) == static_cast<LONGLONG>(count) - 1;
}

int UpgradeDisplayFormat(int format) {
    // Mapped codes map to themselves (6 gives 1, and 1 stays 1), so saving and reloading an
    // element does not change its format again.
    static constexpr int kUpgrade[16] = {0, 1, 2, 3, 4, 5, 1, 11, 8, 9, 10, 11, 12, 13, 14, 15};
    if (format >= 0 && format < 16) return kUpgrade[format];
    if (format == DSP_FLOAT) return DSP_FLOAT;
    return DSP_HEX;
}

// Stores its arguments unchecked, unlike the record constructor. A matchMask of -1 becomes
// kMatchAllBits.
CKTExchangeElement::CKTExchangeElement(int flags, int type, const CQorTypeData& addl, const CQorTypeData& value,
                                       int matchMask, int count, int dispFmt)
    : m_flags(flags),
      m_type(type),
      m_dispFmt(dispFmt),
      m_addl(addl),
      m_value(value),
      m_matchMask(static_cast<MatchMask>(matchMask)),
      m_count(count) {}

CKTExchangeElement::CKTExchangeElement(const CKTDict& record) {
    if (record.Has(keys::elem::flags)) m_flags = record.GetLong(keys::elem::flags);
    if (record.Has(keys::elem::type)) m_type = record.GetLong(keys::elem::type);
    if (record.Has(keys::elem::disp_fmt)) m_dispFmt = record.GetLong(keys::elem::disp_fmt);
    if (record.Has(keys::elem::addl)) m_addl = record.GetValue(keys::elem::addl);
    if (record.Has(keys::elem::value)) m_value = record.GetValue(keys::elem::value);
    if (record.Has(keys::elem::match_mask))
        m_matchMask = static_cast<MatchMask>(record.GetLong(keys::elem::match_mask));
    if (record.Has(keys::elem::count)) m_count = record.GetLong(keys::elem::count);
    if (record.Has(keys::elem::link)) m_link = record.GetString(keys::elem::link);
    // Codes from a file are checked here, once, so that no table indexed by
    // them downstream sees a code it does not hold.
    if (!IsElementType(m_type)) m_type = ET_NONE;
    if (m_count < 0) m_count = 0;
    m_dispFmt = UpgradeDisplayFormat(m_dispFmt);
}

void CKTExchangeElement::Save(CKTDict& record) const {
    record.SetInt(keys::elem::flags, m_flags);
    record.SetInt(keys::elem::type, m_type);
    record.SetInt(keys::elem::disp_fmt, m_dispFmt);
    record.SetInt(keys::elem::match_mask, static_cast<int>(m_matchMask));
    record.SetInt(keys::elem::count, m_count);
    record.SetValue(keys::elem::addl, m_addl);
    record.SetValue(keys::elem::value, m_value);
    record.SetString(keys::elem::link, m_link);
}

int CKTExchangeElement::HasValueBit(int n) const {
    if (!IsConstantType(m_type)) return 0;
    // Masking n keeps the shift within 32 bits, so 33 tests bit 1. The result is the bit itself,
    // not 1: n = 5 gives 32 and n = 31 a negative number, so test it against zero.
    return static_cast<int>(GetParamBits() & (1u << (static_cast<unsigned>(n) & 31u)));
}

BOOL CKTExchangeElement::IsDataElementAt(int count, int index) const {
    // count is the caller's argument, not m_count: with count 4 only index 3 passes.
    return IsDataType(m_type) && IsLastIndex(count, index) ? TRUE : FALSE;
}

BOOL CKTExchangeElement::IsExceptionElementAt(int count, int index) const {
    return IsExceptionType(m_type) && IsLastIndex(count, index) ? TRUE : FALSE;
}

// A new saved field has to be added here, in Save and in the record constructor.
bool CKTExchangeElement::operator==(const CKTExchangeElement& other) const {
    return m_flags == other.m_flags && m_type == other.m_type && m_dispFmt == other.m_dispFmt &&
           m_addl == other.m_addl && m_value == other.m_value && m_matchMask == other.m_matchMask &&
           m_count == other.m_count && m_link == other.m_link;
}
