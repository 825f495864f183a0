// The Telegyr 6500 protocol: a character protocol of octets with a CRC-16
// and a decoder of its own.
//
// A frame is the sync octet 0xFF (outside the check code), an address octet
// (bits 0-5 the RTU, bit 6 "A" the master's alternating bit, bit 7 "C":
// a length octet and function blocks follow), then, with C set, the length
// octet N and N octets of function blocks; the CRC-16 over address, length
// and blocks closes it, low octet first. A block is a function octet and
// what the function carries: counted point records from the RTU, controls,
// deadbands, setpoints and times from the master.
//
// Every read inside the blocks is bounded by the length octet: a block that
// needs more octets than are left reads nothing more, and the frame is not
// good.
#pragma once

#include <map>

#include "core/cstring_array.h"
#include "engine/protocol/ack_toggle.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"
#include "protocols/telegyr/telegyr_frame.h"

class CProtocolAsynchTG6500 : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kTelegyr6500;
    static constexpr BYTE kSync = 0xFF;
    static constexpr DWORD kBlocksFollow = 0x80;  // "C"
    static constexpr DWORD kAlternate = 0x40;     // "A"

    // Exchange parameters by index; the length octet is the last.
    enum Param {
        kParamRtu = 0,
        kParamGroup = 1,
        kParamPoint = 2,
        kParamValue = 3,
        kParamCount = 4,
        kParamControl = 5,
        kParamInterval = 6,
        kParamLength = 7,
    };
    // Point types of the values that are no points.
    enum FieldType {
        kTypeFunction = 0x10000,
        kTypeCount = 0x10001,
        kTypeFeedback = 0x10002,
        kTypeBias = 0x10003,
        kTypeErrorCode = 0x10004,
        kTypeConfiguration = 0x10005,
    };
    enum Group { kGroupSoe = 1, kGroupInd = 2, kGroupSoeLog = 3 };

    CProtocolAsynchTG6500();
    CProtocolAsynchTG6500(const CProtocolAsynchTG6500&) = default;
    CProtocolAsynchTG6500& operator=(const CProtocolAsynchTG6500&) = default;
    ~CProtocolAsynchTG6500() override;

    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start) override;
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;
    DWORD StationParameters() override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    // The sync octet; a frame's encoding starts here.
    int GetFramePrefix(int direction, DWORD& character) override;
    // A request's repeated point parameters carry consecutive points.
    DWORD EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    int CurrentPointNumber(const CKTExchangeElement& element, int limit) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT EncodeMcdException(ElementEncodeArgs& a) override;
    UINT EncodeAnalogControl(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    CString CheckCodeName() override;
    CaptionMap GetGroupNames() override;
    CString GroupName(int groupCode) override;
    LONG GroupFromName(const CString& name) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

    // The exchange of a decoded message (null for none) and where its answer
    // starts; pending: the exchange of the request being answered, if any.
    // An answer with blocks belongs to the last request read for its RTU
    // address, else to the pending one.
    CKTExchange* FindMatchingExchange(const CKTMessage& message, int channel, BYTE address, CKTExchange* pending,
                                      int& elementIndex);
    // The alternating bit the next request carries (0 or 1).
    BYTE AlternateBit() const { return m_toggle.Bit(); }

private:
    // The function blocks of a frame with C set: FS_COMPLETE, FS_ERROR when
    // a block did not fit what the length octet left, FS_UNKNOWN (needed in
    // length) when the frame is not all there.
    FrameStatus ReadBlocks(TelegyrFrame& r, int& length);
    // One function block's records after its function octet.
    void ReadBlock(TelegyrFrame& r, BYTE function);
    // n octets as one value of a field type (or a point type with a number).
    bool ReadField(TelegyrFrame& r, int n, int type, LONG number = NOT_SET, int kind = ET_DATA);
    // The count in a function octet's low three bits, as parameter 4.
    void PutCount(TelegyrFrame& r, int count);
    void PutPoint(TelegyrFrame& r, const CQorTypeData& value, int pointType, LONG number, int kind, int format,
                  int firstSpan);
    // An 8-octet time as a value with its time stamp (none when a field is
    // impossible); and the simulated RTU clock in that layout.
    CQorTypeData TimeValue(ULONGLONG raw) const;
    ULONGLONG ClockField() const;
    // The point parameter of an exchange being encoded.
    LONG PointParameter(const ElementEncodeArgs& a);

    // The request an answer of the address answers: the pending one, unless
    // that was read on the line for another address and a request for this
    // one was read before it. Takes the address's request out.
    CKTExchange* AnsweredRequest(int rtu, CKTExchange* pending);

    CAckToggle m_toggle;
    // The last request read on the line for each RTU address.
    std::map<int, CKTExchange*> m_requestOfRtu;
    CKTExchange* m_lastRead = nullptr;  // the last request read, and its address
    int m_lastReadRtu = -1;
    int m_requestPoints = 0;  // point parameters written in the request being encoded
    CString m_unknown, m_function, m_count, m_feedback, m_interval, m_secs, m_bias, m_errorCode, m_configuration;
    CaptionMap m_requestFunctions, m_responseFunctions, m_groups;
    CQorCStringArray m_addressFlags;
};
