// CKTMessage: one unit of line traffic as the system keeps it. A received or
// transmitted frame with its raw characters (spans), the fields decoded from
// it (values) and the exchange parameter values it carries, or a notice (time
// out, line state, text) placed among the frames. The capture store keeps
// messages and writes them to the capture file as records (Write and Read).
#pragma once

#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "core/exchange_element.h"
#include "core/point_key.h"
#include "core/type_data.h"
#include "platform/cstring.h"
#include "platform/file.h"
#include "platform/types.h"

enum MessageKind : int {
    MK_FRAME = 0,         // line data
    MK_TEXT = 1,          // a text notice (time-out, socket disconnect, ...)
    MK_NOTE = 2,          // a note of the document (channel 2)
    MK_LINE_STATE = 3,    // a line-state event; the code holds the state
    MK_BAD_RESPONSE = 4,  // a reply to a pending request that did not match
    MK_SHORT_FRAME = 5,   // a frame of at most three words
};

// Error flags of a message (and of its spans).
enum MessageErrorFlags : DWORD {
    MEF_PARITY = 0x1,
    MEF_FRAMING = 0x2,  // or abort
    MEF_CHARACTER = 0x4,
    MEF_CHECK_CODE = 0x8,
    MEF_TIMEOUT = 0x10,  // response time-out, bad response or request time-out
    MEF_INCOMPLETE = 0x20,
    MEF_CLOSED = 0x200,       // connection-closed notice
    MEF_PACKET_LOSS = 0x400,  // possible-packet-loss notice
};

// One decoded field: the raw character and the values it belongs to.
struct MessageSpan {
    // A span shown apart, not counted when a highlight range is measured.
    static constexpr LONG kShownApart = 0x80;

    LONG rawLow = 0;
    LONG rawHigh = 0;
    LONG flags = 0;
    LONG valueIndex = 0;  // the first value the span belongs to
    LONG valueLink = 0;   // number of values from valueIndex on; 0: no value

    bool operator==(const MessageSpan&) const = default;
};

// One decoded value and the spans that show it.
struct MessageValue {
    // Low 16 bits of format: the display format; bits 16 and 17: display options.
    static constexpr LONG kFormatMask = 0xFFFF;

    MessageValue() = default;
    // The fields in their order (a message builds its values in place).
    MessageValue(LONG kind_, LONG format_, const CQorTypeData& value_, const PointKey& key_, LONG firstSpan_,
                 LONG spanCount_)
        : kind(kind_), format(format_), value(value_), key(key_), firstSpan(firstSpan_), spanCount(spanCount_) {}
    MessageValue(LONG kind_, LONG format_, CQorTypeData&& value_, const PointKey& key_, LONG firstSpan_,
                 LONG spanCount_)
        : kind(kind_),
          format(format_),
          value(std::move(value_)),
          key(key_),
          firstSpan(firstSpan_),
          spanCount(spanCount_) {}

    LONG kind = ET_NO_TYPE;  // the ElementType that produced it
    LONG format = DSP_NONE;
    CQorTypeData value;
    PointKey key;
    LONG firstSpan = 0;
    LONG spanCount = 0;
};

class CKTMessage {
public:
    // Oldest and newest capture versions Read understands.
    static constexpr int kFirstCaptureVersion = 1;
    static constexpr int kCaptureVersion = 5;
    // Bytes 0-3 of every time image written.
    static constexpr DWORD kTimeImageTag = 0;

    CKTMessage() : CKTMessage(MK_FRAME) {}
    explicit CKTMessage(int kind);
    // A message that starts (and, until set otherwise, ends) at the given
    // time: no reading of the clock.
    CKTMessage(int kind, const CQorDateTime& start);
    CKTMessage(const CKTMessage&) = default;
    CKTMessage& operator=(const CKTMessage&) = default;
    CKTMessage(CKTMessage&&) noexcept = default;
    CKTMessage& operator=(CKTMessage&&) noexcept = default;
    virtual ~CKTMessage() = default;

