// Byte-backed bit buffers.
//
// CQorBitArray holds frames being assembled for transmission and received
// line bits: fields of 1 to 16 bits are read and written at a bit cursor in
// two bit orders. Bit b lies in byte b >> 3 at offset b & 7; in MSB-first
// order offset 0 is the byte's 0x80 bit, in LSB-first order its 0x01 bit.
//
// A field is read or written with one byte access, or with one 4-byte window
// access when it spans bytes; the buffer is allocated 4 bytes longer than its
// capacity so a window at the last byte stays inside the allocation.
// The bit length never passes 8 x capacity.
//
// CQorTimeStampBitArray holds raw received bytes, each followed by the 16-bit
// time of its arrival in 100 us units (least significant byte first): 24 raw
// bits per byte. Its cursors count data bits; the stamps are skipped.
#pragma once

#include <cstring>

#include "platform/byte_order.h"
#include "platform/types.h"

// Read result of every field width when the field is not there.
inline constexpr WORD kBitReadError = 0xFFFF;
// Widest field the bit arrays read or write.
inline constexpr UINT kMaxBitField = 16;

inline constexpr WORD Swap16(WORD v) { return static_cast<WORD>((v >> 8) | (v << 8)); }

class CQorBitArray {
public:
    // Largest capacity in bytes, so that every bit index fits a signed 32-bit
    // bit length.
    static constexpr UINT kMaxCapacity = 0x0FFFFFFF;

    CQorBitArray() = default;
    explicit CQorBitArray(UINT bytes);
    CQorBitArray(const CQorBitArray& other) { Copy(other); }
    CQorBitArray& operator=(const CQorBitArray& other) {
        Copy(other);
        return *this;
    }
    virtual ~CQorBitArray();

    BYTE* GetData() { return m_data; }
    const BYTE* GetData() const { return m_data; }
    // Capacity in bytes.
    UINT GetSize() const { return m_capacity; }
    // Bytes in use: (bit length + 7) / 8.
    UINT GetByteCount() const { return (static_cast<UINT>(m_bitLength) + 7) / 8; }
    LONG GetBitLength() const { return m_bitLength; }

    // Reallocates to n bytes, keeping min(old, n) bytes of content; n = 0 frees
    // the buffer. A failed allocation (or n above kMaxCapacity) leaves an empty
    // array with capacity 0. The bit length is kept where it still fits.
    // Returns 0.
    virtual int SetSize(UINT n);
    // Room for `bits` bits, keeping the content: a capacity that is short
    // grows through SetSize to at least twice what it was and at least 64
    // bytes, up to kMaxCapacity. False when the array cannot hold that many
    // bits.
    bool Reserve(ULONGLONG bits);
    // Bit length = 8 x n, at most the capacity; returns the bit length.
    virtual UINT SetByteLength(UINT n);
    // Takes the other's capacity, content and bit length.
    void Copy(const CQorBitArray& other);

    // Complements every byte in use.
    void Invert();
    // Reverses the bit order within every byte in use.
    virtual void ReverseBitOrder();

    // Insert n (1 to 8) zero bits at bit 0, moving the content n places toward
    // higher bit indices. Nothing happens for other n, an empty array, or when
    // the longer content would not fit the capacity.
    void InsertBitsMsbFirst(WORD n);
    void InsertBitsLsbFirst(WORD n);
    // Remove the first n (1 to 8) bits, moving the content toward bit 0.
    // Nothing happens for other n or when fewer than n bits are held.
    void RemoveBitsMsbFirst(WORD n);
    void RemoveBitsLsbFirst(WORD n);

