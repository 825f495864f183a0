/*
 * Turns a status word into a caption by running its sixteen fields through their display modes.
 * The setters load texts from the string table and take a fresh stamp; Format and AppendFormat ask
 * Kept, which looks in a per-thread table keyed by stamp, word and separator and calls Compose on
 * a miss. Compose walks the fields in index order and leaves the work to ApplyField, which
 * FormatField also calls with a mode and text of the caller's choosing. A new way of changing a
 * field must renew the stamp too, or Kept goes on returning old captions.
 */
#include "core/cstring_array.h"

#include <atomic>
#include <bit>
#include <charconv>

#include "platform/string_table.h"

namespace {

// Item i of a ';'-separated list, or its last item when it has fewer.
std::string_view ChoiceItem(const CString& list, DWORD i) {
    std::string_view rest = list.view();
    for (;;) {
        const size_t semi = rest.find(';');
        // Stopping at the last separator bounds the loop by the list and not by i, which can be as
        // large as a full 32-bit field. For "A;B;C", i = 1 gives "B" and i = 7 gives "C".
        if (semi == std::string_view::npos || i == 0) return rest.substr(0, semi);
        rest.remove_prefix(semi + 1);
        --i;
    }
}

void AppendSeparated(CString& text, const CString& part, char separator) {
    if (!text.IsEmpty() && separator != 0) text += separator;
    text += part;
}

}  // namespace

void LoadValueTexts(ValueTextMap& map, const int* pairs) {
    if (!pairs) return;
    for (; pairs[1] != 0; pairs += 2) map.emplace(pairs[0], CStringTable::Load(static_cast<UINT>(pairs[1])));
}

CQorCStringArray::CQorCStringArray(const std::array<UINT, kFields>& ids) {
    for (UINT i = 0; i < kFields; ++i) {
        if (ids[i] == 0) continue;
        m_labels[i] = CStringTable::Load(ids[i]);
        m_choices[i] = m_labels[i];
        if (!m_labels[i].IsEmpty()) m_masks[i] = 1u << i;
    }
}

BOOL CQorCStringArray::SetField(UINT index, UINT stringId, DWORD mask, int mode) {
    if (index >= kFields) return FALSE;
    // A copy shares its source's stamp while their fields are equal. Renewing it here parts the
    // two, so the copy still finds its kept captions and this object composes new ones.
    m_stamp = NewStamp();
    m_choices[index] = CStringTable::Load(stringId);
    m_labels[index] = m_choices[index];
    m_masks[index] = mask;
    m_modes[index] = mode;
    m_valueTexts[index].clear();
    return TRUE;
}

BOOL CQorCStringArray::SetFieldChoices(UINT index, UINT labelId, UINT choicesId, DWORD mask, int mode) {
    if (index >= kFields) return FALSE;
    m_stamp = NewStamp();
    m_labels[index] = CStringTable::Load(labelId);
    m_choices[index] = CStringTable::Load(choicesId);
    m_masks[index] = mask;
    m_modes[index] = mode;
    m_valueTexts[index].clear();
    return TRUE;
}

BOOL CQorCStringArray::SetFieldValueTexts(UINT index, UINT labelId, const int* pairs, DWORD mask, int mode) {
    if (index >= kFields) return FALSE;
    m_stamp = NewStamp();
    m_labels[index] = CStringTable::Load(labelId);
    m_choices[index].Empty();
    m_masks[index] = mask;
    m_modes[index] = mode;
    m_valueTexts[index].clear();
    LoadValueTexts(m_valueTexts[index], pairs);
    return TRUE;
}

DWORD CQorCStringArray::FieldValue(DWORD word, DWORD mask) {
    // A zero mask has 32 trailing zeros, and shifting a 32-bit value that far is undefined, hence
    // the test first. Word 0xA5 under mask 0xF0 gives 0xA0 >> 4 = 10.
    return mask == 0 ? 0 : (word & mask) >> std::countr_zero(mask);
}

CString CQorCStringArray::FormatField(CString& text, DWORD word, int index, int mode, char separator) const {
    ApplyField(text, word, index, mode, separator);
    return text;
}

