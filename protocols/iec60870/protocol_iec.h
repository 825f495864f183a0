// The IEC 870-5 protocol classes, each adding one layer to the FT 1.2 frames
// of CProtocolAsynchIEC_FT12:
//
//   CProtocolAsynchIEC_DL   the link layer: control field, link address,
//                           the choice of the exchange a frame belongs to
//   CProtocolAsynchIEC      the ASDU level shared by 101, 103 and 104: the
//                           last ASDU's objects, the common address, the
//                           exchange records
//   CProtocolAsynchIEC_101  IEC 870-5-101 (id 78): field sizes, the ASDU
//   CProtocolAsynchIEC_104  IEC 870-5-104 (id 61): the APDU over TCP (port
//                           2404) in place of the FT 1.2 frame, fixed sizes
//   CProtocolAsynchIEC_103  IEC 870-5-103 (id 110)
//
// A variable frame's message holds the ASDU from AsduStartIndex on: the type
// identification, the variable structure qualifier, the cause of
// transmission (with the originator address in bits 8-15 when it has two
// octets), the common address, then the information objects.
//
// Exchange parameters: 0 the link address, 1 the common address, the last
// one the frame's length field; the 103 exchanges have eight (5 the function
// type, 6 the information number).
#pragma once

#include <array>
#include <vector>

#include "core/cstring_array.h"
#include "engine/registry/protocol_ids.h"
#include "protocols/iec60870/protocol_iec_ft12.h"

class CKTExchangeIEC;

// Point types of the IEC objects (PointKey part 4) beside the base ones.
enum IecPointType : LONG {
    PT_IEC_PROT_EVENT = 0x10000,
    PT_IEC_START_EVENTS = 0x10001,
    PT_IEC_OUTPUT_CIRCUIT = 0x10002,
    PT_IEC_DOUBLE_COMMAND = 0x10003,
    PT_IEC_STEP_COMMAND = 0x10004,
    PT_IEC_BITSTRING_COMMAND = 0x10005,
    PT_IEC_END_OF_INIT = 0x10006,
    PT_IEC_COUNTER_INTERROGATION = 0x10007,
    PT_IEC_INTERROGATION = 0x10008,
    PT_IEC_READ = 0x10009,
    PT_IEC_RESET_PROCESS = 0x1000A,
    PT_IEC_DELAY_ACQUISITION = 0x1000B,
    PT_IEC_PARAM_NORMALIZED = 0x1000C,
    PT_IEC_PARAM_SCALED = 0x1000D,
    PT_IEC_PARAM_FLOAT = 0x1000E,
    PT_IEC_PARAM_ACTIVATION = 0x1000F,
    PT_IEC_FILE_READY = 0x10010,
    PT_IEC_SECTION_READY = 0x10011,
    PT_IEC_CALL_FILE = 0x10012,
    PT_IEC_LAST_SECTION = 0x10013,
    PT_IEC_ACK_FILE = 0x10014,
    PT_IEC_SEGMENT = 0x10015,
    PT_IEC_DIRECTORY = 0x10016,
    PT_IEC_TEST = 0x10017,
};

// Quality bits of a time tag (attribute 1 of a value).
enum IecTimeQuality : LONGLONG { TQ_SUMMER = 1, TQ_INVALID = 2, TQ_SUBSTITUTED = 4 };
// A time tag whose fields form no date or time (minute 61, month 13, day 0):
// marked invalid, with its octets kept in bits 8-63 of attribute 1, as they
// came and their count in bits 4-7, to be shown in place of a time.
inline constexpr LONGLONG TQ_NOT_A_TIME = 8;
inline constexpr int kTimeTagOctetsShift = 8;

class CProtocolAsynchIEC_DL : public CProtocolAsynchIEC_FT12 {
public:
    CProtocolAsynchIEC_DL();
    CProtocolAsynchIEC_DL(const CProtocolAsynchIEC_DL& other);
    CProtocolAsynchIEC_DL& operator=(const CProtocolAsynchIEC_DL& other);
    ~CProtocolAsynchIEC_DL() override;

