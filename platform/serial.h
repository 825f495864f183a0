// Serial lines on termios: opening a tty device for exclusive use, the line
// format, modem lines, queue counts, line-error counters, the decoding of
// marked line errors in the received stream, a modem-line watcher thread and
// the listing of the machine's serial devices from sysfs.
//
// Everything here works on a plain file descriptor; the engine's line device
// (engine/ports/line_device.h) builds the port semantics on top of it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

namespace serial {

// Line errors reported with received data (one bit each).
enum : DWORD {
    kErrRxOverflow = 0x0001,  // the driver's receive buffer overflowed
    kErrOverrun = 0x0002,     // the UART lost a character
    kErrParity = 0x0004,      // a character with a parity error
    kErrFraming = 0x0008,     // a character with a framing error
    kErrBreak = 0x0010,       // a break condition on the line
};

// Purge flags: abort a pending read or write, clear the receive or transmit queue.
enum : DWORD {
    kPurgeTxAbort = 0x0001,
    kPurgeRxAbort = 0x0002,
    kPurgeTxClear = 0x0004,
    kPurgeRxClear = 0x0008,
};

// Modem-line change events (the event mask of a line watch).
enum : DWORD {
    kEvCts = 0x0008,
    kEvDsr = 0x0010,
    kEvCarrier = 0x0020,
    kEvRing = 0x0100,
};

// Parity codes of a line format.
enum : int { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4 };

struct LineFormat {
    DWORD baud = 1200;
    int dataBits = 8;  // 5 to 8
    int parity = kParityNone;
    int stopBits = 1;  // below 2: one stop bit, else two
};

// True for the bit rates the line can be set to.
bool IsSupportedBaud(DWORD baud);

// Opens a tty device for reading and writing, non-blocking, without becoming
// its controlling terminal, and takes it for exclusive use (an advisory lock
// that other serial programs honour, and the tty's exclusive mode). Returns the
// descriptor, or -1 with *error set ("in use", "not a serial device"...).
int OpenDevice(const CString& path, CString* error);

// Asks the driver to hand over received bytes at once, so that the gaps
// between frames are seen as they were on the line: the tty's low-latency
// flag (ASYNC_LOW_LATENCY through TIOCGSERIAL / TIOCSSERIAL), and for a USB
// serial adapter that has one, its latency timer
// (<sysfs>/bus/usb-serial/devices/<tty>/latency_timer) set to 1 ms. Either
// may be refused: pseudo-terminals and many drivers have no low-latency
// flag, and the timer file is writable by root alone unless a udev rule
// says otherwise. The line works all the same, with the driver's own
// latency (16 ms on an FTDI adapter left as it is).
struct LowLatency {
    bool flag = false;      // the low-latency flag is set
    bool hasTimer = false;  // the device has a latency timer
    int timerMs = -1;       // the timer as it is now; -1 without one
    CString note;           // what was refused; empty when nothing was
};
LowLatency RequestLowLatency(int fd, const CString& path);
// The sysfs tree the timer is looked for in, "/sys" (tests point it at a
// tree of their own); empty returns to "/sys".
void OverrideSysfsRoot(const CString& root);
CString SysfsRoot();

// Puts the line into raw binary mode with the given format: no echo, no line
// editing, no flow control, receiver on, modem status ignored for open and
// read, line errors marked in the received stream (see ErrorMarkDecoder). A
// read on the (non-blocking) descriptor then gives EAGAIN when nothing is
// waiting and 0 only when the line was hung up (a USB adapter unplugged).
// Refuses an unsupported baud, data bits outside 5-8 and an unknown parity
// with a clear error and leaves the line as it was. Fails when the driver did
// not take the speed or the character format.
bool SetLineFormat(int fd, const LineFormat& format, CString* error);
// True for the terminal end of a pseudo-terminal pair.
bool IsPseudoTerminal(int fd);
// Reads the line format back (baud 0 when the speed is not one we know).
bool GetLineFormat(int fd, LineFormat* format, CString* error);

// Modem lines as TIOCM_* bits. Fail (with a clear error) on devices without
// modem lines, such as pseudo-terminals.
bool GetModemBits(int fd, int* bits, CString* error);
bool ChangeModemBits(int fd, int setBits, int clearBits, CString* error);

// Bytes waiting in the receive queue and in the transmit queue.
bool GetQueueCounts(int fd, DWORD* in, DWORD* out, CString* error);
// Waits until the transmitter has sent everything queued (including the
// UART's shift register where the driver reports it), at most timeoutMs.
// Returns false when the time ran out.
bool WaitTransmitDone(int fd, int timeoutMs);

bool Flush(int fd, bool receive, bool transmit, CString* error);
bool SetBreak(int fd, bool on, CString* error);

// The driver's line-error counters; false where the driver keeps none.
struct LineCounters {
    DWORD cts = 0, dsr = 0, ring = 0, carrier = 0;
    DWORD frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
};
bool GetLineCounters(int fd, LineCounters* counters);
// The error bits (kErr*) of the counters that grew from before to after.
DWORD CounterErrors(const LineCounters& before, const LineCounters& after);

// Turns the marked received stream back into data bytes. The line marks a
// character received with an error as FF 00 c (a break reads as FF 00 00, a
// framing error on a zero byte; the driver's counters tell the two apart) and
// a data byte FF as FF FF. A mark may be split across reads; the decoder keeps
// the pending part until the next chunk.
class ErrorMarkDecoder {
public:
    // Decodes n bytes from in into out, which holds at least n + 1 bytes and
    // does not overlap in (a held FF may come out ahead of the chunk's first
    // byte). Returns the number of data bytes written. Every marked character
    // is delivered, and charError is added to *errors for it.
    size_t Decode(const BYTE* in, size_t n, BYTE* out, DWORD* errors, DWORD charError);
    void Reset() { m_state = State::Data; }
    bool Pending() const { return m_state != State::Data; }

private:
    enum class State { Data, Mark, MarkZero };
    State m_state = State::Data;
};

// One serial device of the machine.
struct DeviceInfo {
    CString name;          // "ttyUSB0"
    CString path;          // "/dev/ttyUSB0"
    CString friendlyName;  // "FT232R USB UART (ttyUSB0)"
    int legacyIndex = -1;  // n for a built-in ttySn port, else -1
};

// Lists the serial devices under a sysfs tty class folder without opening any
// of them: built-in UART ports with a real UART behind them (their "type" is
// not 0), USB serial adapters (ttyUSB) and USB modems (ttyACM). Built-in ports
// come first by number, then the others by name.
std::vector<DeviceInfo> EnumerateDevices(const CString& classDir = "/sys/class/tty", const CString& devDir = "/dev");

// Watches the modem lines of a device on its own thread and calls onChange
// with the kEv* bits of the lines that changed. Uses the driver's wait for a
// modem-line change where it has one, otherwise samples the lines every few
// milliseconds. Start fails (with a clear error) on devices without modem lines.
class ModemWatcher {
public:
    ModemWatcher() = default;
    ~ModemWatcher() { Stop(); }
    ModemWatcher(const ModemWatcher&) = delete;
    ModemWatcher& operator=(const ModemWatcher&) = delete;

