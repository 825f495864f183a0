// The WISP+ protocol and its extended-address variant WISP+ Extended.
//
// Frames, octet by octet (before escaping):
//   short  84|85 address CRC CRC                    (polls and link control)
//   long   86|87 [extra] address L MDU... CRC CRC   (L = the MDU octets)
// The address is one octet (two in WISP+ Extended: the second holds address
// bits 6-13); its bits 7 (S) and 6 (D) carry the link sequence. A long frame
// 87h from the master has an 8-octet address, in WISP+ Extended after one
// extra octet. Inside a frame 53h escapes: an octet 53h or 84h-87h goes as
// 53h and the octet XOR 53h; the start octet and the two CRC octets go as
// they are. The CRC (reflected, polynomial A001h) covers the unescaped
// octets from the start octet on. Multi-octet fields go least significant
// octet first.
//
// A long frame carries message data units (MDUs): an MDU octet (class in
// bits 7-6, task in bits 5-0) and the fields its code lays out
// (DecodeMdus). Fields that are no points are data values of point type
// kFieldBase + a field number, captioned by FormatData.
//
// Exchange parameters by index: 0 the address, 1 the point-group octet, 2
// the 16-bit point mask, 3 the point number of a control, 4 the control
// value, the last the length L.
//
// The RTU simulator (rtu_sim_wisp.h) answers polls from queued
// notifications and deferred long replies.
#pragma once

