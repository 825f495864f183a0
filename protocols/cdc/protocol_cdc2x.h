// CDC Type 2 Extended: the Type 2 message set as asynchronous characters on a
// serial line. Words 0-3 (the fourth the number of data-word pairs that
// follow), an 8-bit CRC over them, then the data words in groups of up to
// fourteen, each followed by its CRC. The check words sit at positions 4,
// 19, 34 ... of the frame. An odd number of data words is padded with a 0
// word, so that the pairs the frame announces cover every word sent.
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolCDC2X : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kCdc2Extended;
    static constexpr int kHeaderWords = 4;
    static constexpr int kGroupWords = 14;
    // Functions whose point number takes two words, low octet first.
    static constexpr int kWidePointFunctions[] = {64, 66};

    CProtocolCDC2X();
    CProtocolCDC2X(const CProtocolCDC2X&) = default;
    CProtocolCDC2X& operator=(const CProtocolCDC2X&) = default;
    ~CProtocolCDC2X() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    FrameStatus GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange* exchange,
                               ComponentList& components, const ValueList& values, int direction, CKTMessage& message,
                               int& length) override;
    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    FrameStatus VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags, CKTMessage& message,
                                WordList& words, int from, int direction) override;
    int AppendCheckCode(WordList& words, int from, int direction) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT DecodePointData(ElementDecodeArgs& a) override;
    CString CheckCodeName() override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

    // Whether frame word `index` is a block check word.
    static bool IsCheckPosition(int index) { return index >= kHeaderWords && (index - kHeaderWords) % 15 == 0; }
    // The frame's words for `dataWords` data words (check words included).
    static int FrameWords(int dataWords);

private:
    LONG m_savedKnownLength = 0;
    CQorCStringArray m_controlFlags, m_responseFlags;
};
