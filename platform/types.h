// Fixed-width integer names used throughout Kestrix. The wire formats, file
// records and protocol code are written in terms of these widths, so they are
// pinned here (LONG is 32 bits even on LP64 Linux).
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD_PTR = std::uintptr_t;
using BOOL = std::int32_t;
using DATE = double;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

inline constexpr WORD MAKEWORD(BYTE lo, BYTE hi) { return static_cast<WORD>(lo | (hi << 8)); }
inline constexpr BYTE LOBYTE(DWORD w) { return static_cast<BYTE>(w & 0xFF); }
inline constexpr BYTE HIBYTE(DWORD w) { return static_cast<BYTE>((w >> 8) & 0xFF); }
inline constexpr WORD LOWORD(DWORD d) { return static_cast<WORD>(d & 0xFFFF); }
inline constexpr WORD HIWORD(DWORD d) { return static_cast<WORD>((d >> 16) & 0xFFFF); }

// Results of window notifications, and colours as BGR words (0x00BBGGRR).
using LRESULT = std::intptr_t;
using COLORREF = DWORD;
inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return r | (static_cast<DWORD>(g) << 8) | (static_cast<DWORD>(b) << 16);
}
inline constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
inline constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
inline constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
