/*
 * Manages the memory behind the bit buffers, shifts their content by a few bits, and reads and
 * writes fields interleaved with arrival stamps. Resizing goes through the virtual SetSize, so
 * Reserve and Copy also resize the character records of a stamped array. Capacity and bit length
 * are the shared state: the length is clamped again after a resize, because field access relies on
 * it staying within the capacity. Stamped reads and writes check the whole raw range first, then
 * split the field at byte ends and hand the pieces to the base class.
 */
#include "core/bit_array.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace {

// Bit-reversed value of every nibble.
constexpr BYTE kNibbleReverse[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

}  // namespace

BYTE CQorBitArray::ReverseByte(BYTE b) {
    // The nibbles are reversed separately and trade places: 0x1E gives 7 from its low nibble and 8
    // from its high one, hence 0x78.
    return static_cast<BYTE>((kNibbleReverse[b & 0x0F] << 4) | kNibbleReverse[b >> 4]);
}

CQorBitArray::CQorBitArray(UINT bytes) { CQorBitArray::SetSize(bytes); }

CQorBitArray::~CQorBitArray() { Free(); }

void CQorBitArray::Free() {
    delete[] m_data;
    m_data = nullptr;
    m_capacity = 0;
}

void CQorBitArray::SetBitLength(ULONGLONG bits) {
    m_bitLength = static_cast<LONG>(std::min<ULONGLONG>(bits, 8ull * m_capacity));
}

int CQorBitArray::SetSize(UINT n) {
    BYTE* fresh = nullptr;
    if (n > 0 && n <= kMaxCapacity) {
        fresh = new (std::nothrow) BYTE[static_cast<size_t>(n) + 4]();
        if (fresh && m_data) std::memcpy(fresh, m_data, std::min(m_capacity, n));
    }
    // The old content has been copied by now. Free also zeroes the capacity, so without a new
    // buffer the clamp below brings the bit length to 0.
    Free();
    if (fresh) {
        m_data = fresh;
        m_capacity = n;
    }
    SetBitLength(static_cast<ULONGLONG>(m_bitLength));
    return 0;
}

bool CQorBitArray::Reserve(ULONGLONG bits) {
    const ULONGLONG bytes = (bits + 7) / 8;
    if (bytes <= m_capacity) return true;
    if (bytes > kMaxCapacity) return false;
    const ULONGLONG grown = std::max<ULONGLONG>({bytes, 2ull * m_capacity, 64});
    SetSize(static_cast<UINT>(std::min<ULONGLONG>(grown, kMaxCapacity)));
    // SetSize returns 0 even when the allocation fails, so the capacity is what shows the outcome.
    return m_capacity >= bytes;
}

UINT CQorBitArray::SetByteLength(UINT n) {
    SetBitLength(8ull * n);
    return static_cast<UINT>(m_bitLength);
}

void CQorBitArray::Copy(const CQorBitArray& other) {
    if (&other == this) return;
    SetSize(other.m_capacity);
    if (m_data && other.m_data) std::memcpy(m_data, other.m_data, m_capacity);
    SetBitLength(static_cast<ULONGLONG>(other.m_bitLength));
}

void CQorBitArray::Invert() {
    // Whole bytes are complemented: with 12 bits held, the 4 unused bits of the second byte flip
    // too.
    const UINT bytes = std::min(GetByteCount(), m_capacity);
    for (UINT i = 0; i < bytes; ++i) m_data[i] = static_cast<BYTE>(~m_data[i]);
}

void CQorBitArray::ReverseBitOrder() {
    const UINT bytes = std::min(GetByteCount(), m_capacity);
    for (UINT i = 0; i < bytes; ++i) m_data[i] = ReverseByte(m_data[i]);
}

// Inserting and removing move whole bytes: each new byte is made of two
// neighbouring old bytes. Toward higher bit indices is toward the low end of
// a byte in MSB-first order and toward its high end in LSB-first order.

