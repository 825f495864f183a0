// The line model of the emulated line adapter: what a receive line carries
// over time, how senders put characters, bit-oriented frames and raw bits on
// it, and the adapter's three receivers that read it back.
//
// Times are nanoseconds on the adapter's own clock (0 = when the adapter
// started). A line is mark (1, idle) except during its spaces (0).
//
// Raw bit sampling. The sampler takes one sample per bit time at the port's
// bit rate, from a clock that runs from the adapter's start: sample n is taken
// at n x (1e9 / baud) ns. Eight samples make one byte, sample 8m to 8m + 7 of
// byte m, and THE MOST SIGNIFICANT BIT IS THE EARLIEST SAMPLE: bit 7 holds
// sample 8m, bit 0 sample 8m + 7. The byte is stamped one sample period after
// its last sample, so with t its time and P the sample period, the sample in
// bit (7 - k) was taken at t - (8 - k) x P. The adapter transmits raw bits in
// the same order: each written byte goes out most significant bit first.
// Bytes that hold only mark are sent for a short while after the line went
// quiet (the idle bytes), then nothing until the next space.
#pragma once

#include <deque>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

// Character format of an asynchronous line.
struct AdapterCharFormat {
    DWORD baud = 9600;
    int dataBits = 8;  // 5 to 8
    int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 1;  // below 2: one stop bit, else two

    // Start, data, parity and stop bits.
    int BitsPerChar() const { return 1 + dataBits + (parity ? 1 : 0) + (stopBits < 2 ? 1 : 2); }
    // False (with the reason) for a baud of 0 or above 4000000, data bits
    // outside 5-8 or an unknown parity.
    bool IsValid(CString* error) const;
    bool operator==(const AdapterCharFormat&) const = default;
};

// Offset of bit boundary `halfBits` / 2 from the start of a bit sequence, in ns.
LONGLONG AdapterBitOffsetNs(DWORD baud, LONGLONG halfBits);

// The HDLC frame check sequence of a frame (CRC-16 with the reflected
// polynomial 0x8408, preset and final inversion); sent low byte first.
WORD AdapterHdlcFcs(const BYTE* data, size_t n);

// Modem lines of a receive line, as the adapter reports them (the
// kAdapterModem* bits of a modem status record).
struct AdapterModemChange {
    LONGLONG ns;
    BYTE bits;
};

class AdapterLine {
public:
    struct Space {
        LONGLONG start;
        LONGLONG end;  // exclusive
    };

    // Puts the line to space over [start, end); overlapping spaces merge.
    void AddSpace(LONGLONG start, LONGLONG end);
    bool IsMark(LONGLONG t) const;
    // The first space that ends after t, or null when the line stays mark.
    const Space* FirstSpaceEndingAfter(LONGLONG t) const;
    // End of the last space (0 when none).
    LONGLONG LastSpaceEnd() const { return m_spaces.empty() ? 0 : m_spaces.back().end; }

    // A sender's frame ended at t (the end of its last character); the
    // receiver of the other direction reports that character as the frame's
    // last (record type 3).
    void MarkFrameEnd(LONGLONG t) { m_frameEnds.push_back(t); }
    // Takes the frame ends up to t; true when there was one.
    bool TakeFrameEnd(LONGLONG t);

    // Modem lines: changes in time order, taken by the adapter as its clock
    // passes them.
    void AddModemChange(LONGLONG ns, BYTE bits) { m_modemChanges.push_back({ns, bits}); }
    bool TakeModemChange(LONGLONG upTo, AdapterModemChange* change);
    BYTE ModemBits() const { return m_modemBits; }
    // The state before any change (all changes waiting are dropped).
    void ResetModemBits(BYTE bits) {
        m_modemChanges.clear();
        m_modemBits = bits;
    }
    // The line state once every change added so far has happened.
    BYTE FinalModemBits() const { return m_modemChanges.empty() ? m_modemBits : m_modemChanges.back().bits; }

    // Forgets the spaces that ended at or before t.
    void Forget(LONGLONG t);
    size_t SpaceCount() const { return m_spaces.size(); }

private:
    std::deque<Space> m_spaces;
    std::deque<LONGLONG> m_frameEnds;
    std::deque<AdapterModemChange> m_modemChanges;
    BYTE m_modemBits = 0;
};

// Puts bits on a line one after the other at a bit rate, from a start time.
class AdapterLineWriter {
public:
    AdapterLineWriter(AdapterLine& line, LONGLONG startNs, DWORD baud) : m_line(line), m_start(startNs), m_baud(baud) {}
    ~AdapterLineWriter() { Finish(); }
    AdapterLineWriter(const AdapterLineWriter&) = delete;
    AdapterLineWriter& operator=(const AdapterLineWriter&) = delete;

