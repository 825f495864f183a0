// The SCADAPAC version 5.0 protocol: a character protocol of octets whose
// frames start with the octet A8h and end with a CRC-16 over A8h and the
// frame (CSecurityCRC16_SCADAPAC5).
//
// Frames (as the installed templates lay them out) after the start octet:
// function, station, source, service mode, sequence, table, first point
// (16 bits), number of points, then the points. Points are numbered from
// the request's first point; time tags are 64 bits, days since 1970-01-01
// above the time of day in tenths of a millisecond; sequence-of-events
// records are a time tag and a three-octet event (16-bit point, state in the
// top bit). Multi-octet fields most significant octet first.
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchSCADAPAC5 : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kScadapacV50;

    enum Param {
        kParamStation = 0,
        kParamSource = 1,
        kParamService = 2,
        kParamSequence = 3,
        kParamFirst = 4,
        kParamCount = 5,
        kParamPoint = 6,
    };
    enum Function { kModify = 3, kSet = 5, kPoll = 6, kSynch = 7, kEvent = 10 };
    static constexpr BYTE kStartOctet = 0xA8;
    static constexpr int kTimeTagOctets = 8;
    static constexpr int kEventOctets = 3;

    CProtocolAsynchSCADAPAC5();
    CProtocolAsynchSCADAPAC5(const CProtocolAsynchSCADAPAC5&) = default;
    CProtocolAsynchSCADAPAC5& operator=(const CProtocolAsynchSCADAPAC5&) = default;
    ~CProtocolAsynchSCADAPAC5() override;

    CString CheckCodeName() override;
    int GetFramePrefix(int direction, DWORD& character) override;
    // The first character must be A8h.
    FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start) override;
    LONG GetPointParam(const CKTExchange& exchange) override;
    void SetPointParam(CKTExchange& exchange, LONG value) override;
    // A message value of 0 counts as unset.
    LONG LookupParamValue(int componentNumber, const ValueList& messageValues,
                          const ValueList& exchangeValues) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatDateTime(CString& text, const FieldFormatArgs& f) override;

    // The time tag of a clock reading, and the date of a tag (false when it
    // names none: a time of day beyond the day, or a day beyond year 9999).
    static ULONGLONG TimeTag(const SYSTEMTIME& clock);
    static bool DateOfTimeTag(ULONGLONG tag, CQorDateTime& out);

private:
    CString m_serviceCaption, m_unknownCaption, m_functionCaption, m_tableCaption;
    CaptionMap m_functionNames, m_tableNames;
    CQorCStringArray m_diagnosticFlags, m_spareFlags;
    // The time tag of the sequence-of-events record being read or sent.
    CQorDateTime m_soeStamp;
    bool m_soeStampGood = false;
    bool m_soeEventPut = false;
};
