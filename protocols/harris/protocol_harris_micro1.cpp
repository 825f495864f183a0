#include "protocols/harris/protocol_harris_micro1.h"

#include <algorithm>

#include "core/message.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/line_bits.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/harris/harris_strings.h"

namespace {

CKTProtoFactory<CProtocolHarrisMicro1, CProtocolHarrisMicro1::kProtocolId> s_harrisMicro1Factory;

ULONGLONG Ones(int n) { return n >= 64 ? ~0ULL : (1ULL << n) - 1; }

}  // namespace

CProtocolHarrisMicro1::CProtocolHarrisMicro1() {
    m_security = std::make_unique<CSecurityBCH4>();
    m_plainWordRecords = false;    // check words are no words; the sync word is wider than a word
    m_plainConstantMatch = false;  // constants match under the low 8 bits of their mask
}

CProtocolHarrisMicro1::~CProtocolHarrisMicro1() = default;

void CProtocolHarrisMicro1::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                      const CKTDict& pointInfo, const CKTDict& settings,
                                      const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_dataBits = std::clamp<LONG>(m_dataBits, 1, 16);
    m_stopBits = std::clamp<LONG>(m_stopBits, 1, 8);
    m_plainWordRecords = false;
    m_plainConstantMatch = false;
}

void CProtocolHarrisMicro1::ResetLinkState() {
    CProtocol::ResetLinkState();
    m_syncSeen = 0;
    ResetFramePoint();
    m_txFirst = false;
}

void CProtocolHarrisMicro1::ResetFramePoint() { m_framePoint = PointKey(); }

// ---- the line ------------------------------------------------------------------------------

void CProtocolHarrisMicro1::GetFillPattern(int, int& first, int& second) {
    first = 0;
    second = 0;
}

int CProtocolHarrisMicro1::GetCharacterBits() { return static_cast<int>(1 + m_dataBits + m_stopBits); }

FrameStatus CProtocolHarrisMicro1::HuntStartBit(FrameState& frame, UINT& cursor) {
    if (StoredRecordCount(frame) > 0) return FS_COMPLETE;  // a frame is under way
    // The idle line is 0: a frame starts at the first 1.
    for (;;) {
        UINT at = cursor;
        const int bit = ReadLineBit(frame, at);
        if (bit < 0) return FS_UNKNOWN;
        if (bit == 1) return FS_COMPLETE;
        cursor = at;
    }
}