    void Put(bool mark);
    // Eight bits of a byte, least significant first (characters, bit-oriented frames).
    void PutLsbFirst(BYTE b, int bits = 8);
    // Eight bits of a byte, most significant first (raw bits).
    void PutMsbFirst(BYTE b);
    // Time at the end of the bits put so far.
    LONGLONG Now() const { return m_start + AdapterBitOffsetNs(m_baud, 2 * m_bits); }
    LONGLONG BitCount() const { return m_bits; }
    // Writes out a pending space; further bits may follow.
    void Finish();

private:
    AdapterLine& m_line;
    LONGLONG m_start;
    DWORD m_baud;
    LONGLONG m_bits = 0;
    LONGLONG m_spaceFrom = -1;  // bit index where the pending space began
};

// How a sent character is spoiled.
enum class AdapterCharFault { None, Parity, Framing, Break };

// Sends one character from startNs; returns the end of its first stop bit,
// the time the receiver reports it at. A break holds the line at space for
// the whole character including its stop bits.
LONGLONG AdapterSendChar(AdapterLine& line, LONGLONG startNs, const AdapterCharFormat& format, BYTE value,
                         AdapterCharFault fault = AdapterCharFault::None);
// Time a character sent at startNs is reported at (the end of its first stop bit).
LONGLONG AdapterCharReportNs(LONGLONG startNs, const AdapterCharFormat& format);
// Time the line is free again after a character sent at startNs.
LONGLONG AdapterCharEndNs(LONGLONG startNs, const AdapterCharFormat& format);

// Sends a bit-oriented frame from startNs: opening flag, the bytes and their
// frame check with zero bits inserted after five ones, closing flag. With
// nrzi a 0 bit is a change of level and a 1 bit none (the line returns to
// mark after the frame). Returns the time the closing flag ends.
LONGLONG AdapterSendHdlcFrame(AdapterLine& line, LONGLONG startNs, DWORD baud, const BYTE* data, size_t n, bool nrzi,
                              bool appendFcs = true);

// What a receiver took from the line: a byte (or sample byte) with the time it
// is reported at, its fault, and for bit-oriented frames whether it is the
// frame's last byte.
struct AdapterLineOutput {
    LONGLONG ns = 0;
    BYTE value = 0;
    AdapterCharFault fault = AdapterCharFault::None;
    bool frameEnd = false;
    bool idle = false;  // raw sampling: a byte of mark sent after the line went quiet
};

class AdapterReceiver {
public:
    virtual ~AdapterReceiver() = default;
    // Takes everything that is reported at or before t. The line must be
    // final up to t: later additions start at t or after.
    virtual void Advance(const AdapterLine& line, LONGLONG t, std::vector<AdapterLineOutput>& out) = 0;
    // The earliest time this receiver may still look at.
    virtual LONGLONG NeededFrom() const = 0;
};

// Raw bit sampling (see the top of this file).
class AdapterRawSampler : public AdapterReceiver {
public:
    AdapterRawSampler(DWORD baud, int idleBytes, LONGLONG startNs);
    void Advance(const AdapterLine& line, LONGLONG t, std::vector<AdapterLineOutput>& out) override;
    LONGLONG NeededFrom() const override { return SampleNs(8 * m_byte); }
    // The time sample n is taken at.
    LONGLONG SampleNs(LONGLONG n) const;
    // The first sample taken at or after t.
    LONGLONG SampleAtOrAfter(LONGLONG t) const;

private:
    DWORD m_baud;
    int m_idleBytes;
    LONGLONG m_byte;     // next byte to take
    int m_idleSent = 0;  // idle bytes sent since the last space
    bool m_active = false;
};

// An asynchronous receiver: finds the start bit's edge, samples every bit in
// its middle, checks parity and the first stop bit. After a framing error it
// waits for mark before it looks for the next start bit.
class AdapterAsyncReceiver : public AdapterReceiver {
public:
    AdapterAsyncReceiver(const AdapterCharFormat& format, LONGLONG startNs) : m_format(format), m_huntFrom(startNs) {}
    void Advance(const AdapterLine& line, LONGLONG t, std::vector<AdapterLineOutput>& out) override;
    LONGLONG NeededFrom() const override { return m_huntFrom; }

private:
    AdapterCharFormat m_format;
    LONGLONG m_huntFrom;
};

// A bit-oriented receiver: recovers the bit clock from the level changes,
// finds flags, removes inserted zeros and delivers every frame of whole bytes
// (at least three: one byte and the frame check) with its frame check as
// received. Aborts (seven ones) and frames of odd bit counts are dropped.
class AdapterHdlcReceiver : public AdapterReceiver {
public:
    AdapterHdlcReceiver(DWORD baud, bool nrzi, LONGLONG startNs) : m_baud(baud), m_nrzi(nrzi), m_pos(startNs) {}
    void Advance(const AdapterLine& line, LONGLONG t, std::vector<AdapterLineOutput>& out) override;
    LONGLONG NeededFrom() const override { return m_pos; }

private:
    void Bit(bool one, LONGLONG ns, std::vector<AdapterLineOutput>& out);
    void Append(bool one);

    DWORD m_baud;
    bool m_nrzi;
    LONGLONG m_pos;
    bool m_level = true;        // the level before m_pos (mark: the line was idle)
    bool m_firstTaken = false;  // the first bit of the run at m_pos was taken
    int m_ones = 0;
    bool m_inFrame = false;
    std::vector<BYTE> m_frame;
    int m_bitCount = 0;
};
