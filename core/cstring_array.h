// CQorCStringArray: how a 32-bit flag or status word is shown as text. Up to
// sixteen fields, each a group of bits of the word (its mask) with a caption
// and a display mode; Format joins the texts of all fields with ",".
//
// The field value v of a word w is (w AND mask) shifted down so that the
// lowest bit of the mask becomes bit 0; a mask of 0 gives v = 0.
#pragma once

#include <array>
#include <map>

#include "platform/cstring.h"
#include "platform/types.h"

using ValueTextMap = std::map<int, CString>;

enum FieldMode : int {
    FM_FLAG = 0,          // the label when any bit of the mask is set
    FM_CHOICE = 1,        // item v of the ';' choice list (the last item when past the end)
    FM_NUMBER = 2,        // the label, then ":v" when the mask is not 0
    FM_LABEL_CHOICE = 3,  // label, separator, item v of the choice list
    FM_LABEL_TEXT = 4,    // label, separator, the value text of v (or the caller's text, or "??")
    FM_LABEL = 5,         // the label, whatever the word
};

// Fills map from a list of {value, string id} pairs ended by a pair whose
// string id is 0. A value already in the map keeps its first text.
void LoadValueTexts(ValueTextMap& map, const int* pairs);

class CQorCStringArray {
public:
    static constexpr UINT kFields = 16;

    CQorCStringArray() = default;
    // Field i gets the text of string id ids[i] (0: none) as label and choice
    // list, mask 1 << i and mode FM_FLAG; a field without text keeps mask 0.
    explicit CQorCStringArray(const std::array<UINT, kFields>& ids);
    virtual ~CQorCStringArray() = default;
    CQorCStringArray(const CQorCStringArray&) = default;
    CQorCStringArray& operator=(const CQorCStringArray&) = default;

    // Label and choice list from one string id. FALSE, nothing changed, for an
    // index above 15.
    BOOL SetField(UINT index, UINT stringId, DWORD mask, int mode);
    // Label and choice list from two string ids.
    BOOL SetFieldChoices(UINT index, UINT labelId, UINT choicesId, DWORD mask, int mode);
    // Label from a string id; the value texts from {value, string id} pairs
    // ended by string id 0 (see LoadValueTexts); no choice list.
    BOOL SetFieldValueTexts(UINT index, UINT labelId, const int* pairs, DWORD mask, int mode);

    // Applies the given mode of field index to text (which it changes) and
    // returns a copy of it. An index above 15 leaves text as it is.
    CString FormatField(CString& text, DWORD word, int index, int mode, char separator) const;
    // The caption of the whole word: the non-empty texts of fields 0 to 15,
    // each made from an empty text with the field's own mode, joined by ",".
    // The separator only parts a label from its item or value text.
    CString Format(DWORD word, char separator) const;
    // Format's text put at the end of text, without a copy of its own.
    void AppendFormat(CString& text, DWORD word, char separator) const { text += Kept(word, separator); }

    const CString& GetLabel(UINT index) const { return m_labels.at(index); }
    const CString& GetChoices(UINT index) const { return m_choices.at(index); }
    const ValueTextMap& GetValueTexts(UINT index) const { return m_valueTexts.at(index); }
    DWORD GetMask(UINT index) const { return m_masks.at(index); }
    int GetMode(UINT index) const { return m_modes.at(index); }

    // The value of a word under a mask.
    static DWORD FieldValue(DWORD word, DWORD mask);

private:
    void ApplyField(CString& text, DWORD word, int index, int mode, char separator) const;
    CString Compose(DWORD word, char separator) const;
    // The text of a word as Format gives it, kept for this thread until
    // another word takes its place: read it before the next call.
    const CString& Kept(DWORD word, char separator) const;

    // Names what the fields are: a new stamp whenever a field is set, the
    // same in a copy. Format keeps its last texts by stamp.
    static unsigned long long NewStamp();
    unsigned long long m_stamp = NewStamp();

    std::array<CString, kFields> m_labels;
    std::array<CString, kFields> m_choices;
    std::array<ValueTextMap, kFields> m_valueTexts;
    std::array<DWORD, kFields> m_masks{};
    std::array<int, kFields> m_modes{};
};
