// Test support: the protocol object's typed results as GoogleTest prints them
// in a failure, by name rather than as bytes.
#pragma once

#include <ostream>
#include <type_traits>
#include <utility>

#include "engine/protocol/protocol.h"

// GoogleTest finds a PrintTo by argument-dependent lookup, so these overloads stay at global scope
// with their enums. Enums that hold one value at a time go through a switch whose cases return, so
// a value outside the list reaches the last line and prints as its number. Flag enums pass a name
// table to kxtest::PrintFlags instead, since several names may apply at once.
inline void PrintTo(FrameStatus s, std::ostream* os) {
    switch (s) {
    case FS_COMPLETE: *os << "FS_COMPLETE"; return;
    case FS_ERROR: *os << "FS_ERROR"; return;
    case FS_UNKNOWN: *os << "FS_UNKNOWN"; return;
    case FS_COMPLETE_OPEN: *os << "FS_COMPLETE_OPEN"; return;
    case FS_MORE_DATA: *os << "FS_MORE_DATA"; return;
    }
    *os << "FrameStatus(" << static_cast<int>(s) << ")";
}

inline void PrintTo(FrameStart s, std::ostream* os) {
    switch (s) {
    case FrameStart::Found: *os << "FrameStart::Found"; return;
    case FrameStart::MoreData: *os << "FrameStart::MoreData"; return;
    case FrameStart::NotFound: *os << "FrameStart::NotFound"; return;
    }
    *os << "FrameStart(" << static_cast<int>(s) << ")";
}

inline void PrintTo(PendingRequest s, std::ostream* os) {
    switch (s) {
    case PendingRequest::Idle: *os << "PendingRequest::Idle"; return;
    case PendingRequest::Waiting: *os << "PendingRequest::Waiting"; return;
    case PendingRequest::WaitingAfterBadResponse: *os << "PendingRequest::WaitingAfterBadResponse"; return;
    }
    *os << "PendingRequest(" << static_cast<int>(s) << ")";
}

namespace kxtest {

// The names of the flags set, joined by "|"; "None" for no flag, and any
// bits without a name in hexadecimal.
template <class E, size_t N>
void PrintFlags(E set, const std::pair<E, const char*> (&names)[N], std::ostream* os) {
    using U = std::underlying_type_t<E>;
    // Loses the bits of each flag as it is named, so what is left after the loop has no name.
    U rest = static_cast<U>(set);
    if (rest == 0) {
        *os << "None";
        return;
    }
    const char* separator = "";
    for (const auto& [flag, name] : names) {
        // Tests the full set, not rest, so table entries that share bits do not hide each other.
        if (!HasFlag(set, flag)) continue;
        *os << separator << name;
        separator = "|";
        // ~ promotes a narrow type to int, hence the outer cast. With 0x1 and 0x4 named, 0x15 goes
        // to 0x14, then 0x10, which prints last as 0x10.
        rest &= static_cast<U>(~static_cast<U>(flag));
    }
    // Widened so that a one-byte underlying type prints as a number, not a character; std::dec is
    // needed because std::hex stays set on the stream.
    if (rest != 0) *os << separator << "0x" << std::hex << static_cast<unsigned long long>(rest) << std::dec;
}

}  // namespace kxtest

inline void PrintTo(MatchResult s, std::ostream* os) {
    // Names print in table order; a flag left out here still shows, as hexadecimal.
    static const std::pair<MatchResult, const char*> kNames[] = {
        {MatchResult::Matched, "Matched"},   {MatchResult::NoMatch, "NoMatch"},   {MatchResult::MoreWords, "MoreWords"},
        {MatchResult::PassNext, "PassNext"}, {MatchResult::SameWord, "SameWord"}, {MatchResult::Decided, "Decided"},
    };
    kxtest::PrintFlags(s, kNames, os);
}

inline void PrintTo(FieldLayout s, std::ostream* os) {
    static const std::pair<FieldLayout, const char*> kNames[] = {
        {FieldLayout::NewLine, "NewLine"},
        {FieldLayout::Continued, "Continued"},
        {FieldLayout::NoValue, "NoValue"},
    };
    kxtest::PrintFlags(s, kNames, os);
}
