// The RECON protocols: character protocols of octets whose points travel as
// 16-bit point words, a 12-bit value above a 4-bit nibble (gathered least
// significant octet first, the protocol's "flags" bit 0: the first octet
// holds value bits 3-0 over the nibble, the second value bits 11-4).
//
// RECON 1.1 (also sold as SCADA Consultants): the nibble is the point's
// status (bit 0 set: inactive). A request's first octet has bit 7 set; a
// request names the group, the first point within it and the number of
// points less one; the frame ends with an LRC.
//
// Weston RECON 1: the nibble is the point's address within its group, and
// it says what the word is: addresses 0 and 1 are digital words, the others
// analog words. No check code. Under function 0x80 a request sends the
// address of its first point in both nibbles of an octet.
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchRecon11 : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kRecon11;
    static constexpr int kScadaConsultantsId = protocol_id::kScadaConsultants;

    enum Param { kParamRtu = 0, kParamGroup = 1, kParamFirst = 2, kParamCount = 3 };
    // The status scan whose digital points start half-way into the group.
    static constexpr int kStatusChangeScan = 6;
    // Points of a kind a group holds: analog and pulse, digital words.
    static constexpr int kAnalogsPerGroup = 14;
    static constexpr int kDigitalWordsPerGroup = 2;
    // The error injection bit that marks a point inactive.
    static constexpr LONG kForceInactive = 8;

    CProtocolAsynchRecon11();
    CProtocolAsynchRecon11(const CProtocolAsynchRecon11&) = default;
    CProtocolAsynchRecon11& operator=(const CProtocolAsynchRecon11&) = default;
    ~CProtocolAsynchRecon11() override;

    CString CheckCodeName() override;
    // Bit 7 of the first octet set: a request.
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodePulsePoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodePulsePoints(ElementEncodeArgs& a) override;
    UINT EncodeDigitalPoints(ElementEncodeArgs& a) override;
    // Analogs and pulses: 14 to a group, from the request's first point
    // less 2; digital words: 12 points each, two to a group.
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    // The request's number of points less one, plus one.
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    // "Active" or "Inactive" from the status nibble.
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;

private:
    // One point word: the value (12 bits) with its nibble as attribute 2.
    UINT DecodePointWord(ElementDecodeArgs& a, int kind);
    UINT EncodePointWord(ElementEncodeArgs& a, ULONGLONG value, int& counter, int step);

    CQorCStringArray m_status;
};

class CProtocolAsynchRecon1 : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kWestonRecon1;

    enum Param { kParamRtu = 0, kParamCount = 1, kParamAddress = 2 };
    // The function whose request carries the first address in both nibbles.
    static constexpr int kGroupScan = 0x80;
    // Address nibbles 0 and 1 are digital words.
    static constexpr int kFirstAnalogAddress = 2;

    CProtocolAsynchRecon1();
    CProtocolAsynchRecon1(const CProtocolAsynchRecon1&) = default;
    CProtocolAsynchRecon1& operator=(const CProtocolAsynchRecon1&) = default;
    ~CProtocolAsynchRecon1() override;

    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT DecodePointData(ElementDecodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodeDigitalPoints(ElementEncodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
    UINT EncodePointData(ElementEncodeArgs& a) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    // Under function 0x80 the address octet of a request matches any value.
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    DWORD EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) override;
    LONGLONG DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw, DWORD mask,
                                  int format) override;

    // The address nibble of the point word decoded last.
    BYTE AddressNibble() const { return m_address; }

private:
    // A point word as the kind its address says.
    UINT DecodeAddressedWord(ElementDecodeArgs& a);
    // The request's first address (parameter 2), 0 when unset.
    static LONG FirstAddress(const ElementEncodeArgs& a);
    UINT PutAnalogWord(ElementEncodeArgs& a, LONG first);
    UINT PutDigitalWord(ElementEncodeArgs& a, LONG first);
    bool IsGroupScanAddress(int component) const;

    BYTE m_address = 0;
};