template <bool MsbFirst>
void CQorBitArray::InsertBits(WORD n) {
    if (n == 0 || n > 8 || m_bitLength == 0) return;
    const ULONGLONG bits = static_cast<ULONGLONG>(m_bitLength) + n;
    if (bits > 8ull * m_capacity) return;
    auto later = [n](UINT b) { return MsbFirst ? b >> n : b << n; };                // within its byte
    auto carried = [n](UINT b) { return MsbFirst ? b << (8 - n) : b >> (8 - n); };  // into the next byte
    const UINT oldBytes = GetByteCount();
    const UINT newBytes = static_cast<UINT>((bits + 7) / 8);
    // Runs from the top down because each byte still needs the old value of the one below it.
    // MSB-first with n = 3, the single byte 0xB4 becomes 0x16, 0x80 and the length 11.
    for (UINT i = newBytes - 1; i > 0; --i) {
        // A byte beyond the old length may hold leftovers, so it counts as 0.
        const UINT cur = i < oldBytes ? m_data[i] : 0;
        m_data[i] = static_cast<BYTE>(later(cur) | carried(m_data[i - 1]));
    }
    m_data[0] = static_cast<BYTE>(later(m_data[0]));
    m_bitLength = static_cast<LONG>(bits);
}

template <bool MsbFirst>
void CQorBitArray::RemoveBits(WORD n) {
    if (n == 0 || n > 8 || m_bitLength < static_cast<LONG>(n)) return;
    auto earlier = [n](UINT b) { return MsbFirst ? b << n : b >> n; };
    auto carried = [n](UINT b) { return MsbFirst ? b >> (8 - n) : b << (8 - n); };  // from the next byte
    const UINT bytes = GetByteCount();
    // Runs upward, since each byte needs the still unshifted value of the next; zeros enter behind
    // the last byte.
    for (UINT i = 0; i < bytes; ++i) {
        const UINT next = i + 1 < bytes ? m_data[i + 1] : 0;
        m_data[i] = static_cast<BYTE>(earlier(m_data[i]) | carried(next));
    }
    m_bitLength -= n;
}

void CQorBitArray::InsertBitsMsbFirst(WORD n) { InsertBits<true>(n); }
void CQorBitArray::InsertBitsLsbFirst(WORD n) { InsertBits<false>(n); }
void CQorBitArray::RemoveBitsMsbFirst(WORD n) { RemoveBits<true>(n); }
void CQorBitArray::RemoveBitsLsbFirst(WORD n) { RemoveBits<false>(n); }

// ---- CQorTimeStampBitArray ----

CQorTimeStampBitArray::CQorTimeStampBitArray(UINT bytes) : CQorBitArray(bytes), m_chars(bytes) {}

int CQorTimeStampBitArray::SetSize(UINT n) {
    m_chars.SetSize(n);
    return CQorBitArray::SetSize(n);
}

UINT CQorTimeStampBitArray::SetByteLength(UINT n) {
    if (n == 0) {
        // The framing state includes a cursor into the line bits, so it must be reset together
        // with them or extraction would resume at a stale position.
        m_chars.SetByteLength(0);
        std::fill(std::begin(m_framing), std::end(m_framing), 0);
    }
    return CQorBitArray::SetByteLength(n);
}

void CQorTimeStampBitArray::Copy(const CQorTimeStampBitArray& other) {
    if (&other == this) return;
    // This must come before the character records are copied: it calls the virtual SetSize, which
    // resizes them to the raw capacity and could cut them short.
    CQorBitArray::Copy(other);
    m_chars.Copy(other.m_chars);
    m_bitTime = other.m_bitTime;
}

void CQorTimeStampBitArray::ReverseBitOrder() {
    const UINT bytes = std::min(GetByteCount(), GetSize());
    BYTE* data = GetData();
    // Data bytes lie at 0, 3, 6 and so on; the two bytes after each are its stamp.
    for (UINT i = 0; i < bytes; i += 3) data[i] = ReverseByte(data[i]);
}

namespace {

// Raw bit just past the stamp of the data byte that holds data bit d.
constexpr ULONGLONG RecordEndOf(ULONGLONG d) { return (d / 8) * 24 + 24; }

}  // namespace

