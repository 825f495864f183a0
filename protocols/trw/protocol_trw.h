// TRW 9550 and System 9: a synchronous block format on the line adapter's
// bit-stream port, bits most significant first. A synchronisation pattern
// tells the direction: 11 bits 7FDh before a master request, 9 bits 1FDh
// before an RTU response. A request word is 9 bits, its value shifted left by
// one above a space bit 0; a response word is the 8-bit value. After every
// (words per block - 1) data words comes the 7-bit block check
// (CSecurityTRW over the words as sent); in a response two bits follow each
// check, 01 when another block follows.
//
// Words per block: responses 8. A request starts with 3; its second data
// word sets the rest by the function code in the low four bits of its first:
// 1 or 2: 3 when bits 6-7 of the second word are both set, else 5; 4: the
// words of a function-4 block; 5: 3; any other: 5. A request is one block.
//
// Synchronisation patterns count only where a 0 precedes them, the
// request's longer pattern first (the response's is the request's tail), and
// where neither starts the receiver slides one bit on and never stalls.
#pragma once

#include <array>
#include <vector>

#include "core/cstring_array.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolTRW : public CProtocol {
public:
    static constexpr DWORD kRequestSync = 0x7FD;   // 11 bits
    static constexpr DWORD kResponseSync = 0x1FD;  // 9 bits
    static constexpr int kCheckBits = 7;
    static constexpr int kResponseWordsPerBlock = 8;
    // Error flag of a request word whose space bit is 1.
    static constexpr DWORD kSpaceError = CEF_FRAMING;

    CProtocolTRW();
    CProtocolTRW(const CProtocolTRW&) = default;
    CProtocolTRW& operator=(const CProtocolTRW&) = default;
    ~CProtocolTRW() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    void ResetLinkState() override;
    void GetFillPattern(int direction, int& first, int& second) override;
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    void EmitWords(CQorBitArray& lineBits, int direction) override;
    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start) override;
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    CString CheckCodeName() override;
    // The Raw view: the pattern, a word's value apart from its space bit, a
    // check apart from the two bits after it, and the word's marks.
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override;
    bool PlainRawCharacters() const override { return false; }

    // Words per block (check included) of a request with these first two
    // data values.
    int RequestWordsPerBlock(DWORD first, DWORD second) const;

protected:
    // An exchange value; NOT_SET when the exchange has none.
    static LONG ExchangeValue(const CKTExchange& exchange, int index);

    int m_function4Words = 5;  // words of a function-4 request block

private:
    // What one side of the line is reading or sending.
    struct BlockState {
        bool request = true;
        bool ended = false;
        int wordsPerBlock = 3;
        int dataWords = 0;  // data words of the frame so far
        DWORD firstValue = 0;
        std::vector<INT> blockWords;  // as sent, space bit included
    };
    void StartBlock(BlockState& s, bool request);
    // A data word taken into the block: the request's block size follows its
    // first two words.
    void TakeWord(BlockState& s, DWORD value, DWORD sent);
    DWORD BlockCheck(const BlockState& s);

    CSecurityTRW m_blockCheck;
    std::array<BlockState, 2> m_rx{};
    BlockState m_tx;
    bool m_txFirst = false;
};

// TRW 9550: the data words of a function-4 request carry a frame sequence
// number in bits 0-5, counted from 0 each time the exchange's values are
// advanced for sending; their fields show as "PF", "SD" and "Frame".
class CProtocolTRW9550 : public CProtocolTRW {
public:
    static constexpr int kProtocolId = protocol_id::kTrw9550;

    CProtocolTRW9550();
    void AdvanceExchangeValues(CKTExchange& exchange) override;
    UINT EncodeData(ElementEncodeArgs& a) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    // Points numbered from exchange value 4, in groups of 4 analog, 48
    // digital, 3 pulse or 24 MCD points.
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;

    int Sequence() const { return m_sequence; }
    void SetSequence(int sequence) { m_sequence = sequence & 0x3F; }

private:
    int m_sequence = 0;
    CQorCStringArray m_function4Flags;
    CQorCStringArray m_responseFlags;
};

// TRW System 9: the first response value shows the RTU's status bits; in a
// response, exchange values 3 and 4 span two words. Points are numbered from
// exchange value 4 in groups of 4 analog or pulse, 56 digital or 28 MCD
// points, and counted by exchange value 5 in fours.
class CProtocolTRWSys9B : public CProtocolTRW {
public:
    static constexpr int kProtocolId = protocol_id::kTrwSystem9B;

    CProtocolTRWSys9B();
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

protected:
    // The exchange values that number and count an element's points;
    // -1 when it has none.
    virtual int FirstPointValue(int elementNumber) const;
    virtual int CountValue(int elementNumber) const;
    static int PointGroup(int elementType);  // 0 when the type is numbered by default

private:
    CQorCStringArray m_status;
};

// System 9 version C: function-4 blocks of six data words; the points of
// its response elements 6 and 7 are numbered from exchange values 4 and 6
// and counted by values 5 and 7.
class CProtocolTRWSys9C : public CProtocolTRWSys9B {
public:
    static constexpr int kProtocolId = protocol_id::kTrwSystem9C;
    CProtocolTRWSys9C() { m_function4Words = 7; }

protected:
    int FirstPointValue(int elementNumber) const override;
    int CountValue(int elementNumber) const override;
};