    void ResetLinkState() override;
    // Link tracking while the line runs: a primary frame that asks for an
    // acknowledgement or a response arms the countdown of its link (entries
    // 2i: response, 2i + 1: acknowledgement of link index i) for the
    // response time; the answer disarms it; a new primary frame on a link
    // still waiting, or the countdown running out, gives a time-out notice.
    // Entries 4-7 are the ASDU confirmations of the classes that track them.
    PendingRequest TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex,
                                 MessageList& timeoutMessages, ValueList& timeouts, TimeoutEventList& events,
                                 const ValueList& values) override;
    void ExpirePendingRequest(int kind, MessageList& timeoutMessages, const ValueList& values) override;
    // "No Data Link Layer Acknowledgement" for an acknowledgement entry,
    // the confirmation texts for entries 4-7, else "Response Timeout".
    std::unique_ptr<CKTMessage> MakeTimeoutMessage(int kind, const ValueList& values, int displayFlag) override;
    // The confirmations of activations and deactivations (entries from
    // `first` on): nothing here.
    virtual int AddConfirmTimeouts(int first, bool hasAsdu, const CKTMessage& message, bool matched);
    virtual void ClearConfirmTimeout(int first, int entry);
    virtual void ConfirmTimeoutText(CKTMessage& message, int first, int entry);
    // The link index of a message: its PRM bit xor (channel == 0), so that
    // link 0 is the one on which the station of channel 0 is primary.
    static int LinkIndexOf(int control, int channel) { return ((control >> 6) & 1) ^ (channel == 0 ? 1 : 0); }
    int ResponseTimeMs() const { return m_responseTimeouts.empty() ? 2000 : m_responseTimeouts.front(); }
    bool AwaitingAck(int link) const { return m_awaitingAck[static_cast<size_t>(link & 1)] != 0; }
    bool AwaitingResponse(int link) const { return m_awaitingResponse[static_cast<size_t>(link & 1)] != 0; }
    // The control field's text: "Data Link:", the function and the control
    // bits; a value linked to an exchange parameter as the base shows it.
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;

    // C (at value index 1), A (exchange parameter 0) and, for a variable
    // frame, the ASDU.
    FrameStatus DecodeLinkFrame(FrameRead& read, ComponentList& components, int direction) override;
    // The current exchange when the frame matches it, else the first of the
    // document's exchanges that does.
    CKTExchange* FindFrameExchange(CKTExchange* current, const CKTMessage& message, int& elementIndex) override;
    // Start octet, link function and address against the exchange's;
    // elementIndex gets the end of the elements of the frame's direction.
    virtual bool MatchesExchange(const CKTExchange* exchange, const CKTMessage& message, int& elementIndex);

    // ---- operations the ASDU level answers
    virtual FrameStatus DecodeAsdu(FrameRead& read, ComponentList& components, int direction);
    virtual bool MatchAsduToExchange(CKTExchange& exchange, const CKTMessage& message);
    // Value index of the ASDU's type identification.
    virtual int AsduStartIndex() const;

    // ---- accessors of a decoded message (a missing value reads as 0)
    // The control field of an FT 1.2 frame; 0 for a single character.
    int LinkControl(const CKTMessage& message) const;
    int AsduTypeId(const CKTMessage& message) const;
    int AsduVsq(const CKTMessage& message) const;
    // The cause of transmission octet (callers mask 3Fh for the cause).
    int CauseOfTransmission(const CKTMessage& message) const;
    // The link address of the frame, -1 for one without; the broadcast
    // address (of the configured size) gives the default of parameter 0, or
    // 0 when that is unset.
    long LinkAddress(const CKTMessage& message) const;
    // The link address the decoder read (parameter 0); -1 without one.
    long DecodedLinkAddress(const CKTMessage& message) const;
    bool IsBroadcast(const CKTMessage& message) const;

    CString LinkFunctionName(int control) const;
    const CQorCStringArray& ControlBits(int control) const;
    const CQorCStringArray& FrameCountBits() const { return m_frameCount; }

