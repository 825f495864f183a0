#include "core/dict.h"

#include <cstdint>
#include <string_view>

#include "core/text_scan.h"

namespace {

using text_scan::TrimLeft;

int Low32(ULONGLONG v) { return static_cast<int>(static_cast<DWORD>(v)); }
int Low32(LONGLONG v) { return static_cast<int>(static_cast<DWORD>(v)); }

std::unique_ptr<CKTDictElem> CloneElem(const CKTDictElem& e) {
    switch (e.GetKind()) {
    case DEK_DATA: return std::make_unique<CKTDictElemData>(static_cast<const CKTDictElemData&>(e));
    case DEK_LONG_VECTOR: return std::make_unique<CKTDictElemLongVector>(static_cast<const CKTDictElemLongVector&>(e));
    case DEK_DATA_VECTOR: return std::make_unique<CKTDictElemDataVector>(static_cast<const CKTDictElemDataVector&>(e));
    case DEK_LONG_VECTOR2:
        return std::make_unique<CKTDictElemLongVector2>(static_cast<const CKTDictElemLongVector2&>(e));
    default: return nullptr;
    }
}

template <class E>
constexpr int KindOf() {
    if constexpr (std::is_same_v<E, CKTDictElemData>) return DEK_DATA;
    if constexpr (std::is_same_v<E, CKTDictElemLongVector>) return DEK_LONG_VECTOR;
    if constexpr (std::is_same_v<E, CKTDictElemDataVector>) return DEK_DATA_VECTOR;
    if constexpr (std::is_same_v<E, CKTDictElemLongVector2>) return DEK_LONG_VECTOR2;
    return -1;
}

// One item of a list: the next run of characters up to a blank or tab. Parsed
// as a scalar or, failing that, as a keyword. False when the text is used up;
// found is false for an item that is neither.
bool ReadItem(std::string_view& rest, const KeywordMap* keywords, bool& found, CQorTypeData& value) {
    rest = TrimLeft(rest);
    if (rest.empty()) return false;
    const size_t end = text_scan::FindBlank(rest);
    const std::string_view item = text_scan::Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    found = false;
    if (ParseValueText(CString(item), value)) {
        found = true;
    } else if (LONG word = 0; LookupKeyword(keywords, item, word)) {
        value = CQorTypeData(static_cast<LONGLONG>(word), 32, TD_SIGNED);
        found = true;
    }
    return true;
}

// Reads up to count items, stopping once the text is used up (the reads past
// its end would add nothing). False at an item that does not parse: dropping
// it would move every later value onto the wrong place. Exact: false too when
// the text holds fewer or more items than the count.
template <class Sink>
bool ReadItems(std::string_view& rest, int count, const KeywordMap* keywords, bool exact, Sink&& sink) {
    for (int i = 0; i < count; ++i) {
        CQorTypeData value;
        bool found = false;
        if (!ReadItem(rest, keywords, found, value)) return !exact;
        if (!found) return false;
        if (!sink(value)) return false;
    }
    return true;
}

// Whether a list item keeps its value as a 32-bit integer: a whole number
// within the signed range, or a bit pattern of at most 32 bits.
bool FitsLong(const CQorTypeData& v) {
    switch (v.GetType()) {
    case TD_SIGNED: return v.GetInt64() >= INT32_MIN && v.GetInt64() <= INT32_MAX;
    case TD_UNSIGNED:
    case TD_BITS: return v.GetValue() <= 0xFFFFFFFFull;
    default: return false;
    }
}

// The count between an opening character (already at the front of rest) and
// the first closing one; rest moves past the closing character. False when
// the closing character is missing or the count could never be filled from a
// text of textLength characters.
bool ReadCount(std::string_view& rest, char close, size_t textLength, int& count) {
    const size_t end = rest.find(close);
    if (end == std::string_view::npos) return false;
    count = text_scan::AtoiClamped(rest.substr(1, end - 1));
    rest = rest.substr(end + 1);
    return count <= 0 || static_cast<size_t>(count) <= textLength;
}

bool ReadLongItems(std::string_view& rest, int count, const KeywordMap* keywords, bool exact, LongVector& items) {
    return ReadItems(rest, count, keywords, exact, [&](const CQorTypeData& v) {
        if (exact && !FitsLong(v)) return false;
        items.push_back(Low32(v.GetInt64()));
        return true;
    });
}

}  // namespace