    // ---- fields
    int GetKind() const { return m_kind; }
    void SetKind(int kind) { m_kind = kind; }
    CQorDateTime GetStartTime() const { return m_startTime; }
    void SetStartTime(CQorDateTime time) { m_startTime = time; }
    CQorDateTime GetEndTime() const { return m_endTime; }
    void SetEndTime(CQorDateTime time) { m_endTime = time; }
    int GetChannel() const { return m_channel; }
    void SetChannel(int channel) { m_channel = channel; }
    int GetCode() const { return m_code; }
    void SetCode(int code) { m_code = code; }
    int GetIcon() const { return m_icon; }
    void SetIcon(int icon) { m_icon = icon; }
    const CString& GetText() const { return m_sharedText ? *m_sharedText : m_text; }
    void SetText(const CString& text) {
        m_text = text;
        m_sharedText.reset();
    }
    // The text as a string that many messages share (an exchange's name on
    // every frame of the exchange): no copy of its own. Null: empty.
    void SetSharedText(std::shared_ptr<const CString> text) {
        m_text.Empty();
        m_sharedText = std::move(text);
    }
    BOOL GetDisplay() const { return m_display; }
    void SetDisplay(BOOL on) { m_display = on ? TRUE : FALSE; }
    BOOL GetEvent() const { return m_event; }
    void SetEvent(BOOL on) { m_event = on ? TRUE : FALSE; }
    int GetResponseGap() const { return m_responseGap; }
    void SetResponseGap(int ms) { m_responseGap = ms; }
    DWORD GetErrorFlags() const { return m_errorFlags; }
    void SetErrorFlags(DWORD flags) { m_errorFlags = flags; }
    int GetExtra() const { return m_extra; }
    void SetExtra(int extra) { m_extra = extra; }

    // The frame's exchange parameter values, one per special component.
    std::vector<LONG>& GetParamValues() { return m_paramValues; }
    const std::vector<LONG>& GetParamValues() const { return m_paramValues; }
    // Parameter i; NOT_SET when i is outside the list.
    LONG GetParamValue(UINT i) const { return i < m_paramValues.size() ? m_paramValues[i] : NOT_SET; }
    BOOL SetParamValue(UINT i, LONG value);

    const std::vector<MessageSpan>& GetSpans() const { return m_spans; }
    const std::vector<MessageValue>& GetValues() const { return m_values; }
    UINT GetSpanCount() const { return static_cast<UINT>(m_spans.size()); }
    UINT GetValueCount() const { return static_cast<UINT>(m_values.size()); }

    // ---- decoding (every indexed operation returns FALSE and changes
    // nothing when the index is out of range)
    // Empties spans and values and gives the parameter list n entries: those
    // that existed keep their values, added ones are NOT_SET.
    void Reset(UINT n);
    // Room for n spans (values), so that a decoder adding them one by one
    // does not grow the list over and over.
    void ReserveSpans(UINT n) { m_spans.reserve(n); }
    void ReserveValues(UINT n) { m_values.reserve(n); }
    // Appends spans and values made apart (a decoded frame), as AddSpan and
    // InsertValue at the end would without relinking; the values are moved.
    void AppendSpans(const MessageSpan* spans, size_t count) { m_spans.insert(m_spans.end(), spans, spans + count); }
    void AppendValue(MessageValue&& value) { m_values.push_back(std::move(value)); }
    // The same, the value made in place from its fields.
    void AppendValue(LONG kind, LONG format, CQorTypeData&& value, const PointKey& key, LONG firstSpan,
                     LONG spanCount) {
        m_values.emplace_back(kind, format, std::move(value), key, firstSpan, spanCount);
    }
    void AppendValues(MessageValue* values, size_t count) {
        m_values.insert(m_values.end(), std::make_move_iterator(values), std::make_move_iterator(values + count));
    }
    // With relink, earlier spans of the same value index that are linked to
    // values take valueLink first. Always TRUE.
    BOOL AddSpan(int rawLow, int rawHigh, int flags, int valueIndex, int valueLink, BOOL relink) {
        if (relink) RelinkSpans(valueIndex, valueLink);
        m_spans.push_back(MessageSpan{rawLow, rawHigh, flags, valueIndex, valueLink});
        return TRUE;
    }
    BOOL SetSpan(UINT i, int rawLow, int rawHigh, int flags);
    BOOL GetSpan(UINT i, int& rawLow, int& rawHigh, int& flags) const;
    BOOL GetSpanLink(UINT i, int& valueIndex, int& valueLink) const;
    // Inserts (or, at or past the end, appends) a value and moves the value
    // indexes of the linked spans behind it; a span waiting for the value
    // being added (index = new count - 1) is pointed at it. With relink,
    // earlier values that start at firstSpan take spanCount first. TRUE.
    BOOL InsertValue(UINT i, const CQorTypeData& value, const PointKey& key, int kind, int format, int firstSpan,
                     int spanCount, BOOL relink);
    BOOL SetValue(UINT i, int kind, const CQorTypeData& value, const PointKey& key, int format);
    BOOL GetValue(UINT i, int& kind, CQorTypeData& value, PointKey& key, int& format) const;
    // The low 32 bits. Inline: families ask for values by index on every
    // frame they match.
    BOOL GetValueInt(UINT i, int& value) const {
        if (i >= m_values.size()) return FALSE;
        value = static_cast<int>(static_cast<DWORD>(m_values[i].value.GetValue()));
        return TRUE;
    }
    BOOL GetValueData(UINT i, CQorTypeData& value) const;
    BOOL GetValueExtra(UINT i, int& firstSpan, int& spanCount) const;