    // Read n (1 to 16) bits at *cursor and advance it. kBitReadError, cursor
    // unchanged, when the field passes the bit length or n is out of range.
    // With swap set, a field of 8 bits or more that spans bytes has the two
    // bytes of its result exchanged.
    WORD ReadBitsMsbFirst(UINT* cursor, UINT n, BOOL swap = FALSE) const;
    WORD ReadBitsLsbFirst(UINT* cursor, UINT n, BOOL swap = FALSE) const;
    // Write the low n (1 to 16) bits of value at *cursor and advance it; the
    // bit length grows to the field's end. Nothing is written (FALSE) when
    // *cursor is beyond the bit length (writes leave no gap), the field would
    // pass the capacity, or n is out of range. With swap set, a field of 8
    // bits or more that spans bytes has the value's two bytes exchanged first.
    BOOL WriteBitsMsbFirst(WORD value, UINT* cursor, UINT n, BOOL swap = FALSE);
    BOOL WriteBitsLsbFirst(WORD value, UINT* cursor, UINT n, BOOL swap = FALSE);

    static constexpr DWORD Swap32(DWORD v) {
        return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
    }
    // Masks of 1- to 16-bit fields.
    static constexpr WORD FieldMask(UINT n) { return static_cast<WORD>((1u << n) - 1); }
    static BYTE ReverseByte(BYTE b);

protected:
    // Bit length set by derived arrays, kept within the capacity.
    void SetBitLength(ULONGLONG bits);

private:
    template <bool MsbFirst>
    WORD ReadField(UINT* cursor, UINT n, BOOL swap) const;
    template <bool MsbFirst>
    BOOL WriteField(WORD value, UINT* cursor, UINT n, BOOL swap);
    template <bool MsbFirst>
    void InsertBits(WORD n);
    template <bool MsbFirst>
    void RemoveBits(WORD n);
    void Free();

    BYTE* m_data = nullptr;
    UINT m_capacity = 0;
    LONG m_bitLength = 0;
};

class CQorTimeStampBitArray : public CQorBitArray {
public:
    CQorTimeStampBitArray() = default;
    // The raw buffer and the character records both get n bytes.
    explicit CQorTimeStampBitArray(UINT bytes);
    CQorTimeStampBitArray(const CQorTimeStampBitArray& other) : CQorBitArray() { Copy(other); }
    CQorTimeStampBitArray& operator=(const CQorTimeStampBitArray& other) {
        Copy(other);
        return *this;
    }

    // Resizes the character records, then the raw buffer.
    int SetSize(UINT n) override;
    // n = 0 also empties the character records and clears the framing state.
    UINT SetByteLength(UINT n) override;
    // Raw buffer, character records and bit time (not the framing state).
    void Copy(const CQorTimeStampBitArray& other);
    // Reverses the data bytes only, not their stamps.
    void ReverseBitOrder() override;

    // Read n (1 to 16) data bits at the data cursor. *stamp gets the time of
    // the field's last bit: its byte's stamp moved back by one bit time for
    // every bit of that byte after it. kBitReadError, cursor unchanged and
    // *stamp 0, when a byte of the field or its stamp is not there.
    WORD ReadBitsMsbFirst(UINT* dataCursor, UINT n, WORD* stamp, BOOL swap = FALSE) const;
    WORD ReadBitsLsbFirst(UINT* dataCursor, UINT n, WORD* stamp, BOOL swap = FALSE) const;
    // Append n (1 to 16) data bits LSB-first at the data cursor, writing the
    // stamp into the stamp place of every byte the field touches. Nothing is
    // written (FALSE) when the cursor is beyond the data held or the records
    // would pass the capacity.
    BOOL WriteBitsLsbFirst(WORD value, UINT* dataCursor, UINT n, WORD stamp, BOOL swap = FALSE);

    static constexpr UINT DataToRawBit(UINT d) { return (d / 8) * 24 + d % 8; }
    static constexpr UINT RawToDataBit(UINT r) { return (r / 24) * 8 + r % 8; }
    static constexpr UINT NextByteBoundary(UINT i) { return (i & ~7u) + 8; }