CKTDict& CKTDict::operator=(const CKTDict& other) {
    if (this != &other) {
        Clear();
        CopyFrom(other);
    }
    return *this;
}

const CKTDictElem* CKTDict::Find(const CString& key) const {
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second.get();
}

template <class E>
E* CKTDict::FindKind(const CString& key) const {
    auto it = m_map.find(key);
    if (it == m_map.end() || it->second->GetKind() != KindOf<E>()) return nullptr;
    return static_cast<E*>(it->second.get());
}

template <class E, class P>
void CKTDict::Store(const CString& key, P&& payload) {
    auto& slot = m_map[key];
    if (slot && slot->GetKind() == KindOf<E>()) {
        E* e = static_cast<E*>(slot.get());
        if constexpr (std::is_same_v<E, CKTDictElemData>)
            e->m_value = std::forward<P>(payload);
        else
            e->m_items = std::forward<P>(payload);
        return;
    }
    slot = std::make_unique<E>(std::forward<P>(payload));
}

CString CKTDict::GetString(const CString& key) const {
    const auto* e = FindKind<CKTDictElemData>(key);
    return e ? e->m_value.GetText() : CString();
}

int CKTDict::GetInt(const CString& key) const {
    const auto* e = FindKind<CKTDictElemData>(key);
    return e ? Low32(e->m_value.GetValue()) : 0;
}

int CKTDict::GetLong(const CString& key) const {
    const auto* e = FindKind<CKTDictElemData>(key);
    return e ? Low32(e->m_value.GetInt64()) : 0;
}

LONGLONG CKTDict::GetInt64(const CString& key, LONGLONG def) const {
    if (!Has(key)) return def;
    const auto* e = FindKind<CKTDictElemData>(key);
    return e ? e->m_value.GetInt64() : 0;
}

CQorTypeData CKTDict::GetValue(const CString& key) const {
    const auto* e = FindKind<CKTDictElemData>(key);
    return e ? e->m_value : CQorTypeData();
}

LongVector CKTDict::GetLongVector(const CString& key) const {
    const auto* e = FindKind<CKTDictElemLongVector>(key);
    return e ? e->m_items : LongVector();
}

DataVector CKTDict::GetValueVector(const CString& key) const {
    const auto* e = FindKind<CKTDictElemDataVector>(key);
    return e ? e->m_items : DataVector();
}

LongVector2 CKTDict::GetLongVector2(const CString& key) const {
    const auto* e = FindKind<CKTDictElemLongVector2>(key);
    return e ? e->m_items : LongVector2();
}

void CKTDict::SetValue(const CString& key, const CQorTypeData& value) { Store<CKTDictElemData>(key, value); }

void CKTDict::SetString(const CString& key, const CString& text) { SetValue(key, CQorTypeData(text)); }

void CKTDict::SetInt(const CString& key, int value) {
    SetValue(key, CQorTypeData(static_cast<LONGLONG>(value), 32, TD_SIGNED));
}

void CKTDict::SetLongVector(const CString& key, const LongVector& items) { Store<CKTDictElemLongVector>(key, items); }

void CKTDict::SetValueVector(const CString& key, const DataVector& items) { Store<CKTDictElemDataVector>(key, items); }

void CKTDict::SetLongVector2(const CString& key, const LongVector2& items) {
    Store<CKTDictElemLongVector2>(key, items);
}