#include <climits>

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchWisp : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kWisp;
    static constexpr DWORD kShortReset = 0x84;
    static constexpr DWORD kShortPoll = 0x85;
    static constexpr DWORD kLong = 0x86;
    static constexpr DWORD kLongBroadcast = 0x87;
    static constexpr DWORD kEscape = 0x53;
    static constexpr int kFieldBase = 0x10000;

    enum Param { kParamAddress = 0, kParamGroup = 1, kParamMask = 2, kParamPoint = 3, kParamControl = 4 };

    // The data fields of the MDUs (point type kFieldBase + field).
    enum Field {
        kFieldMdu = 0x00,
        kFieldRate = 0x01,
        kFieldJitter = 0x02,
        kFieldPriority = 0x03,
        kFieldAverage = 0x04,
        kFieldCode = 0x05,
        kFieldAction = 0x06,
        kFieldRxTime = 0x07,
        kFieldTxTime = 0x08,
        kFieldFlag = 0x09,
        kFieldDelta = 0x0A,
        kFieldSize = 0x0B,
        kFieldAddress = 0x0C,
        kFieldCurrent = 0x0D,
        kFieldNew = 0x0E,
        kFieldStage = 0x0F,
        kFieldPort = 0x10,
        kFieldMin = 0x11,
        kFieldMax = 0x12,
        kFieldRate2 = 0x13,
        kFieldArchive = 0x14,
        kFieldQuality = 0x15,
        kFieldManual = 0x16,
        kFieldOption16 = 0x17,
        kFieldType = 0x18,
        kFieldInnerLow = 0x19,
        kFieldOuterLow = 0x1A,
        kFieldHigh = 0x1B,
        kFieldDeadband = 0x1C,
        kFieldStatus = 0x1D,
        kFieldAlarm = 0x1E,
        kFieldPlcMin = 0x1F,
        kFieldPlcMax = 0x20,
        kFieldIndication = 0x21,
        kFieldBits = 0x22,
        kFieldOption = 0x23,
        kFieldStates = 0x24,
        kFieldOutputs = 0x25,
        kFieldOutput = 0x26,
        kFieldLamp = 0x27,
        kFieldFreeze = 0x28,
        kFieldCounterArchive = 0x29,
    };

    CProtocolAsynchWisp();
    CProtocolAsynchWisp(const CProtocolAsynchWisp& other);
    CProtocolAsynchWisp& operator=(const CProtocolAsynchWisp& other);
    ~CProtocolAsynchWisp() override;

    std::unique_ptr<CKTRTUSim> CreateRtuSim(const RunnerArgs& args) override;
    // The base runners, done with a long request once it is sent
    // (master_wisp.h).
    std::unique_ptr<CKTMasterSim> CreateMasterSim(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterSend> CreateMasterSend(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterControl> CreateMasterControl(const RunnerArgs& args) override;
    CString CheckCodeName() override;

    // FS_MORE_DATA (1 character) before the start octet; FS_UNKNOWN for a
    // start octet outside 84h-87h or one with a character error; else
    // FS_COMPLETE (the decoder finds the length).
    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    // The frame into the message, escapes removed. FS_UNKNOWN with the
    // characters still needed while the frame is not all there, FS_ERROR for
    // a frame with errors (0x20: an unknown start octet or MDU, fields that
    // run past L), else FS_COMPLETE. The exchange becomes the one the frame
    // belongs to (FindExchange).
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;
    // Only short frames from the master wait for an answer.
    PendingRequest TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex,
                                 MessageList& timeoutMessages, ValueList& timeouts, TimeoutEventList& events,
                                 const ValueList& values) override;
    // Simulated values are sent as they stand.
    void AdvanceExchangeValues(CKTExchange& exchange) override;

    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    // Escapes every word after the start octet up to the CRC.
    int WriteListedWord(CQorBitArray& wordBuffer, UINT& position, const WordList& words, int index) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT EncodeData(ElementEncodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodeDigitalPoints(ElementEncodeArgs& a) override;
    UINT EncodeAnalogControl(ElementEncodeArgs& a) override;
    UINT EncodeDigitalControl(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;

    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    void FormatPointValue(CString& text, int pointType, const CQorTypeData& value, int displayFormat) override;
    const CString& PointTypeName(int pointType) override;
    void FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int displayFormat) override;

    // ---- the family's own
    // Element n + 3 of the exchange (one later in WISP+ Extended): n = 0
    // gives the MDU octet of an exchange whose request is a long frame.
    DWORD HeaderValue(const CKTExchange& exchange, int n) const;
    // The exchange of the list a decoded frame belongs to; elementIndex gets
    // the first element of the other direction.
    CKTExchange* FindExchange(const CKTMessage& message, int& elementIndex);
    bool IsExtended() const { return m_extendedHeader != 0; }
    BYTE GetSequenceBits() const { return m_sequenceBits; }
    int GetSequenceSync() const { return m_sequenceSync; }
    // The direction whose frames move the sequence state on receipt: the
    // peer's frames, 1 (RTU to master) on a master's line. A simulated RTU
    // sets 0.
    int GetSequenceChannel() const { return m_sequenceChannel; }
    void SetSequenceChannel(int channel) { m_sequenceChannel = channel & 1; }

    // The frame octets of a long frame before the MDUs.
    int LongHeaderOctets(DWORD start, int direction) const;

protected:
    // One frame being read: where the next character is, the unescaped
    // octets (for the CRC), the character errors seen, the MDU octets left
    // (L) and whether a field went wrong.
    struct FrameRead {
        FrameRead(const CQorBitArray& r, CKTMessage& m) : records(r), message(m) {}
        const CQorBitArray& records;
        CKTMessage& message;
        WordList words;
        int wordIndex = 0;
        int remaining = INT_MAX;
        DWORD errorFlags = 0;
        bool bad = false;
        PointKey key;            // the identity of the points being read
        LONG station = NOT_SET;  // the RTU the points belong to; unset for a broadcast
    };
    // The next octet, an escape removed. FS_ERROR for a character error,
    // FS_UNKNOWN when the characters ran out.
    FrameStatus ReadOctet(FrameRead& read, ULONGLONG& value);
    // n octets, least significant first, bounded by the MDU octets left: a
    // field that runs past L is FS_ERROR with the incomplete flag.
    FrameStatus ReadOctets(FrameRead& read, int n, ULONGLONG& value);

    FrameStatus DecodeShortFrame(FrameRead& read, DWORD start, int direction);
    FrameStatus DecodeLongFrame(FrameRead& read, DWORD start, BOOL complete, int direction, int& needed);
    // MDUs while octets of L are left: 1 all read, 2 an unknown MDU or an
    // error, 4 the characters ran out.
    FrameStatus DecodeMdus(FrameRead& read);
    FrameStatus DecodeMdu(FrameRead& read, int code);
    FrameStatus VerifyCrc(FrameRead& read, int direction);
    // The octets no field took, up to n (escapes removed), or every
    // character left: kept as one value of octets.
    void SkipOctets(FrameRead& read, int n);
    void SkipRest(FrameRead& read);
    // The characters a long frame of L MDU octets needs, escapes among the
    // characters held counted.
    int NeededCharacters(const CQorBitArray& records, int headerOctets, int mduOctets);

    // Field readers: each appends one value. FS_COMPLETE, FS_ERROR or
    // FS_UNKNOWN; `out` gets the octets' value.
    FrameStatus ReadHeader(FrameRead& read, int octets, int parameter, int format, ULONGLONG& out);
    FrameStatus ReadField(FrameRead& read, int field, int octets, ULONGLONG& out);
    FrameStatus ReadRaw(FrameRead& read, int octets);
    FrameStatus ReadPointGroup(FrameRead& read, ULONGLONG& g);
    FrameStatus ReadPointMask(FrameRead& read, ULONGLONG& m);
    FrameStatus ReadPointNumber(FrameRead& read, ULONGLONG& p);
    FrameStatus ReadTimeOfDay(FrameRead& read, int field);
    FrameStatus ReadDateTime(FrameRead& read, bool& zero);
    FrameStatus ReadAnalog(FrameRead& read, int pointType, LONG number, int kind, int format, bool withTime);
    FrameStatus ReadCounter(FrameRead& read, int pointType, LONG number, int format);
    FrameStatus ReadControl(FrameRead& read, bool complemented, bool digital, LONG point);
    FrameStatus ReadChange(FrameRead& read, ULONGLONG g, bool withTime);
    void AddValue(FrameRead& read, int firstSpan, const CQorTypeData& value, const PointKey& key, int kind, int format);

    // The raw value of a time of day: tenths of a millisecond since midnight.
    ULONGLONG TimeOfDayNow() const;
    // Parameter `index` of the exchange being encoded.
    LONG ParamOf(const ElementEncodeArgs& a, int index);

    BYTE m_extendedHeader = 0;
    BYTE m_sequenceBits = 0;
    int m_sequenceSync = 1;
    int m_sequenceChannel = 1;
    int m_controlValues = 0;  // control values written into the frame being encoded
    size_t m_blockStart = 0;  // word index of the control block being encoded
    CString m_captions[32];   // the field captions
    CString m_checkCaption;
    CQorCStringArray m_addressFlags;
    CQorCStringArray m_analogStatusFlags;
    CaptionMap m_classNames;
    CaptionMap m_taskNames;
    CaptionMap m_qualityNames;

private:
    void LoadCaptions();
};

class CProtocolAsynchWispX : public CProtocolAsynchWisp {
public:
    static constexpr int kProtocolId = protocol_id::kWispExtended;
    CProtocolAsynchWispX();
};
