// The Valmet and Tejas family: Valmet Series III, Valmet Series V and Tejas
// Series V (2 Byte RTU) on serial lines, and Tejas Series V over TCP (port
// 20000).
//
// Frames are described by the installed exchange templates and read by the
// table-driven base. A request's first octet is its function code with bit 7
// set (bit 6 and bit 7 also ask the RTU to reset its status and analog
// change queues); a response's first octet is the function code with bit 7
// clear, followed by the RTU's status and its change-of-state queue count.
// The check code is an LRC, or a CRC-16 with "security_type" 1.
//
// What the classes add to the base: the direction from the first octet, a
// function code that matches whatever its two flag bits carry, points
// numbered from the request's start point, the point counts of the scan
// functions, 16-bit analog and accumulator fields, the exception layouts,
// the time of day in 6.25 ms units and the texts of the status, error and
// configuration fields.
//
// Exchange parameters by index: 0 RTU address, 1 control point, 2 point,
// 3 value (12 bits over two octets for the functions 16-27), 4 start point,
// 5 point count, 6 the frame length (unused: the frames have no length
// field).
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchTejas : public CProtocolAsynch {
public:
    // The Valmet Series III id; Valmet Series V and Tejas Series V use the
    // same class.
    static constexpr int kProtocolId = protocol_id::kValmetSeries3;
    static constexpr DWORD kRequestBit = 0x80;
    static constexpr DWORD kRequestFlags = 0xC0;

    enum Param {
        kParamRtu = 0,
        kParamControlPoint = 1,
        kParamPoint = 2,
        kParamValue = 3,
        kParamStart = 4,
        kParamCount = 5,
    };

    // Function codes the classes know by number.
    enum Function {
        kRtuErrors = 11,
        kConfiguration = 12,
        kAnalogCount = 14,
        kTimeSet = 30,
        kTimerGroupA = 34,
        kTimerGroupB = 35,
    };

    // The LRC check object; the captions.
    CProtocolAsynchTejas();
    CProtocolAsynchTejas(const CProtocolAsynchTejas&) = default;
    CProtocolAsynchTejas& operator=(const CProtocolAsynchTejas&) = default;
    ~CProtocolAsynchTejas() override;

    // The character settings, then "security_type" (kept when absent): a new
    // LRC (0) or CRC-16 (1) check object, configured from the defaults.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    PropertyPageList GetPropertyPages() override;
    CString CheckCodeName() override;
    // Bit 7 of the first octet set: a request; clear: a response.
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    // A request's function code matches whatever its flag bits carry.
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    // Parameter 1 when a constant of the exchange carries it, else 2.
    LONG GetPointParam(const CKTExchange& exchange) override;
    void SetPointParam(CKTExchange& exchange, LONG value) override;
    // The value of the functions 16-27 is 12 bits over two octets.
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    // Points are numbered from the start point (parameter 4).
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodePulsePoints(ElementDecodeArgs& a) override;
    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT DecodeDigitalException(ElementDecodeArgs& a) override;
    UINT EncodeData(ElementEncodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodePulsePoints(ElementEncodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
    // The request's function octet also names its flag bits.
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    // The status, queue, error, configuration, time and timer texts only.
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

    LONG GetSecurityType() const { return m_securityType; }

protected:
    // Whether parameter component 3 is the 12-bit value of the frame's
    // function in that direction.
    bool TwelveBitValue(int direction, int componentNumber) const;

    LONG m_securityType = 0;
    CQorCStringArray m_requestFlags;
    CQorCStringArray m_rtuStatusFlags;
    CQorCStringArray m_requestErrorFlags;
    CQorCStringArray m_cardErrorFlags;
    CQorCStringArray m_hardwareErrorFlags;
    CQorCStringArray m_controlErrorFlags;
};

class CProtocolAsynchTejasTCP : public CProtocolAsynchTejas {
public:
    static constexpr int kProtocolId = protocol_id::kTejasSeries5XTcp;
    static constexpr int kDefaultConnectionPort = 20000;

    // The serial settings, then "connection_port" (kept when absent).
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    int GetConnectionPort() override;
    // The host page alone.
    PropertyPageList GetPropertyPages() override;

private:
    int m_connectionPort = kDefaultConnectionPort;
};
