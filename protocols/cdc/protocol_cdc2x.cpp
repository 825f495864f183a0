#include "protocols/cdc/protocol_cdc2x.h"

#include <algorithm>

#include "core/message.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/cdc/cdc_strings.h"
#include "protocols/cdc/protocol_cdc.h"

namespace {

CKTProtoFactory<CProtocolCDC2X, CProtocolCDC2X::kProtocolId> s_cdc2xFactory;

// The first span from `from` on that holds a block check word; -1 when none.
int NextCheckSpan(const CKTMessage& message, UINT from) {
    for (UINT s = from; s < message.GetSpanCount(); ++s) {
        int low = 0, high = 0, flags = 0;
        if (message.GetSpan(s, low, high, flags) && (static_cast<DWORD>(flags) & CEF_CHECK_CHARACTER))
            return static_cast<int>(s);
    }
    return -1;
}

}  // namespace

CProtocolCDC2X::CProtocolCDC2X() {
    using namespace cdc_strings;
    m_security = std::make_unique<CSecurityCRC8>();
    m_plainWordRecords = false;
    m_controlFlags.SetField(0, kChangeDetectAck, 0x8, FM_FLAG);
    m_responseFlags.SetField(0, kInitialization, 0x1, FM_FLAG);
    m_responseFlags.SetField(1, kError, 0x10, FM_FLAG);
    m_responseFlags.SetField(2, kBroadcastAck, 0x20, FM_FLAG);
    m_responseFlags.SetField(3, kStatusByException, 0x40, FM_FLAG);
}

CProtocolCDC2X::~CProtocolCDC2X() = default;

void CProtocolCDC2X::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                               const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocolAsynch::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_savedKnownLength = m_knownHeaderLength;
}

int CProtocolCDC2X::FrameWords(int dataWords) {
    const int d = std::max(dataWords, 0);
    return kHeaderWords + 1 + d + (d + kGroupWords - 1) / kGroupWords;
}

BOOL CProtocolCDC2X::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    const int index = wordIndex;
    if (!CProtocolAsynch::ReadNextWord(records, wordIndex, word)) return FALSE;
    if (IsCheckPosition(index)) {
        // A block check word: checked by VerifyCheckCode, no word of an element.
        word.errorFlags |= CEF_CHECK_CHARACTER;
        word.valid = 0;
    }
    return TRUE;
}

void CProtocolCDC2X::GetFrameDirection(const CQorBitArray& records, int start, int&) {
    ReceivedWord w;
    int index = start + 1;
    m_knownHeaderLength = m_savedKnownLength;
    if (CProtocolAsynch::ReadNextWord(records, index, w) && w.word == 2) m_knownHeaderLength += 4;
}

FrameStatus CProtocolCDC2X::GetFrameLength(const CQorBitArray& records, BOOL& complete, int start,
                                           CKTExchange* exchange, ComponentList& components, const ValueList& values,
                                           int direction, CKTMessage& message, int& length) {
    const FrameStatus status = CProtocolAsynch::GetFrameLength(records, complete, start, exchange, components, values,
                                                               direction, message, length);
    if (length > m_lenBias) length = static_cast<int>(m_lenBias) + FrameWords(2 * (length - m_lenBias)) - 5;
    return status;
}

int CProtocolCDC2X::WriteLengthField(WordList& words, int length, int functionCode, int prefixWords,
                                     CKTExchange& exchange, const ValueList& values, ComponentList& components,
                                     const ValueList& specialValues, int direction) {
    // An odd data word gets a 0 partner: the field counts whole pairs.
    const int data = static_cast<int>(words.size()) - prefixWords - kHeaderWords;
    if (data > 0 && data % 2 != 0) {
        words.push_back(0);
        ++length;
    }
    return CProtocolAsynch::WriteLengthField(words, length / 2, functionCode, prefixWords, exchange, values, components,
                                             specialValues, direction);
}

int CProtocolCDC2X::AppendCheckCode(WordList& words, int from, int direction) {
    if (!m_security) return 0;
    WordList out(words.begin(), words.begin() + std::clamp<int>(from, 0, static_cast<int>(words.size())));
    int at = from;
    int group = kHeaderWords;
    const int end = static_cast<int>(words.size());
    while (end - at > group) {
        DWORD check = 0;
        m_security->ComputeRangeCheck(words, at, at + group, direction, check);
        if (IsErrorForced(FE_CHECK_CODE, FALSE, 10)) check ^= 1;
        out.insert(out.end(), words.begin() + at, words.begin() + at + group);
        out.push_back(static_cast<INT>(check & 0xFF));
        at += group;
        group = kGroupWords;
    }
    const int last = static_cast<int>(out.size());
    out.insert(out.end(), words.begin() + at, words.end());
    words.swap(out);
    return CProtocolAsynch::AppendCheckCode(words, last, direction);
}

