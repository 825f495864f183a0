/*
 * Builds and queries line messages, decides which parts of them are highlighted, and turns them
 * into capture records and back. Spans and values live in two lists that refer to each other by
 * index: a span names a range of values, and a value names a range of spans. Inserting a value
 * therefore has to correct the spans, and SpanContains follows the links in either direction.
 * AppendRecord and Read must agree on field order; Read also accepts older layouts and fills a
 * temporary message that replaces the current one only after everything has been read.
 */
#include "core/message.h"

#include <cmath>
#include <cstring>

#include "platform/byte_order.h"

namespace {

// Five 32-bit fields: rawLow, rawHigh, flags, valueIndex and valueLink. Read uses this both to
// bound the span count and to step through the block, so a field added to the record must change
// it too.
constexpr ULONGLONG kSpanRecordSize = 5 * 4;
// The smallest typed-value record: type, an empty text's length and the two
// absent-part flags.
constexpr ULONGLONG kMinTypeDataRecordSize = 4 * 4;
// format, kind, first span and span count.
constexpr ULONGLONG kValueTailSize = 4 * 4;

// A lower bound, not the actual size: 16 + 20 + 16 = 52 bytes for version 1 and 16 + 24 + 16 = 56
// for later ones. Setting it too high would make ReadCount refuse good records.
ULONGLONG MinValueRecordSize(int captureVersion) {
    const ULONGLONG keySize = captureVersion == 1 ? 5 * 4 : 6 * 4;
    return kMinTypeDataRecordSize + keySize + kValueTailSize;
}

// Leaves by exception, which ReadCount relies on: after its negative test it converts the count to
// unsigned without a further branch.
[[noreturn]] void Corrupt(const CFile& file, const CString& what) {
    throw CFileException(file.GetFilePath(), "corrupt message record: " + what);
}

// A count of items of at least itemSize bytes each, checked against the bytes
// left in the file before anything is allocated for it.
UINT ReadCount(CFile& file, const char* what, ULONGLONG itemSize) {
    // The sign is tested before the conversion to unsigned, where -1 would turn into an enormous
    // count.
    const LONG n = file.ReadLE<std::int32_t>();
    if (n < 0) Corrupt(file, CString::Formatted("negative number of %s (%d)", what, n));
    const ULONGLONG left = file.Remaining();
    // The product is formed in 64 bits, so a 32-bit count times these small record sizes cannot
    // overflow. Ten spans need 200 bytes: with 199 left the count is refused, with exactly 200 it
    // passes.
    if (static_cast<ULONGLONG>(n) * itemSize > left)
        Corrupt(file,
                CString::Formatted("%d %s but only %llu bytes left", n, what, static_cast<unsigned long long>(left)));
    return static_cast<UINT>(n);
}

// The text up to its NUL, read in blocks; the file is left just after the NUL.
CString ReadText(CFile& file) {
    std::string text;
    char block[256];
    for (;;) {
        const UINT got = file.Read(block, sizeof block);
        // Nothing more to read means that no block so far held a NUL, so the text has no end and
        // the record is rejected.
        if (got == 0) Corrupt(file, "the text runs to the end of the file without its NUL");
        if (const void* nul = std::memchr(block, 0, got)) {
            const UINT used = static_cast<UINT>(static_cast<const char*>(nul) - block);
            text.append(block, used);
            // Gives back the bytes read beyond the NUL, because the next field starts there. With
            // 256 bytes read and the NUL at offset 10, used is 10 and the file moves back 245
            // bytes, to offset 11 of the block.
            file.Seek(-static_cast<LONGLONG>(got - used - 1), CFile::current);
            return CString(std::move(text));
        }
        // No NUL in this block, so all of it is text and the search goes on in the next one.
        text.append(block, got);
    }
}

// The 16-byte time image: a tag that is not part of the date, the day serial
// as a double and the date's status.
void AppendTimeImage(std::vector<BYTE>& out, const CQorDateTime& time) {
    AppendLE<std::uint32_t>(out, CKTMessage::kTimeImageTag);
    AppendLE<double>(out, time.m_dt);
    AppendLE<std::int32_t>(out, static_cast<std::int32_t>(time.m_status));
}

CQorDateTime ReadTimeImage(CFile& file) {
    // The tag is read only to move past it; its value is not checked.
    file.ReadLE<std::uint32_t>();
    const double date = file.ReadLE<double>();
    const std::int32_t status = file.ReadLE<std::int32_t>();
    CQorDateTime time(0.0);
    if (status == COleDateTime::valid) {
        time.SetDate(date);  // a serial out of range or not a number reads as invalid
        return time;
    }
    // A date that is not valid keeps its stored serial, but an infinity or a NaN is replaced by 0
    // so that later arithmetic or comparisons do not meet it.
    time.m_dt = std::isfinite(date) ? date : 0.0;
    // Any status other than valid or null is taken as invalid, so an unknown number in the file
    // cannot become a status the class does not have.
    time.m_status = status == COleDateTime::null ? COleDateTime::null : COleDateTime::invalid;
    return time;
}

}  // namespace

