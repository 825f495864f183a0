/*
 * Reads and writes a serial line with time-outs, over one of two paths: an adapter port
 * (m_adapterPort with m_control) or a device descriptor (m_fd). OpenPath picks the path, and the
 * calls that touch the line test for the adapter port first. On a descriptor, Write raises RTS
 * around the data where the mode asks for it, and Read loops over ReadAvailable, which passes raw
 * bytes through Deliver to decode them and collect line errors. Purge interrupts a waiting Read or
 * Write through a counter and an event. Failures leave their text in m_error for GetErrorText.
 */
#include "engine/ports/line_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/adapter_units.h"

namespace {

constexpr int kMinTimeoutMs = 20;
constexpr DWORD kReadChunk = 1024;

// The time left until deadline for a wait (INFINITE without a deadline).
DWORD Remaining(LONGLONG deadline) {
    if (deadline < 0) return INFINITE;
    LONGLONG left = deadline - serial::MonotonicMs();
    // The cap keeps a long wait from wrapping in the cast or turning into INFINITE. A deadline
    // already passed gives 0, which callers take as timed out.
    return left > 0 ? static_cast<DWORD>(std::min<LONGLONG>(left, 0x7FFFFFFF)) : 0;
}

// Two zero parts mean no deadline, returned as -1. Otherwise the time grows with the byte count:
// 10 ms per byte and a constant of 500 give 20 bytes 700 ms from now. The product is formed in 64
// bits so that a large n does not overflow.
LONGLONG DeadlineFor(const LineTimeouts& t, DWORD n) {
    if (t.multiplier == 0 && t.constant == 0) return -1;
    return serial::MonotonicMs() + static_cast<LONGLONG>(t.multiplier) * n + t.constant;
}

}  // namespace

CQorLineDevice::CQorLineDevice(int comNumber, BOOL adapter, BOOL pcmcia, BOOL usb)
    : m_comNumber(comNumber), m_adapter(adapter), m_pcmcia(pcmcia), m_usb(usb) {}

CQorLineDevice::~CQorLineDevice() {
    if (m_adapterPort) {
        std::lock_guard<std::mutex> hold(m_controlLock);
        // The control was built on the port, so it is released and dropped while the port is still
        // there.
        m_control->Release();  // DSR sensitivity off, RTS and DTR down, USB outputs released
        m_control.reset();
        m_adapterPort.reset();  // the port is closed with its last user
        return;
    }
    if (m_fd < 0) return;
    // The watcher was started on m_fd with a callback into this object, so it stops before the
    // descriptor is closed.
    m_watcher.Stop();
    if (m_adapter) {
        SetDsrSensitivity(FALSE);
        if (m_usb) UsbReset();
    }
    // Leave the line unkeyed and the modem lines down.
    if (m_hasModemLines) serial::ChangeModemBits(m_fd, 0, TIOCM_RTS | TIOCM_DTR, nullptr);
    ::close(m_fd);
    m_fd = -1;
}

CString CQorLineDevice::GetErrorText() const {
    std::lock_guard<std::mutex> lock(m_errorLock);
    return m_error;
}

// Returns FALSE so that a caller can fail and return in one statement. The text has a lock of its
// own, so this may be called with the read, write or control lock held. A later failure replaces
// the text.
BOOL CQorLineDevice::Fail(const CString& text) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_error = text;
    return FALSE;
}

BOOL CQorLineDevice::OpenPath(const CString& path) {
    if (IsOpen()) return Fail("the device is already open");
    CString error;
    if (CQorAdapterUnits::IsAdapterPath(path)) {
        std::shared_ptr<CQorAdapterPort> port = CQorAdapterUnits::OpenPort(path, &error);
        if (!port) return Fail(error);
        m_adapterPort = std::move(port);
        m_control = std::make_unique<CQorAdapterControl>(m_adapterPort);
        return AttachAdapter();
    }
    int fd = serial::OpenDevice(path, &error);
    if (fd < 0) return Fail(error);
    // Where the driver refuses, the line runs with its own latency.
    m_lowLatency = serial::RequestLowLatency(fd, path);
    return Attach(fd);
}

