// CDC Type 1 and Type 2 on the line adapter's bit-stream port. A message is
// a run of blocks, each a 0 start bit, its words (least significant bit
// first) and a 1 stop bit; a 1 where a block would start is the idle line
// and ends the message. The last word of every block is its check word, an
// 8-bit CRC over the block's words before it.
//
// Type 1: the first block's length follows from the function code in the
// low four bits of its first word (BlockWordCount); a code without a length
// opens a block without check word or stop bit. Later blocks hold up to 30
// data words and their check word; a block of an odd number of data words
// gets a 0 word before its check word. A last block shorter than that is
// known by the idle line after its stop bit. The 12-bit RTU variant has one
// more word in each first block.
//
// Type 2: the first block is always four words and the check word; its
// fourth word is the number of data-word pairs that follow, in blocks of up
// to 14 data words and their check word.
//
// Type 2 Sync: the Type 2 message as byte-synchronous characters without
// start or stop bits, two SYN characters (16h) first; the first block holds
// the two SYN characters, the four words and the check word over the four.
//
// A block without a length of its own ends where the line goes idle, or
// after kOpenBlockWords words: it never takes the line's idle bits in as
// words.
#pragma once

#include <vector>

#include "core/cstring_array.h"
#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolCDC1 : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kCdc1;
    static constexpr int kOpenBlockWords = 64;

    // The block state of the message being read or written.
    struct Blocks {
        int block = 0;     // blocks completed
        int expected = 2;  // words of the current block, check word included; 0: no length
        int position = 0;  // words of the current block so far
        std::vector<INT> words;
        int pending = 0;  // data words still announced (Type 2)
    };
    // How a message was cut from the line bits.
    struct Cut {
        bool started = false;   // a start bit was found
        bool complete = false;  // the idle line (or the port's frame end) closed it
    };

    CProtocolCDC1();
    CProtocolCDC1(const CProtocolCDC1&) = default;
    CProtocolCDC1& operator=(const CProtocolCDC1&) = default;
    ~CProtocolCDC1() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    FrameStatus CheckBitStreamFrame(FrameState& frame, BOOL& frameEnd, const ExchangeList* exchanges,
                                    ComponentList& components, int& direction, CKTExchange*& exchange,
                                    int& elementIndex, int& length) override;
    FrameStatus DecodeBitStreamFrame(FrameState& frame, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                                     ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                                     int& length) override;
    int TransmitFrame(CQorBitArray& lineBits, CKTExchange& exchange, int& elementIndex, ComponentList& components,
                      const ValueList& specialValues, int direction) override;
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    CString CheckCodeName() override;
    CString PointTypeCaption(const CString& shortName, int pointType) override;
    LONG GetPointParam(const CKTExchange& exchange) override;
    void SetPointParam(CKTExchange& exchange, LONG value) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT DecodePointData(ElementDecodeArgs& a) override;
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override;
    bool PlainRawCharacters() const override { return false; }

    // Words of the first block, check word included, by its first counted
    // word's function code; 0 for a block without a length.
    virtual int BlockWordCount(DWORD word);
    virtual void ResetBlocks(Blocks& b);
    virtual void NextReceiveBlock(Blocks& b, int words);
    virtual void NextTransmitBlock(Blocks& b, int words);
    virtual void OnReceiveWord(Blocks& b, DWORD word);
    virtual DWORD PrepareTransmitWord(Blocks& b, DWORD word, int total);

    // Cuts the message at the start of the line bits into character records
    // (anew from its first bit at every call).
    Cut CutMessage(FrameState& frame, int direction, BOOL frameEnd);
    // The block check over words[from, to).
    DWORD BlockCheck(const std::vector<INT>& words, int from, int to, int direction);
    int MaxContinuationWords() const { return m_maxContinuation; }

    // Function code 2 (also given as 130) names its points: the first is
    // parameter 4, the count runs from parameter 4 to parameter 5. Shared
    // with the character form.
    static bool IsFunction2(int functionCode) { return functionCode == 2 || functionCode == 130; }
    static int Function2FirstPoint(int firstPoint, int functionCode, const ValueList& values);
    static int Function2PointCount(int functionCode, const CKTExchangeElement& element, const ValueList& values,
                                   const ValueList& specialValues);

protected:
    int m_maxContinuation = 30;
    int m_firstCounted = 0;
    // Blocks have the lengths they announce: no short last block.
    bool m_exactBlocks = false;
    // Blocks carry start and stop bits; without them (the byte-synchronous
    // form) a message starts at two SYN characters and ends with the block
    // that leaves no data words pending.
    bool m_bitFramed = true;
    LONG m_savedKnownLength = 0;
    CSecurityCRC8 m_blockCheck;
};

class CProtocolCDC1x : public CProtocolCDC1 {
public:
    static constexpr int kProtocolId = protocol_id::kCdc1X;
    int BlockWordCount(DWORD word) override;
};

class CProtocolCDC2 : public CProtocolCDC1 {
public:
    static constexpr int kProtocolId = protocol_id::kCdc2;

    CProtocolCDC2();

    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    UINT DecodeTimeDelay(ElementDecodeArgs& a) override;
    UINT EncodeTimeDelay(ElementEncodeArgs& a) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

    int BlockWordCount(DWORD word) override;
    void ResetBlocks(Blocks& b) override;
    void NextReceiveBlock(Blocks& b, int words) override;
    void OnReceiveWord(Blocks& b, DWORD word) override;
    DWORD PrepareTransmitWord(Blocks& b, DWORD word, int total) override;

    // The 48-bit SOE record of a point, state and time of day (the long form).
    static ULONGLONG SoeRecord(int point, int state, int hour, int minute, int second, int msec);
    // The 48-bit date-and-time value of a day of the year and time of day.
    static ULONGLONG DateTimeValue(int dayOfYear, int hour, int minute, int second, int msec);
    // The day of the year of a date, February of 29 days in years divisible
    // by 4; and back: month 13 for a day past the year's end.
    static int DayOfYear(int year, int month, int day);
    static void MonthAndDay(int year, int dayOfYear, int& month, int& day);

protected:
    CQorCStringArray m_requestFlags, m_responseFlags;
    ULONGLONG m_lastSoe = 0;
    int m_soeWords = 0;  // words of the SOE record being read
};

class CProtocolCDC2Synch : public CProtocolCDC2 {
public:
    static constexpr int kProtocolId = protocol_id::kCdc2Sync;
    static constexpr DWORD kSyn = 0x16;

    CProtocolCDC2Synch();

    FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start) override;
    int GetFramePrefix(int direction, DWORD& character) override;
    int BlockWordCount(DWORD word) override;
    void ResetBlocks(Blocks& b) override;
};