protected:
    // The low 32 bits of a value of the message; 0 for one it lacks. Read
    // many times for each frame (a search of the exchanges asks for the
    // control field and the type of each), so read inline.
    int ValueAt(const CKTMessage& message, int index) const {
        int value = 0;
        return message.GetValueInt(static_cast<UINT>(index), value) ? value : 0;
    }
    // Default of an exchange parameter; NOT_SET when none.
    LONG ParameterDefault(int index) const;

    std::array<CString, 16> m_primaryNames;
    std::array<CString, 16> m_secondaryNames;
    CString m_dataLinkCaption;
    CString m_noAckCaption;
    // Control bits of primary and secondary frames, unbalanced and balanced.
    CQorCStringArray m_primaryUnbalanced, m_primaryBalanced, m_secondaryUnbalanced, m_secondaryBalanced;
    CQorCStringArray m_frameCount;
    std::array<int, 2> m_awaitingAck{};
    std::array<int, 2> m_awaitingResponse{};
    ValueList m_linkTimeouts = ValueList(8, 0);
    // A secondary frame that answered nothing pending when it came: a
    // simulator's own primary frame may reach the monitor after the other
    // station's answer to it. Its time on the line (100 us) and what it
    // answers (1 an acknowledgement, 2 a response; 0 none), per link.
    std::array<LONGLONG, 2> m_earlyAnswerAt{};
    std::array<int, 2> m_earlyAnswer{};
};

class CProtocolAsynchIEC : public CProtocolAsynchIEC_DL {
public:
    CProtocolAsynchIEC();
    CProtocolAsynchIEC(const CProtocolAsynchIEC& other);
    CProtocolAsynchIEC& operator=(const CProtocolAsynchIEC& other);
    ~CProtocolAsynchIEC() override;

    BOOL NeedsTransmitExchange() override;
    // The frame of an IEC exchange: for a variable frame the ASDU from the
    // exchange's fields (EncodeAsdu) into its octets, then the link header
    // (control octet and link address) and the FT 1.2 frame. 1 (nothing
    // written) for an exchange of another kind, a start octet that has no
    // frame, or an ASDU the length field cannot hold.
    int EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex, ComponentList& components,
                       const ValueList& specialValues, int direction) override;
    // The ASDU of the exchange into its octets; none for type 0. 0 ok.
    virtual int EncodeAsdu(int direction, CKTExchangeIEC& exchange, const ValueList& values);
    // The link header in front of the exchange's octets (the address of
    // parameter 0, the control octet with the errors forced on it) and the
    // frame around them, as octets; empty when the frame cannot be built.
    std::vector<BYTE> BuildFrameOctets(CKTExchangeIEC& exchange, const ValueList& values, int direction);
    // A time tag of 3 or 7 octets of the clock (the simulated RTU clock's
    // fields where set), its quality bits from the value's attribute 1.
    void BuildTimeTag(std::vector<BYTE>& out, LONGLONG quality, int octets) const;
    std::unique_ptr<CKTExchange> CreateExchange() override;
    std::unique_ptr<CKTExchange> CloneExchange(const CKTExchange& exchange) override;
    std::unique_ptr<CKTExchange> CreateExchangeFromDict(const CKTDict& record, int valueCount) override;

    virtual bool IsIec103() const;
    virtual bool IsIec104() const;

    // The octets of the message's ASDU as they came (empty without one).
    std::vector<BYTE> AsduOctets(const CKTMessage& message) const;
    // The object addresses of the message's ASDU, in order.
    std::vector<long> AsduObjectAddresses(const CKTMessage& message) const;
    // The station's own common address: the default of parameter 1; NOT_SET
    // when that is unset.
    LONG StationCommonAddress() const { return ParameterDefault(1); }

    // The common address of the ASDU; the broadcast address gives the
    // default of parameter 1, or 0 when that is unset.
    long CommonAddress(const CKTMessage& message) const;
    // The common address as the ASDU carries it (the broadcast address kept).
    long AsduCommonAddress(const CKTMessage& message) const { return ValueAt(message, AsduStartIndex() + 3); }
    // The broadcast common address: FFh for a one-octet address, FFFFh for
    // two.
    virtual long BroadcastCommonAddress() const;
    // A time tag of n octets (3: CP24Time2a, 4: CP32Time2a, 7: CP56Time2a)
    // into a date and time (a short tag takes the rest from the clock) and
    // its quality (IecTimeQuality bits). A tag that forms no date or time is
    // invalid (TQ_INVALID | TQ_NOT_A_TIME, its octets with the quality).
    FrameStatus ReadTimeTag(FrameRead& read, int n, CQorDateTime& stamp, LONGLONG& quality);
    // The time of a value; a time tag that formed no time shows its octets.
    void FormatTimestamp(CString& text, const CQorTypeData& value, int timeFormat) override;

    // ---- point identity and exchange parameters
    CString PointIdPartCaption(const ComponentList& components, int part) override;
    void FormatTimeQuality(CString& text, const CQorTypeData& value) override;
    // The first object's address and value; 0 without objects.
    LONG GetPointParam(const CKTExchange& exchange) override;
    void SetPointParam(CKTExchange& exchange, LONG value) override;
    LONG GetValueParam(const CKTExchange& exchange) override;
    void SetValueParam(CKTExchange& exchange, LONG value) override;
    LONG GetControlParam(const CKTExchange& exchange) override;
    // The command state of a single, double or regulating step command (0
    // and 1 give off and on, lower and higher).
    void SetControlParam(CKTExchange& exchange, LONG value) override;
    CString ControlParamText(int controlValue, const ComponentList& components, const CKTExchange* exchange) override;

    // The objects of the last decoded ASDU.
    const std::vector<int>& ObjectAddresses() const { return m_objectAddresses; }
    const std::vector<CQorTypeData>& ObjectValues() const { return m_objectValues; }

