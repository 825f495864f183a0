// CDC Type 1 (ASCII): the Type 1 message set as byte-synchronous characters
// on the bit-stream port (no start or stop bits, least significant bit
// first): four SYN characters, STX, the text, DLE ETX, a 16-bit CRC over STX
// to ETX (low octet first) and EOT.
//
// Transparency: a DLE in the text goes out twice and is read back once. Only
// the text is transparent: the DLE before ETX and the CRC characters are
// sent as they are, and a reader in the CRC characters takes a DLE as a CRC
// octet.
//
// The RTU goes in a word of its own as the text's first word; from the third
// word of the text on (the function code's word and later) it sits in bits
// 7-4 of its word.
#pragma once

#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolCDC1A : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kCdc1Ascii;
    static constexpr DWORD kSyn = 0x16, kStx = 0x02, kEtx = 0x03, kEot = 0x04, kDle = 0x10, kEtb = 0x17;
    static constexpr int kSynCount = 4;
    // Character flag: the second DLE of a doubled pair (no word of its own).
    static constexpr DWORD kDoubledDle = 0x100;

    // The transparency states of the reader.
    enum State { kHeader = 0, kText = 1, kAfterDoubled = 2, kAfterDle = 3, kCheck1 = 4, kCheck2 = 5, kTrailer = 6 };

    CProtocolCDC1A();

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start) override;
    int GetTrailerStatus(const CKTExchangeElement& element, const CKTExchange& exchange) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    FrameStatus CheckFrameTrailer(const CQorBitArray& records, int wordIndex, DWORD& errorFlags, CKTMessage& message,
                                  int from, int direction) override;
    CString CheckCodeName() override;
    int GetCheckCodeTextWidth(int direction) override;
    int GetFramePrefix(int direction, DWORD& character) override;
    void WriteFrameSuffix(CQorBitArray& wordBuffer, UINT& position, int direction) override;
    int WriteListedWord(CQorBitArray& wordBuffer, UINT& position, const WordList& words, int index) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;

    // The reader's next state after a character.
    static int NextState(int state, DWORD character);
};
