// Bit operators for scoped enums whose enumerators are flags of one set. An
// enum opts in with
//
//     template <> inline constexpr bool kEnumFlags<MyFlags> = true;
//
// and then combines with |, & and |=, and tests a flag with HasFlag. Other
// enums keep the plain rules of a scoped enum.
#pragma once

#include <type_traits>

template <class E>
inline constexpr bool kEnumFlags = false;

template <class E>
concept EnumFlags = std::is_enum_v<E> && kEnumFlags<E>;

template <EnumFlags E>
constexpr E operator|(E a, E b) {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(a) | static_cast<U>(b));
}

template <EnumFlags E>
constexpr E operator&(E a, E b) {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(a) & static_cast<U>(b));
}

template <EnumFlags E>
constexpr E& operator|=(E& a, E b) {
    return a = a | b;
}

// True when `set` has any bit of `flag`.
template <EnumFlags E>
constexpr bool HasFlag(E set, E flag) {
    using U = std::underlying_type_t<E>;
    return (static_cast<U>(set) & static_cast<U>(flag)) != 0;
}
