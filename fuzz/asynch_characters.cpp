// Reads line characters out of raw line bits of any content under any
// character format, and writes them back: the reader must always move on or
// stop, never read outside the line bits, and give back what the writer wrote.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/protocol/protocol_asynch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Header: data bits, parity mode and parity check, stop bits and bit
    // order, idle limit.
    constexpr size_t kHeader = 4;
    if (size < kHeader) return 0;
    CProtocolAsynch p;
    p.m_dataBits = static_cast<int8_t>(data[0]);
    p.m_parity = data[1] % 5;
    p.m_checkParity = (data[1] & 0x80) ? FALSE : TRUE;
    p.m_stopBits = data[2] & 3;
    p.m_flags = (data[2] & 0x80) ? PF_MSB_FIRST : 0;
    p.SetIdleLimit(static_cast<int8_t>(data[3]));
    data += kHeader;
    size -= kHeader;

    // The octets as a port stores them, each with its time stamp.
    FrameState frame(static_cast<UINT>(size * 3 + 8));
    UINT put = 0;
    for (size_t i = 0; i < size; ++i) frame.WriteBitsLsbFirst(data[i], &put, 8, static_cast<WORD>(i));

    UINT cursor = 0;
    std::vector<ULONGLONG> words;
    for (size_t calls = 0;; ++calls) {
        ULONGLONG raw = 0, value = 0;
        DWORD flags = 0, state = 0;
        const UINT before = cursor;
        const FrameStatus status = p.ExtractCharacter(frame, cursor, 0, raw, value, flags, state, FALSE);
        if (status == FS_UNKNOWN) {
            if (cursor != before) __builtin_trap();
            break;
        }
        if (cursor <= before || cursor > size * 8) __builtin_trap();  // no progress, or past the bits
        if (status == FS_COMPLETE) words.push_back(value);
        if (calls > size * 8) __builtin_trap();
    }

    // What is written in the same format reads back the same.
    if (p.m_dataBits < 1 || p.m_dataBits > 64) return 0;
    CQorBitArray line;
    UINT position = 0;
    for (ULONGLONG w : words) p.InsertCharacter(line, position, 0, w, FALSE);
    FrameState again(line.GetByteCount() * 3 + 8);
    put = 0;
    for (UINT i = 0; i < line.GetByteCount(); ++i) {
        // Idle bits fill the last octet.
        BYTE octet = line.GetData()[i];
        const UINT used = position - i * 8;
        if (used < 8) octet |= static_cast<BYTE>((p.m_flags & PF_MSB_FIRST) ? (0xFF >> used) : (0xFF << used));
        again.WriteBitsLsbFirst(octet, &put, 8, 0);
    }
    cursor = 0;
    for (ULONGLONG w : words) {
        ULONGLONG raw = 0, value = 0;
        DWORD flags = 0, state = 0;
        if (p.ExtractCharacter(again, cursor, 0, raw, value, flags, state, FALSE) != FS_COMPLETE) __builtin_trap();
        if (value != w || flags != 0) __builtin_trap();
    }
    return 0;
}