template <bool MsbFirst>
WORD CQorTimeStampBitArray::ReadStamped(UINT* dataCursor, UINT n, WORD* stamp, BOOL swap) const {
    *stamp = 0;
    if (n == 0 || n > kMaxBitField) return kBitReadError;
    const ULONGLONG first = *dataCursor;
    // The last byte's stamp must be present as well: 4 bits at cursor 6 end in data byte 1, so 48
    // raw bits are needed.
    const ULONGLONG rawEnd = RecordEndOf(first + n - 1);
    if (rawEnd > static_cast<ULONGLONG>(GetBitLength())) return kBitReadError;

    UINT raw = DataToRawBit(static_cast<UINT>(first));
    UINT got = 0;
    WORD result = 0;
    WORD byteStamp = 0;
    while (got < n) {
        const UINT k = std::min(n - got, 8 - raw % 8);
        UINT stampAt = NextByteBoundary(raw);
        const WORD bits =
            MsbFirst ? CQorBitArray::ReadBitsMsbFirst(&raw, k, swap) : CQorBitArray::ReadBitsLsbFirst(&raw, k, swap);
        result = static_cast<WORD>(MsbFirst ? (result << k) | bits : result | (bits << got));
        got += k;
        // Overwritten on each pass, so the stamp of the field's last byte remains. The swap flag
        // takes effect here only, as the data pieces never span bytes.
        byteStamp = CQorBitArray::ReadBitsLsbFirst(&stampAt, 16, swap);
        // Also needed when the field ends here: raw bit 8 would convert back to data bit 0,
        // whereas 24 gives 8.
        if (raw % 8 == 0) raw += 16;  // the data byte is used up: skip its stamp
    }
    *dataCursor = RawToDataBit(raw);

    // The stamp is the arrival of the whole byte; every bit that followed the
    // field's last bit within that byte moves the time back by one bit time.
    const UINT last = (*dataCursor - 1) % 8;
    const ULONGLONG bitsAfter = MsbFirst ? last : 7 - last;
    *stamp = static_cast<WORD>(byteStamp - bitsAfter * m_bitTime / 100);
    return result;
}

WORD CQorTimeStampBitArray::ReadBitsMsbFirst(UINT* dataCursor, UINT n, WORD* stamp, BOOL swap) const {
    return ReadStamped<true>(dataCursor, n, stamp, swap);
}

WORD CQorTimeStampBitArray::ReadBitsLsbFirst(UINT* dataCursor, UINT n, WORD* stamp, BOOL swap) const {
    return ReadStamped<false>(dataCursor, n, stamp, swap);
}

BOOL CQorTimeStampBitArray::WriteBitsLsbFirst(WORD value, UINT* dataCursor, UINT n, WORD stamp, BOOL swap) {
    if (n == 0 || n > kMaxBitField) return FALSE;
    const ULONGLONG first = *dataCursor;
    // Computed in 64 bits so that a large cursor cannot wrap around and pass the checks below.
    const ULONGLONG rawFirst = (first / 8) * 24 + first % 8;
    const ULONGLONG rawEnd = RecordEndOf(first + n - 1);
    if (rawFirst > static_cast<ULONGLONG>(GetBitLength()) || (rawEnd + 7) / 8 > GetSize()) return FALSE;

    UINT raw = static_cast<UINT>(rawFirst);
    UINT left = n;
    UINT bits = value;
    while (left > 0) {
        const UINT k = std::min(left, 8 - raw % 8);
        UINT stampAt = NextByteBoundary(raw);
        CQorBitArray::WriteBitsLsbFirst(static_cast<WORD>(bits), &raw, k, swap);
        bits >>= k;
        left -= k;
        // Every byte touched carries the stamp, also when only part of its
        // data bits have arrived yet.
        if (static_cast<ULONGLONG>(GetBitLength()) < stampAt) SetBitLength(stampAt);
        // The base write refuses a start beyond the bit length, hence the raise just before: after
        // 3 data bits the length is 3, but the stamp starts at 8. A later write into the same byte
        // replaces its stamp.
        CQorBitArray::WriteBitsLsbFirst(stamp, &stampAt, 16, swap);
        if (raw % 8 == 0) raw += 16;
    }
    *dataCursor = RawToDataBit(raw);
    return TRUE;
}
