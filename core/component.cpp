/*
 * Fills parameter and error descriptions from dictionary records and answers small questions about
 * them. Optional keys that are absent leave the member at a default, so a sparse record still
 * gives a usable object.
 */
#include "core/component.h"

CKTComponent::CKTComponent(const CKTDict& record) {
    if (record.Has(keys::spcl::name)) m_name = record.GetString(keys::spcl::name);
    m_wordsPer = record.GetOrDefault<int>(keys::spcl::words_per, 0);
    m_mask = record.GetOrDefault<DWORD>(keys::spcl::mask, 0);
    m_base = record.GetOrDefault<int>(keys::spcl::base, kDefaultBase);
    m_format = record.GetOrDefault<int>(keys::spcl::format, 0);
    m_attr = record.GetOrDefault<int>(keys::spcl::attr, 0);
    if (record.Has(keys::spcl::shift)) {
        const LongVector shifts = record.GetLongVector(keys::spcl::shift);
        m_shift.assign(shifts.begin(), shifts.end());
    }
}

CString CKTComponent::GetNamePart(int part) const {
    const int slash = m_name.Find('/');
    if (slash < 0) return CString();
    if (part == 0) return m_name.Left(slash);
    if (part == 1) return m_name.Mid(slash + 1);
    return CString();
}

CKTComponent CKTComponent::At(const std::vector<CKTComponent>& list, int i) {
    if (i < 0 || static_cast<size_t>(i) >= list.size()) return CKTComponent();
    return list[static_cast<size_t>(i)];
}

CKTForceError::CKTForceError(const CKTDict& record) {
    if (record.Has(keys::ferr::name)) m_name = record.GetString(keys::ferr::name);
    if (record.Has(keys::ferr::value)) m_value = record.GetLong(keys::ferr::value);
}

DWORD CKTForceError::GetBitMask() const {
    if (m_value == 0) return 0;
    // Widening before the subtraction keeps the lowest int from overflowing, and adding 32 after
    // the first remainder brings a negative one back into 0 to 31. Thus 1 and 33 both give bit 0,
    // and -1 gives bit 30.
    const long long bit = ((static_cast<long long>(m_value) - 1) % 32 + 32) % 32;
    return 1u << bit;
}