void CKTDict::CopyFrom(const CKTDict& other) {
    if (this == &other) return;
    for (const auto& [key, elem] : other.m_map) {
        if (m_map.count(key)) continue;
        if (auto copy = CloneElem(*elem)) m_map.emplace(key, std::move(copy));
    }
}

BOOL CKTDict::ParseEntry(const CString& key, const CString& text, const KeywordMap* keywords, bool exact) {
    const std::string_view s = TrimLeft(text.view());
    std::string_view rest = s;
    int count = 0;

    if (!s.empty() && s[0] == '(') {
        if (!ReadCount(rest, ')', s.size(), count)) return FALSE;
        LongVector2 lists;
        for (int round = 0; round < count; ++round) {
            rest = TrimLeft(rest);
            if (rest.empty() || rest[0] != '[') {
                if (exact) return FALSE;  // fewer lists than the count
                break;                    // this and every later round add nothing
            }
            int items = 0;
            if (!ReadCount(rest, ']', s.size(), items)) return FALSE;
            if (!ReadLongItems(rest, items, keywords, exact, lists.emplace_back())) return FALSE;
        }
        if (exact && !TrimLeft(rest).empty()) return FALSE;  // more than the count
        SetLongVector2(key, lists);
        return TRUE;
    }
    if (!s.empty() && s[0] == '[') {
        if (!ReadCount(rest, ']', s.size(), count)) return FALSE;
        LongVector items;
        if (!ReadLongItems(rest, count, keywords, exact, items)) return FALSE;
        if (exact && !TrimLeft(rest).empty()) return FALSE;
        SetLongVector(key, items);
        return TRUE;
    }
    if (!s.empty() && s[0] == '{') {
        if (!ReadCount(rest, '}', s.size(), count)) return FALSE;
        DataVector items;
        if (!ReadItems(rest, count, keywords, exact, [&](const CQorTypeData& v) {
                items.push_back(v);
                return true;
            }))
            return FALSE;
        if (exact && !TrimLeft(rest).empty()) return FALSE;
        SetValueVector(key, items);
        return TRUE;
    }

    // An empty value stays an empty value (a text written as nothing reads
    // back as nothing); any other text must be a value or a known word.
    CQorTypeData value;
    if (!text_scan::Trim(s).empty() && !ParseValueText(text, value)) {
        LONG word = 0;
        if (!LookupKeyword(keywords, text_scan::Trim(s), word)) return FALSE;
        value = CQorTypeData(static_cast<LONGLONG>(word), 32, TD_SIGNED);
    }
    SetValue(key, value);
    return TRUE;
}

CString CKTDict::FormatEntry(const CString& key) const {
    const CKTDictElem* e = Find(key);
    if (!e) return CString();
    CString out;
    switch (e->GetKind()) {
    case DEK_DATA: return FormatValueText(static_cast<const CKTDictElemData*>(e)->m_value);
    case DEK_LONG_VECTOR: {
        const auto& items = static_cast<const CKTDictElemLongVector*>(e)->m_items;
        out.Format("[%d] ", static_cast<int>(items.size()));
        for (LONG v : items) out.AppendFormat(" %d", v);
        return out;
    }
    case DEK_DATA_VECTOR: {
        const auto& items = static_cast<const CKTDictElemDataVector*>(e)->m_items;
        out.Format("{%d} ", static_cast<int>(items.size()));
        for (const CQorTypeData& v : items) out += " " + FormatValueText(v);
        return out;
    }
    case DEK_LONG_VECTOR2: {
        const auto& lists = static_cast<const CKTDictElemLongVector2*>(e)->m_items;
        out.Format("(%d)", static_cast<int>(lists.size()));
        for (const LongVector& list : lists) {
            out.AppendFormat(" [%d] ", static_cast<int>(list.size()));
            for (LONG v : list) out.AppendFormat(" %d", v);
        }
        return out;
    }
    default: return out;
    }
}
