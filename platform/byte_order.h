// Fixed-width values read from and written to bytes in a stated byte order,
// whatever the host's: file records, capture headers and adapter command
// blocks are little-endian, network headers big-endian. The bytes need no
// alignment; each access is one move, and a swap where the orders differ.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "platform/types.h"

namespace byte_order_detail {

template <typename T>
inline T Swapped(T v) {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
    else if constexpr (sizeof(T) == 4)
        return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
    else
        return static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
}

template <typename T, std::endian kOrder>
inline T Load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return std::endian::native == kOrder ? v : Swapped(v);
}

template <typename T, std::endian kOrder>
inline void Store(void* p, T v) {
    if (std::endian::native != kOrder) v = Swapped(v);
    std::memcpy(p, &v, sizeof v);
}

}  // namespace byte_order_detail

// Any trivially copyable value (a double or a signed field too) as its
// little-endian bytes.
template <typename T>
inline T LoadLe(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, sizeof(T));
    } else {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, p, sizeof(T));
        std::reverse(bytes, bytes + sizeof(T));
        std::memcpy(&value, bytes, sizeof(T));
    }
    return value;
}
template <typename T>
inline void StoreLe(void* p, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof(T));
    } else {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        std::reverse(bytes, bytes + sizeof(T));
        std::memcpy(p, bytes, sizeof(T));
    }
}

inline WORD LoadLe16(const void* p) { return byte_order_detail::Load<WORD, std::endian::little>(p); }
inline DWORD LoadLe32(const void* p) { return byte_order_detail::Load<DWORD, std::endian::little>(p); }
inline ULONGLONG LoadLe64(const void* p) { return byte_order_detail::Load<ULONGLONG, std::endian::little>(p); }
inline WORD LoadBe16(const void* p) { return byte_order_detail::Load<WORD, std::endian::big>(p); }
inline DWORD LoadBe32(const void* p) { return byte_order_detail::Load<DWORD, std::endian::big>(p); }

inline void StoreLe16(void* p, WORD v) { byte_order_detail::Store<WORD, std::endian::little>(p, v); }
inline void StoreLe32(void* p, DWORD v) { byte_order_detail::Store<DWORD, std::endian::little>(p, v); }
inline void StoreLe64(void* p, ULONGLONG v) { byte_order_detail::Store<ULONGLONG, std::endian::little>(p, v); }
inline void StoreBe16(void* p, WORD v) { byte_order_detail::Store<WORD, std::endian::big>(p, v); }
inline void StoreBe32(void* p, DWORD v) { byte_order_detail::Store<DWORD, std::endian::big>(p, v); }
