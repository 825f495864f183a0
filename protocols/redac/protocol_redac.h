// Redac 70H, Redac 70/DE, Southern Co. and Rockwell 5020: synchronous word
// protocols on the adapter's bit-stream port. A message is a run of 32-bit
// line words, sent from bit 31 down:
//
//   bit  31      sync bit 1 (Southern Co.: start bit 0)
//   bit  30      direction: 1 from the RTU (Southern Co.: 1 to the RTU)
//   bits 29-18   the first protocol word of the line word
//   bits 17-6    the second protocol word
//   bits 5-1     BCH(31,26) check over bits 31-6 (CSecurityBCH)
//   bit  0       0 (Southern Co.: 1)
//
// (with 12-bit words; in general the first sits above bit per_entity + 6).
// Protocol word 2k of a message is the first word of line word k, word
// 2k + 1 its second.
//
// The sync bit may follow up to 64 idle 0 bits; the line idles at 0 between
// frames, so the fill never reads as a sync bit. A frame's first word is
// found where a 1 after a 0 is followed by a code word whose check holds;
// a word of all ones is the line idling at mark and ends a frame.
//
// Redac 70H, 70/DE and Southern Co. carry a point group and an offset in
// the position field (the low 6 bits, 70/DE 9 bits) of a message's first
// word; the group is parameter 0, the offset the element's constant.
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"
#include "protocols/conitel/line_word.h"

class CProtocolRedac : public CProtocol {
public:
    // Character error flags.
    static constexpr DWORD kBchError = 0x1;
    static constexpr DWORD kFrameError = 0x2;
    // Errors a user may force ("force_error").
    static constexpr LONG kForceBch = 0x1;
    static constexpr LONG kForceLastBit = 0x4;

    CProtocolRedac();
    CProtocolRedac(const CProtocolRedac&) = default;
    CProtocolRedac& operator=(const CProtocolRedac&) = default;
    ~CProtocolRedac() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    void GetFillPattern(int direction, int& first, int& second) override;
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    int ReadWords(const CQorBitArray& bits, UINT& position, int count, ULONGLONG& value, int direction) override;
    int GetNeededBits(int wordCount, const FrameState& frame, int direction) override;
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override;
    bool PlainRawCharacters() const override { return false; }
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    // The group (parameter 0) is left open while the line is only watched.
    DWORD StationParameters() override { return 1; }

    // Bits of a protocol word: the word size, at most the 12 the line word
    // has room for.
    int EntityBits() const;
    line_word::LineWordLayout Layout() const;
    // The line word of two protocol words for the direction, check included.
    DWORD LineWord(DWORD first, DWORD second, int direction);
    // The direction a received line word names.
    virtual int DirectionOf(DWORD raw) const { return static_cast<int>((raw >> 30) & 1); }

protected:
    // The lead bit and the idle bits allowed in front of it.
    virtual line_word::Lead LeadOf() const { return {1, 64}; }
    // The code word (bits 30-0) of the two words with its marker bits, no
    // check yet.
    virtual DWORD Markers(DWORD code, int direction) const;

    CQorCStringArray m_flagCaptions;
};

class CProtocolRedac70H : public CProtocolRedac {
public:
    static constexpr int kProtocolId = protocol_id::kRedac70H;
    // "prot_unique" bits.
    static constexpr LONG kGroupInSubAddress = 0x1;
    static constexpr LONG kNoSubAddressCarry = 0x2;

    CProtocolRedac70H();

    // The position field: its width, and the group and offset of a position.
    virtual int PositionBits() const { return 6; }
    virtual int GroupOfPosition(int position) const;
    virtual int OffsetInGroup(int position) const;
    virtual int PositionOfGroup(int group) const;

    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    MatchResult MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                              const CKTExchangeElement& element, int& score) override;
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;

protected:
    // Bits 6-8 of a word sent without a sub-address parameter for the group.
    int SubAddressOfGroup(int group) const;
    // The group the exchange asks for; NOT_SET when it names none.
    LONG GroupOf(const CKTExchange& exchange) const;
    // Whether bits 6-8 carry the sub-address (70H) and the flag texts show.
    virtual bool HasSubAddress() const { return true; }
    // Southern Co. compares bits 6-8 with the constant's.
    virtual bool SubAddressFromConstant() const { return false; }
    // Whether a position word is decoded once more as the "RS" value: the
    // group (70/DE, or 70H with the group in the sub-address bits) or the
    // sub-address bits. Southern Co. shows it inside the position text.
    virtual bool HasRsValue(const CKTExchangeElement& element) const;
    virtual LONG RsValueOf(DWORD word) const;
    // The position word whose "RS" value comes next.
    const CKTExchangeElement* m_rsElement = nullptr;
    DWORD m_rsWord = 0;
};

class CProtocolRedac70DE : public CProtocolRedac70H {
public:
    static constexpr int kProtocolId = protocol_id::kRedac70De;
    int PositionBits() const override { return 9; }
    int GroupOfPosition(int position) const override;
    int OffsetInGroup(int position) const override;
    int PositionOfGroup(int group) const override;

protected:
    bool HasSubAddress() const override { return false; }
    bool HasRsValue(const CKTExchangeElement& element) const override;
    LONG RsValueOf(DWORD word) const override;
};

// Southern Co.: a 0 start bit at once, the direction bit inverted, bit 0 set.
class CProtocolRedacSouth : public CProtocolRedac70H {
public:
    static constexpr int kProtocolId = protocol_id::kSouthernCo;
    void GetFillPattern(int direction, int& first, int& second) override;
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    int DirectionOf(DWORD raw) const override { return static_cast<int>(((raw >> 30) & 1) ^ 1); }
    // Parameter 8, the set-point, is an analog value coded as the analog
    // fields are (ai_type, per_ai).
    static constexpr int kSetPointParameter = 8;
    LONGLONG DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw, DWORD mask,
                                  int format) override;
    DWORD EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) override;

protected:
    line_word::Lead LeadOf() const override { return {0, 0}; }
    DWORD Markers(DWORD code, int direction) const override;
    bool SubAddressFromConstant() const override { return true; }
    bool HasRsValue(const CKTExchangeElement&) const override { return false; }
};

// Rockwell 5020: the Redac line word, change-of-state flags in the first
// word of a response, and 12-bit pulse counts in the top of a per_pi field.
class CProtocolRockwell_5020 : public CProtocolRedac {
public:
    static constexpr int kProtocolId = protocol_id::kRockwell5020;
    CProtocolRockwell_5020();
    // The point (parameter 4) sits in bits 3-5 of a request's word and in
    // bits 0-2 of a response's, whatever its stored shift.
    static constexpr int kPointParameter = 4;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    ULONGLONG DecodePulseRaw(ULONGLONG raw) override;
    ULONGLONG EncodePulseRaw(ULONGLONG number) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
};
