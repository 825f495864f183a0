// COctetReader: the octets of a stored frame read one by one, for the
// families that interpret their frames by hand rather than through the
// exchange's elements. Reading never goes past a bound: the octets the
// frame's own length field gives, and inside it the length of one part
// (COctetReader::Bound). A read that would cross the bound reads nothing and
// is remembered (Overrun), so the caller marks the frame and moves on to what
// follows the bound, such as the check code, instead of taking the octets
// that belong to it.
//
// Every octet read adds its span to the message and its word to the word
// list (the words the check code is computed over), as the base decoder
// does; the octet's parity and framing errors go into the error flags.
#pragma once

#include <climits>

#include "core/message.h"
#include "engine/protocol/protocol.h"

class COctetReader {
public:
    // An unbounded reader: only the stored octets limit it.
    static constexpr int kUnbounded = INT_MAX / 2;

    COctetReader(CProtocol& protocol, const CQorBitArray& records, int& wordIndex, CKTMessage& message, WordList& words,
                 DWORD& errorFlags)
        : m_protocol(protocol),
          m_records(records),
          m_wordIndex(wordIndex),
          m_message(message),
          m_words(words),
          m_errorFlags(errorFlags) {}
    COctetReader(const COctetReader&) = delete;
    COctetReader& operator=(const COctetReader&) = delete;

    // One octet: FS_COMPLETE, FS_ERROR when it has a parity or framing
    // error or lies past the bound (then Overrun is set and nothing is
    // read), FS_UNKNOWN when no octet is stored. With linked false its span
    // belongs to no value (a start octet).
    FrameStatus Octet(ULONGLONG& value, bool linked = true);
    // n octets (1-8) into one value, least significant first. Nothing is
    // read when fewer than n are left within the bound (Overrun set,
    // FS_ERROR). FS_UNKNOWN when the stored octets end first.
    FrameStatus OctetsLe(int n, ULONGLONG& value);
    // As OctetsLe, in the order of the protocol's "flags" bit 0: least
    // significant first when it is set, else most significant first.
    FrameStatus Octets(int n, ULONGLONG& value);
    // Reads up to n octets as plain spans (no value of their own), stopping
    // at the bound; FS_UNKNOWN when the stored octets end first.
    FrameStatus Skip(int n);
    // Reads every octet still stored as plain spans, whatever the bound:
    // what follows a frame, or the rest of what is no frame, is kept in
    // view. The number of octets read.
    int KeepRest();

    // Octets left within the current bound.
    int Left() const { return m_left; }
    bool Fits(int n) const { return n >= 0 && n <= m_left; }
    // A read tried to cross a bound, or a bound was opened wider than the
    // one around it.
    bool Overrun() const { return m_overrun; }
    void NoteOverrun() { m_overrun = true; }
    // A read met an octet with a parity or framing error.
    bool CharacterError() const { return m_characterError; }

    // Index of the next span of the message: a value's first span.
    int SpanMark() const { return static_cast<int>(m_message.GetSpanCount()); }
    // Appends a value that covers the spans from firstSpan to the last one.
    void Insert(const CQorTypeData& value, const PointKey& key, int kind, int format, int firstSpan);

    int WordIndex() const { return m_wordIndex; }
    CKTMessage& Message() { return m_message; }
    WordList& Words() { return m_words; }

    // Narrows the reader to n octets (no further than the bound around it)
    // for the life of the object; on its end the outer bound counts the
    // octets read inside. Clipped when n reached past the outer bound.
    class Bound {
    public:
        Bound(COctetReader& reader, int n);
        ~Bound();
        Bound(const Bound&) = delete;
        Bound& operator=(const Bound&) = delete;
        bool Clipped() const { return m_clipped; }

    private:
        COctetReader& m_reader;
        int m_outer;
        int m_inner;
        bool m_clipped;
    };

private:
    FrameStatus OctetsInOrder(int n, bool lowFirst, ULONGLONG& value);

    CProtocol& m_protocol;
    const CQorBitArray& m_records;
    int& m_wordIndex;
    CKTMessage& m_message;
    WordList& m_words;
    DWORD& m_errorFlags;
    int m_left = kUnbounded;
    bool m_overrun = false;
    bool m_characterError = false;
};
