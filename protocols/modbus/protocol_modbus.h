// The Modbus family: Modbus/RTU (binary frames with a CRC-16), Modbus/ASCII
// (":", the octets as pairs of hexadecimal characters, an LRC, CR LF) and
// Modbus/TCP (the MBAP header in place of the address's check code).
//
// Frames are described by the exchanges of the installed templates; the
// classes add what the table-driven base cannot say by itself:
//   - the exception bit (0x80) of the function code: a response whose
//     function octet has it set is an exception response, matched as the
//     answer to the pending request and decoded as address, function and
//     exception code;
//   - the byte count of the write-multiple requests (15, 16, 23), which sits
//     further into the frame than the byte count of a read response;
//   - points numbered from the request's start address, with the function
//     code as their group ("CS", "IS", "HR", "IR") and the register.bit
//     notation of bits read from holding registers;
//   - 0xFF00 for a coil switched on;
//   - the ASCII text framing and the MBAP length.
//
// Exchange parameters that the classes address by index (the order of the
// "spcl" records of the protocols' installed data): 2 exception code, 3 the
// octet of function 7 (a two-octet sub-function otherwise), 4 start address,
// 6 quantity, 7 transaction id, 8 coil state, 9 protocol id, 10 and 11 the
// write start and quantity of function 23, 12 the MBAP length; the last
// parameter is the byte count (the frame-length parameter).
//
// Checks on what arrives: a quantity outside what the function allows
// (1-2000 coils or inputs, 1-125 registers read, 1-1968 coils and 1-123
// registers written, 1-121 registers written by function 23), a bad ASCII
// hexadecimal character, an MBAP protocol id other than 0 and an MBAP length
// that no frame can have mark the frame in error. A simulated reply never
// holds more points than the function allows.
#pragma once

#include <climits>
#include <map>
#include <memory>
#include <vector>

#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

// Error flag of a message whose content breaks the protocol's rules
// (a quantity out of range, an MBAP protocol id or length that is wrong).
inline constexpr DWORD kModbusContentError = 0x40;