protected:
    std::vector<int> m_objectAddresses;
    std::vector<CQorTypeData> m_objectValues;
};

class CProtocolAsynchIEC_101 : public CProtocolAsynchIEC {
public:
    static constexpr int kProtocolId = protocol_id::kIec101;

    CProtocolAsynchIEC_101();
    CProtocolAsynchIEC_101(const CProtocolAsynchIEC_101& other);
    CProtocolAsynchIEC_101& operator=(const CProtocolAsynchIEC_101& other);
    ~CProtocolAsynchIEC_101() override;

    // The FT 1.2 settings, then "cot_size" (1-2), "common_address_size"
    // (1-2), "object_address_size" (1-3) and the point formats, from the
    // document settings over the protocol defaults; a size out of range is
    // not taken.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    PropertyPageList GetPropertyPages() override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;

    FrameStatus DecodeAsdu(FrameRead& read, ComponentList& components, int direction) override;
    bool MatchAsduToExchange(CKTExchange& exchange, const CKTMessage& message) override;
    int AddConfirmTimeouts(int first, bool hasAsdu, const CKTMessage& message, bool matched) override;
    void ClearConfirmTimeout(int first, int entry) override;
    void ConfirmTimeoutText(CKTMessage& message, int first, int entry) override;
    // The data unit identifier and the objects of the exchange, as many as
    // the 253 octets of a frame hold.
    int EncodeAsdu(int direction, CKTExchangeIEC& exchange, const ValueList& values) override;
    // Octets of one information element of the type (without its address);
    // -1 variable, 0 none.
    static int ElementSize(int typeId);

    // The data unit identifier: type, VSQ, COT, common address. FS_UNKNOWN
    // when the frame ends inside it.
    virtual FrameStatus DecodeAsduHeader(FrameRead& read, ComponentList& components, int direction);
    // The information objects.
    virtual FrameStatus DecodeInformationObjects(FrameRead& read, ComponentList& components, int direction);
    // Octets before the ASDU: the control and address octets, or the 104
    // APCI's six.
    virtual int LinkHeaderSize() const;

