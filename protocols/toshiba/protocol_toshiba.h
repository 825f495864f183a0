// Toshiba: a synchronous word protocol on the line adapter's bit-stream port.
// A frame is a preamble (29 bits 0, then a 1) and BCH(31,26) code words sent
// back to back, most significant bit first, without start or stop bits:
//
//   bit  30     F: set in a frame's first word, in every word from the
//               master and in the last word of a response that closes
//               with a pulse exception
//   bit  29     M: more words follow
//   bits 28-17  the first 12-bit protocol word
//   bits 16-5   the second
//   bits 4-0    the BCH check over bits 30-5
//
// A frame ends at the first word without M, or after its 33rd word. A line
// character is one code word and holds two protocol words: the first in the
// low twelve bits of its data.
//
// The words begin with a 1 bit, so the family hunts its own sync: the first
// word follows a 1 that closes a long run of 0 bits. A word that does not
// check is tried again one bit later; when that fails too the reader stays
// on the word grid, so a noise burst costs one word. A carrier that comes
// back (a line-signal report) drops the frame being read.
//
// A length field counts code words, two protocol words each.
//
// A word that carries the point number (and not the RTU) keeps the number in
// bits 4-10 and their odd parity in bit 3.
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolToshiba : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kToshiba;
    static constexpr int kWordBits = 31;
    static constexpr int kPreambleZeros = 29;
    // The 0 bits that must come before the 1 closing a preamble.
    static constexpr int kLeastPreambleZeros = 16;
    // Words a frame holds at most.
    static constexpr int kMaxWords = 33;
    static constexpr DWORD kF = 1u << 30;
    static constexpr DWORD kM = 1u << 29;
    // Character error flag: the code word does not check.
    static constexpr DWORD kBchError = 0x1;
    // Function codes with texts of their own.
    static constexpr int kStatusFunction = 0x300;
    static constexpr int kControlFunction = 0x500;

    CProtocolToshiba();
    CProtocolToshiba(const CProtocolToshiba& other);
    CProtocolToshiba& operator=(const CProtocolToshiba& other);
    ~CProtocolToshiba() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    void ResetChannel(int channel) override;
    void OnLineSignalChange(int channel, int signalState) override;
    void GetFillPattern(int direction, int& first, int& second) override;
    void WriteFillBits(CQorBitArray& lineBits, int direction, int bitsBefore, int bitsAfter) override;
    int GetCharacterBits() override;
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    int ReadWords(const CQorBitArray& bits, UINT& position, int count, ULONGLONG& value, int direction) override;
    int GetNeededBits(int wordCount, const FrameState& frame, int direction) override;
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override;
    bool PlainRawCharacters() const override { return false; }
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT DecodeData(ElementDecodeArgs& a) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    FrameStatus GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange* exchange,
                               ComponentList& components, const ValueList& values, int direction, CKTMessage& message,
                               int& length) override;
    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    UINT DecodePulseException(ElementDecodeArgs& a) override;
    UINT EncodePulseException(ElementEncodeArgs& a) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    // The RTU is left open while the line is only watched.
    DWORD StationParameters() override { return 1; }

    // The code word of two protocol words with their flags.
    DWORD CodeWord(DWORD first, DWORD second, bool f, bool m, int direction);
    // The text of a control value: the code of each of four units, each
    // followed by the value's annotation when it has one.
    CString ControlText(DWORD value, const CString& note = CString()) const;

private:
    bool CarriesPoint(const CKTExchangeElement& element) const;
    bool CarriesRtuAndPoint(const CKTExchangeElement& element) const;
    int Channel(int direction) const { return direction == 1 ? 1 : 0; }

    DWORD m_lastConstantWord = 0;
    bool m_finalWord = false;  // the response closes with an F word
    int m_wordCount[2] = {0, 0};
    bool m_synchronised[2] = {false, false};
    int m_rtu = 0;
    CString m_bchCaption, m_parityCaption, m_unitCaption, m_errorCaption;
    CQorCStringArray m_statusCaptions;
};