class CProtocolAsynchModbusRtu : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kModbusRtu;

    // Exchange parameters by index.
    enum Param {
        kParamSlave = 0,
        kParamFunction = 1,
        kParamException = 2,
        kParamStatus = 3,  // the octet of function 7
        kParamStart = 4,
        kParamValue = 5,
        kParamQuantity = 6,
        kParamTransaction = 7,
        kParamCoil = 8,
        kParamProtocolId = 9,
        kParamWriteStart = 10,
        kParamWriteQuantity = 11,
        kParamMbapLength = 12,
    };
    static constexpr DWORD kExceptionBit = 0x80;
    static constexpr WORD kCoilOn = 0xFF00;

    // The function codes the classes know by number.
    enum Function {
        kReadCoils = 1,
        kReadDiscreteInputs = 2,
        kReadHoldingRegisters = 3,
        kReadInputRegisters = 4,
        kWriteSingleCoil = 5,
        kWriteSingleRegister = 6,
        kReadExceptionStatus = 7,
        kDiagnostics = 8,
        kWriteMultipleCoils = 15,
        kWriteMultipleRegisters = 16,
        kReadWriteMultipleRegisters = 23,
        kEncapsulatedInterface = 43,
    };
    // The MEI types of function 43 with a layout of their own.
    static constexpr int kMeiCanopen = 13;
    static constexpr int kMeiReadDeviceId = 14;
    // The fields of a function 43 frame: each value of one carries the
    // function in key part GroupCode, its field in PointNumber and, in the
    // object list of a device identification reply, the object's index in
    // GroupNumber. An object's value and the data of another MEI type come
    // one octet to a value; the first shows them all.
    enum MeiField {
        kMeiType = 1,
        kMeiReadCode,      // read device id code
        kMeiObjectId,      // the object asked for, or an object of the list
        kMeiConformity,    // conformity level
        kMeiMoreFollows,   //
        kMeiNextObjectId,  //
        kMeiObjectCount,   // number of objects
        kMeiObjects,       // the element of the number of objects and the list
        kMeiObjectLength,  //
        kMeiObjectValue,   //
        kMeiData,          // the octets of another MEI type
    };
    // The names of the exception codes and of the diagnostics sub-functions
    // (the field texts of the line monitor say them as tshark does); empty
    // for a code the standard does not name.
    static CString ExceptionName(int code);
    static CString DiagnosticName(int subFunction);
    // The texts of a diagnostics frame's sub-function and data fields, worded
    // as tshark words them, each caption and its value joined by the
    // separator.
    static CString DiagnosticCodeText(LONG subFunction, const CString& separator);
    static CString DiagnosticDataText(LONG subFunction, int direction, LONG data, const CString& separator);
    // The names tshark gives the MEI types, read device id codes, object ids
    // and conformity levels; empty for a code it does not name.
    static CString MeiTypeName(int type);
    static CString ReadDeviceIdName(int code);
    static CString DeviceObjectName(int objectId);
    static CString ConformityName(int level);
    // An object's octets as tshark shows a string: up to the first NUL,
    // control characters escaped, octets above 0x7E as U+FFFD.
    static CString DeviceObjectText(const std::vector<BYTE>& octets);
    // The largest quantity a request of the function may ask for (0: the
    // function has no quantity). Quantities start at 1.
    static int QuantityLimit(int function);
    // The largest quantity function 23 may write.
    static constexpr int kMaxReadWriteWriteQuantity = 121;

    // A CRC-16 check object; the group captions "CS", "IS", "HR", "IR".
    CProtocolAsynchModbusRtu();
    CProtocolAsynchModbusRtu(const CProtocolAsynchModbusRtu&) = default;
    CProtocolAsynchModbusRtu& operator=(const CProtocolAsynchModbusRtu&) = default;
    ~CProtocolAsynchModbusRtu() override;

    CString PointIdPartCaption(const ComponentList& components, int part) override;
    // A discrete input read as a bit of a register (group 2) shows as
    // register.bit.
    void AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) override;
    // The point number of a discrete input is typed as register.bit.
    BOOL ParsePointIdPart(PointKey& key, int part, const CString& text) override;
    CaptionMap GetGroupNames() override;
    CString GroupName(int groupCode) override;
    LONG GroupFromName(const CString& name) override;
    // Only MCD, DI, AI and PI have captions.
    CString PointTypeCaption(const CString& shortName, int pointType) override;
    // The exception forms kept go with the settings they were built with.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    PropertyPageList GetPropertyPages() override;
    // The coil state goes on the line as 0xFF00 for on, 0 for off.
    DWORD EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) override;
    CString CheckCodeName() override;
    // Function 7 carries its status in one octet.
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    // The unit (slave address) names the station.
    DWORD StationParameters() override;
    // The Modbus server of modbus_rtu_sim.h.
    std::unique_ptr<CKTRTUSim> CreateRtuSim(const RunnerArgs& args) override;
    // A function code of 0x80 or more compares the exception bit alone.
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    // A frame no exchange of the document describes is read by a layout of
    // the class's own: an exception response (to a function no exchange
    // names) named after its exception code, diagnostics (function 8)
    // with its sub-function and data, and the encapsulated interface
    // (function 43) by its MEI type: device identification with its fields
    // and object list, any other type with its data.
    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    // Whether the exchange is one of those layouts (which no document holds).
    bool IsOwnLayout(const CKTExchange* exchange) const { return OwnLayoutKey(exchange) >= 0; }
    // The fields of function 43 (encapsulated interface) after the MEI type;
    // every other element as the base decodes it.
    UINT DecodeElement(ElementDecodeArgs& a) override;
    // The fields of function 43 as tshark shows them.
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    // The response part of an exchange also matches the exception response to
    // its request, and its request part a broadcast (unit 0) of its request.
    FrameStatus MatchExchangeElements(const CQorBitArray& records, int wordIndex, CKTExchange& exchange,
                                      int& elementIndex, int& score, ComponentList& components, int direction) override;
    // Not for a response with the exception bit nor for a broadcast
    // request: the exception layout may answer an exchange its constants turn
    // down, and a broadcast the request of any unit's exchange.
    bool LeadingConstantsDecide(const CQorBitArray& records, int start, int direction) override;
    // Exception responses are decoded as address, function and exception
    // code; requests whose quantity the function does not allow are marked,
    // and so is a function 43 frame that ends before its fields or its
    // object list do.
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;
    // The byte count of the write-multiple requests lies four (function 23:
    // eight) octets further in than a read response's.
    FrameStatus GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange* exchange,
                               ComponentList& components, const ValueList& values, int direction, CKTMessage& message,
                               int& length) override;
    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    // Points are numbered from the start address.
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    // The point decoders only set the identity and the bits of a complete
    // value: a register's octets may be taken in one call.
    bool TakesPointWordsTogether() const override { return true; }
    // A register's key is the base's with the function code: alike from
    // point to point.
    bool AnalogPointsAlike() const override { return true; }
    // Constants go to the base decoders (DecodeElement keeps only function
    // 43's data for itself).
    bool ConstantsDecodedPlainly() const override { return true; }
    // A coil or input reply holds the bits its request asked for, padded to
    // whole octets: the last octet's value keeps only the bits asked for
    // (all of them when the request was not seen).
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    // A coil state shows as "On" or "Off", an exception code with its name,
    // the sub-function and data of diagnostics as tshark shows them. A
    // parameter of two octets is decoded octet by octet; only its whole
    // value is shown.
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;

