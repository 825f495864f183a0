// The DYNET protocol: a character protocol of octets with an LRC (XOR).
//
// Frames (as the installed templates lay them out): source and destination
// address, the transaction sequence number (TSN), then header octets whose
// fifth has bit 3 set in a request (a 7-octet header ending in the
// function) and clear in a response (whose function is its ninth octet).
// A request's TSN goes up by one for each request sent, starting at 0; the
// response echoes it, and any TSN matches.
//
// The two addresses travel as source and destination, so a response carries
// them in the opposite order to its request; a decoded request exchanges
// parameters 0 and 1, and a response is matched with the exchange's two
// addresses exchanged, so that parameter 0 names the same station (the
// RTU) in both directions.
//
// Points: pulse counters are 32-bit fields with their 16-bit halves
// exchanged; analog exceptions three octets (point, 16-bit value), pulse
// exceptions four (count below the point number, halves exchanged), status
// change events one octet (point, sent bit, change, state), and status
// (MCD) points a six-octet field of state and change bits. Multi-octet
// fields are gathered least significant octet first ("flags" bit 0).
#pragma once

#include <atomic>

#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchDynet : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kDynet;

    enum Param { kParamSource = 0, kParamDestination = 1, kParamStatus = 2, kParamCount = 3, kParamFirst = 4 };
    // The function bit of the exception reads, whose points are numbered
    // from the request's first point.
    static constexpr int kExceptionFunctions = 0x40;
    static constexpr int kTsnElement = 2;
    // The MCD field: six octets; its groups are taken as wide as half of it
    // when the settings give none.
    static constexpr LONG kMcdFieldBits = 48;
    static constexpr LONG kDefaultMcdOffset = 24;

    CProtocolAsynchDynet();
    CProtocolAsynchDynet(const CProtocolAsynchDynet& other);
    CProtocolAsynchDynet& operator=(const CProtocolAsynchDynet& other);
    ~CProtocolAsynchDynet() override;

    // An MCD bit offset of 0 (groups of no width) is not taken, and the MCD
    // width is kept to the six-octet field.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    CString CheckCodeName() override;
    // Bit 3 of the fifth octet: a request with a 7-octet header, else a
    // response with a 5-octet one.
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    // The TSN matches any value; a response is matched with its addresses
    // exchanged.
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT DecodePulsePoints(ElementDecodeArgs& a) override;
    UINT EncodePulsePoints(ElementEncodeArgs& a) override;
    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT DecodePulseException(ElementDecodeArgs& a) override;
    UINT EncodePulseException(ElementEncodeArgs& a) override;
    UINT DecodeMcdException(ElementDecodeArgs& a) override;
    UINT EncodeMcdException(ElementEncodeArgs& a) override;
    UINT DecodeMcdPoints(ElementDecodeArgs& a) override;
    UINT EncodeMcdPoints(ElementEncodeArgs& a) override;

    // The TSN of the last frame decoded or request sent.
    BYTE Tsn() const { return m_tsn.load(std::memory_order_relaxed); }
    // The halves of a 32-bit field exchanged.
    static DWORD SwapHalves(ULONGLONG field) {
        const DWORD v = static_cast<DWORD>(field);
        return (v >> 16) | (v << 16);
    }

private:
    // The point parameter's value plus the points of a kind already sent.
    LONG ExceptionPoint(const ElementEncodeArgs& a, int taken);

    // Set by the port threads as frames are decoded, read as frames are
    // sent.
    std::atomic<BYTE> m_tsn{255};
};