FrameStatus CProtocolHarrisMicro1::ExtractCharacter(FrameState& frame, UINT& cursor, int, ULONGLONG& raw,
                                                    ULONGLONG& data, DWORD& errorFlags, DWORD&, BOOL) {
    errorFlags = 0;
    const int stored = StoredRecordCount(frame);
    const int characterBits = GetCharacterBits();
    UINT at = cursor;

    // 1. The 0 bits up to the next 1, which is left where it is. More of
    // them than one character holds end the frame.
    int zeros = 0;
    for (;;) {
        UINT next = at;
        const int bit = ReadLineBit(frame, next);
        if (bit < 0) {
            if (stored > 0 && zeros > characterBits) {
                cursor = at;
                return FS_ERROR;
            }
            return FS_UNKNOWN;
        }
        if (bit == 1) break;
        at = next;
        if (++zeros > characterBits && stored > 0) {
            cursor = at;
            return FS_ERROR;  // the frame has ended
        }
    }
    if (stored == 0) {
        cursor = at;  // idle before the frame
        m_syncSeen = 0;
    }

    // 2. The extra 1 in front of a frame's first character (after the
    // synchronisation run, the 1 that closes the run).
    const bool frameStart = stored == 0 || (stored == 1 && m_syncSeen);
    UINT read = at;
    if (frameStart && ReadLineBit(frame, read) < 0) return FS_UNKNOWN;

    // 3. The start bit, the data bits and the first stop bit must all be
    // there.
    UINT probe = read;
    for (int i = 0; i < 2 + m_dataBits; ++i)
        if (ReadLineBit(frame, probe) < 0) return FS_UNKNOWN;
    if (ReadLineBit(frame, read) != 1) {
        cursor = read;
        return FS_ERROR;  // no start bit
    }

    // 4. The data bits, most significant first.
    ULONGLONG value = 0;
    for (int i = 0; i < m_dataBits; ++i) value = (value << 1) | static_cast<ULONGLONG>(ReadLineBit(frame, read));
    raw = data = value;

    // 5. The stop bit.
    UINT afterStop = read;
    const int stop = ReadLineBit(frame, afterStop);
    const ULONGLONG allOnes = Ones(static_cast<int>(m_dataBits));
    if (stop == 0) {
        cursor = afterStop;
    } else if (stored == 0 && value == allOnes) {
        // A run of ones: the synchronisation run when fifteen or more are
        // followed by a 0. The run is counted up to kMaxOnesRun: a longer one
        // is no character but a line stuck at 1, passed over.
        int ones = static_cast<int>(2 + m_dataBits + 1);
        UINT end = afterStop;
        for (;;) {
            UINT next = end;
            const int bit = ReadLineBit(frame, next);
            if (bit < 0) {
                if (ones <= kSyncOnes) return FS_UNKNOWN;
                cursor = end;
                raw = Ones(ones);
                data = raw;
                errorFlags = CEF_FRAMING;
                break;
            }
            if (bit == 0) {
                cursor = end;  // the 0 is left for the next character
                raw = Ones(ones);
                if (ones >= kSyncOnes) {
                    data = kSyncWord;
                    m_syncSeen = 1;
                } else {
                    data = raw;
                    errorFlags = CEF_FRAMING;
                }
                break;
            }
            end = next;
            if (++ones >= kMaxOnesRun) {
                cursor = end;
                return FS_ERROR;  // a line stuck at 1
            }
        }
    } else if (value == allOnes) {
        cursor = afterStop;
        return FS_ERROR;  // ones where a frame's character should be: the frame has ended
    } else {
        cursor = afterStop;
        errorFlags = CEF_FRAMING;
    }

    // 6. Every fourth word of a frame is a check word.
    const int position = stored + (m_syncSeen ? 0 : 1);
    if (stored > 0 && position % (kBlockWords + 1) == 0) errorFlags |= CEF_CHECK_CHARACTER;
    return FS_COMPLETE;
}

int CProtocolHarrisMicro1::InsertCharacter(CQorBitArray& lineBits, UINT& position, int, ULONGLONG word, BOOL) {
    auto put = [&](int bit) { return AppendBits(lineBits, position, static_cast<ULONGLONG>(bit), 1, FALSE); };
    const bool first = m_txFirst;
    m_txFirst = false;
    if (first && word == kSyncRunValue) {
        for (int i = 0; i < kSyncOnes; ++i)
            if (!put(1)) return 1;
        return put(0) && put(1) ? 0 : 1;
    }
    if (first && !put(1)) return 1;
    if (!put(1)) return 1;
    for (int i = static_cast<int>(m_dataBits) - 1; i >= 0; --i)
        if (!put(static_cast<int>((word >> i) & 1))) return 1;
    for (int i = 0; i < m_stopBits; ++i)
        if (!put(0)) return 1;
    return 0;
}

void CProtocolHarrisMicro1::EmitWords(CQorBitArray& lineBits, int direction) {
    lineBits.SetByteLength(0);
    const UINT total = static_cast<UINT>(std::max<LONG>(m_wordBuffer.GetBitLength(), 0));
    std::vector<ULONGLONG> words;
    for (UINT read = 0; read < total && words.size() < static_cast<size_t>(kMaxEncodedWords);) {
        const UINT before = read;
        ULONGLONG value = 0;
        if (!ReadWords(m_wordBuffer, read, 1, value, direction) || read <= before) break;
        words.push_back(value);
    }
    const ULONGLONG wordMask = Ones(static_cast<int>(std::clamp<LONG>(m_wordSize, 1, 16)));
    UINT position = 0;
    m_txFirst = true;
    for (size_t i = 0; i < words.size(); ++i) {
        ULONGLONG w = words[i];
        if (i == 0 && direction == 0 && words.size() == 5 && (w & wordMask) == (kSyncWord & wordMask))
            w = kSyncRunValue;
        if (InsertCharacter(lineBits, position, direction, w, i + 1 == words.size() ? TRUE : FALSE) != 0) break;
    }
    m_txFirst = false;
}