// The port and its control must exist already, as each step goes through them. A refused line
// format undoes the opening; the results of the later steps are not looked at.
BOOL CQorLineDevice::AttachAdapter() {
    if (!SetLine(1200, 8, serial::kParityNone, 1)) {
        m_control.reset();
        m_adapterPort.reset();
        return FALSE;
    }
    SetSyncPair(255, 255);
    SetCarrierDelay(0);
    SetTransmitMode(0, 1000);
    Purge(serial::kPurgeRxAbort | serial::kPurgeRxClear);
    return TRUE;
}

// Takes over fd whatever the outcome: it is closed here on each failure, so the caller must not
// close it again.
BOOL CQorLineDevice::Attach(int fd) {
    if (IsOpen()) {
        ::close(fd);
        return Fail("the device is already open");
    }
    m_fd = fd;
    int bits = 0;
    m_hasModemLines = serial::GetModemBits(m_fd, &bits, nullptr);
    // The starting point for Deliver's comparison: errors the driver counted before the opening
    // are not charged to the first bytes read.
    m_hasCounters = serial::GetLineCounters(m_fd, &m_counters);
    m_counterKinds = 0;
    if (!SetLine(1200, 8, serial::kParityNone, 1)) {
        ::close(m_fd);
        m_fd = -1;
        return FALSE;
    }
    if (m_adapter) {
        SetSyncPair(255, 255);
        SetCarrierDelay(0);
        SetTransmitMode(0, 1000);
    }
    Purge(serial::kPurgeRxAbort | serial::kPurgeRxClear);
    return TRUE;
}

BOOL CQorLineDevice::SetLine(DWORD baud, int dataBits, int parity, int stopBits) {
    if (m_adapterPort) {
        // The adapter takes 0 data bits as raw bit sampling (the USB adapter
        // through its line mode command).
        if (!ControlCall("line format",
                         [&](CQorAdapterControl& c) { return c.SetLine(baud, dataBits, parity, stopBits); }))
            return FALSE;
    } else {
        if (m_fd < 0) return Fail("the device is not open");
        if (dataBits == 0 && m_usb) dataBits = 8;
        CString error;
        serial::LineFormat format{baud, dataBits, parity, stopBits};
        if (!serial::SetLineFormat(m_fd, format, &error)) return Fail(error);
        // A format change puts the RTS mode back to Toggle, with RTS down between transmissions.
        // SetRtsKeying therefore has to come after SetLine, or its choice is lost.
        m_rtsMode = RtsMode::Toggle;
        if (m_hasModemLines) ApplyRts(RtsMode::Toggle);
        if (m_usb) AdapterCall("raw bit sampling");
    }
    // Stored before the time-outs are worked out, because TimeoutsFor reads m_baud.
    m_baud = baud;
    m_parity = parity != serial::kParityNone;
    // The per-byte allowance follows the new baud.
    std::lock_guard<std::mutex> lock(m_timeoutLock);
    m_readTimeouts = TimeoutsFor(m_readTimeoutMs);
    m_writeTimeouts = TimeoutsFor(m_writeTimeoutMs);
    return TRUE;
}

// At 9600 baud a byte gets 11000 / 9600 = 1, plus 1, so 2 ms; at 1200 baud it gets 10 ms. With ms
// = 5 the constant is raised to 20, so reading 100 bytes at 9600 baud may take 220 ms. A baud of 0
// leaves 1 ms per byte instead of dividing by zero.
LineTimeouts CQorLineDevice::TimeoutsFor(int ms) const {
    if (ms == -1) return {};
    const DWORD baud = m_baud.load();
    // One character of 11 bits at most, plus a millisecond, per byte.
    const DWORD perByte = (baud ? 11000 / baud : 0) + 1;
    return {perByte, static_cast<DWORD>(std::max(ms, kMinTimeoutMs))};
}

// The time-out given to a Read or Write becomes the stored one, and is worked out again when it
// differs or when always is set. The caller gets a copy made under the lock, so a change from
// another thread cannot mix old and new parts during its transfer.
LineTimeouts CQorLineDevice::UseTimeout(int ms, int& currentMs, LineTimeouts& current, bool always) {
    std::lock_guard<std::mutex> lock(m_timeoutLock);
    if (always || ms != currentMs) {
        currentMs = ms;
        current = TimeoutsFor(ms);
    }
    return current;
}

