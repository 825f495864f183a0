#include "platform/adapter_line.h"

#include <algorithm>

namespace {

constexpr LONGLONG kNsPerSecond = 1000000000;
constexpr DWORD kMaxBaud = 4000000;

// Bits a level run of the given length holds at the bit rate (at least one).
LONGLONG BitsInRun(LONGLONG ns, DWORD baud) {
    const __int128 twice = static_cast<__int128>(ns) * baud * 2 / kNsPerSecond;
    return std::max<LONGLONG>(1, static_cast<LONGLONG>((twice + 1) / 2));
}

bool ParityBit(BYTE value, int dataBits, int parity) {
    int ones = 0;
    for (int i = 0; i < dataBits; ++i) ones += (value >> i) & 1;
    switch (parity) {
    case 1: return (ones & 1) == 0;  // odd: the bit makes the count odd
    case 2: return (ones & 1) != 0;  // even
    case 3: return true;             // mark
    default: return false;           // space
    }
}

}  // namespace

bool AdapterCharFormat::IsValid(CString* error) const {
    CString why;
    if (baud == 0 || baud > kMaxBaud)
        why.Format("bit rate %u is out of range (1 to %u)", baud, kMaxBaud);
    else if (dataBits < 5 || dataBits > 8)
        why.Format("%d data bits are not possible (5 to 8)", dataBits);
    else if (parity < 0 || parity > 4)
        why.Format("parity %d is unknown (0 none, 1 odd, 2 even, 3 mark, 4 space)", parity);
    if (why.IsEmpty()) return true;
    if (error) *error = why;
    return false;
}

LONGLONG AdapterBitOffsetNs(DWORD baud, LONGLONG halfBits) {
    return static_cast<LONGLONG>(static_cast<__int128>(halfBits) * kNsPerSecond / (2 * static_cast<__int128>(baud)));
}

WORD AdapterHdlcFcs(const BYTE* data, size_t n) {
    WORD crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<WORD>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return static_cast<WORD>(~crc);
}

// --- AdapterLine

void AdapterLine::AddSpace(LONGLONG start, LONGLONG end) {
    if (end <= start) return;
    if (m_spaces.empty() || start > m_spaces.back().end) {
        m_spaces.push_back({start, end});
        return;
    }
    // Merge with every space it touches.
    auto first =
        std::lower_bound(m_spaces.begin(), m_spaces.end(), start, [](const Space& s, LONGLONG t) { return s.end < t; });
    auto last = first;
    while (last != m_spaces.end() && last->start <= end) {
        start = std::min(start, last->start);
        end = std::max(end, last->end);
        ++last;
    }
    first = m_spaces.erase(first, last);
    m_spaces.insert(first, {start, end});
}

const AdapterLine::Space* AdapterLine::FirstSpaceEndingAfter(LONGLONG t) const {
    auto it =
        std::upper_bound(m_spaces.begin(), m_spaces.end(), t, [](LONGLONG v, const Space& s) { return v < s.end; });
    return it == m_spaces.end() ? nullptr : &*it;
}

bool AdapterLine::IsMark(LONGLONG t) const {
    const Space* s = FirstSpaceEndingAfter(t);
    return !(s && s->start <= t);
}

bool AdapterLine::TakeFrameEnd(LONGLONG t) {
    bool any = false;
    while (!m_frameEnds.empty() && m_frameEnds.front() <= t) {
        m_frameEnds.pop_front();
        any = true;
    }
    return any;
}

bool AdapterLine::TakeModemChange(LONGLONG upTo, AdapterModemChange* change) {
    if (m_modemChanges.empty() || m_modemChanges.front().ns > upTo) return false;
    *change = m_modemChanges.front();
    m_modemChanges.pop_front();
    m_modemBits = change->bits;
    return true;
}

void AdapterLine::Forget(LONGLONG t) {
    while (!m_spaces.empty() && m_spaces.front().end <= t) m_spaces.pop_front();
}

// --- AdapterLineWriter

void AdapterLineWriter::Put(bool mark) {
    if (!mark && m_spaceFrom < 0) m_spaceFrom = m_bits;
    if (mark && m_spaceFrom >= 0) Finish();
    ++m_bits;
}

void AdapterLineWriter::PutLsbFirst(BYTE b, int bits) {
    for (int i = 0; i < bits; ++i) Put((b >> i) & 1);
}

void AdapterLineWriter::PutMsbFirst(BYTE b) {
    for (int i = 7; i >= 0; --i) Put((b >> i) & 1);
}

void AdapterLineWriter::Finish() {
    if (m_spaceFrom < 0) return;
    // With a mark bit just put, the space ends before it.
    const LONGLONG endBit = m_bits;
    m_line.AddSpace(m_start + AdapterBitOffsetNs(m_baud, 2 * m_spaceFrom),
                    m_start + AdapterBitOffsetNs(m_baud, 2 * endBit));
    m_spaceFrom = -1;
}

// --- senders

LONGLONG AdapterCharReportNs(LONGLONG startNs, const AdapterCharFormat& f) {
    return startNs + AdapterBitOffsetNs(f.baud, 2 * (2 + f.dataBits + (f.parity ? 1 : 0)));
}

