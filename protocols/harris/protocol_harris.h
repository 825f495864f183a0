// The Harris 5000/6000 protocol: a character protocol whose characters carry
// 6 data bits each (bit 6 of a request's first character marks it as a
// request), with an LRC (XOR) of the characters.
//
// Fields of several characters are gathered 6 bits a character, most
// significant character first. A scan request lists, port by port, how many
// points it asks for; the class keeps that list so that the points of the
// response are given to their ports (the point's group number) and counted.
// Control requests send their point and value fields complemented; digital
// events carry port, state and point (and, under function 18, the time of
// day); the time synchronisation word is the milliseconds of the day with
// bits 27-29 set.
#pragma once

#include <vector>

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchHarris : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kHarris5000;

    enum Param { kParamRtu = 0, kParamPort = 1, kParamPoint = 2, kParamCount = 3, kParamValue = 4, kParamCheck = 5 };
    enum Function {
        kAnalogScan = 0,
        kStatusExchange3 = 3,
        kChangeScan = 4,
        kDigitalScan = 5,
        kControl = 7,
        kRaiseLower = 8,
        kTimeSynch9 = 9,
        kSetpoint = 10,
        kPortStatusExchange = 12,
        kTimeSynch17 = 17,
        kEventScan = 18,
        kPairedPoints = 21,
        kTimeSynch23 = 23,
    };
    enum GroupCode { kGroupAnalog = 0, kGroupPulse = 1, kGroupDigital = 2 };
    static constexpr int kFieldBits = 6;
    static constexpr DWORD kFieldMask = 0x3F;
    static constexpr DWORD kRequestBit = 0x40;
    // Bits 27-29 of a time of day on the line.
    static constexpr DWORD kTimeMarks = 0x38000000;

    CProtocolAsynchHarris();
    CProtocolAsynchHarris(const CProtocolAsynchHarris&) = default;
    CProtocolAsynchHarris& operator=(const CProtocolAsynchHarris&) = default;
    ~CProtocolAsynchHarris() override;

    // Fields are gathered 6 bits a character.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    CString CheckCodeName() override;
    // Bit 6 of the first character: a request with a two-character known
    // header; else a response with one.
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    CString PointTypeCaption(const CString& shortName, int pointType) override;
    CaptionMap GetGroupNames() override;
    CString GroupName(int groupCode) override;
    LONG GroupFromName(const CString& name) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    UINT DecodeData(ElementDecodeArgs& a) override;
    UINT EncodeData(ElementEncodeArgs& a) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodePulsePoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalException(ElementDecodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    int CurrentPointNumber(const CKTExchangeElement& element, int limit) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatDigitalException(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatDateTime(CString& text, const FieldFormatArgs& f) override;

    // The point counts the last scan request asked for, port by port.
    const std::vector<int>& PortRequests() const { return m_portRequests; }
    // Milliseconds of the day on the line for a clock reading.
    static DWORD TimeOfDayWord(int hour, int minute, int second, int millisecond);

private:
    // The function of the frame an element belongs to: a response carries
    // none of its own and answers the last request.
    LONG FunctionOf(int) const { return m_requestFunction; }
    // The port of a point element: the place, among the ports that asked for
    // points, of this element among the exchange's point elements.
    int PortOfElement(const ElementDecodeArgs& a) const;
    UINT GroupPoint(ElementDecodeArgs& a, UINT status, int groupCode);
    // The time stamp of a time of day read from the line: today's date plus
    // the milliseconds; false when they are more than a day holds.
    static bool StampTimeOfDay(DWORD field, CQorTypeData& value, int bits);

    std::vector<int> m_portRequests;
    size_t m_portPosition = 0;
    CQorCStringArray m_statusFlags;
    CaptionMap m_groupNames;
    CString m_portRequestFormat, m_statusChangesFormat, m_ciPortStatus, m_portStatus, m_noOpFormat, m_raiseFormat,
        m_lowerFormat, m_timeSynchError;
};
