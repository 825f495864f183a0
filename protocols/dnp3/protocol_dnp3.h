// The DNP 3.0 protocols: CProtocolAsynchDNP on serial lines and
// CProtocolAsynchDNP_LANWAN over TCP or UDP (port 20000 unless the protocol
// defaults name another). Both share the "DNP" exchange templates and differ
// in their parameter sections.
//
// Frames are link frames (protocols/dnp3/dnp3_link.h) checked with the
// protocol's CRC-16 object, which the "DNP" and "DNPLAN" sections of
// Protocol.prm set to the link CRC. The exchanges are CKTExchangeDNP records.
//
// Settings besides the base ones: "indications" (IIN bits the simulated
// outstation always reports, 16 bits), "FragmentSize" (largest application
// fragment the encoders fill, 2048) and "TimeBase" (outstation clock in UTC
// when nonzero, local time otherwise) from the document settings.
#pragma once

#include <array>
#include <initializer_list>
#include <map>
#include <vector>

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"
#include "platform/system_time.h"
#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/dnp3_objects.h"

class CKTExchangeDNP;
namespace dnp3 {
struct ControlRelayBlock;
}

class CProtocolAsynchDNP : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kDnp3;
    static constexpr int kDefaultFragmentSize = 2048;
    // Restart and Need Time.
    static constexpr WORD kInitialIin = 0x0090;

    CProtocolAsynchDNP();
    CProtocolAsynchDNP(const CProtocolAsynchDNP&) = delete;
    CProtocolAsynchDNP& operator=(const CProtocolAsynchDNP&) = delete;
    ~CProtocolAsynchDNP() override;

    // The base settings, then "indications", "FragmentSize" and "TimeBase";
    // an absent key keeps its value, a fragment size below the smallest
    // useful one (an application header and one object header) is not taken.
    // The outstation clock is read again.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    PropertyPageList GetPropertyPages() override;
    // The simulated outstation (protocols/dnp3/dnp3_rtu_sim.h).
    std::unique_ptr<CKTRTUSim> CreateRtuSim(const RunnerArgs& args) override;

    // 8 with the words needed until the header is held (the start octets,
    // then "max_know_len" words), 4 when the first two octets are not the
    // start octets or carry a parity or framing error, else 1 with the
    // direction of the control octet. The whole frame's length is the
    // decoder's.
    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    // 1 when the control octet's DIR bit is clear (the outstation sent it), 0
    // when set; unchanged while the control octet is not held.
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    CString CheckCodeName() override;
    // A header whose LENGTH and CRC check tells the whole frame's octets,
    // which the decoder would ask for after the header's first look.
    int FrameLengthAhead(const BYTE* bytes, int count) const override;
    // The frame's length from its header, checked before use: LENGTH 5-255
    // gives the header, the user data and a CRC after each block of 16; a
    // LENGTH below 5 or a header whose CRC fails ends the frame at the
    // header's ten octets (the check code then marks it). More octets are
    // asked for while the frame is not all there.
    FrameStatus GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange* exchange,
                               ComponentList& components, const ValueList& values, int direction, CKTMessage& message,
                               int& length) override;
    // Every CRC of the frame: the header's and each data block's. A frame
    // with any of them wrong has the check-code error; the last CRC's
    // characters carry it when that one is wrong.
    FrameStatus VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags, CKTMessage& message,
                                WordList& words, int from, int direction) override;

    // Interprets one link frame: the link header, the transport octet, the
    // application header with its internal indications, every object header
    // and every object, each as a value of the message. A fragment of several
    // segments is followed from frame to frame (a repeated segment is read
    // again from where its first copy began), and the frame is matched with
    // the exchange it belongs to. 1 decoded, 2 decoded with an error (a CRC,
    // a character error, a bad start, a fragment that breaks off or holds a
    // range that cannot be), 4 with the characters needed while the frame is
    // not all there, 5 for a frame that is good but does not end its
    // exchange (user data without a final segment or fragment).
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;

    // What each side still owes, per link index (link acknowledgement, link
    // status) and per kind of fragment (application confirm and response,
    // solicited or unsolicited): eight slots, slot = index x 4 + kind (0
    // link status, 1 link acknowledgement, 2 application confirm, 3
    // application response). timeouts comes in with what is left of every
    // slot; a frame sets the response time in the slots whose obligation it
    // creates and 0 in those it meets, and leaves the others running. An
    // obligation a frame shows unmet gives its time-out message at once.
    // Broadcasts and frames without an exchange are not tracked.
    PendingRequest TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex,
                                 MessageList& timeoutMessages, ValueList& timeouts, TimeoutEventList& events,
                                 const ValueList& values) override;
    // The slot's obligation was not met in time: its message, and the slot
    // and its flag cleared.
    void ExpirePendingRequest(int kind, MessageList& timeoutMessages, const ValueList& values) override;
    // "No Data Link Layer Acknowledgement" (kind 1) and "No Application
    // Layer Confirm" (kind 2) while their obligation stands, else the base
    // text; it names the stations of the last primary frame.
    std::unique_ptr<CKTMessage> MakeTimeoutMessage(int kind, const ValueList& values, int displayFlag) override;
    // Forgets every obligation.
    void ResetLinkState() override;
    static constexpr int kTrackingSlots = 8;
    // Whether slot k's obligation stands.
    bool IsAwaited(int slot) const { return slot >= 0 && slot < kTrackingSlots && m_awaited[slot]; }

    // The master runners over the DNP stack (protocols/dnp3/dnp3_master.h).
    std::unique_ptr<CKTMasterSim> CreateMasterSim(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterSend> CreateMasterSend(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterControl> CreateMasterControl(const RunnerArgs& args) override;

    std::unique_ptr<CKTExchange> CreateExchange() override;
    std::unique_ptr<CKTExchange> CloneExchange(const CKTExchange& exchange) override;
    std::unique_ptr<CKTExchange> CreateExchangeFromDict(const CKTDict& record, int valueCount) override;

    // The point index and value parameters are the first object row's index
    // and value; the control parameter is that value, set only on an
    // exchange with object rows.
    // NOT_SET when the exchange has no such row or value.
    LONG GetPointParam(const CKTExchange& exchange) override;
    void SetPointParam(CKTExchange& exchange, LONG value) override;
    LONG GetValueParam(const CKTExchange& exchange) override;
    void SetValueParam(CKTExchange& exchange, LONG value) override;
    LONG GetControlParam(const CKTExchange& exchange) override;
    void SetControlParam(CKTExchange& exchange, LONG value) override;

    // The two states of a control: "Trip" (0) and "Close" (1) for a
    // trip/close exchange (control type 0, and without an exchange), "Latch
    // On" and "Latch Off" for a latching one (type 1); -1 gives both joined
    // by "/". Empty for any other type or state.
    CString ControlParamText(int controlValue, const ComponentList& components, const CKTExchange* exchange) override;

    // The outstation address of a decoded message: its first raw word (the
    // destination) for the master's frames (channel 0), its second (the
    // source) for the outstation's; -1 when it has fewer than two.
    int GetMessageAddress(const CKTMessage& message) override;

    CString PointIdPartCaption(const ComponentList& components, int part) override;
    CString PointTypeCaption(const CString& shortName, int pointType) override;

    // A control relay output block (a value with a time stamp): control code
    // (bits 0-7), count (8-15), on time and off time (attribute 1's low and
    // high halves, else bits 32-47 and 48-63 of the value) after
    // the point text, then the value annotation in brackets when there is
    // one. A value without a time stamp is shown as digital points.
    FieldLayout FormatDigitalControl(CString& text, const FieldFormatArgs& f) override;
    // The time; a time and date with interval (group 50 variation 2) adds
    // the interval.
    FieldLayout FormatDateTime(CString& text, const FieldFormatArgs& f) override;
    // The link, transport and application headers by their place in the
    // message: "Data Link Header", the link function with its control bits,
    // "Transport Header [...]", "Application Data <function>", the
    // application control bits, the internal indications set.
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    // Object headers ("Analog Input (Object 30)", "Var 1", "Qualifier 28"
    // ...), indications, octets, storage, file, attribute, data set and
    // authentication objects, control statuses and undecoded octets.
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    // The quality of a point from its flag octet, the status of a control.
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    // Captions of codes; "Unknown" for a code without one.
    static CString HmacAlgorithmText(int code);
    static CString ChallengeReasonText(int code);
    static CString KeyWrapAlgorithmText(int code);
    static CString KeyStatusText(int code);
    static CString AuthErrorText(int code);
    static CString FileModeText(int code);
    static CString FileStatusText(int code);
    static CString FileTypeText(int code);
    // "Undefined" for a status without a caption.
    static CString ControlStatusText(int code);

    // ---- captions of the headers and objects
    // The caption sets of the header octets, of the internal indications
    // word, of a control relay output block's control code, of the flag
    // octet of binary, analog and counter points and of a file's owner,
    // group and world permissions.
    enum class Fields {
        PrimaryControl,
        FrameCount,
        SecondaryControl,
        Transport,
        ApplicationControl,
        Indications,
        ControlCode,
        BinaryFlags,
        AnalogFlags,
        CounterFlags,
        Permissions,
        Count
    };
    const CQorCStringArray& GetFields(Fields which) const { return m_fields.at(static_cast<size_t>(which)); }
    enum class Section { DataLink, Transport, Application };
    const CString& SectionCaption(Section section) const { return m_sections.at(static_cast<size_t>(section)); }
    // "No Object" for a group without a name.
    const CString& ObjectGroupName(int group) const;
    // "Reserved" for an unassigned function code.
    const CString& FunctionName(int code) const;
    // The function of a link control octet, primary or secondary by its PRM
    // bit; "Not Used" for an unassigned code.
    const CString& LinkFunctionName(BYTE control) const;
    // The captions of an object header's values, in the order of
    // HeaderCaptionId.
    enum class HeaderCaptionId { Object, Var, Qualifier, Start, Stop, Count, Index, ObjectSize, Count_ };
    const CString& HeaderCaption(HeaderCaptionId id) const { return m_headerCaptions[static_cast<size_t>(id)]; }

    // "Unknown" for -1, else the count.
    static CString FormatCountOrUnknown(LONG value);
    // A block number; the top bit marks the last block: "5 (Last Block)".
    static CString FormatBlockNumber(DWORD value);
    // Octets a value file gives an object: each line (up to 256 characters
    // of it) cut at blanks into tokens, a text token counting its length and
    // any other value one octet. 0 for a file that cannot be read.
    static int ValueFileSize(const CString& path);

    WORD GetIin() const { return m_iin; }
    void SetIin(WORD iin) { m_iin = iin; }
    WORD GetIndications() const { return m_indications; }
    int GetFragmentSize() const { return m_fragmentSize; }
    BOOL GetTimeBase() const { return m_timeBase; }
    // The outstation clock as last read (UTC or local time by TimeBase).
    const SYSTEMTIME& GetClockSnapshot() const { return m_clock; }
    void TakeClockSnapshot();
    int GetLastGroup() const { return m_lastGroup; }
    void SetLastGroup(int group) { m_lastGroup = group; }

    // ---- encoding
    // One link frame of the exchange: the header (LENGTH from DLLength,
    // CONTROL from DLFunction, the exchange's addresses, swapped for an
    // unsolicited one), and with an application layer the transport octet
    // and the segment [SegmentStart, SegmentEnd) of Octets in CRC blocks.
    // The protocol's "force_error" bits act on the header, CRCs and the
    // transport octet. 0, or 1 when the frame cannot be built.
    int EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex, ComponentList& components,
                       const ValueList& specialValues, int direction) override;
    // The frame's octets, as EncodeExchange writes them; empty when it
    // cannot be built.
    std::vector<BYTE> EncodeFrameOctets(CKTExchangeDNP& exchange, int direction);
    // Fills Octets with one application fragment: control, function, the
    // indications of a response (outstation side), then the object rows
    // from NextObject on, as many objects as FragmentSize takes. A row that
    // does not fit continues in the next fragment (FIN is then cleared). 0.
    int BuildApplicationFragment(BOOL outstation, CKTExchangeDNP& exchange);
    // Row NextObject into Octets: 0 the row is complete, 2 the fragment is
    // full and the row goes on in the next, 1 the row cannot be encoded
    // (nothing of it is written; the reason is GetEncodeError and an IIN
    // bit is set).
    int EncodeObject(CKTExchangeDNP& exchange);
    // Why the last row was refused; empty when none was.
    const CString& GetEncodeError() const { return m_encodeError; }
    // The octets of a value file: each line (its first 255 characters)
    // trimmed and cut at every single space; a quoted text gives its
    // characters, any other token the low 8 bits of its number (0 for an
    // empty token or one that is no number). Empty when the file cannot be
    // read.
    static std::vector<BYTE> ReadValueFile(const CString& path);
    // Appends the DNP time of the outstation clock (UTC or local time by
    // TimeBase, with the "rtu_*" overrides); a clock given is read instead,
    // and gets the overrides written into it.
    void WriteCurrentTime(CKTExchangeDNP& exchange, SYSTEMTIME* clock);
    static void AddLeTo(std::vector<BYTE>& out, ULONGLONG value, int octets);

    // ---- decoding
    // PointKey field 5 of the object header values.
    enum HeaderValue : LONG {
        kValueGroup = 0x1000,
        kValueVariation = 0x1001,
        kValueQualifier = 0x1002,
        kValueStart = 0x1003,
        kValueStop = 0x1004,
        kValueCount = 0x1005,
        kValueIndex = 0x1006,  // an index prefix of a request without object data
        kValueSize = 0x1007,   // an object size prefix
    };
    // PointKey field 4 of the values that are no points.
    static constexpr LONG kMarkHeader = 13;  // header fields, times, delays, prefixes
    static constexpr LONG kMarkIin = 0x40000;
    static constexpr LONG kMarkOctets = 0x80000;
    static constexpr LONG kMarkRaw = 0x100000;  // octets without a layout, kept as they came
    static constexpr LONG kMarkStorage = 0x200000;
    static constexpr LONG kMarkProfile = 0x400000;
    static constexpr LONG kMarkRegistration = 0x800000;
    static constexpr LONG kMarkControlStatus = 0x1000000;  // status octet of a command event
    static constexpr LONG kMarkAttribute = 0x2000000;      // device attributes (group 0)
    static constexpr LONG kMarkFile = 0x4000000;           // file objects (group 70)
    static constexpr LONG kMarkDataSet = 0x8000000;        // data sets (groups 85-88)
    static constexpr LONG kMarkAuth = 0x10000000;          // secure authentication (group 120)
    // PointKey field 5 of the file identifier's fields (their caption ids).
    static constexpr LONG kFileNameSize = 953;
    static constexpr LONG kFileName = 997;
    // PointKey field 5 of the storage object's fields (their caption ids).
    static constexpr LONG kStorageStatus = 967;
    static constexpr LONG kStorageGroup = 968;
    static constexpr LONG kStorageVariation = 969;

    // The object headers of the fragment decoded last, one entry per header
    // in each list: range 1 and 2 are start and stop, or the count and 0, or
    // 0 and 0. indexes holds the index prefixes of each header, values the
    // analog output block's value.
    struct ObjectRows {
        LongVector groups, variations, qualifiers, ranges1, ranges2;
        LongVector2 indexes;
        DataVector values;
        // Every row emptied; each keeps its room.
        void Clear() {
            for (LongVector* v : {&groups, &variations, &qualifiers, &ranges1, &ranges2}) v->clear();
            indexes.clear();
            values.clear();
        }
    };
    const ObjectRows& GetObjectRows() const { return m_lastFlow->decode.rows; }
    // The last Time and Date CTO, in ms since 1970; 0 before the first.
    ULONGLONG GetCto() const { return m_lastFlow->decode.cto; }
    int GetLastRequestFunction() const { return m_lastRequestFunction; }
    BYTE GetLastTransport() const { return static_cast<BYTE>(m_transport); }
    BYTE GetLastApplicationControl() const { return m_apControl; }
    int GetLastApplicationFunction() const { return m_apFunction; }
    // Frames whose first start octet was forced wrong on sending are still
    // decoded.
    void SetBadStartAllowed(bool allowed) { m_badStartAllowed = allowed; }
    // A DNP time (ms since 1970-01-01 00:00:00, no time zone applied).
    static CQorDateTime DnpTimeToDateTime(ULONGLONG ms);
    // The score of an exchange for a received frame; 0xFFFFFFFF matches
    // perfectly, 0 not at all. rows is null for a frame without user data.
    DWORD ScoreExchange(const CKTExchange* exchange, BYTE linkControl, DWORD master, DWORD outstation, int function,
                        int lastRequestFunction, const ObjectRows* rows) const;

private:
    // ScoreExchange's first tests, on the link and application functions
    // the exchange keeps: false where it would score the exchange 0.
    static bool FunctionsFit(const CKTExchangeDNP& dnp, BYTE linkControl, int function, const ObjectRows* rows);
    // ScoreExchange of an exchange that FunctionsFit let through.
    DWORD ScoreFittingExchange(const CKTExchangeDNP& dnp, DWORD master, DWORD outstation, int function,
                               int lastRequestFunction, const ObjectRows* rows) const;
    void LoadCaptions();

    // The object loop's state, kept from segment to segment of a fragment.
    struct DecodeState {
        enum Loop { Header, Prefix, Object, HeaderDone, Skip };
        Loop loop = Header;
        int headerOctets = 0;  // of the header being read (range octets included)
        int group = 0, variation = 0, qualifier = 0;
        ULONGLONG number = 0;  // the range number or prefix being read
        int numberOctets = 0;
        ULONGLONG start = 0;
        DWORD index = 0;               // point number of the next object
        DWORD stop = 0;                // point number of the header's last object
        bool endless = false;          // a count of 0: no object ends the header
        int prefixOctets = 0;          // of the current object
        LONG prefixValue = 0;          // its index or size
        dnp3::ObjectLayout layout;     // of the header's group and variation
        int objectSize = 0;            // octets of the current object; 0 until known
        std::vector<uint8_t> object;   // its octets so far
        std::vector<int> objectSpans;  // the span of each, -1 for one of an earlier frame
        bool sized = false;            // its size came with a size prefix
        int storageField = 0;          // the storage object's field being read
        LONG display = 0;              // display word of the next object value
        ObjectRows rows;
        LongVector headerIndexes;
        ULONGLONG cto = 0;
        int objectsDecoded = 0;
    };
    // The reassembly of one direction between two stations (by source and
    // destination address): its last transport octet, the fragment's
    // application header and the object loop, kept from segment to segment.
    // A fragment of one direction is never read on with the state of the
    // other, nor with another station's.
    struct Flow {
        int transport = -1;  // -1 before the first
        BYTE apControl = 0;
        int apFunction = 255;
        DecodeState decode;
        DecodeState saved;  // as the segment being read began
    };
    // The flow of the frames from source to destination; a line of more
    // flows than any real one holds starts over.
    Flow& FlowOf(DWORD source, DWORD destination);
    static constexpr size_t kMaxFlows = 64;
    class FrameDecoder;
    friend class FrameDecoder;

    // What the last decoded frame said (GetLast*).
    int m_transport = -1;  // the last transport octet; -1 before the first
    BYTE m_apControl = 0;
    int m_apFunction = 255;
    int m_lastRequestFunction = 255;
    const CKTExchange* m_lastRequestExchange = nullptr;
    bool m_badStartAllowed = false;
    std::map<ULONGLONG, Flow> m_flows;
    Flow m_noFlow;                 // frames without a link header
    Flow* m_lastFlow = &m_noFlow;  // of the last frame decoded
    std::vector<ReceivedWord> m_rxWords;
    std::vector<uint8_t> m_rxOctets;
    ULONGLONG m_lastCrob[5] = {};  // control code, count, on time, off time, status
    // Tracking.
    std::array<bool, kTrackingSlots> m_awaited{};
    std::array<LONG, kTrackingSlots> m_slots{};
    int m_trackFunction = 255;
    BYTE m_trackControl = 0;
    ValueList m_lastPrimaryWords;

    int m_fragmentSize = kDefaultFragmentSize;
    WORD m_iin = kInitialIin;
    WORD m_indications = 0;
    BOOL m_timeBase = FALSE;
    SYSTEMTIME m_clock{};
    int m_lastGroup = 0;
    CString m_encodeError;
    std::array<CQorCStringArray, static_cast<size_t>(Fields::Count)> m_fields;
    std::array<CString, 3> m_sections;
    CaptionMap m_groupNames;
    CaptionMap m_functionNames;
    CString m_noObject;
    CString m_reservedFunction;
    std::array<CString, static_cast<size_t>(HeaderCaptionId::Count_)> m_headerCaptions;
    std::array<CString, 16> m_primaryLinkNames;
    std::array<CString, 16> m_secondaryLinkNames;
    // The frame GetFrameLength measured, for VerifyCheckCode.
    std::vector<uint8_t> m_rxFrame;
    dnp3::LinkCheck m_rxCheck;
};

class CProtocolAsynchDNP_LANWAN : public CProtocolAsynchDNP {
public:
    static constexpr int kProtocolId = protocol_id::kDnp3Lan;
    static constexpr int kDefaultPort = 20000;

    CProtocolAsynchDNP_LANWAN();
    ~CProtocolAsynchDNP_LANWAN() override;

    // The DNP settings, then "connection_port" (1-65535) of the protocol
    // options or defaults.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    int GetConnectionPort() override;
    // A frame begins with 05 64.
    int HuntFrameStart(const BYTE* bytes, int count) const override;
    // No line pages: the DNP page and the host page.
    PropertyPageList GetPropertyPages() override;

private:
    int m_connectionPort = kDefaultPort;
};
