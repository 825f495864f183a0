// The Southwestern Public Service protocol: binary frames on asynchronous
// lines, octet by octet:
//
//   control   requests: bit 3 ACK/NACK, bit 4 CONT, bit 5 INIT; responses
//             also bit 6 ERR and an error code in bits 0-2
//   RTU, function, length (the octets after the header check code)
//   header check code   CRC-16 of the four octets above, two octets
//   data, then the frame check code (CRC-16 of the data, two octets)
//
// A frame without data ends after its header check code. Multi-octet
// fields go least significant octet first. The master flips the ACK/NACK
// bit of its requests after every good answer to a scan; status groups
// carry a status, a status-change and a change octet of eight points; two
// 12-bit analogs share three octets; events carry eight octets of BCD time.
//
// Exchange parameters by index: 0 the RTU, 1 the function, 2 the point,
// 3 the value, 4 the control action (1 select, 0 activate; sent as 1 and
// 2), 5 the count of exception octets, the last the length.
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/ack_toggle.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchSPS : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kSouthwesternPublicService;
    static constexpr int kHeaderWords = 4;
    enum Param {
        kParamRtu = 0,
        kParamFunction = 1,
        kParamPoint = 2,
        kParamValue = 3,
        kParamAction = 4,
        kParamCount = 5
    };
    enum Group { kGroupAdc = 1, kGroupSoe = 2 };
    // Forced errors of the acknowledge bit.
    enum : LONG { kForceAckSet = 8, kForceAckClear = 16 };

    CProtocolAsynchSPS();
    CProtocolAsynchSPS(const CProtocolAsynchSPS& other);
    CProtocolAsynchSPS& operator=(const CProtocolAsynchSPS& other);
    ~CProtocolAsynchSPS() override;

    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    CString PointIdPartCaption(const ComponentList& components, int part) override;
    CaptionMap GetGroupNames() override;
    CString GroupName(int groupCode) override;
    LONG GroupFromName(const CString& name) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    LONGLONG DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw, DWORD mask,
                                  int format) override;
    DWORD EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) override;
    CString CheckCodeName() override;
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    FrameStatus VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags, CKTMessage& message,
                                WordList& words, int from, int direction) override;
    FrameStatus CheckFrameTrailer(const CQorBitArray& records, int wordIndex, DWORD& errorFlags, CKTMessage& message,
                                  int from, int direction) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    UINT DecodeOptional(ElementDecodeArgs& a) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT DecodeMcdPoints(ElementDecodeArgs& a) override;
    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT DecodeMcdException(ElementDecodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT DecodeAnalogDeadband(ElementDecodeArgs& a) override;
    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    int AppendCheckCode(WordList& words, int from, int direction) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodeMcdPoints(ElementEncodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT EncodeMcdException(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    UINT EncodeAnalogDeadband(ElementEncodeArgs& a) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatMcdPoints(CString& text, const FieldFormatArgs& f) override;

    // The acknowledge bit the next simulated request carries.
    BYTE GetAckBit() const { return m_ackToggle.Bit(); }
    void ResetLinkState() override;

protected:
    // A status group's value from its three octets: status | status change
    // << 8 in the low half, the change octet in the high half.
    void SetStatusGroup(ElementDecodeArgs& a, DWORD s, DWORD sc, DWORD c);
    // Eight octets of BCD time (the month's bit 7 masked off for events);
    // false when a field is no date.
    bool ReadBcdTime(ULONGLONG octets, bool event, CQorDateTime& out);
    // The RTU clock as eight octets of BCD time; the state in the month's bit 7.
    ULONGLONG BcdTimeNow(int state);
    LONG PointParamOf(const ElementEncodeArgs& a);

    CAckToggle m_ackToggle;
    DWORD m_pendingAnalogPair = 0;  // the three octets of a packed pair between its two values
    bool m_pairPending = false;
    LONG m_pendingAnalogValue = 0;  // encoding: the first value of a pair, until the second comes
    LONG m_soePoint = 0;            // the point of the event whose time is being read
    CQorCStringArray m_requestControlFlags;
    CQorCStringArray m_responseControlFlags;
    CQorCStringArray m_responseErrorFlags;
    CQorCStringArray m_controlActionFlags;
    CQorCStringArray m_deadbandFlags;
    CaptionMap m_groupNames;

private:
    void LoadCaptions();
};