void CQorLineDevice::SetReadTimeout(int ms) { UseTimeout(ms, m_readTimeoutMs, m_readTimeouts, true); }

void CQorLineDevice::SetWriteTimeout(int ms) { UseTimeout(ms, m_writeTimeoutMs, m_writeTimeouts, true); }

LineTimeouts CQorLineDevice::GetReadTimeouts() const {
    std::lock_guard<std::mutex> lock(m_timeoutLock);
    return m_readTimeouts;
}

LineTimeouts CQorLineDevice::GetWriteTimeouts() const {
    std::lock_guard<std::mutex> lock(m_timeoutLock);
    return m_writeTimeouts;
}

// The caller has raised RTS already and lowers it again on failure. CTS is tested before the
// deadline, so a line that is ready passes even when no time is left.
BOOL CQorLineDevice::WaitForCts(LONGLONG deadline, CEvent* stop) {
    for (;;) {
        int bits = 0;
        CString error;
        if (!serial::GetModemBits(m_fd, &bits, &error)) return Fail(error);
        if (bits & TIOCM_CTS) return TRUE;
        DWORD left = Remaining(deadline);
        if (left == 0) return Fail("CTS did not come on within the write time-out");
        // CTS is sampled every millisecond; a stop or an abort ends the wait.
        WaitItem items[] = {WaitItem::Of(m_writeAbort), WaitItem::Of(-1)};
        if (stop) items[1] = WaitItem::Of(*stop);
        int w = WaitForAny(items, std::min<DWORD>(left, 1));
        if (w == 0) return Fail("the write was aborted");
        if (w == 1) return Fail("the write was stopped");
    }
}

BOOL CQorLineDevice::Write(const BYTE* buf, DWORD n, int timeoutMs, DWORD* errors, CEvent* stop) {
    if (errors) *errors = 0;
    if (m_adapterPort) {
        // The adapter keys its own line; its write ends within the time-out.
        const LineTimeouts timeouts = UseTimeout(timeoutMs, m_writeTimeoutMs, m_writeTimeouts, false);
        const LONGLONG deadline = DeadlineFor(timeouts, n);
        return PortResult(m_adapterPort->Write(buf, n, Remaining(deadline)));
    }
    if (m_fd < 0) return Fail("the device is not open");
    // One transmission at a time: a second writer must not change RTS or mix its bytes in while
    // the first is still sending.
    std::lock_guard<std::mutex> lock(m_writeLock);
    const LineTimeouts timeouts = UseTimeout(timeoutMs, m_writeTimeoutMs, m_writeTimeouts, false);
    // The count is read before the event is reset. An abort arriving between the two loses its
    // event but still changes the count, which the loop below compares. An abort from before this
    // call changes neither.
    const unsigned aborts = m_writeAbortCount.load();
    m_writeAbort.Reset();
    const LONGLONG deadline = DeadlineFor(timeouts, n);
    const RtsMode rts = m_rtsMode.load();
    // Toggle and Keyed both raise RTS for the transmission; in mode On it stays up and is left
    // alone here.
    const bool keyed = rts != RtsMode::On && m_hasModemLines;

    BOOL ok = TRUE;
    if (keyed) {
        serial::ChangeModemBits(m_fd, TIOCM_RTS, 0, nullptr);
        // Keyed waits for CTS, Toggle sends at once. The early return skips the end of the method,
        // so RTS has to be lowered here.
        if (rts == RtsMode::Keyed && !WaitForCts(deadline, stop)) {
            serial::ChangeModemBits(m_fd, 0, TIOCM_RTS, nullptr);
            return FALSE;
        }
    }
    DWORD done = 0;
    while (done < n) {
        ssize_t w = ::write(m_fd, buf + done, n - done);
        if (w > 0) {
            done += static_cast<DWORD>(w);
            continue;
        }
        // A full driver (EAGAIN), a signal (EINTR) or a write of nothing is no failure: control
        // goes on to the abort and deadline checks and then waits.
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
            ok = Fail(CString::Formatted("writing to the line: %s", std::strerror(errno)));
            break;
        }
        if (m_writeAbortCount.load() != aborts) {
            ok = Fail("the write was aborted");
            break;
        }
        DWORD left = Remaining(deadline);
        if (left == 0) {
            ok = Fail("the write timed out");
            break;
        }
        WaitItem items[] = {WaitItem::Of(m_fd, POLLOUT), WaitItem::Of(m_writeAbort), WaitItem::Of(-1)};
        if (stop) items[2] = WaitItem::Of(*stop);
        // A writable line, an abort and a time-out get no branch of their own. The loop tries the
        // write once more, and then the count and the deadline decide.
        int r = WaitForAny(items, left);
        if (r == 2) {
            ok = Fail("the write was stopped");
            break;
        }
        if (r == kWaitFailed) {
            ok = Fail("waiting for the line failed");
            break;
        }
    }
    // Done after a failed write too, so that the line is not left keyed.
    if (keyed) {
        // Keep RTS up until the last character has left the transmitter.
        const DWORD baud = std::max<DWORD>(m_baud.load(), 1);
        // With a deadline the drain gets what is left of it. Without one it is estimated from the
        // bytes written: 20 bytes at 1200 baud give 20 * 10 + 100 = 300 ms. The baud is held at 1
        // or more for the division.
        LONGLONG drain = deadline >= 0 ? static_cast<LONGLONG>(Remaining(deadline))
                                       : static_cast<LONGLONG>(done) * (11000 / baud + 1) + 100;
        serial::WaitTransmitDone(m_fd, static_cast<int>(std::min<LONGLONG>(drain, 0x7FFFFFFF)));
        serial::ChangeModemBits(m_fd, 0, TIOCM_RTS, nullptr);
    }
    if (ok && !m_adapter) m_lastIoTime = serial::MonotonicMs();
    return ok;
}

