// The bases of the bit-oriented synchronous protocols.
//
// CProtocolSDLC runs the table-driven engine on a bit-oriented line: frames
// lie between 7Eh flags, a 0 is inserted after five ones inside a frame, a
// run of seven or more ones aborts it, the line may be NRZI coded, and a
// 16-bit frame check (X.25 FCS with the installed settings) closes every
// frame. On the line adapter's raw bit-stream port the protocol frames the
// bits itself (ExtractCharacter, EmitWords, WriteFillBits); on the adapter's
// native synchronous port the adapter does it and the protocol sees octets.
//
// CProtocolHDLC adds the HDLC control octet after the address octet: match
// masks by frame type, the control-field text, poll/final-driven response
// tracking and the HDLC simulators (protocols/hdlc/hdlc_link.h). Neither
// class is registered under an id of its own; the families built on them
// are.
//
// Control octet: bit 0 = 0 an I frame, bits 1-0 = 01 an S frame, 11 a U
// frame; 10h is P/F, N(S) in bits 3-1, N(R) in bits 7-5.
#pragma once

#include <array>

#include "core/cstring_array.h"
#include "engine/protocol/protocol.h"

class CProtocolSDLC : public CProtocol {
public:
    static constexpr BYTE kFlag = 0x7E;
    // Span flag of a character that is no text of its own.
    static constexpr int kSpanNoText = 0x100;

    // The receiver of one line channel (0: master to RTU, 1: RTU to master).
    struct SdlcReceiveState {
        BYTE shift = 0;             // line bits, each entering at the most significant end
        BYTE bitCount = 0;          // bits shifted in since the last character boundary
        int hunting = 1;            // no frame is open
        WORD lastLevel = 1;         // previous line level, for NRZI
        BYTE ones = 0;              // ones in a row, across character boundaries
        WORD charCount = 0;         // characters delivered since the opening flag
        bool closedByFlag = false;  // the last frame ended on a flag, which may open the next
        bool pendingEnd = false;    // the frame ends at the next call (after an abort or a stray tail)
        bool ended = false;         // the frame has ended: nothing more is read until the channel is reset
    };

    CProtocolSDLC();
    CProtocolSDLC(const CProtocolSDLC&) = default;
    CProtocolSDLC& operator=(const CProtocolSDLC&) = default;
    ~CProtocolSDLC() override;

    // A frame whose closing flag was seen leaves the receiver on that flag:
    // the next frame may open on it. Otherwise the receiver hunts again.
    void ResetChannel(int channel) override;
    void WriteFillBits(CQorBitArray& lineBits, int direction, int bitsBefore, int bitsAfter) override;
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override;
    bool PlainRawCharacters() const override { return false; }
    BOOL IsSynchronousSdlc() override;  // 1
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    void EmitWords(CQorBitArray& lineBits, int direction) override;

    const SdlcReceiveState& ReceiveState(int channel) const { return m_rx[ChannelIndex(channel)]; }

protected:
    static int ChannelIndex(int channel) { return channel == 1 ? 1 : 0; }

    std::array<SdlcReceiveState, 2> m_rx{};
};

class CProtocolHDLC : public CProtocolSDLC {
public:
    // Control octets.
    static constexpr DWORD kPf = 0x10;
    static constexpr DWORD kSnrm = 0x83;
    static constexpr DWORD kSim = 0x07;  // RIM as a response
    static constexpr DWORD kUi = 0x03;
    static constexpr DWORD kFrmr = 0x87;
    static bool IsIFrame(DWORD c) { return (c & 1) == 0; }
    static bool IsSFrame(DWORD c) { return (c & 3) == 1; }
    static bool IsUFrame(DWORD c) { return (c & 3) == 3; }
    static int Ns(DWORD c) { return static_cast<int>((c >> 1) & 7); }
    static int Nr(DWORD c) { return static_cast<int>((c >> 5) & 7); }

    CProtocolHDLC();
    CProtocolHDLC(const CProtocolHDLC&) = default;
    CProtocolHDLC& operator=(const CProtocolHDLC&) = default;
    ~CProtocolHDLC() override;

    // Octets of the frame's header before its information field that must
    // match: address and control.
    virtual int KnownHeaderLength(const CKTExchangeElement& element);

    // The index of the control octet's value (base 1) or the address octet's
    // (base 0) among the message's values: one further when a function-code
    // value comes first.
    int ControlFieldIndex(int base, const CKTMessage& message) const;
    // The address octet and the control octet of a decoded message; -1 when
    // the message has no such value.
    int GetAddressByte(const CKTMessage& message) const;
    int ReadControlByte(const CKTMessage& message) const;

    PendingRequest TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex,
                                 MessageList& timeoutMessages, ValueList& timeouts, TimeoutEventList& events,
                                 const ValueList& values) override;
    std::unique_ptr<CKTMasterSim> CreateMasterSim(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterSend> CreateMasterSend(const RunnerArgs& args) override;
    std::unique_ptr<CKTMasterControl> CreateMasterControl(const RunnerArgs& args) override;
    std::unique_ptr<CKTRTUSim> CreateRtuSim(const RunnerArgs& args) override;
    // The control octet of a template matches by frame type: an I frame's
    // type only, an S frame's type and function, a U frame's all but P/F.
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    // The control octet sets how much of the header must match.
    MatchResult MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                              const CKTExchangeElement& element, int& score) override;
    // The control octet as "Control [...]".
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;

    // The control-field text of an octet in a direction ("NS:2,P/F:1,NR:5").
    CString ControlText(DWORD control, int direction) const;

protected:
    CString m_controlCaption;
    CQorCStringArray m_uCommands;
    CQorCStringArray m_uResponses;
    CQorCStringArray m_sFrames;
    CQorCStringArray m_iFrames;
};
