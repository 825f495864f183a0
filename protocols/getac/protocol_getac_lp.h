// GETAC 7020 LP: the GETAC variant protected by a longitudinal parity check.
// A word on the line, least significant bit first: a start bit 1, five groups
// of five bits each followed by a parity bit, then the stop bits 0. Groups
// 0-3 carry the word's 20 data bits (bits 0-4, 5-9, 10-14, 15-19); group 4
// is the complement of the exclusive-or of groups 0-3. A group's parity bit
// makes its six bits odd for group 0 of a response and groups 1-4 of a
// request, even otherwise.
//
// The words begin with a 1 bit, so the start-bit hunt of the base (which
// looks for a 0 after idle ones) never frames them: the first word of a
// frame is found where a start bit is followed by a word whose groups and
// stop bit check, and a 0 start bit or an all-ones word (the idle line) ends
// the frame.
//
// BCD digits are 5-bit groups: 10h plus the digit, the most significant
// digit in the lowest group.
#pragma once

#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolGetacLP : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kGetac7020Lp;
    static constexpr int kGroups = 5;
    static constexpr int kGroupBits = 6;
    static constexpr int kWordBits = kGroups * kGroupBits;  // after the start bit
    // Character error flags.
    static constexpr DWORD kParityError = 0x1;
    static constexpr DWORD kFrameError = 0x2;
    static constexpr DWORD kLpcError = 0x8;

    CProtocolGetacLP();
    CProtocolGetacLP(const CProtocolGetacLP&) = default;
    CProtocolGetacLP& operator=(const CProtocolGetacLP&) = default;
    ~CProtocolGetacLP() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    // The line idles at 0 (a word's start bit is 1).
    void GetFillPattern(int direction, int& first, int& second) override;
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override;
    bool PlainRawCharacters() const override { return false; }
    ULONGLONG BinaryToBcd(ULONGLONG value, int digits) override;
    ULONGLONG BcdToBinary(ULONGLONG value, int digits) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodePulsePoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT EncodeDigitalPoints(ElementEncodeArgs& a) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    // The RTU is left open while the line is only watched.
    DWORD StationParameters() override { return 1; }

    // The 30 line bits after the start bit of a 20-bit data word.
    static DWORD LineGroups(DWORD data, int direction);
    // The error flags of 30 line bits read in the direction: parity, LPC.
    static DWORD GroupErrors(DWORD groups, int direction);
    static DWORD DataOf(DWORD groups);
    // The status word of ten digital points, and back.
    static DWORD StatusWord(DWORD value);
    static DWORD StatusValue(DWORD word);
    // The message name of a response's first word (bits 1-0).
    static CString MessageName(ULONGLONG raw);

private:
    // The element goes on while bits are held or the word has bit 10h.
    bool TakesWord(const ElementDecodeArgs& a) const;

    CString m_lpcCaption, m_parityCaption;
};
