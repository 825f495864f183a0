// Van Comm: a synchronous bit stream of 8-bit words, most significant bit
// first, grouped into blocks; the line fills with 0 between frames and a
// frame's first word begins with a 1 bit.
//
// First block: the address word (FDh marks an RTU response), the header
// word, N - 1 data words and the check word. Later blocks: the header word,
// N - 1 data words and the check word. Header: bits 7-4 the count N, bit 3
// set when bits 7-4 hold an even number of ones (odd parity over bits 7-3),
// bit 2 set when another block follows, bit 1 from the template's header,
// bit 0 the block number modulo 2. The check word is the 8-bit BCH over the
// block's words from its header on.
//
// The receiver cuts the blocks itself. The first block's header is the
// template's header element (the element carrying the last exchange
// parameter); later headers and every check word are marked and passed over
// by the frame walk, so a point list runs on across blocks. A header of all
// ones (the idle line read as a header) ends the frame as an error, and a
// frame holds at most kMaxBlocks blocks, so a line that never stops never
// becomes an endless frame.
#pragma once

#include <array>
#include <vector>

#include "core/cstring_array.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolVanComm : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kVanComm;
    static constexpr DWORD kResponseAddress = 0xFD;
    // Words of the first block after the address word (header included) and
    // data words of a later block, as the transmitter fills them: analog
    // points set these; the other point encoders set their own first-block
    // size (FirstBlockWords). A frame without points fills a first block of
    // 15 and later blocks of 14 data words (a count of 15, the most a header
    // holds).
    static constexpr int kFirstBlockWords = 14;
    static constexpr int kLaterBlockWords = 12;
    static constexpr int kPlainBlockWords = 15;
    static constexpr int kPlainLaterWords = 14;
    // The first-block size the point encoder of this element type sets.
    static int FirstBlockWords(int elementType, int functionCode);
    // The most blocks one frame holds.
    static constexpr int kMaxBlocks = 64;
    // Record flag of a later block's header (no word of the frame walk).
    static constexpr DWORD kBlockHeader = 0x40;

    CProtocolVanComm();
    CProtocolVanComm(const CProtocolVanComm&) = default;
    CProtocolVanComm& operator=(const CProtocolVanComm&) = default;
    ~CProtocolVanComm() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    void ResetLinkState() override;

    void GetFillPattern(int direction, int& first, int& second) override;
    FrameStatus CheckBitStreamFrame(FrameState& frame, BOOL& frameEnd, const ExchangeList* exchanges,
                                    ComponentList& components, int& direction, CKTExchange*& exchange,
                                    int& elementIndex, int& length) override;
    FrameStatus DecodeBitStreamFrame(FrameState& frame, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                                     ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                                     int& length) override;
    int TransmitFrame(CQorBitArray& lineBits, CKTExchange& exchange, int& elementIndex, ComponentList& components,
                      const ValueList& specialValues, int direction) override;
    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    CString CheckCodeName() override;
    // The 40-bit time record: the element value's bits 0 and 4-7, then the
    // milliseconds, seconds, minutes and hours in BCD, from bit 8 up.
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    // Texts of the data fields by function code: raise/lower pieces (35), the
    // status words (61), the response status (value 3 of a response).
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    // The block header shows its flags, a request's address word its
    // address flags.
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    // The quality of a value: digital quality names for digital points, the
    // analog ones for the rest.
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    // The time, "." and the value, then the quality names when there are any.
    FieldLayout FormatDateTime(CString& text, const FieldFormatArgs& f) override;
    // Points numbered from exchange value 4 (in sixteens for digital, eights
    // for MCD points) and counted by exchange value 6.
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodeDigitalPoints(ElementEncodeArgs& a) override;
    UINT EncodePulsePoints(ElementEncodeArgs& a) override;
    UINT EncodeMcdPoints(ElementEncodeArgs& a) override;
    // A digital exception: the states of a group of 16 points (per_di
    // bits) above the group's number (one word): the Point parameter / 16
    // plus the exceptions before it in the frame.
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
    UINT DecodeDigitalException(ElementDecodeArgs& a) override;

    // The 48-bit SOE record: milliseconds, seconds, minutes and hours in BCD
    // (bits 0-31), the point (bits 32-39) and the event's low byte (bits
    // 40-47, the state in bit 47).
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    static ULONGLONG SoeRecord(int hour, int minute, int second, int millisecond, int point, LONG value);

    // The time record of a time of day and an element value.
    static ULONGLONG TimeRecord(int hour, int minute, int second, int millisecond, LONG elementValue);

    // The header word of a block: count, more-blocks bit, bit 1, block number.
    static DWORD HeaderWord(int count, bool more, bool bit1, int block);
    // True when bits 7-3 of a header hold an odd number of ones.
    static bool HeaderParityGood(DWORD header);
    // Clears the block state of the frames being read.
    void ResetReceiveState();

    // The block check over words[from, to).
    DWORD BlockCheck(const std::vector<INT>& words, int from, int to, int direction);

private:
    enum class Cut { More, Done, Error };
    // Cuts words from the line bits into the frame's records, block by
    // block, as far as the bits go.
    // Each line channel cuts its own frames.
    struct CutState {
        bool inFrame = false;         // a frame's first 1 bit has been found
        int blockCount = 0;           // blocks finished in the current frame
        int expected = 3;             // words of the current block, check included
        int position = 0;             // word position in the block
        DWORD header = 0;             // the current block's header word
        std::vector<INT> blockWords;  // the current block's words
        bool error = false;           // the frame ended on an error
    };
    Cut CutBlocks(FrameState& frame, int direction);
    void SetBlockSizes(const ElementEncodeArgs& a);

    int m_txFirstBlock = kPlainBlockWords;  // as the point encoders set them
    int m_txLaterBlock = kPlainLaterWords;

    CSecurityBCH8 m_blockCheck;
    std::array<CutState, 2> m_cut{};
    CQorCStringArray m_responseStatus;
    CQorCStringArray m_statusWord1;
    CQorCStringArray m_headerFlags, m_addressFlags, m_analogQuality, m_digitalQuality;
    CString m_statusType;
    CString m_statusWord1Caption, m_statusWord2Caption, m_raise, m_lower, m_soeStatus;
};
