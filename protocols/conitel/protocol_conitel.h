// Conitel: a synchronous word protocol on the adapter's bit-stream port.
// A message is a run of 32-bit line words sent from bit 31 down, back to
// back:
//
//   bit  31      start bit, 0
//   bits 30-19   section A: the first protocol word of the line word
//   bit  18      A bit: 0 in the first line word of a message, 1 after it
//   bits 17-6    section B: the second protocol word
//   bit  5       B bit, 0
//   bits 4-0     BCH(31,26) check over bits 30-5 (CSecurityBCH)
//
// (with 12-bit sections; in general section A sits above bit per_entity +
// 6). Protocol word 2k of a message is section A of line word k, word
// 2k + 1 its section B. A 1 where a start bit belongs ends the message;
// Conitel 2100H alone lets 32 ms of idle line pass between two words, and
// sends an idle octet after the eighth line word of a frame.
//
// The function code lies in bits 11-8 of the first protocol word. The first
// value of a message is that whole word.
//
// Received words carry error flags 1 (BCH), 2 (framing), 0x8000 (A bit set
// in the first line word), 0x4000 (A bit clear in a later one) and 0x2000
// (B bit set).
#pragma once

#include <algorithm>

#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"
#include "protocols/conitel/line_word.h"

class CProtocolConitel : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kConitel2020;
    // Character error flags.
    static constexpr DWORD kBchError = 0x1;
    static constexpr DWORD kFrameError = 0x2;
    static constexpr DWORD kABitNotClear = 0x8000;
    static constexpr DWORD kABitNotSet = 0x4000;
    static constexpr DWORD kBBitNotClear = 0x2000;
    // With any of the three above: the character error that puts the frame
    // in error.
    static constexpr DWORD kWordRuleError = 0x4;
    // Errors a user may force ("force_error").
    static constexpr LONG kForceBch = 0x1;
    static constexpr LONG kForceFirstABit = 0x8;
    static constexpr LONG kForceNoABit = 0x10;
    static constexpr LONG kForceBBit = 0x20;
    // "flags" bits of the Conitel page.
    static constexpr DWORD kFirstStatusMsb = 0x10000;
    static constexpr DWORD kFirstControlMsb = 0x20000;

    CProtocolConitel();
    CProtocolConitel(const CProtocolConitel&) = default;
    CProtocolConitel& operator=(const CProtocolConitel&) = default;
    ~CProtocolConitel() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    int ReadWords(const CQorBitArray& bits, UINT& position, int count, ULONGLONG& value, int direction) override;
    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    int GetNeededBits(int wordCount, const FrameState& frame, int direction) override;
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override;
    bool PlainRawCharacters() const override { return false; }
    CString PointTypeCaption(const CString& shortName, int pointType) override;
    PropertyPageList GetPropertyPages() override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    FieldLayout FormatAnalogPoints(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatPulsePoints(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatDigitalPoints(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatMcdPoints(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatPointData(CString& text, const FieldFormatArgs& f) override;
    // The RTU and the control point are left open while the line is only
    // watched.
    DWORD StationParameters() override { return m_pointSpcl > 0 ? 1u | 1u << ((m_pointSpcl - 1) & 31) : 1u; }

    // Bits of a section: the word size, at most the 12 the line word has
    // room for.
    int SectionBits() const { return std::min(WordBits(), 12); }
    // Where the two sections sit for the word size.
    line_word::LineWordLayout Layout() const;
    // The line word of two sections with their A and B bits and the check.
    DWORD LineWord(DWORD a, int aBit, DWORD b, int bBit, int direction);
    // "Blk n/A " or "Blk n/B " for the value: the line word it was read from
    // (n from 1) and its section. Empty for a continuation line or a value
    // without a character.
    CString BlockPrefix(const CKTMessage& message, int valueIndex, int continuation) const;

    int AbOnly() const { return m_abOnly; }
    int RaiseLowerInverted() const { return m_rlInverted; }

protected:
    FieldLayout WithBlockPrefix(CString& text, const FieldFormatArgs& f, FieldLayout layout);
    // The point parameter's component format for the flags (one of N).
    void AdjustPointComponent(CKTComponent& component) const;

    int m_abOnly = 0;
    int m_rlInverted = 0;
    // Idle line allowed between two words, in ms (0: none).
    int m_idleMs = 0;
    // An idle octet after the eighth line word of a frame.
    bool m_idleOctetAfterEighth = false;
};

// Conitel 2000: a request or response whose first word carries only the
// function and the RTU must have bit 2 of that word set.
class CProtocolConitel2000 : public CProtocolConitel {
public:
    static constexpr int kProtocolId = protocol_id::kConitel2000;
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
};

// Conitel 2100H: idle line between words, an idle octet after the eighth,
// two status groups, and point fields of some responses one's-complemented.
class CProtocolConitel2100H : public CProtocolConitel {
public:
    static constexpr int kProtocolId = protocol_id::kConitel2100H;
    static constexpr int kGroupBit = 0x800;
    CProtocolConitel2100H();
    CString PointIdPartCaption(const ComponentList& components, int part) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;

private:
    bool ComplementsPoints(int direction) const;
};

// Pert 26/31: the Conitel word protocol under its own name.
class CProtocolPert2631 : public CProtocolConitel {
public:
    static constexpr int kProtocolId = protocol_id::kPert2631;
};