FrameStatus CProtocolCDC2X::VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags,
                                            CKTMessage& message, WordList& words, int from, int direction) {
    if (!m_security) return FS_COMPLETE;
    // The frame's groups as the line holds them: the four header words, then
    // the data words its pair count announces (a pad word the elements left
    // alone among them), each group before its check word.
    auto wordAt = [&](int index, ReceivedWord& w) { return CProtocolAsynch::ReadNextWord(records, index, w) != FALSE; };
    ReceivedWord pairs;
    if (!wordAt(from + 3, pairs)) return FS_UNKNOWN;
    int data = 2 * static_cast<int>(pairs.word);
    bool mismatch = false;
    UINT spanAt = 0;
    int at = from;
    int group = kHeaderWords;
    ReceivedWord check;
    for (;;) {
        WordList groupWords;
        for (int i = 0; i < group; ++i) {
            ReceivedWord w;
            if (!wordAt(at + i, w)) return FS_UNKNOWN;
            groupWords.push_back(static_cast<INT>(w.word));
        }
        DWORD expected = 0;
        m_security->ComputeRangeCheck(groupWords, 0, group, direction, expected);
        if (!wordAt(at + group, check)) return FS_UNKNOWN;
        const bool bad = (check.word & 0xFF) != (expected & 0xFF);
        mismatch = mismatch || bad;
        at += group + 1;
        if (data > 0) {
            // A check word inside the frame: the walk over the elements gave
            // it its span (marked as a check word); a bad one is flagged there.
            const int span = NextCheckSpan(message, spanAt);
            if (span >= 0) {
                spanAt = static_cast<UINT>(span) + 1;
                int low = 0, high = 0, flags = 0;
                if (bad && message.GetSpan(static_cast<UINT>(span), low, high, flags))
                    message.SetSpan(static_cast<UINT>(span), low, high, flags | static_cast<int>(CEF_CHECK_CODE));
            }
        } else {
            // The last group's check word: it closes the frame.
            errorFlags |= check.errorFlags & (CEF_PARITY | CEF_FRAMING);
            message.AddSpan(static_cast<int>(check.raw), static_cast<int>(check.raw >> 32),
                            static_cast<int>(check.errorFlags | CEF_CHECK_CHARACTER | (bad ? CEF_CHECK_CODE : 0u)),
                            static_cast<int>(message.GetValueCount()), 0, FALSE);
            break;
        }
        group = std::min(data, kGroupWords);
        data -= group;
    }
    if (wordIndex < at) wordIndex = at;
    words.push_back(static_cast<INT>(check.word));
    if (mismatch) errorFlags |= CEF_CHECK_CODE;
    return mismatch || (check.errorFlags & (CEF_PARITY | CEF_FRAMING)) ? FS_ERROR : FS_COMPLETE;
}

bool CProtocolCDC2X::AdjustsComponent(int, int, const CKTExchangeElement&, int componentNumber) {
    return m_pointSpcl > 0 && componentNumber == m_pointSpcl - 1;
}

void CProtocolCDC2X::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                     int componentNumber, CKTComponent& component) {
    if (!AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    const int code = static_cast<int>(m_requestFunction & 0xFF);
    if (std::find(std::begin(kWidePointFunctions), std::end(kWidePointFunctions), code) !=
        std::end(kWidePointFunctions)) {
        component.m_wordsPer = 2;
        component.m_mask = 0xFFFF;
        component.m_shift = {0, 8};
    } else {
        component.m_wordsPer = 1;
        component.m_mask = 0xFF;
        component.m_shift = {0, 0};
    }
}

int CProtocolCDC2X::GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange&, const CKTExchangeElement&,
                                        int, int, const ValueList& values) {
    return CProtocolCDC1::Function2FirstPoint(firstPoint, functionCode, values);
}

int CProtocolCDC2X::GetPointCount(int functionCode, const CKTExchange&, const CKTExchangeElement& element, int, int,
                                  const ValueList& values, const ComponentList&, const ValueList& specialValues) {
    return CProtocolCDC1::Function2PointCount(functionCode, element, values, specialValues);
}

UINT CProtocolCDC2X::DecodePointData(ElementDecodeArgs& a) {
    const LONG size = m_wordSize;
    m_wordSize = 16;
    const UINT status = CProtocolAsynch::DecodePointData(a);
    m_wordSize = size;
    return status;
}

CString CProtocolCDC2X::CheckCodeName() { return CStringTable::Load(cdc_strings::kCrc); }

FieldLayout CProtocolCDC2X::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocolAsynch::FormatConstant(text, f);
    const DWORD value = static_cast<DWORD>(f.value.GetInt64());
    if (f.message && f.message->GetChannel() == 0 && f.key.part[PointKey::PointNumber] == (1 << 1) && value != 0)
        text += " [" + m_controlFlags.Format(value, ',') + "]";
    return layout;
}

FieldLayout CProtocolCDC2X::FormatData(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocolAsynch::FormatData(text, f);
    const DWORD value = static_cast<DWORD>(f.value.GetInt64());
    if (f.message && f.message->GetChannel() == 1 && f.valueIndex == 2 && value != 0)
        text = "[" + m_responseFlags.Format(value, ',') + "]";
    return layout;
}
