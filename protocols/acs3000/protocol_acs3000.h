// ACS 3000: a word protocol on the line adapter's bit-stream port. A frame is
// a run of 32-bit line words, each sent least significant bit first and
// followed by four one bits; a word's bit 0 is always 0 and is found by
// hunting for it, bits 1-5 are its check (CSecurityACS3000 over the data),
// bits 6-31 its 26 data bits.
//
// In the data of a frame's first word: bit 0 the direction (1 in a
// response), bits 1-5 the station, bits 6-9 the function code (1-12), bits
// 10-25 the function's fields. The further words of a response carry its
// points. Frames are decoded and encoded by function code at fixed field
// positions; the exchange's elements only name the exchange.
//
// The protocol's words are whole line words: a word record's raw value is
// the 32-bit word, its data the 26 data bits.
#pragma once

#include <array>

#include "core/cstring_array.h"
#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAcs3000 : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kAcs3000;
    static constexpr int kLineWordBits = 32;
    static constexpr int kStopBits = 4;
    // One bits before a word's 0 bit beyond which the line is idle.
    static constexpr int kMaxIdleBits = 20;

    // Exchange parameters by index.
    enum Param {
        kParamStation = 0,
        kParamPoint = 2,   // functions 3, 5, 6, 9, 10: point or output field
        kParamValue = 3,   // functions 5, 10, 12: control value
        kParamFirst = 4,   // functions 1, 2, 7: first point (group)
        kParamCount = 5,   // functions 1, 2, 7: words asked for; 11: events
        kParamCode = 6,    // functions 3, 6, 9: code
        kParamTiming = 7,  // functions 3, 6, 9: timing code
    };

    CProtocolAcs3000();
    CProtocolAcs3000(const CProtocolAcs3000&) = default;
    CProtocolAcs3000& operator=(const CProtocolAcs3000&) = default;
    ~CProtocolAcs3000() override;

    // The base settings; a character is one line word.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    int GetCharacterBits() override;  // 32
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;

    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;
    int EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex, ComponentList& components,
                       const ValueList& specialValues, int direction) override;
    // The station is left open while the line is only watched.
    DWORD StationParameters() override;
    // Bit 0 of the first word's data.
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override;
    bool PlainRawCharacters() const override { return false; }

    // The timing-code and control-duration texts (index 0-15).
    static const char* TimingText(int code);
    static const char* DurationText(int code);
    // The line word of 26 data bits for a direction: the data above its check.
    DWORD LineWord(DWORD data, int direction);

private:
    // The function code of the exchange's first element.
    static int FunctionOf(const CKTExchange& exchange, int elementIndex);

    CQorCStringArray m_shortStatus;
    CQorCStringArray m_longStatus;
    CString m_raise, m_lower;
    int m_componentFunction = 0;  // function of the frame being matched, decoded or encoded
    bool m_firstWord = true;      // the next word written starts a frame
};
