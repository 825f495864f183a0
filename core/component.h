// The per-protocol records of the defaults file that describe the exchange
// parameters ("spcl" records, one CKTComponent each) and the errors a user may
// force into transmitted frames ("ferr" records, one CKTForceError each).
#pragma once

#include <string_view>
#include <vector>

#include "core/dict.h"
#include "platform/cstring.h"
#include "platform/types.h"

namespace keys {
// "spcl" records
namespace spcl {
inline constexpr std::string_view record = "spcl";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view words_per = "words_per";
inline constexpr std::string_view mask = "mask";
inline constexpr std::string_view shift = "shift";
inline constexpr std::string_view base = "base";
inline constexpr std::string_view format = "format";
inline constexpr std::string_view attr = "attr";
}  // namespace spcl
// "ferr" records
namespace ferr {
inline constexpr std::string_view record = "ferr";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view value = "value";
}  // namespace ferr
}  // namespace keys

// One exchange parameter: its caption and the bit field it occupies in frame
// words. The n-th component of a protocol describes the n-th parameter value
// of every exchange and message.
class CKTComponent {
public:
    static constexpr int kDefaultBase = 14;     // unsigned decimal display
    static constexpr DWORD kAttrPointId = 0x1;  // the parameter is part of the point identity

    CKTComponent() = default;
    explicit CKTComponent(const CKTDict& record);
    virtual ~CKTComponent() = default;
    CKTComponent(const CKTComponent&) = default;
    CKTComponent& operator=(const CKTComponent&) = default;

    // Part 0 is the text before the first "/", part 1 the text after it; a
    // name without "/", or any other part number, gives an empty text.
    CString GetNamePart(int part) const;

    // The shift of the parameter's bits in its word-th word, the sign giving
    // the direction and the count taken modulo 32; 0 for a word the shift list
    // does not cover.
    int GetShift(int word) const {
        if (word < 0 || static_cast<size_t>(word) >= m_shift.size()) return 0;
        const long long s = m_shift[static_cast<size_t>(word)];
        const long long count = (s < 0 ? -s : s) % 32;
        return static_cast<int>(s < 0 ? -count : count);
    }

    // A copy of component i of a list; a default component when i is out of range.
    static CKTComponent At(const std::vector<CKTComponent>& list, int i);

    CString m_name;
    int m_wordsPer = 0;         // frame words over which the value is spread
    DWORD m_mask = 0;           // the parameter's bits within one frame word
    std::vector<int> m_shift;   // shift per word, in word order
    int m_currentWord = 0;      // run-time: the word being handled; not saved
    int m_base = kDefaultBase;  // display format of the value
    int m_format = 0;           // conversion flags of the value
    int m_attr = 0;             // bit 0: part of the point identity
};

// One error the user may force into transmitted frames: bit (value - 1) of the
// "force_error" setting; a value of 0 is not offered.
class CKTForceError {
public:
    CKTForceError() = default;
    explicit CKTForceError(const CKTDict& record);
    virtual ~CKTForceError() = default;
    CKTForceError(const CKTForceError&) = default;
    CKTForceError& operator=(const CKTForceError&) = default;

    bool IsOffered() const { return m_value != 0; }
    // The bit of "force_error" this error owns, (value - 1) taken modulo 32;
    // 0 when the error is not offered.
    DWORD GetBitMask() const;

    CString m_name;
    int m_value = 0;
};
