// The SES-92 family: SES-92 and its Great River dialect on serial lines, and
// Great River over TCP (port 4003).
//
// A frame, octet by octet:
//
//   SES-92                          Great River
//   7E                              7E
//   RTU address                     2 x RTU address + 1 (FF stays FF)
//   second header octet             13
//   L: octets from the control      L1, counted like L (= L2 + 3)
//      octet to the last
//      application octet
//   control octet                   control octet
//   application messages            F8
//   CRC-16 (2)                      L2: octets of the application messages
//                                   application messages
//                                   CRC-16 (2)
//
// The CRC covers every octet after the 7E. An application message is a
// function octet, a length octet LEN and LEN data octets; a frame holds as
// many as fit. The control octet of a request carries FIN (bit 7) and the
// acknowledge bit (bit 5), which the master flips after every good response;
// in a response it is the RTU's status.
//
// Frames are not decoded through the exchange's elements: the classes read
// the header themselves and interpret the application messages by function
// code and direction (ses92_messages.cpp). Sending stays table-driven; the
// classes put in the start octet, the acknowledge bit, the address and
// selector codings, the two length fields, the point exception words and the
// time.
//
// Exchange parameters by index (the order of the "spcl" records of the
// installed data): 0 RTU address, 1 the second header octet (SES-92 only),
// 2 control point, 3 setpoint, 4 first parameter (start point, item or
// group), 5 second parameter (end point or count), 6 analog group, 7 LEN of
// the application message, 8 trip/close selector (sent as value + 1),
// 9 select duration in 10 ms, 10 the frame length (Great River: L2).
//
// What arrives is never read past its own length: a LEN shorter than the
// fixed part of its layout, or one that reaches past the frame's length,
// marks the frame (kSes92LayoutError), the rest of the LEN is shown as
// octets and the check code is still verified.
#pragma once

#include <array>
#include <map>

#include "core/cstring_array.h"
#include "engine/protocol/ack_toggle.h"
#include "engine/protocol/octet_reader.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

// Error flag of a frame whose content breaks the protocol's layouts (a
// length that does not fit, a time that cannot be).
inline constexpr DWORD kSes92LayoutError = 0x40;