// Runs with m_readLock held, as it changes the decoder, the counters and the held bytes. n must
// not exceed kReadChunk, because the decoded bytes go into a fixed buffer. Returns the number of
// bytes placed in out.
DWORD CQorLineDevice::Deliver(const BYTE* raw, size_t n, BYTE* out, DWORD room, DWORD* errors) {
    BYTE decoded[kReadChunk + 1];
    DWORD marked = 0;
    // The kind reported for a marked character when the driver's counters do not tell: parity if
    // the format has it, else framing.
    const DWORD guess = m_parity ? serial::kErrParity : serial::kErrFraming;
    size_t got = m_decoder.Decode(raw, n, decoded, &marked, guess);
    DWORD found = 0;
    serial::LineCounters now;
    if (m_hasCounters && serial::GetLineCounters(m_fd, &now)) {
        // The driver counts an error when the character arrives, which may be
        // a read before the marked character is taken: keep the kinds until a
        // mark claims them. Lost characters carry no mark.
        const DWORD grown = serial::CounterErrors(m_counters, now);
        m_counters = now;
        found = grown & (serial::kErrOverrun | serial::kErrRxOverflow);
        m_counterKinds |= grown & (serial::kErrParity | serial::kErrFraming | serial::kErrBreak);
    }
    if (marked) {
        found |= m_counterKinds ? m_counterKinds : guess;
        // Cleared once claimed, so that a later mark is not reported with the kind of this one.
        m_counterKinds = 0;
    }
    // With DSR down the bytes are dropped along with their errors. This comes after the decoding,
    // so the decoder and the counters have still followed the input.
    if (m_dsrSensitive && m_hasModemLines) {
        int bits = 0;
        if (serial::GetModemBits(m_fd, &bits, nullptr) && !(bits & TIOCM_DSR)) return 0;
    }
    DWORD take = static_cast<DWORD>(std::min<size_t>(got, room));
    std::memcpy(out, decoded, take);
    // What does not fit waits in m_held: with room for 10 and 11 bytes decoded, one is kept. The
    // errors of the whole piece wait with it, since their place among the bytes is not known.
    // Bytes are held only when out is full, so nothing newer can overtake them.
    if (take < got) {
        m_held.insert(m_held.end(), decoded + take, decoded + got);
        m_heldErrors |= found;
    } else if (errors) {
        *errors |= found;
    }
    return take;
}

