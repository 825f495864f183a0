// The Telegyr 800 telecontrol protocol on an asynchronous line.
//
// It keeps the FT 1.2 frames of the IEC 870-5 family (CProtocolAsynchIEC_FT12:
// start octets, length and end octets, the additive checksum) and replaces
// the link part:
//
//   fixed     10 address control sum 16
//   variable  68 L L 68 address control objects... sum 16
//   single    E5 (acknowledgement of the secondary station)
//
// The link address (address_size octets) comes before the control octet.
// Control octet, primary direction (bit 0 "RB" = 1): bits 7-4 the function,
// bit 4 also the toggle bit SFB of the functions sent with "FA" (bit 3) set;
// secondary direction (RB = 0): "BA" 80h, "OF" 20h, "AQ" 10h, "AS" 08h; in
// both, bits 2-1 "AE". L counts the octets from the address to the last
// object. The sum adds the octets from the address up to the sum.
//
// The user data of a variable frame is a list of information objects: a
// header (first octet: bits 7-6 the type identification TI when it is 1-3,
// else 0 and a TI octet follows; bits 5-4 the address format; bits 3-0 the
// top of the address), then the object's data by TI (protocol_tg800.cpp).
// Multi-octet fields go most significant octet first: the installed data
// leaves bit 0 of "flags" clear, and the decoder and the encoder both follow
// that flag.
//
// Exchange parameters by index: 0 the link address, 1 the quality octet of
// simulated points, 2-6 the object address (station, three group parts, the
// object), 7 the value of a control, 8 the mask octet of the block objects,
// 9 marks the security word of a command, the last the frame length.
//
// The protocol answers Read Event requests from queued events with its own
// RTU simulator (rtu_sim_tg800.h).
#pragma once

#include <array>

#include "core/cstring_array.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/ack_toggle.h"
#include "engine/registry/protocol_ids.h"
#include "protocols/iec60870/protocol_iec_ft12.h"

class CProtocolAsynchTG800 : public CProtocolAsynchIEC_FT12 {
public:
    static constexpr int kProtocolId = protocol_id::kTelegyr800;
    static constexpr DWORD kFixedStart = 0x10;
    static constexpr DWORD kVariableStart = 0x68;
    static constexpr DWORD kSingleAck = 0xE5;
    static constexpr DWORD kEndOctet = 0x16;

    enum Param {
        kParamLinkAddress = 0,
        kParamQuality = 1,
        kParamStation = 2,
        kParamObject = 6,
        kParamControlValue = 7,
        kParamMask = 8,
        kParamSecurity = 9,
    };
    // Control octet bits.
    static constexpr DWORD kCtlRb = 0x01;
    static constexpr DWORD kCtlFa = 0x08;
    static constexpr DWORD kCtlSfb = 0x10;
    // Point types of the named data fields and of the TI value.
    static constexpr int kFieldTypeId = 0x10000;
    static constexpr int kFieldRelTime = 0x10001;
    static constexpr int kFieldFaultNum = 0x10002;
    static constexpr int kFieldAttributeSet = 0x10003;
    static constexpr int kFieldProgramNumber = 0x10004;
    static constexpr int kFieldPbn = 0x10005;
    static constexpr int kFieldGroupSet = 0x10006;
    static constexpr int kFieldXmtStation = 0x10007;
    // The extended flag in a point's group number.
    static constexpr LONG kGroupExtended = 0x80000;

    CProtocolAsynchTG800();
    CProtocolAsynchTG800(const CProtocolAsynchTG800& other);
    CProtocolAsynchTG800& operator=(const CProtocolAsynchTG800& other);
    ~CProtocolAsynchTG800() override;

    // The FT 1.2 settings; the command check is fixed (see m_commandCheck).
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    std::unique_ptr<CKTRTUSim> CreateRtuSim(const RunnerArgs& args) override;
    CString CheckCodeName() override;

    // ---- link layer
    // The FT 1.2 test, keeping the request the port pairs the frame with, so
    // that a response can be matched to the exchange that asked for it.
    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    // The FT 1.2 decoding, then the link state the frame changes. Characters
    // held after the frame's end make it wait for the line to go quiet; then
    // they are kept as bare octets of the frame, which is marked incomplete,
    // so that no character is lost.
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;
    // The control octet follows the link address: it lies address_size
    // octets after `index`. Bit 0 clear: the response direction.
    FrameStatus GetControlDirection(const CQorBitArray& records, int index, int& direction, int& needed) override;
    // Address, control octet and, in a variable frame, the information
    // objects. An object that cannot be read ends the objects: the octets
    // left are kept bare and the frame is marked incomplete.
    FrameStatus DecodeLinkFrame(FrameRead& read, ComponentList& components, int direction) override;
    // A response that fits the request the port
    // paired it with belongs to that exchange; otherwise the first exchange of
    // the list that starts in the frame's direction with the same start octet,
    // control function, link address and type identification.
    CKTExchange* FindFrameExchange(CKTExchange* current, const CKTMessage& message, int& elementIndex) override;

    // A frame being sent (from 0): the sum from the address on; a received
    // frame's range as given.
    BOOL ComputeCheckCode(const WordList& words, int from, int direction, DWORD& value) override;
    // No check code after a single character.
    int AppendCheckCode(WordList& words, int from, int direction) override;
    // Both L octets of a variable frame; 1 (not sent) when L would not fit
    // its octet.
    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    // The end octet after every frame longer than one octet.
    void WriteFrameSuffix(CQorBitArray& wordBuffer, UINT& position, int direction) override;

