// The RP570 protocol and its variant RP571 (one class under two ids; they
// differ by their installed settings and templates).
//
// Frames, octet by octet:
//   fixed     10 address control sum 16
//   variable  68 L L 68 address type data... sum 16     (L = octets from the
//             address to the end of the data)
// The sum adds the octets after the start octet (fixed) or after the four
// header octets (variable), modulo 256. The control octet of a request has
// bit 0 set; its bits 7-6 carry a two-bit send sequence when bit 5 is set.
// A variable frame's type code (its function code) chooses the layout of
// its records; multi-octet items go most significant octet first, and
// "octet 0" below is an item's least significant octet.
//
// Exchange parameters by index: 0 the RTU address, 1 the first point of the
// records, 2 the point of a control, 3 the value of an analog control, the
// last the frame length.
//
// The protocol answers polls from queued events with its own RTU simulator
// (rtu_sim_rp570.h).
#pragma once

#include <map>

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchRP570 : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kRp570;
    static constexpr DWORD kFixedStart = 0x10;
    static constexpr DWORD kVariableStart = 0x68;
    static constexpr DWORD kEndCharacter = 0x16;
    static constexpr int kFixedLength = 5;
    static constexpr int kVariableOverhead = 6;  // 68 L L 68, sum, 16

    enum Param { kParamRtu = 0, kParamFirstPoint = 1, kParamControlPoint = 2, kParamControlValue = 3 };

    // Layout groups of the type codes.
    enum TypeGroup {
        kGroupNone,
        kGroupAvm,
        kGroupAvs,
        kGroupDvm,
        kGroupDvl,
        kGroupIdm,
        kGroupIds,
        kGroupPcm,
        kGroupPct,
        kGroupDigitalStatus,  // 64
        kGroupAnalogStatus,   // 66, 68
        kGroupMixed,          // 70
        kGroupAnalogGroup,    // 72
    };
    static TypeGroup GroupOf(int typeCode);

    CProtocolAsynchRP570();
    CProtocolAsynchRP570(const CProtocolAsynchRP570& other);
    CProtocolAsynchRP570& operator=(const CProtocolAsynchRP570& other);
    ~CProtocolAsynchRP570() override;

    std::unique_ptr<CKTRTUSim> CreateRtuSim(const RunnerArgs& args) override;

    CString PointIdPartCaption(const ComponentList& components, int part) override;
    // A digital input's number shows as "%3d.%d" of (number >> 4, number & 15).
    void AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) override;
    BOOL ParsePointIdPart(PointKey& key, int part, const CString& text) override;
    void FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int displayFormat) override;
    void FormatGroupText(CString& text, const PointKey& key) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    LONG GetPointParam(const CKTExchange& exchange) override;
    void SetPointParam(CKTExchange& exchange, LONG value) override;

    BOOL ComputeCheckCode(const WordList& words, int from, int direction, DWORD& value) override;
    CString CheckCodeName() override;
    int GetCheckCodeTextWidth(int direction) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    void PrepareExchange(CKTExchange& exchange, ComponentList& components) override;
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    // A frame whose length octet leaves no room for address and type is
    // read as far as the octets go and marked in error; its sum is still
    // checked.
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;
    FrameStatus GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange* exchange,
                               ComponentList& components, const ValueList& values, int direction, CKTMessage& message,
                               int& length) override;
    FrameStatus CheckFrameTrailer(const CQorBitArray& records, int wordIndex, DWORD& errorFlags, CKTMessage& message,
                                  int from, int direction) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;

    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT DecodePulseException(ElementDecodeArgs& a) override;
    UINT DecodeDigitalException(ElementDecodeArgs& a) override;
    UINT DecodeDigitalControl(ElementDecodeArgs& a) override;
    UINT DecodeAnalogControl(ElementDecodeArgs& a) override;
    UINT DecodePulseControl(ElementDecodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;

    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    void WriteFrameSuffix(CQorBitArray& wordBuffer, UINT& position, int direction) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodePulseException(ElementEncodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
    UINT EncodeDigitalControl(ElementEncodeArgs& a) override;
    UINT EncodeAnalogControl(ElementEncodeArgs& a) override;
    UINT EncodePulseControl(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;

    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

    // The send sequence (bits 7-6) that the next sequenced control octet carries.
    BYTE GetSequence() const { return m_sequence; }

protected:
    // Index of the control octet's element in an exchange that starts with
    // the start octet; -1 for neither start octet.
    static int ControlElement(const CKTExchange& exchange);
    // A record of `octets` octets through the bit accumulator.
    UINT TakeRecord(ElementDecodeArgs& a, int octets, ULONGLONG& record) {
        return TakeBits(static_cast<UINT>(8 * octets), a.word, record);
    }
    // The analog and pulse codings of the settings on fields of a given width.
    LONGLONG SignedOf(ULONGLONG raw, LONG bits);
    ULONGLONG SignedRaw(LONGLONG value, LONG bits);
    ULONGLONG PulseOf(ULONGLONG raw, LONG bits);
    ULONGLONG PulseRaw(ULONGLONG value, LONG bits);
    // A record of the status types 64, 66 and 68: four point records, then
    // the time tag.
    UINT EncodeStatusRecord(ElementEncodeArgs& a, TypeGroup group);
    // The value, point type, point number and group of a decoded point.
    void SetPoint(ElementDecodeArgs& a, int pointType, LONG number, int groupCode);
    // The point parameter p (parameter 1) of an exchange being encoded.
    LONG FirstPointOf(const ElementEncodeArgs& a);

    BYTE m_sequence = 0;            // the send sequence in bits 7-6
    BYTE m_timeRecordSequence = 0;  // time records sent by the status elements
    int m_pendingValues = 0;        // packed analog values still expected in an AVM record
    bool m_shortLength = false;     // the frame's length octet leaves no room for its header
    DWORD m_preparedStart = 0;      // start octet of the exchange being prepared

    // Captions.
    CQorCStringArray m_controlCaptions;
    CQorCStringArray m_analogQuality;
    CQorCStringArray m_pulseQuality;
    CQorCStringArray m_digitalQuality;
    CQorCStringArray m_doublePointState;
    CQorCStringArray m_sequenceCaption;
    CQorCStringArray m_digitalStatusFlags;
    CQorCStringArray m_analogStatusFlags;
    CaptionMap m_typeNames;

private:
    void LoadCaptions();
};