    // Appends key and value of every value of a point kind, in value order.
    void CollectPointValues(std::vector<PointKey>& keys, std::vector<CQorTypeData>& values) const;

    // ---- texts
    // "[time]" in the form of the mode: 1 time, 2 time with ms, 3 min:sec,
    // 4 min:sec.ms; empty for any other mode.
    CString FormatStartTime(int mode) const;
    // FormatStartTime's text put at the end of text.
    void AppendStartTime(CString& text, int mode) const;
    // "<gap> msec-- " for a channel 1 message with a gap; else empty.
    CString FormatGap() const;

    // Whether the item being drawn (itemKind 0: span item, else value item)
    // lies in the marked part of the message (markKind 0: span markIndex,
    // else value markIndex), with the marked sub-range of spans
    // [subStart, subStart + subLength) of a marked value, or
    // [subStart2, subStart2 + subLength2) when a value is drawn; -1 as start
    // marks the whole item. Spans flagged kShownApart are skipped in counting
    // and never highlighted. Out-of-range indexes give FALSE.
    BOOL SpanContains(int item, int itemKind, int markKind, int markIndex, int subStart, int subLength, int subStart2,
                      int subLength2) const;

    // ---- capture record
    // Writes the record (version kCaptureVersion); returns its size in bytes.
    int Write(CFile& file) const;
    // The record's bytes, as Write puts them in the file.
    void AppendRecord(std::vector<BYTE>& out) const;
    // Replaces this message by the record at the file's position, in the form
    // of the given capture version (1 to 5); returns the record's size. Every
    // count and text is bounded by what the file still holds: a truncated or
    // corrupt record, or an unknown version, raises CFileException naming what
    // is wrong, and the message is left as it was.
    int Read(CFile& file, int captureVersion);

private:
    // Earlier spans of the value index that are linked to values take
    // valueLink.
    void RelinkSpans(int valueIndex, int valueLink);

    int m_kind = MK_FRAME;
    CQorDateTime m_startTime;
    CQorDateTime m_endTime;
    int m_channel = 0;
    std::vector<MessageSpan> m_spans;
    std::vector<MessageValue> m_values;
    std::vector<LONG> m_paramValues;
    int m_code = 0;
    int m_icon = 0;
    CString m_text;
    std::shared_ptr<const CString> m_sharedText;  // when set, the text in place of m_text
    BOOL m_display = TRUE;
    BOOL m_event = FALSE;
    int m_responseGap = 0;
    DWORD m_errorFlags = 0;
    int m_extra = 0;
};
