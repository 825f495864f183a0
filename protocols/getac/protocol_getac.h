// GETAC 7020: a telemetry word protocol. A message is a run of BCH(31,26)
// protected words sent most significant bit first, back to back:
//
//   long word   32 bits: a leading 0 (the start bit), 26 information bits
//               (bits 25-24 the word type), 5 check bits;
//   short word  16 bits: a leading 0, 10 information bits whose top two
//               are 0, 5 check bits.
//
// Word types: 1 control, 2 analog (and pulse when "prot_unique" bit 0 is
// set), 3 digital (and pulse otherwise); 0 is a short word. A 1 where a word
// should start ends the message.
//
// A received word's raw character is the 32-bit code word c (a short word in
// its upper half); its data is c >> 5, so a short word's information bits
// are bits 25-16 of the data. A word written is the information value: long
// when it has word-type bits, short otherwise.
//
// CProtocolGetacByte sends the same code words as asynchronous octets (a 0
// start bit, 8 data bits most significant first, a 1 stop bit), most
// significant octet first: four for a long word, the two low ones for a
// short word.
#pragma once

#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolGetac : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kGetac7020;
    static constexpr DWORD kTypeBits = 0x3000000;
    // Character error flags.
    static constexpr DWORD kBchError = 0x1;
    static constexpr DWORD kFrameError = 0x2;

    enum WordType { kShort = 0, kControl = 1, kAnalog = 2, kDigital = 3 };

    CProtocolGetac();
    CProtocolGetac(const CProtocolGetac&) = default;
    CProtocolGetac& operator=(const CProtocolGetac&) = default;
    ~CProtocolGetac() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    int GetNeededBits(int wordCount, const FrameState& frame, int direction) override;
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override;
    bool PlainRawCharacters() const override { return false; }
    MatchResult MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                              const CKTExchangeElement& element, int& score) override;
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodePulsePoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT DecodeAnalogControl(ElementDecodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodePulsePoints(ElementEncodeArgs& a) override;
    UINT EncodeDigitalPoints(ElementEncodeArgs& a) override;
    UINT EncodeAnalogControl(ElementEncodeArgs& a) override;
    void FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int displayFormat) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    // The RTU is left open while the line is only watched.
    DWORD StationParameters() override { return 1; }

    // The 32-bit code word of an information value: long (bits 31-0) when
    // it has word-type bits, else short (bits 15-0).
    DWORD CodeWord(DWORD value, int direction);
    static int WordTypeOf(DWORD data) { return static_cast<int>((data >> 24) & 3); }
    // The message name of a response's first word (bits 28-26 of its raw
    // character); empty for none.
    static CString MessageName(ULONGLONG raw);

protected:
    // One word from the line: `bits` of the code word from the cursor on,
    // read by the bit or the byte form.
    FrameStatus CheckWord(DWORD code, bool isShort, int direction, ULONGLONG& raw, ULONGLONG& data, DWORD& errorFlags);
    // The word type pulse words carry.
    int PulseType() const { return (m_protUnique & 1) ? kAnalog : kDigital; }
    // A point element's decode with the unit narrowed to `unitBits` while it
    // runs; a word of another type than `type` ends the element.
    template <class Decode>
    UINT DecodeTyped(ElementDecodeArgs& a, int type, int unitBits, Decode decode);
    // The word-type header in front of a word's first point.
    UINT PutHeader(ElementEncodeArgs& a, int payloadBits, DWORD header);

    CString m_bchCaption;
    bool m_firstWord = true;  // the next word written starts a frame
};

class CProtocolGetacByte : public CProtocolGetac {
public:
    static constexpr int kProtocolId = protocol_id::kGetac7020Byte;

    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
};