    // Duration of one line bit in microseconds (1000000 / baud).
    DWORD GetBitTime() const { return m_bitTime; }
    void SetBitTime(DWORD us) { m_bitTime = us; }
    // State that the bit-stream framing keeps with the line bits; word 0 is
    // the data-bit cursor up to which characters have been extracted.
    DWORD* FramingState() { return m_framing; }
    const DWORD* FramingState() const { return m_framing; }
    // Characters extracted from the raw bits by the framing.
    CQorBitArray& CharRecords() { return m_chars; }
    const CQorBitArray& CharRecords() const { return m_chars; }

private:
    template <bool MsbFirst>
    WORD ReadStamped(UINT* dataCursor, UINT n, WORD* stamp, BOOL swap) const;

    DWORD m_bitTime = 0;
    DWORD m_framing[4] = {0, 0, 0, 0};
    CQorBitArray m_chars;
};

// ---- field access, inline: every line bit passes through here ----

template <bool MsbFirst>
inline WORD CQorBitArray::ReadField(UINT* cursor, UINT n, BOOL swap) const {
    if (n == 0 || n > kMaxBitField) return kBitReadError;
    const ULONGLONG start = *cursor;
    const ULONGLONG end = start + n;
    if (end > static_cast<ULONGLONG>(m_bitLength) || (end + 7) / 8 > m_capacity) return kBitReadError;
    const UINT o = static_cast<UINT>(start & 7);
    const BYTE* p = m_data + (start >> 3);
    const WORD m = FieldMask(n);
    WORD v;
    if (o + n <= 8) {
        if (n == 8)
            v = *p;
        else
            v = static_cast<WORD>(MsbFirst ? (*p >> (8 - o - n)) & m : (*p >> o) & m);
    } else {
        const DWORD w = MsbFirst ? LoadBe32(p) : LoadLe32(p);
        v = static_cast<WORD>(MsbFirst ? (w >> (32 - o - n)) & m : (w >> o) & m);
        if (swap && n >= 8) v = Swap16(v);
    }
    *cursor = static_cast<UINT>(end);
    return v;
}

template <bool MsbFirst>
inline BOOL CQorBitArray::WriteField(WORD value, UINT* cursor, UINT n, BOOL swap) {
    if (n == 0 || n > kMaxBitField) return FALSE;
    const ULONGLONG start = *cursor;
    const ULONGLONG end = start + n;
    if (start > static_cast<ULONGLONG>(m_bitLength) || (end + 7) / 8 > m_capacity) return FALSE;
    if (end > static_cast<ULONGLONG>(m_bitLength)) m_bitLength = static_cast<LONG>(end);
    const UINT o = static_cast<UINT>(start & 7);
    BYTE* p = m_data + (start >> 3);
    const WORD m = FieldMask(n);
    if (o + n <= 8) {
        if (n == 8) {
            *p = static_cast<BYTE>(value);
        } else {
            const UINT shift = MsbFirst ? 8 - o - n : o;
            *p = static_cast<BYTE>((*p & ~(m << shift)) | ((value & m) << shift));
        }
    } else {
        if (swap && n >= 8) value = Swap16(value);
        const UINT shift = MsbFirst ? 32 - o - n : o;
        const DWORD field = DWORD(m) << shift;
        DWORD w = MsbFirst ? LoadBe32(p) : LoadLe32(p);
        w = (w & ~field) | ((DWORD(value) << shift) & field);
        if (MsbFirst)
            StoreBe32(p, w);
        else
            StoreLe32(p, w);
    }
    *cursor = static_cast<UINT>(end);
    return TRUE;
}

inline WORD CQorBitArray::ReadBitsMsbFirst(UINT* cursor, UINT n, BOOL swap) const {
    return ReadField<true>(cursor, n, swap);
}
inline WORD CQorBitArray::ReadBitsLsbFirst(UINT* cursor, UINT n, BOOL swap) const {
    return ReadField<false>(cursor, n, swap);
}
inline BOOL CQorBitArray::WriteBitsMsbFirst(WORD value, UINT* cursor, UINT n, BOOL swap) {
    return WriteField<true>(value, cursor, n, swap);
}
inline BOOL CQorBitArray::WriteBitsLsbFirst(WORD value, UINT* cursor, UINT n, BOOL swap) {
    return WriteField<false>(value, cursor, n, swap);
}