// m_endTime copies m_startTime, which works because m_startTime is declared first in the class and
// so is already initialised. Swapping the two declarations would copy an unconstructed object.
CKTMessage::CKTMessage(int kind) : m_kind(kind), m_endTime(m_startTime) {}

CKTMessage::CKTMessage(int kind, const CQorDateTime& start) : m_kind(kind), m_startTime(start), m_endTime(start) {}

// Writes only to entries that exist and does not lengthen the list; Reset is what gives it its
// size.
BOOL CKTMessage::SetParamValue(UINT i, LONG value) {
    if (i >= m_paramValues.size()) return FALSE;
    m_paramValues[i] = value;
    return TRUE;
}

void CKTMessage::Reset(UINT n) {
    m_spans.clear();
    m_values.clear();
    // Resizing keeps the leading entries: a list of 5, 6 becomes 5, 6, NOT_SET for n = 3 and just
    // 5 for n = 1. A caller that reuses a message and wants fresh parameters has to overwrite
    // them.
    m_paramValues.resize(n, NOT_SET);
}

// Spans with a valueLink of 0 belong to no value and stay that way. AddSpan calls this before it
// appends, so the new span keeps the link it was given.
void CKTMessage::RelinkSpans(int valueIndex, int valueLink) {
    for (auto it = m_spans.rbegin(); it != m_spans.rend(); ++it)
        if (it->valueIndex == valueIndex && it->valueLink != 0) it->valueLink = valueLink;
}

// Changes the characters and flags only; the span's link to its values is left alone, so replacing
// the raw data does not disturb the value indexes.
BOOL CKTMessage::SetSpan(UINT i, int rawLow, int rawHigh, int flags) {
    if (i >= m_spans.size()) return FALSE;
    MessageSpan& span = m_spans[i];
    span.rawLow = rawLow;
    span.rawHigh = rawHigh;
    span.flags = flags;
    return TRUE;
}

BOOL CKTMessage::GetSpan(UINT i, int& rawLow, int& rawHigh, int& flags) const {
    if (i >= m_spans.size()) return FALSE;
    const MessageSpan& span = m_spans[i];
    rawLow = span.rawLow;
    rawHigh = span.rawHigh;
    flags = span.flags;
    return TRUE;
}

BOOL CKTMessage::GetSpanLink(UINT i, int& valueIndex, int& valueLink) const {
    if (i >= m_spans.size()) return FALSE;
    valueIndex = m_spans[i].valueIndex;
    valueLink = m_spans[i].valueLink;
    return TRUE;
}

BOOL CKTMessage::InsertValue(UINT i, const CQorTypeData& value, const PointKey& key, int kind, int format,
                             int firstSpan, int spanCount, BOOL relink) {
    // Done before the new value goes in, so only earlier values are changed. Those with a
    // spanCount of 0 show no spans and keep that 0.
    if (relink) {
        for (auto it = m_values.rbegin(); it != m_values.rend(); ++it)
            if (it->firstSpan == firstSpan && it->spanCount != 0) it->spanCount = spanCount;
    }
    // An index beyond the end is not preserved: asking for 9 in a list of three places the value
    // at 3. No span needs moving, since one waiting for index 3 already points at the right place.
    if (i >= m_values.size()) {
        // Built in place: a decoder appends every value of a frame this way.
        m_values.emplace_back(kind, format, value, key, firstSpan, spanCount);
        return TRUE;
    }
    m_values.insert(m_values.begin() + i, MessageValue{kind, format, value, key, firstSpan, spanCount});
    // A linked span behind the insertion point moves up by one, except one
    // that was waiting for the value being added (it pointed one past the old
    // end): that one now points at the inserted value.
    const LONGLONG waiting = static_cast<LONGLONG>(m_values.size()) - 1;
    // With three values and an insertion at 1, the new size is 4 and waiting is 3. Linked spans at
    // 0 stay, those at 1 and 2 move to 2 and 3, and one at 3 is set to 1.
    for (MessageSpan& span : m_spans) {
        // Both sides are compared as signed 64-bit numbers. Compared directly with the unsigned i,
        // a negative valueIndex from a record would count as huge and be shifted.
        if (span.valueLink == 0 || span.valueIndex < static_cast<LONGLONG>(i)) continue;
        if (span.valueIndex == waiting)
            span.valueIndex = static_cast<LONG>(i);
        else
            span.valueIndex = static_cast<LONG>(static_cast<DWORD>(span.valueIndex) + 1u);
    }
    return TRUE;
}