class CProtocolAsynchSES92 : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kSes92;
    static constexpr DWORD kStartOctet = 0x7E;
    static constexpr DWORD kFinBit = 0x80;
    static constexpr DWORD kAckBit = 0x20;

    enum Param {
        kParamRtu = 0,
        kParamHeader = 1,
        kParamControlPoint = 2,
        kParamSetpoint = 3,
        kParamFirst = 4,
        kParamSecond = 5,
        kParamGroup = 6,
        kParamMessageLength = 7,
        kParamTripClose = 8,
        kParamDuration = 9,
        kParamFrameLength = 10,
    };

    // Data fields of the frame: the point type (key part 4) of a value that
    // is no point.
    enum FieldKind : LONG {
        kFieldControl = 0x10000,
        kFieldFunction = 0x10001,
        kFieldGroup = 0x10002,
        kFieldDeadband = 0x10003,
        kFieldNormalDeadband = 0x10004,
        kFieldAbnormalDeadband = 0x10005,
        kFieldLowLimit = 0x10006,
        kFieldHighLimit = 0x10007,
        kFieldPointCount = 0x10008,
        kFieldOctet = 0x10009,
        kFieldCounter = 0x1000A,
        kFieldHdin = 0x1000B,
        kFieldForwardResult = 0x1000C,
        kFieldOperatingFlags = 0x1000D,
        kFieldIntegrityScan = 0x1000E,
        kFieldMaxLength = 0x1000F,
        kFieldMajor = 0x10010,
        kFieldMinor = 0x10011,
    };

    // Point groups (key part 2).
    enum Group { kGroupAdc = 1, kGroupVar = 2, kGroupSs = 3 };

    // A CRC-16 check object and the captions.
    CProtocolAsynchSES92();
    CProtocolAsynchSES92(const CProtocolAsynchSES92&) = default;
    CProtocolAsynchSES92& operator=(const CProtocolAsynchSES92&) = default;
    ~CProtocolAsynchSES92() override;

    // Only the start octet is looked at; the line's character gap ends the
    // frame. Remembers the exchange list the frames are matched against.
    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;

    void FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int displayFormat) override;
    CaptionMap GetGroupNames() override;
    CString GroupName(int groupCode) override;
    LONG GroupFromName(const CString& name) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

    // The trip/close selector goes on the line as value + 1.
    DWORD EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) override;
    CString CheckCodeName() override;
    // Also writes the LEN of the first application message.
    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    int GetFramePrefix(int direction, DWORD& character) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    // The request's control octet carries the acknowledge bit.
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT EncodeMcdException(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    UINT EncodeTimeDelay(ElementEncodeArgs& a) override;

    // The acknowledge bit (0 or kAckBit) the next simulated request carries.
    // It lives as long as the protocol object: a new document, or another
    // protocol chosen, starts again at 0.
    DWORD AckBit() const { return m_ackToggle.Bit() ? kAckBit : 0u; }
    // Element index of the function code in an exchange (4; Great River 6).
    int FunctionElementIndex() const { return m_functionElementIndex; }
    // The function code of an exchange: the low 7 bits of its function
    // element; 0x80 when it has none (a header-only exchange).
    DWORD GetExchangeFunctionCode(const CKTExchange& exchange) const;

protected:
    // The frame's header and the rest through DecodeBody; FS_UNKNOWN when
    // octets are missing, also for a final frame.
    FrameStatus DecodeHeader(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                             ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                             int& length);
    // A final frame that ended before its length: the octets not read yet
    // are kept in view, and the frame is marked incomplete.
    FrameStatus EndCutShort(const CQorBitArray& records, CKTMessage& message, DWORD& errorFlags, int& length);
    // The shared part of both headers: after the control octet, the
    // application messages within the reader's bound, the check code, what
    // follows it before the line's gap, and the exchange. headerError: a
    // header octet had an error.
    FrameStatus DecodeBody(COctetReader& in, const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                           int& elementIndex, int direction, CKTMessage& message, DWORD& errorFlags, int& length,
                           const PointKey& frameKey, bool headerError);
    // One header octet as a constant carrying parameter `param`.
    FrameStatus ReadHeaderOctet(COctetReader& in, CKTMessage& message, const PointKey& frameKey, int param,
                                ULONGLONG& value, bool insert = true);
    // n octets (least significant first) as a data value of field kind
    // `kind`; nothing is inserted when the read fails.
    FrameStatus ReadFieldValue(COctetReader& in, int n, LONG kind, ULONGLONG* out = nullptr);
    // One application message; FS_UNKNOWN when the stored octets ran out.
    FrameStatus DecodeApplicationMessage(COctetReader& in, CKTMessage& message, PointKey frameKey, int direction);
    // The exchange of a decoded frame: for a response the last request read
    // for its RTU address, else the pending exchange; a request's by
    // address and function code; elementIndex at the other direction's part.
    CKTExchange* MatchExchange(const CKTMessage& message, CKTExchange* pending, int direction, int& elementIndex);
    // The request a response of the address answers: the pending one,
    // unless that was read on the line for another address and a request
    // for this one was read before it. Takes the address's request out.
    CKTExchange* AnsweredRequest(LONG address, CKTExchange* pending);

    int m_functionElementIndex = 4;
    // The last request read on the line for each RTU address, which the
    // response of that address answers.
    std::map<LONG, CKTExchange*> m_requestOfRtu;
    CKTExchange* m_lastRead = nullptr;  // the last request read, and its address
    LONG m_lastReadRtu = NOT_SET;
    int m_meterBytes = 3;
    CAckToggle m_ackToggle;

    CString m_unknown;
    std::array<CString, 16> m_fieldCaptions{};
    CaptionMap m_functionNames;
    CaptionMap m_groupNames;
    CaptionMap m_digitalOutputTexts;
    CaptionMap m_controlResultTexts;
    CaptionMap m_hdinResultTexts;
    CQorCStringArray m_functionFlags;
    CQorCStringArray m_requestControlFlags;
    CQorCStringArray m_responseStatusFlags;
    CQorCStringArray m_validityFlags;
    CQorCStringArray m_operatingFlags;

private:
    // Body readers of the layouts (ses92_messages.cpp).
    friend struct Ses92MessageReader;
};

class CProtocolAsynchSES92GR : public CProtocolAsynchSES92 {
public:
    static constexpr int kProtocolId = protocol_id::kSes92GreatRiver;
    static constexpr DWORD kHeaderMark = 0x13;
    static constexpr DWORD kControlMark = 0xF8;

    CProtocolAsynchSES92GR();

    // The Great River header.
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;

private:
    FrameStatus DecodeGreatRiverHeader(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                       int& elementIndex, ComponentList& components, int direction, CKTMessage& message,
                                       DWORD& errorFlags, int& length);
    // The address goes on the line as 2 x address + 1; a value that cannot
    // be placed so is refused (see EncodeConstant).
    DWORD EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
};

class CProtocolAsynchSES92GRTCP : public CProtocolAsynchSES92GR {
public:
    static constexpr int kProtocolId = protocol_id::kSes92GreatRiverTcp;
    static constexpr int kDefaultConnectionPort = 4003;

    // The SES-92 settings, then "connection_port" (kept when absent).
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    int GetConnectionPort() override;
    // The host page alone; no line page.
    PropertyPageList GetPropertyPages() override;

private:
    int m_connectionPort = kDefaultConnectionPort;
};