    // An object header or a security word keeps its element's value (the
    // header's template); other constants as the base computes them.
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;

    // ---- information objects, sent
    // The link address in address_size octets, the toggle bit in a primary
    // control octet, an object header (an element carrying parameters 2-6)
    // and a command's security word (an element carrying parameter 9).
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodeDigitalPoints(ElementEncodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
    UINT EncodePulsePoints(ElementEncodeArgs& a) override;
    UINT EncodePulseException(ElementEncodeArgs& a) override;
    UINT EncodeAnalogControl(ElementEncodeArgs& a) override;
    UINT EncodePulseControl(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;

    // ---- texts and points
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    void FormatDigitalValue(CString& text, const CQorTypeData& value, int displayFormat) override;
    CString PointIdPartCaption(const ComponentList& components, int part) override;
    // The group as "%u.%u.%u.%u" of its four parts; empty for an extended
    // address.
    void AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) override;
    BOOL ParsePointIdPart(PointKey& key, int part, const CString& text) override;
    // A block of indications or digital measurands becomes one point per bit.
    void ExpandPointValues(PointValueRecord record) override;

    // ---- the link state and what a message holds
    // 0 for a single character, else the control octet.
    static int ControlOctet(const CKTMessage& message);
    // The link address of a fixed or variable frame; -1 for anything else.
    static int LinkAddress(const CKTMessage& message);
    BYTE GetToggleBit() const { return m_toggleBit.Bit(); }
    BYTE GetLastPrimaryControl() const { return m_lastPrimaryControl; }
    int GetTypeId() const { return m_typeId; }
    // The security word of a command over its octets: the complement of the
    // command check.
    WORD CommandSecurityWord(const WordList& octets, int from, int to);

    // ---- decoding one information object; FS_COMPLETE, FS_ERROR, or
    // FS_UNKNOWN when the frame ended inside it.
    FrameStatus DecodeInformationObject(FrameRead& read);
    FrameStatus DecodeObjectHeader(FrameRead& read);
    FrameStatus DecodeObjectData(FrameRead& read);

protected:
    // n octets into one value (most significant first unless "flags" bit 0).
    FrameStatus Take(FrameRead& read, int n, ULONGLONG& value, bool& bad);
    // A named data field of n octets.
    FrameStatus DecodeDataField(FrameRead& read, int fieldType, int n, bool& bad);
    // The security word after the N octets before it.
    FrameStatus VerifyCommandCheck(FrameRead& read, int n, bool& bad);
    // A time tag of 2 or 4 octets as a time stamp of today.
    FrameStatus ReadTimeTag(FrameRead& read, int n, CQorDateTime& stamp, bool& stamped, bool& bad);
    // The clock time of TI 135 (6 octets) or of TIs 10 and 11 (2 octets),
    // appended as a date and time value.
    FrameStatus ReadClockTime(FrameRead& read, int n, bool& bad);
    // The point identity of the object's data: group from the header.
    PointKey ObjectKey(int pointType, LONG number) const;
    // Appends a value of object data spanning the spans from firstSpan on.
    void AppendData(CKTMessage& message, const CQorTypeData& value, const PointKey& key, int kind, int firstSpan);
    // A measurand word's value: bits 15-1, signed.
    static LONGLONG MeasurandOf(ULONGLONG word);

    // The header of an element carrying parameters 2-6; the security word.
    UINT EncodeObjectHeader(ElementEncodeArgs& a);
    UINT EncodeSecurityWord(ElementEncodeArgs& a);
    LONG ParamOf(const ElementEncodeArgs& a, int index);

    CSecurityCRC16 m_commandCheck;
    CAckToggle m_toggleBit;
    BYTE m_lastPrimaryControl = 0;
    int m_typeId = 0;
    bool m_objectExtended = false;
    std::array<LONG, 5> m_objectAddress{};  // parameters 2-6
    LONG m_objectRtu = NOT_SET;             // the link address of the frame being read
    int m_lastTagHour = 0;
    int m_lastTagMinute = 0;

    CString m_securityCaption;
    CString m_dataLinkCaption;
    CString m_typeIdCaption;
    CaptionMap m_fieldCaptions;  // point type -> caption of the named fields
    CQorCStringArray m_primaryControlFlags;
    CQorCStringArray m_secondaryControlFlags;
    CQorCStringArray m_addressFormatFlags;
    CQorCStringArray m_doubleIndicationStates;
    CQorCStringArray m_indicationQuality;
    CQorCStringArray m_measurandQuality;
    CQorCStringArray m_counterQuality;
    CaptionMap m_primaryFunctionNames;
    CaptionMap m_primaryFunctionNamesFA;
    CaptionMap m_typeIdNames;

private:
    void LoadCaptions();
    void SetUpCommandCheck();
    // The link state a decoded frame changes.
    void TrackToggle(const CKTMessage& message);
    bool Matches(const CKTExchange& exchange, const CKTMessage& message) const;
    bool MatchesAnswer(const CKTExchange& exchange, const CKTMessage& message, int& elementIndex) const;
    bool AddressMatches(const CKTExchange& exchange, int addressElement, int address) const;
    static int ExpectedTypeId(const CKTExchange& exchange, int headerElement);
};