// Takes what is there without waiting for more and returns the count, 0 for nothing. A failure
// gives -1 only when no byte was read; otherwise the bytes are handed over first.
int CQorLineDevice::ReadAvailable(BYTE* buf, DWORD max, DWORD* errors) {
    if (errors) *errors = 0;
    if (m_adapterPort) {
        // The adapter reports line errors in its records, not with the bytes.
        DWORD got = 0;
        if (m_adapterPort->Read(buf, max, &got, 0) == AdapterReadResult::Failed) {
            PortResult(FALSE);
            return got ? static_cast<int>(got) : -1;
        }
        return static_cast<int>(got);
    }
    if (m_fd < 0) {
        Fail("the device is not open");
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_readLock);
    DWORD got = 0;
    // Held bytes are older than anything still in the driver, so they go out first. Their errors
    // are reported with the last of them.
    if (!m_held.empty()) {
        got = static_cast<DWORD>(std::min<size_t>(m_held.size(), max));
        std::memcpy(buf, m_held.data(), got);
        m_held.erase(m_held.begin(), m_held.begin() + got);
        if (m_held.empty()) {
            if (errors) *errors |= m_heldErrors;
            m_heldErrors = 0;
        }
    }
    while (got < max) {
        BYTE raw[kReadChunk];
        ssize_t r = ::read(m_fd, raw, std::min<DWORD>(max - got, kReadChunk));
        if (r > 0) {
            got += Deliver(raw, static_cast<size_t>(r), buf + got, max - got, errors);
            // Goes on until the buffer is full or the driver is empty, also when Deliver dropped
            // everything and returned 0.
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) break;  // nothing more waiting
        // End of file: the line was hung up (the device is gone).
        Fail(r == 0 ? CString("the line was hung up")
                    : CString::Formatted("reading from the line: %s", std::strerror(errno)));
        return got ? static_cast<int>(got) : -1;
    }
    return static_cast<int>(got);
}

LineResult CQorLineDevice::Read(BYTE* buf, DWORD n, DWORD* bytesRead, int timeoutMs, DWORD* errors, CEvent* stop) {
    DWORD got = 0;
    if (bytesRead) *bytesRead = 0;
    if (errors) *errors = 0;
    if (!IsOpen()) {
        Fail("the device is not open");
        return LineResult::Failed;
    }
    const LineTimeouts timeouts = UseTimeout(timeoutMs, m_readTimeoutMs, m_readTimeouts, false);
    if (m_adapterPort) return ReadAdapter(buf, n, bytesRead, timeouts, stop);
    // The same order as in Write: count first, then the reset, so that an abort in between is
    // still seen.
    const unsigned aborts = m_readAbortCount.load();
    m_readAbort.Reset();
    const LONGLONG deadline = DeadlineFor(timeouts, n);
    LineResult result = LineResult::Done;
    for (;;) {
        DWORD errs = 0;
        // ReadAvailable holds m_readLock only for its own duration, so a Purge on another thread
        // can take it while this read waits.
        int r = ReadAvailable(buf + got, n - got, &errs);
        if (errors) *errors |= errs;
        if (r < 0) {
            result = LineResult::Failed;
            break;
        }
        got += static_cast<DWORD>(r);
        // Bytes count before an abort or the deadline, so a full buffer is Done even if the time
        // has run out. A request for 0 bytes ends here too, without waiting.
        if (got >= n) break;
        if (m_readAbortCount.load() != aborts) {
            result = LineResult::Aborted;
            break;
        }
        DWORD left = Remaining(deadline);
        if (left == 0) {
            result = LineResult::TimedOut;
            break;
        }
        WaitItem items[] = {WaitItem::Of(m_fd, POLLIN), WaitItem::Of(m_readAbort), WaitItem::Of(-1)};
        if (stop) items[2] = WaitItem::Of(*stop);
        int w = WaitForAny(items, left);
        if (w == 2) {
            result = LineResult::Stopped;
            break;
        }
        if (w == kWaitFailed) {
            Fail("waiting for the line failed");
            result = LineResult::Failed;
            break;
        }
        // The descriptor is no longer open, so waiting on it again could bring nothing.
        if (w == 0 && (items[0].revents & POLLNVAL)) {
            Fail("the device was closed");
            result = LineResult::Failed;
            break;
        }
    }
    // Set for every way out of the loop: a read that timed out or was stopped still hands over the
    // bytes it got.
    if (bytesRead) *bytesRead = got;
    return result;
}