// Replaces the content of a value but keeps its firstSpan and spanCount, so the spans that show it
// remain attached.
BOOL CKTMessage::SetValue(UINT i, int kind, const CQorTypeData& value, const PointKey& key, int format) {
    if (i >= m_values.size()) return FALSE;
    MessageValue& v = m_values[i];
    v.kind = kind;
    v.value = value;
    v.key = key;
    v.format = format;
    return TRUE;
}

BOOL CKTMessage::GetValue(UINT i, int& kind, CQorTypeData& value, PointKey& key, int& format) const {
    if (i >= m_values.size()) return FALSE;
    const MessageValue& v = m_values[i];
    kind = v.kind;
    value = v.value;
    key = v.key;
    format = v.format;
    return TRUE;
}

BOOL CKTMessage::GetValueData(UINT i, CQorTypeData& value) const {
    if (i >= m_values.size()) return FALSE;
    value = m_values[i].value;
    return TRUE;
}

BOOL CKTMessage::GetValueExtra(UINT i, int& firstSpan, int& spanCount) const {
    if (i >= m_values.size()) return FALSE;
    firstSpan = m_values[i].firstSpan;
    spanCount = m_values[i].spanCount;
    return TRUE;
}

// Key and value are pushed together and neither list is cleared. Entries match by position only if
// the caller passes lists of equal length, and repeated calls gather several messages.
void CKTMessage::CollectPointValues(std::vector<PointKey>& keys, std::vector<CQorTypeData>& values) const {
    for (const MessageValue& v : m_values) {
        if (!IsPointKind(v.kind)) continue;
        keys.push_back(v.key);
        values.push_back(v.value);
    }
}

CString CKTMessage::FormatStartTime(int mode) const {
    CString out;
    AppendStartTime(out, mode);
    return out;
}

void CKTMessage::AppendStartTime(CString& text, int mode) const {
    // This test comes before the bracket is written, so an unknown mode leaves the text untouched.
    // It also lets the default case below stand for mode 4 alone.
    if (mode < 1 || mode > 4) return;
    // "[%s]" without printf: once for every message shown.
    text += '[';
    switch (mode) {
    case 1: m_startTime.AppendFormat(text, "%X"); break;
    case 2: m_startTime.AppendFormatMs(text, "%X"); break;
    case 3: m_startTime.AppendFormat(text, "%M:%S"); break;
    default: m_startTime.AppendFormatMs(text, "%M:%S"); break;
    }
    text += ']';
}

CString CKTMessage::FormatGap() const {
    // A gap of exactly 0 counts as none. On channel 1 a gap of 35 gives "35 msec-- ", with the
    // trailing blank that separates it from what follows.
    if (m_channel != 1 || m_responseGap == 0) return CString();
    return CString::Formatted("%d msec-- ", m_responseGap);
}

