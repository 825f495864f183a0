// The Conitel variants with time: Conitel 300 and Conitel 2025 report
// sequence-of-events changes with time tags and set the RTU clock, Conitel
// 3000 sets and reads the RTU time in BCD and shows raise/lower pulses.
// Their multi-word fields run across protocol words, the first word holding
// the most significant bits.
//
// Function 9 (the first word's bits 11-8) carries time. On Conitel 300 and
// 3000 its second word begins with a type code in bits 11-8 and shares the
// word with the field after it: 10 (Ah) sets the time, 11 (Bh) reads it.
//
// Conitel 300 time field, 60 bits (five 12-bit words):
//   bits 59, 57 = 1 (the first word reads A00h + hour), 52-48 hour,
//   41-36 minute, 29-24 second, 22-13 millisecond, 11 leap year,
//   8-0 day of the year (0 for 1 January).
// Conitel 2025 time field, 36 bits: bit 29 = 1, 26-22 hour, 21-16 minute,
//   15-10 second, 9-0 millisecond.
// Conitel 3000 time field, 36 bits: three words of BCD hour (after the type
//   code), minute and second.
//
// Events, packed without gaps:
//   Conitel 300   point part 12 bits: 11 long form (LG), 10-0 point;
//                 time 24 bits: 23 state, 22 last event (LA), 17-12 second,
//                 11-1 millisecond; the long form 36 bits, adding 29-24
//                 minute and 34-30 hour.
//   Conitel 2025  point part 12 bits: 11-2 point, 1 state; then a form bit
//                 (T) and 17 time bits: 16-11 second, 10-1 millisecond, 0
//                 (L); the long form 28 bits, adding 22-17 minute and 27-23
//                 hour.
// A short form keeps the hour and minute of the event before it.
#pragma once

#include "core/cstring_array.h"
#include "platform/system_time.h"
#include "protocols/conitel/protocol_conitel.h"

// What the time-tagged variants share: the last event time, the event
// decoder's progress through one event, and the helpers of the time fields.
class CProtocolConitelTimed : public CProtocolConitel {
public:
    static constexpr int kTimeFunction = 0x900;
    static constexpr int kRaiseLowerFunction = 0xD00;
    static constexpr int kSetTimeType = 0xA;
    static constexpr int kReadTimeType = 0xB;

    CProtocolConitelTimed();
    // Conitel 300 and 3000: the second word of a function-9 message matches
    // by its type code alone.
    void PrepareExchange(CKTExchange& exchange, ComponentList& components) override;

    // Month and day of a 0-based day of the year in a year of 365 days, or
    // 366 with `leap`; false when the year has no such day.
    static bool MonthDayOfYear(int dayOfYear, bool leap, int& month, int& day);
    // The 0-based day of the year of a date.
    static int DayOfYear(int year, int month, int day);
    // The simulated RTU clock.
    SYSTEMTIME ClockNow() const;
    // The first value of the message (its first word); -1 when none.
    static LONG FirstWordOf(const CKTMessage* message);
    // Raise/lower text of a 12-bit value: three groups of four bits.
    CString RaiseLowerText(DWORD value) const;

    SYSTEMTIME m_lastEvent{};

protected:
    // Element 1 of a function-9 message: the type word.
    bool IsTimeTypeElement(int elementNumber, int functionCode) const;

    bool m_typeWordMatch = false;

    int m_eventStage = 0;  // the part of the event being read
    DWORD m_eventPoint = 0;
    DWORD m_eventForm = 0;
    size_t m_lastEventWord = SIZE_MAX;  // word holding the last event's LA bit
};

class CProtocolConitel300 : public CProtocolConitelTimed {
public:
    static constexpr int kProtocolId = protocol_id::kConitel300;

    CProtocolConitel300();
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    UINT DecodeTimeDelay(ElementDecodeArgs& a) override;
    UINT EncodeTimeDelay(ElementEncodeArgs& a) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    void FormatTimeQuality(CString& text, const CQorTypeData& value) override;

    // The 60-bit time field of a clock reading.
    static ULONGLONG TimeField(const SYSTEMTIME& clock);

private:
    CQorCStringArray m_eventFlags;
    CQorCStringArray m_dateQuality;
};

class CProtocolConitel3000 : public CProtocolConitelTimed {
public:
    static constexpr int kProtocolId = protocol_id::kConitel3000;

    CProtocolConitel3000() { m_typeWordMatch = true; }
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT DecodeData(ElementDecodeArgs& a) override;
    UINT EncodeData(ElementEncodeArgs& a) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

private:
    DWORD m_typeWord = 0;  // a type word written by EncodeConstant, completed by EncodeData
};

class CProtocolConitel2025 : public CProtocolConitelTimed {
public:
    static constexpr int kProtocolId = protocol_id::kConitel2025;

    CProtocolConitel2025();
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    UINT DecodeTimeDelay(ElementDecodeArgs& a) override;
    UINT EncodeTimeDelay(ElementEncodeArgs& a) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;

    static ULONGLONG TimeField(const SYSTEMTIME& clock);

private:
    CQorCStringArray m_eventFlags;
};