LONGLONG AdapterCharEndNs(LONGLONG startNs, const AdapterCharFormat& f) {
    return startNs + AdapterBitOffsetNs(f.baud, 2 * f.BitsPerChar());
}

LONGLONG AdapterSendChar(AdapterLine& line, LONGLONG startNs, const AdapterCharFormat& f, BYTE value,
                         AdapterCharFault fault) {
    AdapterLineWriter w(line, startNs, f.baud);
    const int stops = f.stopBits < 2 ? 1 : 2;
    if (fault == AdapterCharFault::Break) {
        for (int i = 0; i < f.BitsPerChar(); ++i) w.Put(false);
    } else {
        w.Put(false);
        w.PutLsbFirst(value, f.dataBits);
        if (f.parity) w.Put(ParityBit(value, f.dataBits, f.parity) != (fault == AdapterCharFault::Parity));
        w.Put(fault != AdapterCharFault::Framing);
        for (int i = 1; i < stops; ++i) w.Put(true);
    }
    w.Finish();
    return AdapterCharReportNs(startNs, f);
}

LONGLONG AdapterSendHdlcFrame(AdapterLine& line, LONGLONG startNs, DWORD baud, const BYTE* data, size_t n, bool nrzi,
                              bool appendFcs) {
    AdapterLineWriter w(line, startNs, baud);
    bool level = true;  // NRZI: the level now on the line
    auto put = [&](bool bit) {
        if (nrzi) {
            if (!bit) level = !level;
            w.Put(level);
        } else {
            w.Put(bit);
        }
    };
    auto flag = [&] {
        for (int i = 0; i < 8; ++i) put(i != 0 && i != 7);
    };
    int ones = 0;
    auto stuffed = [&](BYTE b) {
        for (int i = 0; i < 8; ++i) {
            const bool bit = (b >> i) & 1;
            put(bit);
            ones = bit ? ones + 1 : 0;
            if (ones == 5) {
                put(false);
                ones = 0;
            }
        }
    };
    flag();
    for (size_t i = 0; i < n; ++i) stuffed(data[i]);
    if (appendFcs) {
        const WORD fcs = AdapterHdlcFcs(data, n);
        stuffed(LOBYTE(fcs));
        stuffed(HIBYTE(fcs));
    }
    flag();
    const LONGLONG end = w.Now();
    // Back to mark: in NRZI one more change, which a receiver takes for the
    // start of an aborted frame.
    if (nrzi && !level) put(false);
    w.Finish();
    return end;
}

// --- AdapterRawSampler

AdapterRawSampler::AdapterRawSampler(DWORD baud, int idleBytes, LONGLONG startNs)
    : m_baud(baud), m_idleBytes(std::max(0, idleBytes)) {
    // The byte in which sampling starts: a space from startNs on is never missed.
    m_byte = SampleAtOrAfter(startNs) / 8;
}

LONGLONG AdapterRawSampler::SampleNs(LONGLONG n) const { return AdapterBitOffsetNs(m_baud, 2 * n); }

LONGLONG AdapterRawSampler::SampleAtOrAfter(LONGLONG t) const {
    if (t <= 0) return 0;
    LONGLONG n = static_cast<LONGLONG>(static_cast<__int128>(t) * m_baud / kNsPerSecond);
    while (SampleNs(n) < t) ++n;
    while (n > 0 && SampleNs(n - 1) >= t) --n;
    return n;
}

void AdapterRawSampler::Advance(const AdapterLine& line, LONGLONG t, std::vector<AdapterLineOutput>& out) {
    for (;;) {
        const LONGLONG first = 8 * m_byte;
        const LONGLONG stamp = SampleNs(first + 8);
        if (stamp > t) break;
        if (!m_active) {
            // Quiet line: go straight to the byte that holds the next space.
            const AdapterLine::Space* s = line.FirstSpaceEndingAfter(SampleNs(first));
            if (!s) {
                // Mark up to t: every byte stamped by then is idle.
                m_byte = std::max(m_byte, (SampleAtOrAfter(t + 1) - 8 + 7) / 8);
                while (SampleNs(8 * m_byte + 8) <= t) ++m_byte;
                break;
            }
            const LONGLONG next = SampleAtOrAfter(s->start) / 8;
            if (next > m_byte) {
                m_byte = next;
                continue;
            }
        }
        BYTE samples = 0;
        for (int k = 0; k < 8; ++k)
            samples = static_cast<BYTE>((samples << 1) | (line.IsMark(SampleNs(first + k)) ? 1 : 0));
        if (samples != 0xFF) {
            m_active = true;
            m_idleSent = 0;
            out.push_back({stamp, samples});
        } else if (m_active && m_idleSent < m_idleBytes) {
            AdapterLineOutput idle{stamp, samples};
            // Mark with no space after it on the line: the line has gone
            // quiet (a byte of ones inside a frame is data).
            idle.idle = line.FirstSpaceEndingAfter(SampleNs(first + 7)) == nullptr;
            out.push_back(idle);
            if (++m_idleSent >= m_idleBytes) m_active = false;
        } else {
            m_active = false;
        }
        ++m_byte;
    }
}