protected:
    // Word index of the function octet of a frame that starts at `start`
    // (for ASCII: of its second character).
    int FunctionWordIndex(int start) const { return start + m_functionWordOffset; }
    // True for a request to unit 0 (a broadcast), at the frame that starts
    // at `start`.
    bool IsBroadcastRequest(const CQorBitArray& records, int start, int direction);
    // True for a response whose function octet, at the frame that starts
    // at `start`, has the exception bit.
    bool IsExceptionResponse(const CQorBitArray& records, int start, int direction);
    // For an exchange whose response is an exception with a code of its
    // own: whether the frame's exception code (when it has come) is that
    // code.
    bool ExceptionCodeFits(const CQorBitArray& records, int start, const CKTExchange& exchange, int from);
    // The word index where the frame that starts at `start` ends, when its
    // header says (Modbus/TCP); INT_MAX otherwise.
    virtual int HeaderFrameEnd(const CQorBitArray& records, int start) {
        (void)records;
        (void)start;
        return INT_MAX;
    }
    // Marks a request whose quantity the function does not allow.
    static DWORD CheckQuantities(int function, const ValueList& values);
    // The status parameter of function 7, which AdjustComponent narrows to
    // one octet, in a frame of that direction.
    bool ExceptionStatusParameter(int direction, int componentNumber) const {
        const LONG function = direction == 1 ? m_responseFunction : m_requestFunction;
        return function == kReadExceptionStatus && componentNumber == kParamStatus;
    }

    // The layout of the key (see CheckFrame), built once from the frame head
    // (address, or MBAP header and unit) of an exchange of the list; null
    // when the list has none.
    CKTExchange* OwnLayout(int key, const ExchangeList& exchanges, ComponentList& components);
    // The key of one of those layouts; -1 for any other exchange.
    int OwnLayoutKey(const CKTExchange* exchange) const;

    // Where the decoding of a function 43 frame is: the fields met, the
    // number of objects its list holds (-1 before that field) and those
    // read whole, and the object being read.
    struct MeiDecode {
        DWORD fields = 0;  // 1 << MeiField of each field met
        int objects = -1;
        int done = 0;
        int stage = 0;  // of the object being read: 0 its id, 1 its length, 2 its value
        int left = 0;   // octets of its value still to come
    };
    MeiDecode m_mei;

    // What an object builds for itself and keeps (layouts and the forms
    // below): a copy of the object starts without it and builds its own.
    template <typename T>
    struct BuiltHere {
        T kept;
        BuiltHere() = default;
        BuiltHere(const BuiltHere&) {}
        BuiltHere& operator=(const BuiltHere&) {
            kept = T();
            return *this;
        }
    };
    BuiltHere<std::map<int, std::unique_ptr<CKTExchange>>> m_ownLayouts;

    // The exception form of an exchange's response (its elements up to the
    // function code, the function code with the exception bit, the exception
    // code), prepared: null where the exchange has none. Built once and kept,
    // as an exception response is matched and then decoded with it; taken
    // again for an exchange whose response head and values, and the
    // components and open parameters that preparing reads, are those it was
    // built from. `matching`: the form that takes only the exception of the
    // exchange's own function.
    CKTExchange* ExceptionForm(const CKTExchange& exchange, int from, ComponentList& components, bool matching);
    struct KeptExceptionForm {
        std::vector<CKTExchangeElement> head;  // the response's elements up to and with the function code
        ValueList values;
        ComponentList components;
        DWORD openParameters = 0;
        std::unique_ptr<CKTExchange> layout[2];  // to decode with, to match with
    };
    BuiltHere<std::vector<KeptExceptionForm>> m_exceptionForms;
    int m_functionWordOffset = 1;  // after the address
    CString m_onCaption;
    CString m_offCaption;
    CaptionMap m_groupNames;
};

class CProtocolAsynchModbusASCII : public CProtocolAsynchModbusRtu {
public:
    static constexpr int kProtocolId = protocol_id::kModbusAscii;
    static constexpr DWORD kStartCharacter = ':';

    // The LRC check object in place of the CRC.
    CProtocolAsynchModbusASCII();
    CProtocolAsynchModbusASCII(const CProtocolAsynchModbusASCII&) = default;
    CProtocolAsynchModbusASCII& operator=(const CProtocolAsynchModbusASCII&) = default;