LineResult CQorLineDevice::ReadAdapter(BYTE* buf, DWORD n, DWORD* bytesRead, const LineTimeouts& timeouts,
                                       CEvent* stop) {
    DWORD got = 0;
    const AdapterReadResult r = m_adapterPort->Read(buf, n, &got, Remaining(DeadlineFor(timeouts, n)), stop);
    if (bytesRead) *bytesRead = got;
    switch (r) {
    case AdapterReadResult::Done: return LineResult::Done;
    case AdapterReadResult::TimedOut: return LineResult::TimedOut;
    case AdapterReadResult::Stopped: return LineResult::Stopped;
    case AdapterReadResult::Aborted: return LineResult::Aborted;
    case AdapterReadResult::Failed: break;
    }
    PortResult(FALSE);
    return LineResult::Failed;
}

BOOL CQorLineDevice::SetEventMask(DWORD mask) {
    if (m_adapterPort) {
        m_adapterEventMask = mask;
        return PortResult(m_adapterPort->SetEventMask(mask));
    }
    if (m_fd < 0) return Fail("the device is not open");
    m_watcher.Stop();
    // Cleared between the stop and the new start, so that changes seen under the old mask are not
    // reported under the new one.
    m_pendingEvents = 0;
    if (mask == 0) return TRUE;
    CString error;
    if (!m_watcher.Start(
            m_fd, mask,
            [this](DWORD ev) {
                // The bits go in before the event is set, because WaitEvent looks for them as soon
                // as the event wakes it.
                m_pendingEvents |= ev;
                m_lineEvent.Set();
            },
            &error))
        return Fail(error);
    return TRUE;
}

LineResult CQorLineDevice::WaitEvent(DWORD* mask, DWORD timeoutMs, CEvent* stop) {
    if (mask) *mask = 0;
    if (m_adapterPort ? m_adapterEventMask.load() == 0 : !m_watcher.Running()) {
        Fail("no modem lines are watched");
        return LineResult::Failed;
    }
    for (;;) {
        // Looked at before waiting, so changes that came before the call are returned at once.
        if (DWORD ev = TakeLineEvents()) {
            // Uses up the signal that belongs to the bits just taken. A signal left over would
            // merely send the next wait round the loop once.
            GetLineEvent().TryAcquire();
            if (mask) *mask = ev;
            return LineResult::Done;
        }
        WaitItem items[] = {WaitItem::Of(GetLineEvent()), WaitItem::Of(-1)};
        if (stop) items[1] = WaitItem::Of(*stop);
        int w = WaitForAny(items, timeoutMs);
        if (w == 1) return LineResult::Stopped;
        if (w == kWaitTimeout) return LineResult::TimedOut;
        if (w == kWaitFailed) {
            Fail("waiting for a line event failed");
            return LineResult::Failed;
        }
    }
}

BOOL CQorLineDevice::GetQueueCounts(DWORD* in, DWORD* out) {
    if (m_adapterPort) return PortResult(m_adapterPort->GetQueueCounts(in, out));
    if (m_fd < 0) return Fail("the device is not open");
    CString error;
    if (!serial::GetQueueCounts(m_fd, in, out, &error)) return Fail(error);
    return TRUE;
}

BOOL CQorLineDevice::GetModemStatus(int* carrier, int* cts, int* dsr) {
    if (m_adapterPort) return PortResult(m_adapterPort->GetModemStatus(carrier, cts, dsr));
    if (m_fd < 0) return Fail("the device is not open");
    int bits = 0;
    CString error;
    if (!serial::GetModemBits(m_fd, &bits, &error)) return Fail(error);
    if (carrier) *carrier = (bits & TIOCM_CAR) ? 1 : 0;
    if (cts) *cts = (bits & TIOCM_CTS) ? 1 : 0;
    if (dsr) *dsr = (bits & TIOCM_DSR) ? 1 : 0;
    return TRUE;
}

BOOL CQorLineDevice::SetModemLines(int rts, int dtr) {
    if (m_adapterPort) return PortResult(m_adapterPort->SetModemLines(rts, dtr));
    if (m_fd < 0) return Fail("the device is not open");
    CString error;
    // DTR goes first, and if it fails RTS is not touched. The RTS mode stays as it was, so a later
    // Write in Toggle or Keyed mode takes RTS over again.
    if (!serial::ChangeModemBits(m_fd, dtr ? TIOCM_DTR : 0, dtr ? 0 : TIOCM_DTR, &error) ||
        !serial::ChangeModemBits(m_fd, rts ? TIOCM_RTS : 0, rts ? 0 : TIOCM_RTS, &error))
        return Fail(error);
    return TRUE;
}

