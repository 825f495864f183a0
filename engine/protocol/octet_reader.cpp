/*
 * Takes octets out of stored words and records each one as it goes. The word index, message, word
 * list and error flags are the caller's own, held by reference, so a read moves them for the
 * caller too. Multi-octet reads, Skip and KeepRest all go through Octet, which alone lowers the
 * count that Bound narrows and later restores.
 */
#include "engine/protocol/octet_reader.h"

#include <algorithm>

namespace {

constexpr DWORD kCharacterErrors = CEF_PARITY | CEF_FRAMING;

}  // namespace

FrameStatus COctetReader::Octet(ULONGLONG& value, bool linked) {
    value = 0;
    if (m_left <= 0) {
        m_overrun = true;  // nothing read: the octet lies past the bound
        return FS_ERROR;
    }
    ReceivedWord w;
    for (;;) {
        const int at = m_wordIndex;
        w = ReceivedWord();
        if (!m_protocol.ReadNextWord(m_records, m_wordIndex, w)) {
            m_wordIndex = at;
            return FS_UNKNOWN;
        }
        if (m_wordIndex <= at) m_wordIndex = at + 1;  // a reader that stands still is moved on
        // Words count from 0 within a character: of two, index 1 is the last and adds the one span
        // for both.
        const bool last = w.lastWord != 0 || w.wordsPerCharacter <= 1 || w.wordInCharacter + 1 >= w.wordsPerCharacter;
        if (last)
            m_message.AddSpan(static_cast<int>(static_cast<DWORD>(w.raw)), static_cast<int>(w.raw >> 32),
                              static_cast<int>(w.errorFlags), static_cast<int>(m_message.GetValueCount()),
                              linked && w.valid ? 1 : 0, FALSE);
        // A word that is not valid may leave a span, but does not count against the bound.
        if (w.valid) break;
    }
    m_words.push_back(static_cast<INT>(w.word));
    m_errorFlags |= w.errorFlags & kCharacterErrors;
    --m_left;
    value = w.word & 0xFF;
    if (w.errorFlags & kCharacterErrors) {
        m_characterError = true;
        return FS_ERROR;
    }
    return FS_COMPLETE;
}

FrameStatus COctetReader::OctetsLe(int n, ULONGLONG& value) { return OctetsInOrder(n, true, value); }

FrameStatus COctetReader::Octets(int n, ULONGLONG& value) {
    return OctetsInOrder(n, (m_protocol.m_flags & PF_LOW_WORD_FIRST) != 0, value);
}

FrameStatus COctetReader::OctetsInOrder(int n, bool lowFirst, ULONGLONG& value) {
    value = 0;
    n = std::clamp(n, 1, 8);
    if (!Fits(n)) {
        m_overrun = true;
        return FS_ERROR;
    }
    FrameStatus result = FS_COMPLETE;
    for (int i = 0; i < n; ++i) {
        ULONGLONG octet = 0;
        const FrameStatus status = Octet(octet);
        if (status == FS_UNKNOWN) return FS_UNKNOWN;
        // A damaged octet does not stop the loop, so the reader still ends up behind the whole
        // field.
        if (status == FS_ERROR) result = FS_ERROR;
        // Octets 12 and 34 (hex) give 0x3412 low first, else 0x1234.
        value |= octet << (8 * (lowFirst ? i : n - 1 - i));
    }
    return result;
}

FrameStatus COctetReader::Skip(int n) {
    n = std::min(n, m_left);
    for (int i = 0; i < n; ++i) {
        ULONGLONG octet = 0;
        if (Octet(octet, false) == FS_UNKNOWN) return FS_UNKNOWN;
    }
    return FS_COMPLETE;
}

int COctetReader::KeepRest() {
    const int left = m_left;
    // Lifted so that the loop ends only where the stored octets do.
    m_left = kUnbounded;
    int read = 0;
    for (ULONGLONG octet = 0; Octet(octet, false) != FS_UNKNOWN;) ++read;
    m_left = std::max(0, left - read);
    return read;
}

void COctetReader::Insert(const CQorTypeData& value, const PointKey& key, int kind, int format, int firstSpan) {
    const int spans = std::max(0, SpanMark() - firstSpan);
    m_message.InsertValue(m_message.GetValueCount(), value, key, kind, format, firstSpan, spans, FALSE);
}

COctetReader::Bound::Bound(COctetReader& reader, int n)
    : m_reader(reader), m_outer(reader.m_left), m_inner(std::clamp(n, 0, reader.m_left)), m_clipped(n > reader.m_left) {
    if (m_clipped) m_reader.m_overrun = true;
    m_reader.m_left = m_inner;
}

// With 10 left outside and 3 of an inner 4 read, the outer count becomes 10 - (4 - 1) = 7.
COctetReader::Bound::~Bound() { m_reader.m_left = m_outer - (m_inner - m_reader.m_left); }
