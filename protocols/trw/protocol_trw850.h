// TRW DS-850: a nibble protocol on the line adapter's bit-stream port. A
// frame is its start pattern, then 4-bit characters most significant bit
// first: a request starts with the 8 bits FEh and holds three data
// characters, a response starts with the 4 bits Eh and holds four; two check
// characters close both (CSecurityTRW850: the complemented XOR of the data
// characters, and one odd-parity bit per character). The line fills with 0.
//
// The start pattern tells request from response. It is taken only where a 0
// precedes it, the request's longer pattern first, so the Eh at the end of a
// request's FEh is never read as a response; where neither pattern starts,
// the receiver slides one bit on and never stalls.
#pragma once

#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolTRW850 : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kTrwDs850;
    static constexpr DWORD kRequestStart = 0xFE;  // 8 bits
    static constexpr DWORD kResponseStart = 0xE;  // 4 bits
    // Characters of a frame, the start pattern included.
    static constexpr int kRequestCharacters = 6;
    static constexpr int kResponseCharacters = 7;

    CProtocolTRW850();
    CProtocolTRW850(const CProtocolTRW850&) = default;
    CProtocolTRW850& operator=(const CProtocolTRW850&) = default;
    ~CProtocolTRW850() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    void GetFillPattern(int direction, int& first, int& second) override;
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    void EmitWords(CQorBitArray& lineBits, int direction) override;
    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start) override;
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    CString CheckCodeName() override;

    // The Point parameter under a function code with bit 2 set (other than
    // 7) spans two characters: 50h + the point for points 0-15, 60h + the
    // point - 16 for 16-31. Components shown as a bit (format 3) go out as
    // Fh when set.
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    DWORD EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) override;
    LONGLONG DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw, DWORD mask,
                                  int format) override;
    // ai_type 5: bit 13 set marks a positive value in bits 0-12; a clear
    // bit 13 marks a negative one.
    LONGLONG DecodeSignedValue(ULONGLONG raw) override;
    ULONGLONG EncodeSignedValue(LONGLONG number) override;

    static constexpr int kPointParam = 2;
    // True when the Point parameter spans two characters under this code.
    static bool WidePoint(LONG functionCode) { return (functionCode & 4) && functionCode != 7; }

private:
    LONG FunctionCode(int direction) const { return direction == 1 ? m_responseFunction : m_requestFunction; }

    bool m_txFirst = false;  // the next character sent is the frame's first
};
