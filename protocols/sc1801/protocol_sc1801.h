// The SC 1801 character protocols: the family's base (CProtocolAsynchSC) and
// its five dialects, 5.0, 5.2, 5.4.1, 5.5 and 6.0.
//
// A frame, octet by octet (the installed exchanges):
//
//   station   the RTU's address                             parameter 1
//   control   0x80 Retry, 0x40 DIR (set in responses), the function code
//             in the low six bits (five in 5.2, whose 0x20 is the CNT bit)
//   length    the data octets that follow, before the check
//   data      a response starts with the RTU status octet
//   LPC       the octets from the station on combined by exclusive or
//             (5.2: a CRC-16, low octet first)
//
// The function code goes first among a message's values, so value 0 is the
// control octet and value 3 of a response its RTU status. Every data item
// marks its kind in bits 7-6 of its first octet: 01 an analog item (12-bit
// value in the low nibble and the next octet), 10 a digital, MCD or event
// item. Items of several octets are read and written most significant octet
// first through the bit accumulator.
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"
#include "platform/system_time.h"

class CProtocolAsynchSC : public CProtocolAsynch {
public:
    // Item marks in bits 7-6 of an item's first octet.
    static constexpr DWORD kMarkAnalog = 1;
    static constexpr DWORD kMarkDigital = 2;
    static constexpr DWORD kMarkStatus = 3;  // AEP: a digital item's quality octet
    // Control octet bits.
    static constexpr DWORD kRetry = 0x80;
    static constexpr DWORD kDir = 0x40;
    // Group codes of the point identity.
    static constexpr LONG kGroupSoe = 1;
    static constexpr LONG kGroupXrf = 2;

    CProtocolAsynchSC();
    CProtocolAsynchSC(const CProtocolAsynchSC&) = default;
    CProtocolAsynchSC& operator=(const CProtocolAsynchSC&) = default;
    ~CProtocolAsynchSC() override;

