// The Telegyr 8979 protocol and its ESCA variant: character protocols of
// octets with a CRC-16 and a decoder of their own.
//
// A Telegyr 8979 frame is one or two sync octets 0xFF, a header octet, the
// RTU address and, unless the header's bit 7 ("Short Hdr") is set, a chain
// of function blocks; the CRC-16 over header, address and blocks closes it,
// low octet first. A block is a function octet (bits 0-6 the function code,
// bit 7 set on the last block of the chain), a length octet L and L octets
// of data, read by the block parser of the function code. A request header
// carries the master's acknowledge bit (bit 2), which flips after every good
// answer; a response header carries the RTU's status flags.
//
// ESCA frames have no sync octet, one-octet point numbers and their own
// numbering of the function codes.
//
// Every read inside a block is bounded by what the block's length octet
// leaves: a parser never reads past its block, and the octets a parser
// leaves (or cannot take) are kept as uninterpreted data, which marks the
// frame as not good.
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/ack_toggle.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"
#include "protocols/telegyr/telegyr_frame.h"

class CProtocolAsynchTG8979 : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kTelegyr8979;
    static constexpr BYTE kSync = 0xFF;

    // Exchange parameters by index; the frame length (the block's length
    // octet) is the last.
    enum Param {
        kParamRtu = 0,
        kParamGroup = 1,
        kParamPoint = 2,
        kParamValue = 3,
        kParamFirst = 4,
        kParamLast = 5,
        kParamControl = 6,
        kParamCount = 7,
        kParamLength = 8,
    };
    // Header bits.
    static constexpr DWORD kShortHeader = 0x80;
    static constexpr DWORD kAckBit = 0x04;
    static constexpr DWORD kLastBlock = 0x80;
    // Point types of the block data values (the function code that carries
    // them) and of a later block's function octet.
    enum DataType {
        kTypeDigitalOutput = 23,
        kTypePulseOutput = 25,
        kTypePulseTrain = 26,
        kTypeConfiguration = 31,
        kTypeTimeBias = 33,
        kTypeBitmap = 35,
        kTypePreset = 36,
        kTypeFirmware = 39,
        kTypeTableRead = 47,
        kTypeTableWrite = 48,
        kTypeException = 63,
        kTypeFunction = 64,
    };
    // The block layouts the parsers read.
    enum BlockParser {
        kNoParser,
        kAnalogChange,
        kAnalogForce,
        kAnalogGroupChange,
        kAnalogGroupForce,
        kAdcReference,
        kIndicationChange,
        kIndicationForce,
        kDigitalInputForce,
        kAccumulatorChange,
        kAccumulatorForce,
        kSoeLog,
        kAnalogOutput,
        kSboSelect,
        kPointOctet,
        kPointValue,
        kPointPulse,
        kPointPulseTrain,
        kPointPreset,
        kRtuConfiguration,
        kTime,
        kTimeBias,
        kAnalogDeadbands,
        kAnalogGroupDefine,
        kFirmwareConfiguration,
        kTableOctets,
        kExceptionReport,
        kEscaAnalogChange,
        kEscaAnalogGroupChange,
        kEscaSoeLog,
        kEscaAnalogGroupDefine,
    };
    // Point group codes.
    enum Group { kGroupAng = 1, kGroupAdc = 5, kGroupInd = 7, kGroupSoe = 9, kGroupDig = 11, kGroupAcc = 13 };
    // Octets of data a block's length octet can count.
    static constexpr int kMaxBlockOctets = 255;

    CProtocolAsynchTG8979();
    CProtocolAsynchTG8979(const CProtocolAsynchTG8979&) = default;
    CProtocolAsynchTG8979& operator=(const CProtocolAsynchTG8979&) = default;
    ~CProtocolAsynchTG8979() override;

    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    // The sync octets: one or two 0xFF; start gets how many.
    FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start) override;
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    // The RTU address names the station.
    DWORD StationParameters() override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    int GetFramePrefix(int direction, DWORD& character) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT EncodeMcdException(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    UINT EncodeAnalogDeadband(ElementEncodeArgs& a) override;
    CString CheckCodeName() override;
    CaptionMap GetGroupNames() override;
    CString GroupName(int groupCode) override;
    LONG GroupFromName(const CString& name) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

    // ---- added operations
    // Reads the block chain of a long frame: FS_COMPLETE, FS_ERROR when a
    // block held octets its parser did not take (or lacked ones it needed),
    // FS_UNKNOWN when the stored characters ran out (length: how many the
    // frame needs).
    virtual FrameStatus DecodeFunctionData(TelegyrFrame& r, int& length);
    // The exchange a decoded message belongs to (null for none) and the
    // element its answer starts at.
    virtual CKTExchange* FindMatchingExchange(const CKTMessage& message, int channel, int& elementIndex);
    // The message's raw header octet.
    virtual int MessageCode(const CKTMessage& message);
    // The header (element 0) of an exchange.
    virtual int ExchangeCode(const CKTExchange& exchange);
    virtual int MessageAddress(const CKTMessage& message);
    virtual int ExchangeAddress(const CKTExchange& exchange);
    // The first function octet; -1 for a short frame.
    virtual int MessageSubCode(const CKTMessage& message);
    virtual int ExchangeSubCode(const CKTExchange& exchange);
    // The parser of a function code and the group code its points get
    // (NOT_SET for none).
    virtual BlockParser ParserOf(int functionCode, LONG& group) const;

    // The acknowledge bit the next request carries (0 or 1).
    BYTE AckBit() const { return m_ackToggle.Bit(); }
    // The name of a function code; "??" when it has none.
    CString FunctionName(int functionCode) const;
    // "<n> msec" or "<n> sec" of a pulse duration octet.
    CString DurationText(int octet) const;
    // The name of an RTU configuration slot type.
    CString SlotTypeName(int type) const;
    // The exception text of a code, its placeholder filled; empty above 17.
    CString ExceptionText(int code, int parameter) const;

protected:
    // The block chain: with escaCodes, every function octet but the
    // exception report's gives the message its code.
    FrameStatus ReadBlockChain(TelegyrFrame& r, int& length, bool escaCodes);
    // Reads one block's data by its parser.
    void ParseBlock(TelegyrFrame& r, BlockParser parser, int functionCode);

    // Reads n octets of the current block into one value (in the order of
    // "flags" bit 0); false, reading nothing, when the block has fewer left.
    bool ReadOctets(TelegyrFrame& r, int n, ULONGLONG& value, int& firstSpan);
    // A constant value of the message marked as parameter `param` and
    // stored as the message's parameter.
    void PutParam(TelegyrFrame& r, int param, ULONGLONG value, int bits, int firstSpan);
    // A data value of the given point type.
    void PutData(TelegyrFrame& r, ULONGLONG value, int bits, int pointType, int firstSpan, LONG number = NOT_SET);
    // A point value.
    void PutPoint(TelegyrFrame& r, const CQorTypeData& value, int pointType, LONG number, int kind, int format,
                  int firstSpan);
    // n octets as one data value of the point type.
    bool ReadData(TelegyrFrame& r, int n, int pointType);
    // A point field (m_pointOctets octets) as parameter `param`.
    bool ReadPointField(TelegyrFrame& r, int param, LONG& point);
    // One octet as parameter `param`.
    bool ReadParamOctet(TelegyrFrame& r, int param, LONG& value);
    // A raw 12-bit analog as a value of "per_ai" bits.
    CQorTypeData AnalogValue(ULONGLONG raw);
    // A 7-octet time as a value with its time stamp (none when a field is
    // impossible).
    CQorTypeData TimeValue(ULONGLONG raw) const;
    // The local clock as the simulated RTU reads it, packed as a 7-octet time.
    ULONGLONG ClockField() const;

    void ParseAnalogChange(TelegyrFrame& r);
    void ParsePackedAnalogs(TelegyrFrame& r, LONG first);
    void ParseEscaAnalogChange(TelegyrFrame& r);

    CQorCStringArray m_requestHeader, m_responseHeader;
    CAckToggle m_ackToggle;
    int m_pointOctets = 2;
    CString m_raise, m_lower, m_msec, m_sec, m_count, m_on, m_off, m_value, m_procTime, m_bitmap, m_configNumber,
        m_chassisCount, m_chassisNumber, m_slot, m_unknownFunction;
    CaptionMap m_groups, m_functions, m_slotTypes, m_exceptions;
};

class CProtocolAsynchTGESCA : public CProtocolAsynchTG8979 {
public:
    static constexpr int kProtocolId = protocol_id::kEsca;

    CProtocolAsynchTGESCA();

    // No sync octet: the frame starts at its first character, and the
    // exchanges decide whether it is one.
    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start) override;
    int GetFramePrefix(int direction, DWORD& character) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodeMcdException(ElementEncodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    FrameStatus DecodeFunctionData(TelegyrFrame& r, int& length) override;
    BlockParser ParserOf(int functionCode, LONG& group) const override;
};