    long BroadcastCommonAddress() const override;
    // The master simulation, control and transmit runners and the RTU
    // simulation on the FT 1.2 link.
    std::unique_ptr<CKTMasterSim> CreateMasterSim(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterSend> CreateMasterSend(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterControl> CreateMasterControl(const RunnerArgs& args) override;
    std::unique_ptr<CKTRTUSim> CreateRtuSim(const RunnerArgs& args) override;
    // Addresses in their display formats (0 plain, 1 8.8, 2 8.8.8, 3 16.8,
    // 4 8.16) by the settings of link, common and object addresses.
    void AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) override;
    BOOL ParsePointIdPart(PointKey& key, int part, const CString& text) override;
    const CString& PointTypeName(int pointType) override;
    CString PointTypeCaption(const CString& shortName, int pointType) override;
    FieldLayout FormatDigitalControl(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    // A counter reading (BCR) is a signed 32-bit number: the unsigned
    // decimal format shows it with its sign.
    void FormatPulseValue(CString& text, const CQorTypeData& value, int displayFormat) override;
    // The text of header field `index` (0 type, 1 VSQ, 2 cause, 3 common
    // address) of an ASDU, put at the end of text.
    void AppendAsduHeaderText(CString& text, int index, long value) const;
    // An address in one of the display formats; the plain form for 0.
    static CString FormatAddress(long value, int format);
    // The inverse; false when the text does not have the format's pieces.
    static bool ParseAddress(const CString& text, int format, long& value);

    int GetCotSize() const { return m_cotSize; }
    int GetCommonAddressSize() const { return m_commonAddressSize; }
    int GetObjectAddressSize() const { return m_objectAddressSize; }

protected:
    int m_cotSize = 1;
    int m_commonAddressSize = 2;
    int m_objectAddressSize = 2;
    int m_dlPointFormat = 0;
    int m_caPointFormat = 0;
    int m_objPointFormat = 0;
    std::array<int, 2> m_activationConfirmPending{};
    std::array<int, 2> m_deactivationConfirmPending{};
    CString m_asduCaption, m_typeCaption, m_sqCaption, m_countCaption, m_causeCaption, m_originCaption, m_commonCaption;
    // The short names of the command points 101 adds.
    CString m_dcName, m_rcName;
};

class CProtocolAsynchIEC_104 : public CProtocolAsynchIEC_101 {
public:
    static constexpr int kProtocolId = protocol_id::kIec104;
    static constexpr int kDefaultPort = 2404;

    CProtocolAsynchIEC_104();
    CProtocolAsynchIEC_104(const CProtocolAsynchIEC_104& other);
    CProtocolAsynchIEC_104& operator=(const CProtocolAsynchIEC_104& other);
    ~CProtocolAsynchIEC_104() override;

    // The 101 settings with the sizes 104 fixes (COT 2, common address 2,
    // object address 3), "connection_port" (protocol options over defaults)
    // and the timers "send_to", "ack_to", "idle_to" (seconds) and windows
    // "max_xmt", "max_rcv" from the document settings over the defaults.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    int GetConnectionPort() override;
    PropertyPageList GetPropertyPages() override;
    // 0x80000000: an APDU names no station.
    int GetMessageAddress(const CKTMessage& message) override;
    // FS_MORE_DATA until the start octet and the length are held, then until
    // the six octets of the header (an APDU shorter than that is complete
    // with its length field); FS_UNKNOWN for a start octet other than 68h.
    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    // The APDU's octets from its start and length octets: the frame check
    // and the decoder ask for just those after the first look.
    int FrameLengthAhead(const BYTE* bytes, int count) const override;
    // One APDU: start, length (the last parameter), the control field and
    // the ASDU of an I-format APDU. A length below 4 is a frame error that
    // takes the octets it covers and no more.
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;
    // The control field: "I NS:3 NR:7", "S NR:5" or the U-format function.
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    // The APDU of a 104 exchange: its control field and, in I format, the
    // ASDU. 1 for an exchange whose start octet is not 68h or whose ASDU the
    // length field cannot hold.
    int EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex, ComponentList& components,
                       const ValueList& specialValues, int direction) override;
    std::unique_ptr<CKTExchange> CreateExchange() override;
    std::unique_ptr<CKTExchange> CloneExchange(const CKTExchange& exchange) override;
    std::unique_ptr<CKTExchange> CreateExchangeFromDict(const CKTDict& record, int valueCount) override;
    // The master simulation, control and transmit runners with the 104 link procedures.
    std::unique_ptr<CKTMasterSim> CreateMasterSim(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterSend> CreateMasterSend(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterControl> CreateMasterControl(const RunnerArgs& args) override;
    std::unique_ptr<CKTRTUSim> CreateRtuSim(const RunnerArgs& args) override;

    BOOL HasAsdu(const CKTMessage& message) const override;
    bool MatchesExchange(const CKTExchange* exchange, const CKTMessage& message, int& elementIndex) override;
    // The search of MatchesExchange over the exchanges, with what it asks of
    // the message read once.
    CKTExchange* FindFrameExchange(CKTExchange* current, const CKTMessage& message, int& elementIndex) override;
    int AsduStartIndex() const override;
    int LinkHeaderSize() const override;
    bool IsIec104() const override;
    // The base identity without a link address.
    void FillPointId(const ComponentList& components, const ValueList& values, PointKey& key) override;
    // Value 2: the four control octets as one number.
    DWORD ControlField(const CKTMessage& message) const;
    void AppendControlText(CString& text, DWORD control) const;

    // The 104 timers instead of the link countdowns: entry 1 t1 (own
    // I-format APDU or U-format act), 2 t2 (receptions), 3 t3 (any APDU),
    // negative so that they run their full time.
    PendingRequest TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex,
                                 MessageList& timeoutMessages, ValueList& timeouts, TimeoutEventList& events,
                                 const ValueList& values) override;
    void ExpirePendingRequest(int kind, MessageList& timeoutMessages, const ValueList& values) override;
    // The link entries' notices are for the runner only (kind MK_SHORT_FRAME).
    std::unique_ptr<CKTMessage> MakeTimeoutMessage(int kind, const ValueList& values, int displayFlag) override;

    int GetSendTimeout() const { return m_sendTo; }
    int GetAckTimeout() const { return m_ackTo; }
    int GetIdleTimeout() const { return m_idleTo; }
    int GetMaxTransmit() const { return m_maxXmt; }
    int GetMaxReceive() const { return m_maxRcv; }

private:
    // What MatchesExchange reads of a message: its control field (when the
    // message holds one) and its ASDU type (-1 without an ASDU header).
    struct FrameProbe {
        bool apci = false;
        DWORD control = 0;
        int type = -1;
    };
    FrameProbe ProbeFrame(const CKTMessage& message) const;
    bool MatchesProbe(const CKTExchange* exchange, const FrameProbe& probe, const CKTMessage& message,
                      int& elementIndex);
    void FixSizes();

    int m_connectionPort = kDefaultPort;
    int m_sendTo = 15;
    int m_ackTo = 10;
    int m_idleTo = 30;
    int m_maxXmt = 12;
    int m_maxRcv = 8;
    CString m_iCaption, m_sCaption, m_nrCaption, m_nsCaption;
    CQorCStringArray m_uFunctions;
};

// Point types of the IEC 870-5-103 objects (PointKey part 4); they overlap
// the IEC 870-5-101 ones and only the 103 protocol reads them.
enum Iec103PointType : LONG {
    PT_IEC103_GENERAL_INTERROGATION = 0x10000,
    PT_IEC103_GENERIC_DATA_CMD = 0x10001,
    PT_IEC103_GENERIC_DATA_CMD_SET = 0x10002,
    PT_IEC103_GENERIC_DATA_CMD_VALUE = 0x10003,
    PT_IEC103_GENERIC_COMMAND = 0x10004,
    PT_IEC103_GENERIC_COMMAND_ENTRY = 0x10005,
    PT_IEC103_DISTURBANCE_ORDER = 0x10006,
    PT_IEC103_DISTURBANCE_ACK = 0x10007,
    PT_IEC103_IDENTIFICATION = 0x20000,
    PT_IEC103_GI_TERMINATION = 0x20001,
    PT_IEC103_GENERIC_DATA = 0x20002,
    PT_IEC103_GENERIC_DATA_SET = 0x20003,
    PT_IEC103_GENERIC_DATA_VALUE = 0x20004,
    PT_IEC103_GENERIC_IDENT = 0x20005,
    PT_IEC103_GENERIC_IDENT_DESC = 0x20006,
    PT_IEC103_GENERIC_IDENT_VALUE = 0x20007,
    PT_IEC103_DISTURBANCE_LIST = 0x20008,
    PT_IEC103_READY_DISTURBANCE = 0x20009,
    PT_IEC103_READY_CHANNEL = 0x2000A,
    PT_IEC103_READY_TAGS = 0x2000B,
    PT_IEC103_TAGS = 0x2000C,
    PT_IEC103_DISTURBANCE_VALUES = 0x2000D,
    PT_IEC103_END_OF_TRANSMISSION = 0x2000E,
};

// IEC 870-5-103: one-octet data unit identifier fields, objects named by a
// function type (FUN) and an information number (INF) that appear once per
// ASDU; type ids and causes read by direction (the monitor direction for
// frames of channel 1). An object's point number is FUN << 16 | INF << 8 |
// its index in the ASDU.
class CProtocolAsynchIEC_103 : public CProtocolAsynchIEC {
public:
    static constexpr int kProtocolId = protocol_id::kIec103;
    // Parameters of a 103 exchange.
    static constexpr int kValueCount = 8;

    CProtocolAsynchIEC_103();
    CProtocolAsynchIEC_103(const CProtocolAsynchIEC_103& other);
    CProtocolAsynchIEC_103& operator=(const CProtocolAsynchIEC_103& other);
    ~CProtocolAsynchIEC_103() override;

    PropertyPageList GetPropertyPages() override;
    std::unique_ptr<CKTExchange> CreateExchange() override;
    std::unique_ptr<CKTExchange> CloneExchange(const CKTExchange& exchange) override;
    std::unique_ptr<CKTExchange> CreateExchangeFromDict(const CKTDict& record, int valueCount) override;
    bool IsIec103() const override;
    long BroadcastCommonAddress() const override;
    // The 101 master runners on the FT 1.2 link, and the 103 station.
    std::unique_ptr<CKTMasterSim> CreateMasterSim(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterSend> CreateMasterSend(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterControl> CreateMasterControl(const RunnerArgs& args) override;
    std::unique_ptr<CKTRTUSim> CreateRtuSim(const RunnerArgs& args) override;

    // ---- decoding
    // The header, then (when it read without errors) the objects.
    FrameStatus DecodeAsdu(FrameRead& read, ComponentList& components, int direction) override;
    // Type, VSQ, cause and common address, one octet each; FS_UNKNOWN with
    // fewer than four octets left.
    virtual FrameStatus DecodeAsduHeader(FrameRead& read, ComponentList& components, int direction);
    // FUN, INF and the objects by the layout of the type in the frame's
    // direction; a type without a layout there is skipped octet by octet.
    virtual FrameStatus DecodeInformationObjects(FrameRead& read, ComponentList& components, int direction);
    // The GID elements one generic data description (type bits 0-7, size
    // 8-15, number 16-22) describes, one DATA value each.
    FrameStatus DecodeGenericData(FrameRead& read, ULONGLONG gdd, const PointKey& key, DWORD second);
    // Type, common address, FUN and INF against the exchange's (unset ones
    // match anything); on a match the exchange takes the ASDU's objects and
    // the scan number and return identifier last decoded.
    bool MatchAsduToExchange(CKTExchange& exchange, const CKTMessage& message) override;

    // ---- encoding
    // The ASDU of a 103 exchange into its octets; none for type 0. 0.
    int EncodeAsdu(int direction, CKTExchangeIEC& exchange, const ValueList& values) override;
    // The GID elements of one data description from the value.
    void EncodeGenericData(std::vector<BYTE>& out, ULONGLONG gdd, const CQorTypeData& value) const;
    // The shared counters of the control direction: the scan number of the
    // next general interrogation and the return identifier of the next
    // command; each use takes the value and steps it (wrapping at 256).
    static int TakeScanNumber();
    static int TakeReturnInfoId();
    static void ResetCounters();

    // ---- exchange parameters
    LONG GetPointParam(const CKTExchange& exchange) override;
    void SetPointParam(CKTExchange& exchange, LONG value) override;
    // The DCO of a general command: 0 sends OFF (1), 1 sends ON (2).
    void SetControlParam(CKTExchange& exchange, LONG value) override;

    // ---- display
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatDigitalException(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatAnalogException(CString& text, const FieldFormatArgs& f) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    void FormatTimeQuality(CString& text, const CQorTypeData& value) override;
    void AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) override;
    void FormatDigitalValue(CString& text, const CQorTypeData& value, int displayFormat) override;
    void FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int displayFormat) override;
    // A GID element by the data description in its attribute 2.
    CString FormatGenericDataValue(const CQorTypeData& value);
    // Caption of a type id or a cause of the monitor (true) or control
    // direction; "RSV" for one the tables lack.
    static CString TypeCaption(bool monitor, int type);
    static CString CauseCaption(bool monitor, int cause);

    int GetLastScanNumber() const { return m_lastScanNumber; }
    int GetLastReturnInfoId() const { return m_lastReturnInfoId; }

private:
    // The text of a 24-bit data description.
    CString GddText(ULONGLONG gdd) const;

    int m_lastScanNumber = 0;
    int m_lastReturnInfoId = 0;
};