// --- AdapterAsyncReceiver

void AdapterAsyncReceiver::Advance(const AdapterLine& line, LONGLONG t, std::vector<AdapterLineOutput>& out) {
    const AdapterCharFormat& f = m_format;
    const int beforeStop = 1 + f.dataBits + (f.parity ? 1 : 0);
    auto mid = [&](LONGLONG edge, int bit) { return edge + AdapterBitOffsetNs(f.baud, 2 * bit + 1); };
    for (;;) {
        const AdapterLine::Space* s = line.FirstSpaceEndingAfter(m_huntFrom);
        if (!s) {
            m_huntFrom = std::max(m_huntFrom, t);
            return;
        }
        if (s->start < m_huntFrom) {
            // Still at space (after a framing error or a break): wait for mark.
            if (s->end > t) return;
            m_huntFrom = s->end;
            continue;
        }
        const LONGLONG edge = s->start;
        const LONGLONG report = AdapterCharReportNs(edge, f);
        if (report > t) {
            m_huntFrom = edge;
            return;
        }
        if (line.IsMark(mid(edge, 0))) {
            m_huntFrom = mid(edge, 0);  // a glitch, not a start bit
            continue;
        }
        BYTE value = 0;
        for (int i = 0; i < f.dataBits; ++i)
            if (line.IsMark(mid(edge, 1 + i))) value |= static_cast<BYTE>(1 << i);
        AdapterLineOutput o{report, value};
        if (f.parity && line.IsMark(mid(edge, beforeStop - 1)) != ParityBit(value, f.dataBits, f.parity))
            o.fault = AdapterCharFault::Parity;
        const LONGLONG stop = mid(edge, beforeStop);
        if (!line.IsMark(stop)) o.fault = AdapterCharFault::Framing;
        out.push_back(o);
        m_huntFrom = stop;
    }
}

// --- AdapterHdlcReceiver

namespace {
// Zero bits of one space taken as data: a frame of 4096 octets of zeros.
constexpr LONGLONG kMaxZeroRunBits = 8 * 4096;
}  // namespace

void AdapterHdlcReceiver::Append(bool one) {
    if (m_bitCount % 8 == 0) m_frame.push_back(0);
    if (one) m_frame.back() |= static_cast<BYTE>(1 << (m_bitCount % 8));
    ++m_bitCount;
}

void AdapterHdlcReceiver::Bit(bool one, LONGLONG ns, std::vector<AdapterLineOutput>& out) {
    if (one) {
        if (++m_ones >= 7) m_inFrame = false;  // abort, or an idle line
        return;
    }
    const int ones = m_ones;
    m_ones = 0;
    if (ones == 6) {
        // A flag: the 0 that opened it was taken for data.
        if (m_inFrame && m_bitCount > 0 && (m_bitCount - 1) % 8 == 0 && (m_bitCount - 1) / 8 >= 3) {
            m_frame.pop_back();
            for (size_t i = 0; i < m_frame.size(); ++i)
                out.push_back({ns, m_frame[i], AdapterCharFault::None, i + 1 == m_frame.size()});
        }
        m_inFrame = true;
        m_frame.clear();
        m_bitCount = 0;
        return;
    }
    if (!m_inFrame) return;
    for (int i = 0; i < ones; ++i) Append(true);
    if (ones != 5) Append(false);  // after five ones a 0 was inserted by the sender
}

void AdapterHdlcReceiver::Advance(const AdapterLine& line, LONGLONG t, std::vector<AdapterLineOutput>& out) {
    for (;;) {
        const bool mark = line.IsMark(m_pos);
        // NRZI: a change of level is a 0, a bit time without one a 1.
        const bool changed = mark != m_level;
        const AdapterLine::Space* s = line.FirstSpaceEndingAfter(m_pos);
        const LONGLONG edge = mark ? (s ? s->start : -1) : s->end;
        if (edge < 0 || edge > t) {
            // The run goes on past t. Its first bit is known already in NRZI
            // (it may close a frame), and a long run is an idle line.
            if (m_nrzi && changed && !m_firstTaken) {
                Bit(false, m_pos, out);
                m_firstTaken = true;
            }
            if ((mark || m_nrzi) && m_ones < 7 && t - m_pos >= AdapterBitOffsetNs(m_baud, 2 * 8))
                for (int i = 0; i < 7; ++i) Bit(true, m_pos, out);
            return;
        }
        // A long run of ones is an idle line after its seventh bit; a run of
        // zeros (a space without NRZI) is data, up to the longest frame.
        const LONGLONG cap = m_nrzi || mark ? 64 : kMaxZeroRunBits;
        const LONGLONG bits = std::min<LONGLONG>(BitsInRun(edge - m_pos, m_baud), cap);
        for (LONGLONG i = m_firstTaken ? 1 : 0; i < bits; ++i) Bit(m_nrzi ? !(i == 0 && changed) : mark, edge, out);
        m_level = mark;
        m_pos = edge;
        m_firstTaken = false;
    }
}