BOOL CProtocolHarrisMicro1::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    const BYTE* r = StoredRecord(records, wordIndex);
    if (!r) return FALSE;
    word.word = static_cast<DWORD>(ReadRecordFields(r, word));
    word.wordInCharacter = 0;
    word.lastWord = 1;
    word.valid = (word.errorFlags & CEF_CHECK_CHARACTER) ? 0 : 1;
    ++wordIndex;
    return TRUE;
}

// ---- matching and points -------------------------------------------------------------------

MatchResult CProtocolHarrisMicro1::MatchConstant(DWORD word, int, const CKTExchange&, const CKTExchangeElement& element,
                                                 int& score) {
    const DWORD mask = element.GetMatchMask() & 0xFF;
    if ((word & mask) != (element.GetValueWord() & mask)) return MatchResult::NoMatch;
    if (element.GetParamBits() == 0)
        score += 3;
    else if (element.GetMatchMask() != 0)
        score += 2;
    else
        score += 1;
    return MatchResult::Matched;
}

UINT CProtocolHarrisMicro1::DecodeConstant(ElementDecodeArgs& a) {
    if (a.elementNumber == 0 && a.repetition == 0) ResetFramePoint();
    const UINT status = CProtocol::DecodeConstant(a);
    if (!a.element) return status;
    const DWORD carried = a.element->GetParamBits();
    const LONG v = static_cast<LONG>(a.value.GetInt64());
    if (carried & 1u) m_framePoint.part[PointKey::Rtu] = v;
    if (carried & 2u) m_framePoint.part[PointKey::GroupNumber] = v;
    if (m_pointSpcl >= 1 && m_pointSpcl <= 32 && (carried >> (m_pointSpcl - 1)) & 1u)
        m_framePoint.part[PointKey::PointNumber] = v;
    return status;
}

int CProtocolHarrisMicro1::GetFirstPointNumber(int firstPoint, int, const CKTExchange&,
                                               const CKTExchangeElement& element, int, int, const ValueList&) {
    const LONG point = m_framePoint.part[PointKey::PointNumber];
    if (point == NOT_SET) return firstPoint;
    if (element.GetType() == ET_DIGITAL && point != 0) return static_cast<int>(4 * point - 3);
    return static_cast<int>(point);
}

void CProtocolHarrisMicro1::TakeFramePoint(ElementDecodeArgs& a) const {
    if (m_framePoint.part[PointKey::Rtu] != NOT_SET) a.key.part[PointKey::Rtu] = m_framePoint.part[PointKey::Rtu];
    if (m_framePoint.part[PointKey::GroupNumber] != NOT_SET)
        a.key.part[PointKey::GroupNumber] = m_framePoint.part[PointKey::GroupNumber];
}

UINT CProtocolHarrisMicro1::DecodeAnalogPoints(ElementDecodeArgs& a) {
    const UINT status = CProtocol::DecodeAnalogPoints(a);
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) TakeFramePoint(a);
    return status;
}

UINT CProtocolHarrisMicro1::DecodePulsePoints(ElementDecodeArgs& a) {
    const UINT status = CProtocol::DecodePulsePoints(a);
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) TakeFramePoint(a);
    return status;
}

UINT CProtocolHarrisMicro1::DecodeDigitalPoints(ElementDecodeArgs& a) {
    const UINT status = CProtocol::DecodeDigitalPoints(a);
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) TakeFramePoint(a);
    return status;
}

