// AEP: the SC 1801 variant that carries quality bits with every point,
// controls with their echo and a UTC time with a time-zone octet.
// CProtocolAsynchSCAEP runs it on an asynchronous line; CProtocolSCAEP sends
// the same frames synchronously on the line adapter's bit-stream port:
// characters without start and stop bits, each frame led by two SYN.
//
// The frame is the family's (station, control, length, data, LPC). In a
// response the control octet's 0x40 is the acknowledgement (clear: NAK), not
// the direction.
#pragma once

#include "protocols/sc1801/protocol_sc1801.h"

class CProtocolAsynchSCAEP : public CProtocolAsynchSC {
public:
    static constexpr int kProtocolId = protocol_id::kAepAsynch;

    CProtocolAsynchSCAEP();
    CProtocolAsynchSCAEP(const CProtocolAsynchSCAEP&) = default;
    CProtocolAsynchSCAEP& operator=(const CProtocolAsynchSCAEP&) = default;

    void FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int displayFormat) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    // The direction stays as the port gives it.
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    // A response's control octet matches whatever its Retry and NAK bits.
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;

    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT DecodeDigitalException(ElementDecodeArgs& a) override;
    UINT DecodeDigitalControl(ElementDecodeArgs& a) override;
    UINT DecodeAnalogControl(ElementDecodeArgs& a) override;
    UINT DecodePulseControl(ElementDecodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT DecodeAnalogDeadbandPoint(ElementDecodeArgs& a) override;

    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodeDigitalPoints(ElementEncodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
    UINT EncodeDigitalControl(ElementEncodeArgs& a) override;
    UINT EncodeAnalogControl(ElementEncodeArgs& a) override;
    UINT EncodePulseControl(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    UINT EncodeAnalogDeadbandPoint(ElementEncodeArgs& a) override;

    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatDigitalException(CString& text, const FieldFormatArgs& f) override;

    // The time-zone octet sent with a UTC time: the system's own offset
    // from UTC at that moment, daylight saving included, in whole hours
    // east of UTC.
    static int TimeZoneOctet(LONGLONG utcSeconds);

protected:
    // The exchange parameter of an item's quality or set-point.
    LONG ValueParam(const ElementEncodeArgs& a);
    // Stores a decoded control's point and value in the message's parameters.
    void NoteControl(ElementDecodeArgs& a, LONG point, LONG value);

    CQorCStringArray m_digitalQuality;
    CQorCStringArray m_analogQuality;
    CQorCStringArray m_requestControl;
    CQorCStringArray m_responseControl;
    CString m_mcdCountCaption, m_timeZoneCaption, m_openCaption, m_closeCaption, m_securityCaption,
        m_pulseDurationCaption, m_gainCaption, m_diCfgCaption;

private:
    // Digital mode of the item being read, and the quality octet that
    // leads a digital item.
    bool m_digitalMode = false;
    bool m_qualityHeld = false;
    LONGLONG m_quality = 0;
};

class CProtocolSCAEP : public CProtocolAsynchSCAEP {
public:
    static constexpr int kProtocolId = protocol_id::kAepSynch;
    static constexpr DWORD kSyn = 22;
    // A length field above this is no frame.
    static constexpr int kMaxLength = 511;

    CProtocolSCAEP();

    // The character settings, without start and stop bits.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    BOOL IsAsynchronous() override;  // 0
    PropertyPageList GetPropertyPages() override;
    // Characters of data bits and a parity bit. A frame ends once the
    // characters its length field asks for are stored: no character beyond
    // them is read as part of it.
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start) override;
    int GetFramePrefix(int direction, DWORD& character) override;
    // The fill between frames is all ones, which no bit offset reads as SYN:
    // idle line never starts a frame.
    void GetFillPattern(int direction, int& first, int& second) override;
};
