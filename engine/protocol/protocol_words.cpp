// Words in bit buffers: the word buffer of the transmit side and the
// character records of the receive side.
#include "engine/protocol/protocol.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Writes the low n (0-64) bits of value at the position, least significant
// bit first (or most significant first), growing the buffer; false (nothing
// written) when the position lies beyond the bits held or the buffer cannot
// grow.
bool PutBits(CQorBitArray& bits, UINT& position, ULONGLONG value, int n, bool msbFirst = false) {
    if (n < 0 || n > 64 || position > static_cast<UINT>(bits.GetBitLength())) return false;
    if (!bits.Reserve(ULONGLONG(position) + n)) return false;
    for (int done = 0; done < n;) {
        const int piece = std::min<int>(16, n - done);
        if (msbFirst) {
            const WORD top = static_cast<WORD>(CBitAccumulator::ShiftRight(value, n - done - piece));
            if (!bits.WriteBitsMsbFirst(top & CQorBitArray::FieldMask(static_cast<UINT>(piece)), &position,
                                        static_cast<UINT>(piece)))
                return false;
        } else if (!bits.WriteBitsLsbFirst(static_cast<WORD>(value >> done), &position, static_cast<UINT>(piece))) {
            return false;
        }
        done += piece;
    }
    return true;
}

// Reads n (0-64) bits at the position, least significant bit first; bits past
// the end read 0. The position advances by n.
ULONGLONG GetBits(const CQorBitArray& bits, UINT& position, int n) {
    const ULONGLONG length = static_cast<ULONGLONG>(std::max<LONG>(bits.GetBitLength(), 0));
    ULONGLONG value = 0;
    for (int done = 0; done < n;) {
        int piece = std::min<int>(16, n - done);
        const ULONGLONG at = ULONGLONG(position) + done;
        if (at < length) {
            piece = static_cast<int>(std::min<ULONGLONG>(piece, length - at));
            UINT cursor = static_cast<UINT>(at);
            value |= ULONGLONG(bits.ReadBitsLsbFirst(&cursor, static_cast<UINT>(piece))) << done;
        }
        done += piece;
    }
    position += static_cast<UINT>(n);
    return value;
}

}  // namespace

BOOL CProtocol::AppendBits(CQorBitArray& bits, UINT& position, ULONGLONG value, int n, BOOL msbFirst) {
    return PutBits(bits, position, value, n, msbFirst != FALSE) ? TRUE : FALSE;
}

int CProtocol::WriteWord(CQorBitArray& bits, UINT& position, DWORD word) {
    return PutBits(bits, position, word & WordMask(), WordBits()) ? 1 : 0;
}

int CProtocol::WriteListedWord(CQorBitArray& wordBuffer, UINT& position, const WordList& words, int index) {
    if (index < 0 || static_cast<size_t>(index) >= words.size()) return 0;
    return WriteWord(wordBuffer, position, static_cast<DWORD>(words[static_cast<size_t>(index)]));
}

int CProtocol::ReadWords(const CQorBitArray& bits, UINT& position, int count, ULONGLONG& value, int) {
    const int n = WordBits();
    value = 0;
    for (int i = 0; i < count; ++i) {
        const ULONGLONG word = GetBits(bits, position, n);
        value |= CBitAccumulator::ShiftLeft(word, i * n);
    }
    return 1;
}

// Character record, least significant bit first: raw character (64 bits, low
// half first), error flags (16), words per character (8), data (64). Records
// that start on an octet, as they do when appended one after the other, are
// written and read as their 19 octets.
namespace {

// The fields of one record that starts on an octet (ReadRecordFields reads
// them back).
void WriteRecordFields(BYTE* r, ULONGLONG raw, DWORD errorFlags, int wordsPerCharacter, ULONGLONG data) {
    StoreLe64(r, raw);
    StoreLe16(r + 8, static_cast<WORD>(errorFlags));
    r[10] = static_cast<BYTE>(wordsPerCharacter);
    StoreLe64(r + 11, data);
}

}  // namespace

int CProtocol::StoreCharRecord(CQorBitArray& records, UINT& position, DWORD rawLow, DWORD rawHigh, DWORD errorFlags,
                               int wordsPerCharacter, DWORD dataLow, DWORD dataHigh) {
    const ULONGLONG length = static_cast<ULONGLONG>(std::max<LONG>(records.GetBitLength(), 0));
    if (position > length || !records.Reserve(ULONGLONG(position) + kCharRecordBits)) return 0;
    const ULONGLONG end = std::max<ULONGLONG>(length, ULONGLONG(position) + kCharRecordBits);
    if (position % 8 == 0 && end % 8 == 0) {
        WriteRecordFields(records.GetData() + position / 8, (ULONGLONG(rawHigh) << 32) | rawLow, errorFlags,
                          wordsPerCharacter, (ULONGLONG(dataHigh) << 32) | dataLow);
        records.SetByteLength(static_cast<UINT>(end / 8));
        position += kCharRecordBits;
        return 1;
    }
    UINT at = position;
    const bool ok = PutBits(records, at, rawLow, 32) && PutBits(records, at, rawHigh, 32) &&
                    PutBits(records, at, errorFlags, 16) &&
                    PutBits(records, at, static_cast<BYTE>(wordsPerCharacter), 8) &&
                    PutBits(records, at, dataLow, 32) && PutBits(records, at, dataHigh, 32);
    if (!ok) return 0;
    position = at;
    return 1;
}

int CProtocol::StoreByteRecords(CQorBitArray& records, UINT& position, const BYTE* bytes, int count) {
    if (count <= 0) return 0;
    const ULONGLONG length = static_cast<ULONGLONG>(std::max<LONG>(records.GetBitLength(), 0));
    const ULONGLONG end = ULONGLONG(position) + ULONGLONG(count) * kCharRecordBits;
    if (position % 8 != 0 || length % 8 != 0 || position > length || !records.Reserve(end)) {
        // Record by record, each failing as it would alone.
        int stored = 0;
        for (int i = 0; i < count; ++i) stored += StoreCharRecord(records, position, bytes[i], 0, 0, 1, bytes[i], 0);
        return stored;
    }
    BYTE* r = records.GetData() + position / 8;
    for (int i = 0; i < count; ++i, r += kCharRecordBits / 8) WriteRecordFields(r, bytes[i], 0, 1, bytes[i]);
    records.SetByteLength(static_cast<UINT>(std::max(length, end) / 8));
    position = static_cast<UINT>(end);
    return count;
}

BOOL CProtocol::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    const int index = wordIndex;
    if (index < 0) return FALSE;
    // Word size and data bits as WordBits and WordsPerCharacter take them;
    // mostly one word per character.
    const LONG size = m_wordSize;
    const int bits = size < 1 ? 1 : size > 32 ? 32 : static_cast<int>(size);
    const int perCharacter = size > 0 && m_dataBits >= 2 * bits ? static_cast<int>(m_dataBits / bits) : 1;
    const DWORD mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    if (perCharacter == 1) {
        // The character's data is the word.
        if (!ReadOneWordRecord(records, index, mask, word)) return FALSE;
        wordIndex = index + 1;
        return TRUE;
    }
    const BYTE* r = StoredRecord(records, index / perCharacter);
    if (!r) return FALSE;
    const ULONGLONG data = ReadRecordFields(r, word);
    wordIndex = index + 1;
    word.wordInCharacter = index % perCharacter;
    word.word = static_cast<DWORD>(CBitAccumulator::ShiftRight(data, word.wordInCharacter * bits)) & mask;
    if (word.wordInCharacter == perCharacter - 1) word.lastWord = 1;
    return TRUE;
}
