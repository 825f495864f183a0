// Small scanning helpers over text views, shared by the value syntax and the
// record file reader. White space is that of the C locale.
#pragma once

#include <climits>
#include <string_view>

namespace text_scan {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A blank in the sense of the file syntax: a space or a tab.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) ++i;
    return s.substr(i);
}

inline std::string_view TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && IsSpace(s[n - 1])) --n;
    return s.substr(0, n);
}

inline std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

inline size_t FindBlank(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (IsBlank(s[i])) return i;
    return std::string_view::npos;
}

// True when s begins with word as a whole word: s is the word, or the word is
// followed by white space.
inline bool StartsWithWord(std::string_view s, std::string_view word) {
    return s.substr(0, word.size()) == word && (s.size() == word.size() || IsSpace(s[word.size()]));
}

// atoi: leading white space, an optional sign, then digits up to the first
// other character; no digits give 0. A number beyond the int range is clamped
// to it instead of overflowing.
inline int AtoiClamped(std::string_view s) {
    s = TrimLeft(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-v);
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

}  // namespace text_scan
