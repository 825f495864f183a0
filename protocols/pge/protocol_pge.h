// The PG&E protocol: a character protocol of octets with a CRC-16.
//
// Frames (as the installed templates lay them out): address, function,
// control octet (bits 6 and 7 are flags: ACK and ENA in requests, NOP and
// RST in responses, never compared when a frame is matched), then in a
// request the first and last point of a read (one 16-bit parameter in the
// time frames) and the length of the data that follows the header; in a
// response three octets of status (RTU status flags, the status of ports
// 1-4 two bits each, a spare octet) and the length. The CRC follows.
//
// The class adds what the base table cannot say: the length field sits one
// octet later in responses; 13-bit analogs travel in 16-bit fields; digital
// change events carry a 12-bit point number and an optional count octet;
// times are a BCD day of the year, hour, minute and second (and 16 bits of
// milliseconds in the frames of functions 0x20 and 0x28); point numbers of
// a read come from its first point. Multi-octet fields are gathered least
// significant octet first (the protocol's "flags" bit 0).
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchPGE : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kPge;

    // Exchange parameters by index.
    enum Param {
        kParamRtu = 0,
        kParamFunction = 1,
        kParamControl = 2,
        kParamPoint = 3,
        kParamFirst = 4,
        kParamLast = 5,
        kParamValue = 6,
        kParamLength = 7,
    };
    enum Function {
        kReadPoints = 1,
        kEventReport = 4,
        kRaiseLower = 0x10,
        kTimeSync = 0x20,
        kTimeSyncLong = 0x28,
    };
    // Octets of data a frame's one-octet length field can count.
    static constexpr int kMaxDataOctets = 255;

    CProtocolAsynchPGE();
    CProtocolAsynchPGE(const CProtocolAsynchPGE&) = default;
    CProtocolAsynchPGE& operator=(const CProtocolAsynchPGE&) = default;
    ~CProtocolAsynchPGE() override;

    CString CheckCodeName() override;
    // The control flags (bits 6 and 7 of element 2) are not compared.
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    // The length field: sixth octet of a request, seventh of a response.
    FrameStatus GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange* exchange,
                               ComponentList& components, const ValueList& values, int direction, CKTMessage& message,
                               int& length) override;
    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    // Functions 0x20 and 0x28 carry parameter 4 as 16 bits, high octet first.
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    // Analogs of a read are numbered from its first point.
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    // A read's reply holds its points from first to last, as many as the
    // length field can count.
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    // Point data: two octets, the raw 16 bits.
    UINT DecodePointData(ElementDecodeArgs& a) override;
    UINT EncodePointData(ElementEncodeArgs& a) override;
    UINT DecodeMcdException(ElementDecodeArgs& a) override;
    UINT EncodeMcdException(ElementEncodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    void AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatDateTime(CString& text, const FieldFormatArgs& f) override;

    // Octets of a time field under the function: 7 for 0x20 and 0x28, else 5.
    static int TimeOctets(int functionCode);

private:
    // The length field's place for the direction.
    void PlaceLengthField(int direction);
    // The octets of a field gathered in the accumulator's order, first
    // octet first; and back.
    ULONGLONG PackOctets(const BYTE* octets, int count) const;
    void UnpackOctets(ULONGLONG field, BYTE* octets, int count) const;

    CString m_portCaption, m_eventCaption, m_raiseFormat, m_lowerFormat;
    CQorCStringArray m_requestFlags, m_responseFlags, m_rtuStatus, m_portStatus, m_eventCount, m_eventSets;
    // A change event whose count octet is still to come.
    CQorTypeData m_pendingEvent;
    PointKey m_pendingKey;
    DWORD m_pendingFlags = 0;
};