    // Word 0 is the ":"; the character at every even index after it
    // completes one octet from itself and the character before it. A
    // character that is no hexadecimal digit (0-9, A-F) marks the octet with
    // a character error.
    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    CString CheckCodeName() override;
    int GetCheckCodeTextWidth(int direction) override;
    // ":" starts a frame; its octets begin after it.
    FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start) override;
    FrameStatus CheckFrameTrailer(const CQorBitArray& records, int wordIndex, DWORD& errorFlags, CKTMessage& message,
                                  int from, int direction) override;
    int GetFramePrefix(int direction, DWORD& character) override;
    void WriteFrameSuffix(CQorBitArray& wordBuffer, UINT& position, int direction) override;
    // The ":" as it is; every other word as two hexadecimal characters.
    int WriteWord(CQorBitArray& bits, UINT& position, DWORD word) override;
};

class CProtocolAsynchModbusTCP : public CProtocolAsynchModbusRtu {
public:
    static constexpr int kProtocolId = protocol_id::kModbusTcp;
    static constexpr int kDefaultConnectionPort = 502;
    static constexpr int kMbapWords = 6;  // transaction id, protocol id, length
    // The MBAP length counts the unit id and the PDU (at most 253 octets).
    static constexpr int kMinMbapLength = 2;
    static constexpr int kMaxMbapLength = 254;
    static constexpr bool IsFrameMbapLength(int mbap) { return mbap >= kMinMbapLength && mbap <= kMaxMbapLength; }

    // No check code.
    CProtocolAsynchModbusTCP();
    CProtocolAsynchModbusTCP(const CProtocolAsynchModbusTCP&) = default;
    // A connection's frames need nothing of another connection's: each
    // response is paired with the request of its own connection. A class
    // derived from this one answers for itself (null until it does).
    std::unique_ptr<CProtocol> CopyForConnections() const override;
    void NoteAnswered(const CKTMessage& response, const StreamKey& stream) override;
    CProtocolAsynchModbusTCP& operator=(const CProtocolAsynchModbusTCP&) = default;

    // The character settings, then "connection_port" (kept when absent).
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    int GetConnectionPort() override;
    // A frame begins with an MBAP header: protocol id 0, a length of 2 to
    // 254, then a unit id and a function code other than 0.
    int HuntFrameStart(const BYTE* bytes, int count) const override;
    // The header and the octets its length counts, for a length a frame can
    // have: what CheckFrame asks for once it holds the header.
    int FrameLengthAhead(const BYTE* bytes, int count) const override;
    // Waits for the whole MBAP frame before the exchanges are matched.
    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    // Also marks an MBAP protocol id other than 0 and an MBAP length that no
    // frame can have.
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;
    // A frame cut short is matched on the octets it has.
    FrameStatus CheckCutFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                              int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    // MBAP length (both octets) + 6.
    FrameStatus GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange* exchange,
                               ComponentList& components, const ValueList& values, int direction, CKTMessage& message,
                               int& length) override;
    PropertyPageList GetPropertyPages() override;
    // The MBAP length is written as the octets that follow it.
    int WriteListedWord(CQorBitArray& wordBuffer, UINT& position, const WordList& words, int index) override;

    // A master may send several requests before the first answer comes: a
    // response answers the request of its transaction id, whatever came
    // between them. Requests are kept by transaction id until answered
    // (the oldest go beyond kMaxOutstanding), and forgotten by
    // ResetLinkState.
    static constexpr size_t kMaxOutstanding = 256;
    void ResetLinkState() override;
    // A request does not time out the one before it that is still waiting
    // for its answer, and a response leaves the line waiting while other
    // requests are.
    PendingRequest TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex,
                                 MessageList& timeoutMessages, ValueList& timeouts, TimeoutEventList& events,
                                 const ValueList& values) override;
    void NoteRequest(const CKTMessage& message, CKTExchange* exchange, int element, const StreamKey& stream) override;
    bool FindRequest(const CQorBitArray& records, const StreamKey& stream, bool& found,
                     PairedRequest& request) override;

    int GetConfiguredPort() const { return m_connectionPort; }

protected:
    // The MBAP length's end of the frame.
    int HeaderFrameEnd(const CQorBitArray& records, int start) override;

private:
    struct Outstanding {
        LONG transaction = 0;
        StreamKey stream;  // the connection it came on
        PairedRequest request;
    };
    std::vector<Outstanding> m_outstanding;  // oldest first
    // The request of the transaction on the connection (one at most).
    std::vector<Outstanding>::iterator FindOutstanding(LONG transaction, const StreamKey& stream);

    // The MBAP length of the stored frame; -1 while its two octets are not
    // all there.
    int ReadMbapLength(const CQorBitArray& records);
    // The header's 16-bit field whose high octet is word `index`; -1 when
    // its two octets are not both stored.
    int ReadMbapWord(const CQorBitArray& records, int index);

    int m_connectionPort = kDefaultConnectionPort;
};