    CaptionMap GetGroupNames() override;
    CString GroupName(int groupCode) override;
    LONG GroupFromName(const CString& name) override;
    CString CheckCodeName() override;  // "LPC"
    // Bit 6 (DIR) of the control octet, the word after the frame's first.
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    // The control octet (element 1) matches whatever its Retry bit.
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;

    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT DecodeMcdPoints(ElementDecodeArgs& a) override;
    UINT DecodePulsePoints(ElementDecodeArgs& a) override;
    UINT DecodePointData(ElementDecodeArgs& a) override;
    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT DecodePulseException(ElementDecodeArgs& a) override;
    UINT DecodePointExceptionData(ElementDecodeArgs& a) override;
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;

    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodeDigitalPoints(ElementEncodeArgs& a) override;
    UINT EncodeMcdPoints(ElementEncodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodePulseException(ElementEncodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;

    // Value 0 (the control octet) as its control captions; a group field of
    // function 5 starts a new line.
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    // Value 3 of a response as the RTU status captions.
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

    // The mark of an octet (bits 7-6).
    static DWORD Mark(DWORD word) { return (word >> 6) & 3u; }

protected:
    // No octet of the current item is held yet.
    bool AtItemStart() const { return m_accumulator.m_bitCount == 0; }
    // Exactly the first octet of the current item is held.
    bool AtSecondOctet() const { return m_accumulator.m_bitCount == static_cast<UINT>(WordBits()); }
    // The function code of the exchange being encoded.
    int FunctionOf(const ElementEncodeArgs& a) const {
        return static_cast<int>(static_cast<DWORD>(a.functionCode) & m_funcMask);
    }
    // The point parameter and the group parameter (index 1) of the exchange
    // being encoded.
    LONG PointParam(const ElementEncodeArgs& a);
    LONG GroupParam(const ElementEncodeArgs& a);
    // The local clock with the RTU clock overrides put in.
    SYSTEMTIME RtuClock() const;
    // Milliseconds since midnight of a clock reading.
    static LONGLONG MsOfDay(const SYSTEMTIME& t);
    // An MCD value of `points` points in the engine's form: the states in the
    // low half, the change bits from bit 32 on.
    static void AssignMcd(CQorTypeData& value, DWORD states, DWORD changes, int points);
    // The key of a decoded point: the frame's identity, a point type and number.
    void PointIdentity(ElementDecodeArgs& a, LONG pointType, LONG number);
    // A field of n octets, most significant first, through the accumulator.
    UINT TakeOctets(ElementDecodeArgs& a, int octets, ULONGLONG& field) {
        return TakeBits(static_cast<UINT>(octets * WordBits()), a.word, field);
    }
    // The 2-octet exception record common to the dialects: when the second
    // octet carries the analog mark, the base analog exception decodes it.
    // True when it did (status in `status`).
    bool SwitchedToAnalog(ElementDecodeArgs& a, UINT& status);

    // The kind of the exception record being read, decided at its second
    // octet (or a time base being read).
    int m_record = 0;
    // The item being read is an analog item (its first octet's mark).
    bool m_analogItem = false;
    CQorCStringArray m_rtuStatusCaptions;
    CQorCStringArray m_controlCaptions;
    CString m_rtuStatusCaption;
    CaptionMap m_groupNames;
};

// SC 1801 5.0: digital exceptions of two octets, point in a group nibble, a
// 4-bit point and bit 1 of the second octet.
class CProtocolAsynchSC50 : public CProtocolAsynchSC {
public:
    static constexpr int kProtocolId = protocol_id::kSc1801V50;
    CProtocolAsynchSC50() = default;
    UINT DecodeDigitalException(ElementDecodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
};

// SC 1801 5.2: CRC-16 check, the alternating CNT bit in the control octet of
// function 3 and 4 requests, MCD exceptions with an 8-bit point and its bit 8.
class CProtocolAsynchSC52 : public CProtocolAsynchSC {
public:
    static constexpr int kProtocolId = protocol_id::kSc1801V52;
    static constexpr DWORD kCntBit = 0x20;
    CProtocolAsynchSC52();
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    // A good response to function 3 or 4 flips the CNT state.
    FrameStatus CheckFrameTrailer(const CQorBitArray& records, int wordIndex, DWORD& errorFlags, CKTMessage& message,
                                  int from, int direction) override;
    // Function 3 and 4 requests carry the CNT state in their control octet.
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    UINT DecodeDigitalException(ElementDecodeArgs& a) override;
    UINT DecodeMcdException(ElementDecodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
    UINT EncodeMcdException(ElementEncodeArgs& a) override;
    void ResetLinkState() override;

    DWORD CntState() const { return m_cnt; }

private:
    CQorCStringArray m_cntCaptions;
    DWORD m_cnt = 0;  // 0 or kCntBit
};

// SC 1801 5.4.1 and 5.5 share their exception layouts (5.5 keeps the change
// bit in bit 2); 5.4.1 has its own event records and dates.
class CProtocolAsynchSC541 : public CProtocolAsynchSC {
public:
    static constexpr int kProtocolId = protocol_id::kSc1801V541;
    CProtocolAsynchSC541();
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    UINT DecodeDigitalException(ElementDecodeArgs& a) override;
    UINT DecodeMcdException(ElementDecodeArgs& a) override;
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
    UINT EncodeMcdException(ElementEncodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;

protected:
    // Bit of the change flag in the second octet of an MCD exception.
    int m_changeBit = 1;
    // Functions whose group parameter is a plain nibble.
    bool NibbleGroupFunction(int functionCode) const;
    bool m_nibbleGroups2527 = false;
};

class CProtocolAsynchSC55 : public CProtocolAsynchSC541 {
public:
    static constexpr int kProtocolId = protocol_id::kSc1801V55;
    CProtocolAsynchSC55();
    // The base family's 6-octet events and 3-octet times.
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
};

// SC 1801 6.0: 3-octet exceptions with a 6-point slot, events under a time
// base, dates of 6 octets from 2000-01-01.
class CProtocolAsynchSC60 : public CProtocolAsynchSC {
public:
    static constexpr int kProtocolId = protocol_id::kSc1801V60;
    CProtocolAsynchSC60();
    LONGLONG DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw, DWORD mask,
                                  int format) override;
    DWORD EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) override;
    UINT DecodeData(ElementDecodeArgs& a) override;
    UINT EncodeData(ElementEncodeArgs& a) override;
    UINT DecodeDigitalException(ElementDecodeArgs& a) override;
    UINT DecodeMcdException(ElementDecodeArgs& a) override;
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
    UINT EncodeMcdException(ElementEncodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    void ResetLinkState() override;

    bool HoldsTimeBase() const { return m_timeBaseHeld; }

private:
    // The 6-octet date: seconds since 2000-01-01 and milliseconds x 10.
    bool DecodeDate(ULONGLONG field, CQorDateTime& out) const;
    ULONGLONG EncodeClock() const;

    DWORD m_lastDate[2] = {0, 0};  // the last date and time received: seconds, ms x 10
    bool m_lastDateHeld = false;
    CQorDateTime m_timeBase;
    bool m_timeBaseHeld = false;
};
