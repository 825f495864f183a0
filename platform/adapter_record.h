// The line adapter's receive record: every read from an adapter port in its
// record modes (raw bit sampling and asynchronous characters) returns a stream
// of 4-byte records, little-endian:
//
//   offset 0  type   what the record reports (AdapterRecordType)
//   offset 1  data   the byte or status value
//   offset 2  time   the adapter's timer when the record was made, in units of
//                    0.1 ms; it wraps at the timer period (0x10000 unless the
//                    card reports another)
//
// In raw bit-sampling mode the data of a byte record is eight line samples;
// the most significant bit is the earliest sample and bit 0 the latest
// (see platform/adapter_line.h).
#pragma once

#include <cstddef>
#include <vector>

#include "platform/types.h"

enum AdapterRecordType : BYTE {
    kAdapterResync = 0,       // the adapter lost data: start over
    kAdapterOwnByte = 1,      // a byte of the port's own receive line
    kAdapterOtherByte = 2,    // a byte of the other direction
    kAdapterOtherEnd = 3,     // as 2, and the last byte of the other direction's frame
    kAdapterModemStatus = 4,  // the modem lines changed (kAdapterModem* bits in data)
    kAdapterResyncDone = 5,   // the adapter is in step again after a resync request
    kAdapterLineEvent = 6,    // the adapter's request time-out ran out
    kAdapterOwnParity = 7,    // a byte of the own line received with a parity error
    kAdapterOwnFraming = 8,   // a byte of the own line received with a framing error
    kAdapterFrameCheck = 9,   // the frame of the own line should be checked now
    kAdapterThreshold = 10,   // data: record types above it are errors (initially 10)
};

// Bits of the data byte of a modem status record.
enum : BYTE {
    kAdapterModemCarrier = 0x08,
    kAdapterModemDsr = 0x10,
    kAdapterModemCts = 0x20,
};

// The timer period that every adapter but the card has.
inline constexpr DWORD kAdapterDefaultTimerPeriod = 0x10000;
// Length of one adapter timer unit in nanoseconds (0.1 ms).
inline constexpr LONGLONG kAdapterTimeUnitNs = 100000;

struct AdapterEventRecord {
    static constexpr size_t kSize = 4;

    BYTE type = 0;
    BYTE data = 0;
    WORD time = 0;

    void Encode(BYTE* out) const;
    static AdapterEventRecord Decode(const BYTE* in);
    // Appends the encoded record to a byte stream.
    void AppendTo(std::vector<BYTE>& out) const;
    bool operator==(const AdapterEventRecord&) const = default;
};

// Cuts a byte stream read in chunks of any length into whole records. The
// bytes of a record split across reads are held until the rest arrives, so a
// read of 1 to 3 bytes is never lost.
class AdapterRecordReader {
public:
    // Appends the records that the n bytes complete to out; returns how many.
    size_t Feed(const BYTE* data, size_t n, std::vector<AdapterEventRecord>& out);
    // Bytes of an unfinished record held (0 to 3).
    size_t Pending() const { return m_held; }
    void Reset() { m_held = 0; }

private:
    BYTE m_part[AdapterEventRecord::kSize] = {};
    size_t m_held = 0;
};

// Time from timer value a to the later timer value b, in timer units: b - a,
// or across one wrap of the timer b + period - a.
inline DWORD AdapterTimerDiff(DWORD a, DWORD b, DWORD period) { return b >= a ? b - a : b + period - a; }

// The timer value at a time given in nanoseconds since the timer started.
inline WORD AdapterTimerAt(LONGLONG ns, DWORD period) {
    return static_cast<WORD>(static_cast<ULONGLONG>(ns / kAdapterTimeUnitNs) % period);
}