void CQorCStringArray::ApplyField(CString& text, DWORD word, int index, int mode, char separator) const {
    if (index < 0 || index >= static_cast<int>(kFields)) return;
    const CString& label = m_labels[index];
    const DWORD mask = m_masks[index];
    const DWORD v = FieldValue(word, mask);
    switch (mode) {
    case FM_CHOICE: text.str() += ChoiceItem(m_choices[index], v); break;
    case FM_NUMBER:
        text += label;
        if (mask != 0) {
            char number[16] = {':'};
            // The value is shown signed: all 32 bits set under a full mask print as ":-1". Colon,
            // sign and ten digits need 12 characters, so the buffer suffices.
            const char* end = std::to_chars(number + 1, number + sizeof number, static_cast<int>(v)).ptr;
            text.str().append(number, static_cast<size_t>(end - number));
        }
        break;
    case FM_LABEL_CHOICE:
        text = label;
        if (!label.IsEmpty() && separator != 0) text += separator;
        text.str() += ChoiceItem(m_choices[index], v);
        break;
    case FM_LABEL_TEXT: {
        // The caller's text stands for a value without a text of its own.
        auto it = mask == 0 ? m_valueTexts[index].end() : m_valueTexts[index].find(static_cast<int>(v));
        const bool own = mask == 0 || it != m_valueTexts[index].end();
        CString incoming;
        // The caller's text must be taken out before the label overwrites it.
        if (!own) incoming = std::move(text);
        text = label;
        if (!label.IsEmpty() && separator != 0) text += separator;
        if (mask == 0) break;
        if (own)
            text += it->second;
        else
            text.str() += incoming.IsEmpty() ? std::string_view("??") : incoming.view();
        break;
    }
    case FM_LABEL: text = label; break;
    default:  // FM_FLAG and every unknown mode
        if ((word & mask) != 0 && !label.IsEmpty()) AppendSeparated(text, label, separator);
        break;
    }
}

unsigned long long CQorCStringArray::NewStamp() {
    // Counting starts at 1 because 0 marks an unused entry in Kept. Relaxed order is enough, since
    // stamps need to be distinct but order no other memory.
    static std::atomic<unsigned long long> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

CString CQorCStringArray::Format(DWORD word, char separator) const { return Kept(word, separator); }

const CString& CQorCStringArray::Kept(DWORD word, char separator) const {
    // A status word takes few values, and its text is asked for with every
    // point of a message: the texts of this thread's last words are kept.
    struct Entry {
        unsigned long long stamp = 0;  // 0: nothing kept
        DWORD word = 0;
        char separator = 0;
        CString text;
    };
    thread_local std::array<Entry, 256> kept;
    // The multiplication mixes the stamp into its top eight bits, which are then combined with the
    // word and separator, so different arrays showing the same word tend to use different slots.
    const size_t slot = static_cast<size_t>((m_stamp * 0x9E3779B97F4A7C15ull) >> 56 ^ word ^ (word >> 8) ^
                                            static_cast<unsigned char>(separator)) %
                        kept.size();
    Entry& k = kept[slot];
    // Different keys can share a slot, so the full key is compared and a mismatch replaces the
    // entry.
    if (k.stamp != m_stamp || k.word != word || k.separator != separator) {
        k.text = Compose(word, separator);
        k.stamp = m_stamp;
        k.word = word;
        k.separator = separator;
    }
    return k.text;
}

CString CQorCStringArray::Compose(DWORD word, char separator) const {
    CString result;
    CString text;
    for (UINT i = 0; i < kFields; ++i) {
        // A flag that is not set, or has no label, shows nothing.
        if (m_modes[i] == FM_FLAG && ((word & m_masks[i]) == 0 || m_labels[i].IsEmpty())) continue;
        // Some modes append to the text they are given, and FM_LABEL_TEXT uses it as a fallback; a
        // leftover from the previous field would leak into this one.
        text.Empty();
        ApplyField(text, word, static_cast<int>(i), m_modes[i], separator);
        if (text.IsEmpty()) continue;
        if (!result.IsEmpty()) result += ",";
        result += text;
    }
    return result;
}