UINT CProtocolHarrisMicro1::DecodePointData(ElementDecodeArgs& a) {
    const int bits = static_cast<int>(3 * std::clamp<LONG>(m_wordSize, 1, 21));
    ULONGLONG field = 0;
    const UINT status = TakeBits(static_cast<UINT>(bits), a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_POINTS;
    a.value.Assign(static_cast<LONGLONG>(field), bits, TD_UNSIGNED);
    static const ValueList kNone;
    LONG first = m_firstAiPoint;
    if (a.exchange && a.element)
        first = GetFirstPointNumber(m_firstAiPoint, a.functionCode, *a.exchange, *a.element, a.elementNumber,
                                    a.repetition, a.values ? *a.values : kNone);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_POINT;
    a.key.part[PointKey::PointNumber] = first + m_analogCount;
    TakeFramePoint(a);
    a.displayFlags |= kDisplayPointValue;
    ++m_analogCount;
    return status;
}

// ---- block checks --------------------------------------------------------------------------

CString CProtocolHarrisMicro1::CheckCodeName() { return CStringTable::Load(harris_strings::kBch); }

bool CProtocolHarrisMicro1::BlockCheck(const WordList& words, size_t from, size_t to, int direction, DWORD& check) {
    const WordList block(words.begin() + static_cast<long>(from), words.begin() + static_cast<long>(to));
    return ComputeCheckCode(block, 0, direction, check) != FALSE;
}

int CProtocolHarrisMicro1::AppendCheckCode(WordList& words, int from, int direction) {
    if (from < 0 || from > static_cast<int>(words.size())) return 1;
    WordList out(words.begin(), words.begin() + from);
    size_t at = static_cast<size_t>(from);
    // A request of the synchronisation word and one block keeps the
    // synchronisation word in front.
    if (direction == 0 && words.size() - at == 4 && static_cast<DWORD>(words[at]) == kSyncWord)
        out.push_back(words[at++]);
    const DWORD mask = WordMask();
    while (at < words.size()) {
        const size_t end = std::min(words.size(), at + kBlockWords);
        DWORD check = 0;
        if (!BlockCheck(words, at, end, direction, check)) return 1;
        if (IsErrorForced(FE_CHECK_CODE, FALSE, 10)) check ^= 1u;
        out.insert(out.end(), words.begin() + static_cast<long>(at), words.begin() + static_cast<long>(end));
        out.push_back(static_cast<INT>(check & mask));
        at = end;
    }
    words = std::move(out);
    return 0;
}

FrameStatus CProtocolHarrisMicro1::VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags,
                                                   CKTMessage& message, WordList& words, int from, int direction) {
    if (from < 0 || from > static_cast<int>(words.size())) return FS_ERROR;
    // `words` holds the data words; the check words lie in the records, one
    // after each block, so a block's record is its first word's index plus
    // the check words before it.
    size_t at = static_cast<size_t>(from);
    int record = from;
    if (direction == 0 && at < words.size() && static_cast<DWORD>(words[at]) == kSyncWord) {
        ++at;
        ++record;
    }
    const size_t dataEnd = words.size();
    const DWORD mask = WordMask();
    bool bad = false;
    while (at < dataEnd) {
        const size_t end = std::min(dataEnd, at + kBlockWords);
        const int checkRecord = record + static_cast<int>(end - at);
        DWORD expected = 0;
        if (!BlockCheck(words, at, end, direction, expected)) return FS_ERROR;
        ReceivedWord w;
        const BYTE* r = StoredRecord(records, checkRecord);
        if (!r) return FS_UNKNOWN;
        ReadRecordFields(r, w);
        const DWORD received = static_cast<DWORD>(LoadLe64(r + 11)) & mask;
        const bool mismatch = received != (expected & mask);
        if (mismatch) {
            errorFlags |= CEF_CHECK_CODE;
            bad = true;
        }
        const int spanFlags = static_cast<int>(w.errorFlags | CEF_CHECK_CHARACTER | (mismatch ? CEF_CHECK_CODE : 0u));
        if (checkRecord < wordIndex) {
            int rawLow = 0, rawHigh = 0, flags = 0;
            if (message.GetSpan(static_cast<UINT>(checkRecord), rawLow, rawHigh, flags))
                message.SetSpan(static_cast<UINT>(checkRecord), rawLow, rawHigh, flags | spanFlags);
        } else {
            // The frame's last check word, after the data the walk read.
            message.AddSpan(static_cast<int>(w.raw), static_cast<int>(w.raw >> 32), spanFlags,
                            static_cast<int>(message.GetValueCount()), 0, FALSE);
            wordIndex = checkRecord + 1;
        }
        words.push_back(static_cast<INT>(received));
        if (w.errorFlags & (CEF_PARITY | CEF_FRAMING)) bad = true;
        record = checkRecord + 1;
        at = end;
    }
    return bad ? FS_ERROR : FS_COMPLETE;
}