    bool Start(int fd, DWORD eventMask, std::function<void(DWORD)> onChange, CString* error);
    void Stop();
    bool Running() const { return m_thread.joinable(); }

private:
    void Run();
    int m_fd = -1;
    DWORD m_mask = 0;
    std::function<void(DWORD)> m_onChange;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_driverWait{false};
};

// Tells when serial devices come and go (a USB adapter plugged in or pulled
// out), from the kernel's device events, so that the port list can be made
// again. Fd() becomes readable when events wait; TakeChanges reads them all.
class DeviceChangeMonitor {
public:
    DeviceChangeMonitor() = default;
    ~DeviceChangeMonitor() { Close(); }
    DeviceChangeMonitor(const DeviceChangeMonitor&) = delete;
    DeviceChangeMonitor& operator=(const DeviceChangeMonitor&) = delete;

    bool Open(CString* error);
    void Close();
    int Fd() const { return m_fd; }
    // Reads every waiting event; true when one of them was about a tty device.
    bool TakeChanges();

private:
    int m_fd = -1;
};

// True for a kernel device event ("ACTION@DEVPATH" then NUL-separated
// KEY=VALUE fields) about a device of the tty subsystem.
bool IsTtyDeviceEvent(const BYTE* msg, size_t n);

// Milliseconds of the monotonic clock.
LONGLONG MonotonicMs();

}  // namespace serial
