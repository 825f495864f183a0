// Indactic 33/41: a synchronous bit-stream protocol of 16-bit words, each
// protected by an extended Hamming code and sent most significant bit first.
// A word carries eleven data bits: a byte (bits 7-0), a more-words-follow
// bit (bit 8) and a word type (bits 10-9: 0 B, 1 G, 2 D data, 3 C control).
// In a C word bits 3-0 are the function and bits 7-4 a count.
//
//   word bit  15 14 13 | 12 11 10 9 | 8 | 7 6 5 | 4 | 3 | 2 1 | 0
//   data bit  10  9  8 |  7  6  5 4 | h | 3 2 1 | h | 0 | h h | p
//
// (h: Hamming check bits, p: overall parity.) A request follows at least
// three synchronisation patterns 0xEB90 and is hunted by them; a response
// begins with a 0 start bit and a 7-bit character (the RTU). The word part of
// a frame ends at the first word whose more bit is clear.
//
// A response may end in a raw block: a C word with function 5 (12-bit items)
// or 4 (8-bit items) announces count + 1 items, and is the last word of the
// word part; the items follow on the line without Hamming code, in groups of
// eight, each group closed by a flag byte (bit k: the validity of item k)
// and the complement of the block check over the group's bits and its flag
// byte. In the frame's words an item is 0x8000 | validity << 12 | value.
//
// Point values travel as bytes in D words. An SOE record is the last field
// of its frame: it ends with the frame's last word.
#pragma once

#include <array>
#include <vector>

#include "engine/checkcode/security.h"
#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolIndactic : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kIndacticBase;
    static constexpr WORD kSync = 0xEB90;
    static constexpr DWORD kMoreBit = 0x100;
    static constexpr DWORD kItemWord = 0x8000;  // a block item among the frame's words
    static constexpr DWORD kItemValid = 0x1000;
    // The raw character of a block item: 12-bit or 8-bit.
    static constexpr DWORD kRawItem12 = 0x80000000u;
    static constexpr DWORD kRawItem8 = 0x40000000u;
    // Character error flags.
    static constexpr DWORD kHammingError = CEF_PARITY;

    enum WordType { kB = 0, kG = 1, kD = 2, kC = 3 };

    CProtocolIndactic();
    CProtocolIndactic(const CProtocolIndactic&) = default;
    CProtocolIndactic& operator=(const CProtocolIndactic&) = default;
    ~CProtocolIndactic() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    void ResetChannel(int channel) override;
    FrameStatus CheckBitStreamFrame(FrameState& frame, BOOL& frameEnd, const ExchangeList* exchanges,
                                    ComponentList& components, int& direction, CKTExchange*& exchange,
                                    int& elementIndex, int& length) override;
    FrameStatus DecodeBitStreamFrame(FrameState& frame, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                                     ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                                     int& length) override;
    int TransmitFrame(CQorBitArray& lineBits, CKTExchange& exchange, int& elementIndex, ComponentList& components,
                      const ValueList& specialValues, int direction) override;
    void WriteFillBits(CQorBitArray& lineBits, int direction, int bitsBefore, int bitsAfter) override;
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override;
    bool PlainRawCharacters() const override { return false; }
    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) override;
    void GetFillPattern(int direction, int& first, int& second) override;
    CString CheckCodeName() override;
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    MatchResult MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                              const CKTExchangeElement& element, int& score) override;
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodePulsePoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT DecodeAnalogControl(ElementDecodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodePulsePoints(ElementEncodeArgs& a) override;
    UINT EncodeDigitalPoints(ElementEncodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT EncodeAnalogControl(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    LONGLONG FrameStartUs(const FrameState& frame, int direction, LONGLONG firstByteUs, DWORD bitTimeUs) override;
    // The RTU is left open while the line is only watched.
    DWORD StationParameters() override { return 1; }

    // The 16-bit Hamming word of eleven data bits, and back.
    static WORD CodeWord(DWORD data);
    static DWORD DataOf(WORD code);
    static bool IsValidWord(WORD code) { return CodeWord(DataOf(code)) == code; }
    static int TypeOf(DWORD data) { return static_cast<int>((data >> 9) & 3); }
    // The C word of `data` that announces a raw block: its item width (12 or
    // 8), else 0.
    static int BlockItemBits(DWORD data);

    // The block check over a run of bits, first bit first.
    class BlockBits {
    public:
        void Clear() {
            m_bytes.clear();
            m_count = 0;
        }
        // The low n bits of v, most significant first.
        void Append(DWORD v, int n);
        int Count() const { return m_count; }
        BYTE Check() const;

    private:
        std::vector<BYTE> m_bytes;
        int m_count = 0;
    };

    // The 16-bit analog field of a 12-bit value: bits 0-7 in the high
    // octet, bits 8-11 in the upper half of the low octet; and back.
    static DWORD AnalogField(DWORD value) { return ((value & 0xFF) << 8) | (((value >> 8) & 0xF) << 4); }
    static DWORD AnalogOfField(DWORD field) { return ((field >> 8) & 0xFF) | (((field >> 4) & 0xF) << 8); }

    // The time SOE records are read against and shortened by.
    SYSTEMTIME m_lastTime{};

private:
    // A point field of `bits` bits from the bytes of D words; 2 (no match)
    // for a word of another type.
    UINT TakeBytes(ElementDecodeArgs& a, int bits, ULONGLONG& field);
    // A field of `bits` bits into bytes, each sent as a D word.
    UINT PutBytes(ElementEncodeArgs& a, int bits, ULONGLONG field);
    // The frame's word part has ended (or not) after the stored words: the
    // port's frame end follows from it.
    static bool WordPartEnded(const FrameState& frame);
    // Reads the raw block announced by the last word into character
    // records; false when its bits are not all there (`needed`: the data
    // bits up to its end).
    bool ReadRawBlock(FrameState& frame, UINT& needed);

    LONG m_savedKnownLength = 2;
    int m_txDirection = 0;   // the direction of the last frame built
    bool m_txBlock = false;  // the frame being built has announced a raw block
    int m_soeByte = 0;       // the byte of the SOE record being decoded
    ULONGLONG m_soeRecord = 0;
    DWORD m_soeEvent = 0;             // the event byte of the SOE record being decoded
    bool m_blockCheckFailed = false;  // a raw block of the frame failed its check
    int m_soeCount = 0;               // SOE events encoded in the frame
    CKTExchangeElement m_notWired;
    CaptionMap m_functionNames;
    CString m_validity[2];
    CString m_checkName;
};
