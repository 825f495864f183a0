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
#include <vector>

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"
#include "platform/system_time.h"
#include "protocols/dnp3/dnp3_link.h"

class CKTExchangeDNP;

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

    std::unique_ptr<CKTExchange> CreateExchange() override;
    std::unique_ptr<CKTExchange> CloneExchange(const CKTExchange& exchange) override;
    std::unique_ptr<CKTExchange> CreateExchangeFromDict(const CKTDict& record, int valueCount) override;

    // The point index and value parameters are the first object row's index
    // and value; the control parameter is that value, set only on an
    // exchange with object rows.
    void SetPointParam(CKTExchange& exchange, LONG value) override;
    void SetValueParam(CKTExchange& exchange, LONG value) override;
    LONG GetControlParam(const CKTExchange& exchange) override;
    void SetControlParam(CKTExchange& exchange, LONG value) override;

    // The two states of a control: "Trip" (0) and "Close" (1) for a
    // trip/close exchange (control type 0, and without an exchange), "Latch
    // On" and "Latch Off" for a latching one (type 1); -1 gives both joined
    // by "/". Empty for any other type or state.
    CString ControlParamText(int controlValue, const ComponentList& components, const CKTExchange* exchange) override;

    // The outstation address of a decoded message: its first value (the
    // destination) for the master's frames (channel 0), its second (the
    // source) for the outstation's; -1 when it has fewer than two values.
    int GetMessageAddress(const CKTMessage& message) override;

    CString PointIdPartCaption(const ComponentList& components, int part) override;
    CString PointTypeCaption(const CString& shortName, int pointType) override;

    // A control relay output block (a value with a time stamp): control code
    // (bits 0-7), count (8-15), on time (32-47) and off time (48-63) after
    // the point text, then the value annotation in brackets when there is
    // one. A value without a time stamp is shown as digital points.
    FieldLayout FormatDigitalControl(CString& text, const FieldFormatArgs& f) override;
    // The time; a time and date with interval (group 50 variation 2) adds
    // the interval.
    FieldLayout FormatDateTime(CString& text, const FieldFormatArgs& f) override;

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
    CString GroupName(int group) const;
    // "Reserved" for an unassigned function code.
    CString FunctionName(int code) const;
    // The function of a link control octet, primary or secondary by its PRM
    // bit; "Not Used" for an unassigned code.
    CString LinkFunctionName(BYTE control) const;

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

private:
    void LoadCaptions();

    int m_fragmentSize = kDefaultFragmentSize;
    WORD m_iin = kInitialIin;
    WORD m_indications = 0;
    BOOL m_timeBase = FALSE;
    SYSTEMTIME m_clock{};
    int m_lastGroup = 0;
    std::array<CQorCStringArray, static_cast<size_t>(Fields::Count)> m_fields;
    std::array<CString, 3> m_sections;
    CaptionMap m_groupNames;
    CaptionMap m_functionNames;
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
    // No line pages: the DNP page and the host page.
    PropertyPageList GetPropertyPages() override;

private:
    int m_connectionPort = kDefaultPort;
};
