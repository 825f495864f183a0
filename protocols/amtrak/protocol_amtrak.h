// Amtrak: an HDLC protocol whose responses carry two status ("tag") octets
// after the control octet, and whose points are 16-bit analog values and
// 32-bit exception records (point number in the high half; an analog
// record's value in bits 11-0, a digital record's state in bit 0).
//
// Elements of a direction as the overrides see them: 0 the address, 1 the
// control octet, and in a response 2 and 3 the tag octets, 6 the data type
// octet, whose codes 11h-15h, 19h and 1Bh lengthen the header that must
// match to nine octets.
#pragma once

#include "core/cstring_array.h"
#include "engine/registry/protocol_ids.h"
#include "protocols/hdlc/protocol_sdlc.h"

class CProtocolAmtrak : public CProtocolHDLC {
public:
    static constexpr int kProtocolId = protocol_id::kAmtrak;

    CProtocolAmtrak();
    CProtocolAmtrak(const CProtocolAmtrak&) = default;
    CProtocolAmtrak& operator=(const CProtocolAmtrak&) = default;
    ~CProtocolAmtrak() override;

    // 6 octets in a response, 3 in a request.
    int KnownHeaderLength(const CKTExchangeElement& element) override;
    // The tag octets match any value.
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    MatchResult MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                              const CKTExchangeElement& element, int& score) override;
    // The tag octets as "Tag [RD:...,CEI:...]".
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;

    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT DecodePointExceptionData(ElementDecodeArgs& a) override;
    UINT DecodeDigitalException(ElementDecodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;

    // The text of a tag octet (1: the first, 2: the second).
    CString TagText(int which, DWORD octet) const;

private:
    // The point parameter of the exchange being encoded.
    LONG PointParam(const ElementEncodeArgs& a);
    void PointIdentity(ElementDecodeArgs& a, LONG pointType, LONG number);

    CString m_tagCaption;
    CQorCStringArray m_firstTag;
    CQorCStringArray m_secondTag;
};