BOOL CKTMessage::SpanContains(int item, int itemKind, int markKind, int markIndex, int subStart, int subLength,
                              int subStart2, int subLength2) const {
    const bool drawingValue = itemKind != 0;
    const bool markedValue = markKind != 0;
    // When both are spans or both are values, no links are involved and only the same index
    // matches. The rest deals with one span and one value.
    if (drawingValue == markedValue) return markIndex == item ? TRUE : FALSE;

    const LONGLONG spanCount = static_cast<LONGLONG>(m_spans.size());
    auto spanAt = [&](LONGLONG s) -> const MessageSpan* {
        return s >= 0 && s < spanCount ? &m_spans[static_cast<size_t>(s)] : nullptr;
    };
    auto shownApart = [&](LONGLONG s) {
        const MessageSpan* span = spanAt(s);
        return span != nullptr && (span->flags & MessageSpan::kShownApart) != 0;
    };
    auto valueAt = [&](LONGLONG v) -> const MessageValue* {
        return v >= 0 && v < static_cast<LONGLONG>(m_values.size()) ? &m_values[static_cast<size_t>(v)] : nullptr;
    };
    // Offsets k in [0, n) from first whose span exists and is shown apart, in
    // order; spans outside the list are never flagged, so only those inside
    // are visited (a huge count from a damaged record costs nothing).
    auto forEachApart = [&](LONGLONG first, LONGLONG n, auto&& fn) {
        // Clamps the range to spans that exist: first = 2 and n = 1000000 with five spans visits
        // 2, 3 and 4. The callback still gets offsets from first, so they stay comparable with the
        // sub-range.
        const LONGLONG from = std::max<LONGLONG>(first, 0);
        const LONGLONG to = std::min<LONGLONG>(first + n, spanCount);
        for (LONGLONG s = from; s < to; ++s)
            if (shownApart(s)) fn(s - first);
    };

    if (markedValue) {
        // A span of the marked value is being drawn.
        const MessageValue* marked = valueAt(markIndex);
        if (marked == nullptr) return FALSE;
        const LONGLONG first = marked->firstSpan;
        const LONGLONG n = marked->spanCount;
        if (item < first || item >= first + n || spanAt(item) == nullptr) return FALSE;
        if (subStart == -1) return shownApart(item) ? FALSE : TRUE;
        // j and e start as the sub-range counted without the spans shown apart and are widened to
        // real offsets. For subStart 1 and subLength 2 with offset 1 shown apart, e grows to 3 and
        // the range is [1, 4); offset 1 itself is excluded below, so 2 and 3 are highlighted.
        LONGLONG j = subStart;
        LONGLONG e = subLength;
        forEachApart(first, n, [&](LONGLONG k) {
            if (k < j)
                ++j;
            else if (k < j + e)
                ++e;
        });
        const LONGLONG offset = item - first;
        return offset >= j && offset < j + e && !shownApart(item) ? TRUE : FALSE;
    }

    // A value is being drawn; a span is marked.
    const MessageSpan* marked = spanAt(markIndex);
    if (marked == nullptr) return FALSE;
    const LONGLONG v = marked->valueIndex;
    const LONGLONG l = marked->valueLink;
    // The span covers values v up to but not including v + l: index 2 with link 3 covers 2, 3 and
    // 4. A link of 0 gives an empty range, so an unlinked span highlights no value.
    if (item < v || item >= v + l) return FALSE;
    if (subStart2 == -1) return shownApart(markIndex) ? FALSE : TRUE;
    const MessageValue* drawn = valueAt(item);
    if (drawn == nullptr) return FALSE;
    const LONGLONG first = drawn->firstSpan;
    LONGLONG j = subStart2;
    LONGLONG e = subLength2;
    forEachApart(first, drawn->spanCount, [&](LONGLONG k) {
        if (k < j) ++j;
        if (k >= subStart2 && k < j + e) ++e;
    });
    const LONGLONG offset = markIndex - first;
    return offset >= j && offset < j + e && !shownApart(markIndex) ? TRUE : FALSE;
}

void CKTMessage::AppendRecord(std::vector<BYTE>& out) const {
    // GetText resolves a shared text, so the record holds its characters and does not depend on
    // the sharing. Text behind an embedded NUL is not written, which matches the reader stopping
    // at the first one.
    const char* text = GetText().c_str();
    out.insert(out.end(), text, text + std::strlen(text) + 1);  // up to and with the first NUL
    AppendLE<std::int32_t>(out, m_display);
    AppendLE<std::int32_t>(out, m_responseGap);
    AppendTimeImage(out, m_startTime);
    AppendTimeImage(out, m_endTime);
    AppendLE<std::int32_t>(out, m_channel);
    AppendLE<std::int32_t>(out, m_kind);
    AppendLE<std::int32_t>(out, m_code);
    AppendLE<std::int32_t>(out, m_icon);
    AppendLE<std::uint32_t>(out, m_errorFlags);
    // Each list is preceded by its length, which Read needs before it can size the list and find
    // the next field.
    AppendLE<std::int32_t>(out, static_cast<std::int32_t>(m_spans.size()));
    for (const MessageSpan& s : m_spans)
        for (LONG field : {s.rawLow, s.rawHigh, s.flags, s.valueIndex, s.valueLink}) AppendLE<std::int32_t>(out, field);
    AppendLE<std::int32_t>(out, static_cast<std::int32_t>(m_values.size()));
    for (const MessageValue& v : m_values) {
        v.value.AppendRecord(out);
        v.key.AppendRecord(out);
        // Format goes before kind, the reverse of their order in MessageValue. Read takes them in
        // this same order.
        for (LONG field : {v.format, v.kind, v.firstSpan, v.spanCount}) AppendLE<std::int32_t>(out, field);
    }
    AppendLE<std::int32_t>(out, static_cast<std::int32_t>(m_paramValues.size()));
    for (LONG p : m_paramValues) AppendLE<std::int32_t>(out, p);
}