BOOL CQorLineDevice::Purge(DWORD flags) {
    if (m_adapterPort) return PortResult(m_adapterPort->Purge(flags));
    if (m_fd < 0) return Fail("the device is not open");
    if (flags & serial::kPurgeRxAbort) {
        // Counted before the event is set, so a read woken by the event finds the count changed
        // and returns Aborted. With no read running this has no later effect, as Read starts from
        // the current count.
        ++m_readAbortCount;
        m_readAbort.Set();
    }
    if (flags & serial::kPurgeTxAbort) {
        ++m_writeAbortCount;
        m_writeAbort.Set();
    }
    CString error;
    if (!serial::Flush(m_fd, flags & serial::kPurgeRxClear, flags & serial::kPurgeTxClear, &error)) return Fail(error);
    if (flags & serial::kPurgeRxClear) {
        // Takes the lock ReadAvailable holds, so Purge must not be called with it held. The
        // decoder's state and the held bytes belong to the discarded input, and the counters are
        // read afresh so that its errors are not charged to later bytes.
        std::lock_guard<std::mutex> lock(m_readLock);
        m_decoder.Reset();
        m_held.clear();
        m_heldErrors = 0;
        m_counterKinds = 0;
        if (m_hasCounters) serial::GetLineCounters(m_fd, &m_counters);
    }
    return TRUE;
}

BOOL CQorLineDevice::SetBreak(BOOL on) {
    if (m_adapterPort) return Fail("the line adapter sends no break");
    if (m_fd < 0) return Fail("the device is not open");
    CString error;
    if (!serial::SetBreak(m_fd, on, &error)) return Fail(error);
    return TRUE;
}

BOOL CQorLineDevice::ApplyRts(RtsMode mode) {
    m_rtsMode = mode;
    if (!m_hasModemLines) return Fail("the device has no modem lines");
    // Between transmissions RTS is on only when it is not keyed.
    CString error;
    const bool on = mode == RtsMode::On;
    if (!serial::ChangeModemBits(m_fd, on ? TIOCM_RTS : 0, on ? 0 : TIOCM_RTS, &error)) return Fail(error);
    return TRUE;
}

BOOL CQorLineDevice::SetRtsKeying(int k) {
    if (m_adapterPort) return ControlCall("RTS keying", [&](CQorAdapterControl& c) { return c.SetRtsKeying(k); });
    if (m_fd < 0) return Fail("the device is not open");
    if (m_adapter) AdapterCall("RTS keying");
    // A nonzero k keeps RTS on all the time; 0 raises it for each transmission and waits for CTS
    // before sending.
    return ApplyRts(k ? RtsMode::On : RtsMode::Keyed);
}

BOOL CQorLineDevice::SetRtsToggle() {
    if (m_adapterPort) return ControlCall("RTS keying", [](CQorAdapterControl& c) { return c.SetRtsToggle(); });
    if (m_fd < 0) return Fail("the device is not open");
    if (m_adapter) AdapterCall("RTS keying");
    return ApplyRts(RtsMode::Toggle);
}

BOOL CQorLineDevice::SetDsrSensitivity(BOOL on) {
    if (m_adapterPort)
        return ControlCall("DSR sensitivity", [&](CQorAdapterControl& c) { return c.SetDsrSensitivity(on); });
    if (m_fd < 0) return Fail("the device is not open");
    if (m_adapter) return AdapterCall("DSR sensitivity");
    if (on && !m_hasModemLines) return Fail("the device has no modem lines");
    // Just a flag on this path: Deliver tests DSR for each piece it reads and drops the piece
    // while DSR is down.
    m_dsrSensitive = on != FALSE;
    return TRUE;
}

BOOL CQorLineDevice::AdapterResult(BOOL ok) {
    if (!ok) Fail(m_control->GetErrorText());
    return ok;
}

// Copies the port's error text into this object, so that callers need to ask only GetErrorText.
// AdapterResult does the same for the control.
BOOL CQorLineDevice::PortResult(BOOL ok) {
    if (!ok) Fail(m_adapterPort->GetErrorText());
    return ok;
}

