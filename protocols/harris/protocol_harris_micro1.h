// Harris Micro 1: a character protocol with inverted framing on the line
// adapter's bit-stream port. A character is a start bit 1, "data_bits" data
// bits most significant first and "stop" stop bits 0; the line idles at 0,
// and one extra 1 bit leads the first character of a frame. A request may
// begin with the synchronisation run in place of its first character:
// fifteen 1 bits, a 0 and a 1 (the word 255 in the word list, 15 on a
// 4-bit line). The words are 4-bit words; each block of three data words is
// followed by its 4-bit BCH check word.
//
// The characters begin with a 1 bit, so the base start-bit hunt never frames
// them: the family hunts its own start (the first 1 after the idle 0s). A
// run of ones read as one character is capped: a line stuck at 1 is passed
// over run by run and never grows a frame or a raw character without end.
//
// The constants of a frame that carry the RTU, group or point parameter give
// the identity of the points that follow (frame_point); a digital element's
// points are numbered from 4 x point - 3.
#pragma once

#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolHarrisMicro1 : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kHarrisMicro1;
    // The synchronisation word in the word list, and what InsertCharacter
    // writes the synchronisation run for.
    static constexpr DWORD kSyncWord = 255;
    static constexpr ULONGLONG kSyncRunValue = 0x7FFF;
    // Ones of the synchronisation run.
    static constexpr int kSyncOnes = 15;
    // The longest run of ones read as one character.
    static constexpr int kMaxOnesRun = 64;
    // Data words of a checked block.
    static constexpr int kBlockWords = 3;

    CProtocolHarrisMicro1();
    CProtocolHarrisMicro1(const CProtocolHarrisMicro1&) = default;
    CProtocolHarrisMicro1& operator=(const CProtocolHarrisMicro1&) = default;
    ~CProtocolHarrisMicro1() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    void ResetLinkState() override;

    // -- the line
    void GetFillPattern(int direction, int& first, int& second) override;
    int GetCharacterBits() override;
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    void EmitWords(CQorBitArray& lineBits, int direction) override;
    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;

    // -- matching and points
    // The RTU is left open while the line is only watched.
    DWORD StationParameters() override { return 1; }
    MatchResult MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                              const CKTExchangeElement& element, int& score) override;
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodePulsePoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT DecodePointData(ElementDecodeArgs& a) override;

    // -- block checks
    FrameStatus VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags, CKTMessage& message,
                                WordList& words, int from, int direction) override;
    int AppendCheckCode(WordList& words, int from, int direction) override;
    CString CheckCodeName() override;

    bool SyncSeen() const { return m_syncSeen != 0; }
    const PointKey& FramePoint() const { return m_framePoint; }

private:
    // The check word of one block (a copy of its words, checked from its
    // first word).
    bool BlockCheck(const WordList& words, size_t from, size_t to, int direction, DWORD& check);
    void TakeFramePoint(ElementDecodeArgs& a) const;
    void ResetFramePoint();

    int m_syncSeen = 0;      // the frame being read began with the synchronisation run
    PointKey m_framePoint;   // RTU, group and point of the frame being read
    bool m_txFirst = false;  // the next character sent is the frame's first
};