int CKTMessage::Write(CFile& file) const {
    std::vector<BYTE> record;
    // Only an estimate that saves reallocations; the vector grows if the record is longer, and the
    // returned size is the real one.
    record.reserve(128 + GetText().GetLength() + m_spans.size() * kSpanRecordSize + m_values.size() * 72);
    AppendRecord(record);
    file.Write(record.data(), record.size());
    return static_cast<int>(record.size());
}

int CKTMessage::Read(CFile& file, int captureVersion) {
    if (captureVersion < kFirstCaptureVersion || captureVersion > kCaptureVersion)
        throw CFileException(file.GetFilePath(),
                             CString::Formatted("capture version %d is not one that can be read", captureVersion));
    const ULONGLONG start = file.GetPosition();
    // Everything is read into a separate message, so an exception halfway leaves this one
    // unchanged. Fields that the record does not carry, such as m_event and m_extra, end up with
    // their defaults instead of their former values.
    CKTMessage m;
    m.m_text = ReadText(file);
    m.m_display = file.ReadLE<std::int32_t>();
    m.m_responseGap = file.ReadLE<std::int32_t>();
    m.m_startTime = ReadTimeImage(file);
    m.m_endTime = ReadTimeImage(file);
    m.m_channel = file.ReadLE<std::int32_t>();
    m.m_kind = file.ReadLE<std::int32_t>();
    m.m_code = file.ReadLE<std::int32_t>();
    // Older records lack these fields, and reading them anyway would shift everything that
    // follows. Version 4 has the icon but not the error flags, version 2 has neither; a missing
    // field stays 0.
    if (captureVersion >= 3) m.m_icon = file.ReadLE<std::int32_t>();
    if (captureVersion >= 5) m.m_errorFlags = file.ReadLE<std::uint32_t>();

    const UINT spanCount = ReadCount(file, "spans", kSpanRecordSize);
    // The count has been checked against the bytes left, so this allocation cannot exceed what the
    // file holds. All spans are then read in one go and unpacked from memory.
    std::vector<BYTE> block(static_cast<size_t>(spanCount) * kSpanRecordSize);
    file.ReadExact(block.data(), block.size());
    m.m_spans.resize(spanCount);
    for (UINT i = 0; i < spanCount; ++i) {
        const BYTE* p = block.data() + static_cast<size_t>(i) * kSpanRecordSize;
        m.m_spans[i] = MessageSpan{LoadLe<LONG>(p), LoadLe<LONG>(p + 4), LoadLe<LONG>(p + 8), LoadLe<LONG>(p + 12),
                                   LoadLe<LONG>(p + 16)};
    }

    const UINT valueCount = ReadCount(file, "values", MinValueRecordSize(captureVersion));
    m.m_values.resize(valueCount);
    for (MessageValue& v : m.m_values) {
        // The value and the key are given the version as well, because their own layouts depend on
        // it; the key, for one, is shorter in version 1.
        v.value.Read(file, captureVersion);
        v.key.Read(file, captureVersion);
        v.format = file.ReadLE<std::int32_t>();
        v.kind = file.ReadLE<std::int32_t>();
        v.firstSpan = file.ReadLE<std::int32_t>();
        v.spanCount = file.ReadLE<std::int32_t>();
    }

    const UINT paramCount = ReadCount(file, "parameter values", 4);
    block.resize(static_cast<size_t>(paramCount) * 4);
    file.ReadExact(block.data(), block.size());
    m.m_paramValues.resize(paramCount);
    // Each parameter takes four bytes, so number 2 is loaded from offset 8 of the reused block.
    for (UINT i = 0; i < paramCount; ++i) m.m_paramValues[i] = LoadLe<LONG>(block.data() + static_cast<size_t>(i) * 4);

    *this = std::move(m);
    // The size is measured from the file position, so it covers the layout actually read, which
    // may be shorter than what Write would produce for the same message.
    return static_cast<int>(file.GetPosition() - start);
}