// An adapter port on a serial device of its own (the maker's driver) is not
// driven here: every call fails cleanly and the caller goes on.
BOOL CQorLineDevice::AdapterCall(const char* what) {
    if (!m_adapter) return Fail("not an adapter port");
    return Fail(CString::Formatted("%s: the line adapter is not supported", what));
}

// The way to the control for the setters: m_controlLock lets one call through at a time. The lock
// is not recursive, so call must not use a method that comes back here. Without an adapter port
// nothing is run and AdapterCall sets the error.
BOOL CQorLineDevice::ControlCall(const char* what, const std::function<BOOL(CQorAdapterControl&)>& call) {
    if (!m_adapterPort) return AdapterCall(what);
    std::lock_guard<std::mutex> hold(m_controlLock);
    return AdapterResult(call(*m_control));
}

BOOL CQorLineDevice::SetAdapterEnable(DWORD value) {
    return ControlCall("adapter enable", [&](CQorAdapterControl& c) { return c.SetAdapterEnable(value); });
}

BOOL CQorLineDevice::SetKeyingDelays(DWORD preMs, DWORD postMs) {
    return ControlCall("keying delays", [&](CQorAdapterControl& c) { return c.SetKeyingDelays(preMs, postMs); });
}

BOOL CQorLineDevice::SetSyncPair(BYTE a, BYTE b) {
    return ControlCall("sync pair", [&](CQorAdapterControl& c) { return c.SetSyncPair(a, b); });
}

BOOL CQorLineDevice::SetCarrierDelay(DWORD ms) {
    return ControlCall("carrier delay", [&](CQorAdapterControl& c) { return c.SetCarrierDelay(ms); });
}

BOOL CQorLineDevice::SetTransmitMode(DWORD mode, DWORD value) {
    return ControlCall("transmit mode", [&](CQorAdapterControl& c) { return c.SetTransmitMode(mode, value); });
}

BOOL CQorLineDevice::SetFrameMode(BOOL bitOriented, DWORD option) {
    return ControlCall("frame mode", [&](CQorAdapterControl& c) { return c.SetFrameMode(bitOriented, option); });
}

BOOL CQorLineDevice::UsbResync() {
    if (!m_adapterPort && !m_usb) return Fail("not an adapter port");
    return ControlCall("resync", [](CQorAdapterControl& c) { return c.UsbResync(); });
}

BOOL CQorLineDevice::UsbReset() {
    if (!m_adapterPort && !m_usb) return Fail("not an adapter port");
    return ControlCall("reset", [](CQorAdapterControl& c) { return c.UsbReset(); });
}

DWORD CQorLineDevice::GetTimerPeriod() {
    if (!m_adapterPort) {
        AdapterCall("timer period");
        // A caller gets a usable period even without an adapter port; the error text is set all
        // the same.
        return kDefaultTimerPeriod;
    }
    std::lock_guard<std::mutex> hold(m_controlLock);
    return m_control->GetTimerPeriod();
}

// For queries that return a value and no success flag: call reports whether the value counts as an
// answer. If not, the error text depends on whether the adapter is a USB one at all.
BOOL CQorLineDevice::UsbStatusCall(const char* what, const std::function<bool(CQorAdapterControl&)>& call) {
    if (!m_adapterPort) return m_usb ? AdapterCall(what) : Fail("not an adapter port");
    std::lock_guard<std::mutex> hold(m_controlLock);
    if (call(*m_control)) return TRUE;
    return Fail(m_control->IsUsb() ? m_control->GetErrorText() : CString("not a USB adapter port"));
}

CString CQorLineDevice::GetFirmwareVersion() {
    CString version;
    UsbStatusCall("firmware version", [&](CQorAdapterControl& c) {
        version = c.GetFirmwareVersion();
        // An empty version counts as a failure, so a caller that gets one finds the reason in
        // GetErrorText. GetSerialNumber treats 0 the same way.
        return !version.IsEmpty();
    });
    return version;
}

DWORD CQorLineDevice::GetSerialNumber() {
    DWORD number = 0;
    UsbStatusCall("serial number", [&](CQorAdapterControl& c) {
        number = c.GetSerialNumber();
        return number != 0;
    });
    return number;
}
