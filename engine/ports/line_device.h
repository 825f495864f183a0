// CQorLineDevice: one opened serial port. Line set-up, read and write
// time-outs, reads and writes that a stop event interrupts, modem lines and
// their change events, RTS keying around transmissions, purge and break.
// When the port belongs to the line adapter, the same object drives the
// adapter's own functions. A port of a line adapter without a driver of its
// own (an "adapter:" path, platform/adapter_units.h) is reached through its
// adapter backend: reads, writes, modem lines, purge and line events go to
// the backend, the adapter functions become its I/O controls or USB commands.
//
// Devices are normally handed out, shared and released by CQorPortRegistry.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/adapter.h"
#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/serial.h"
#include "platform/types.h"

// How a read or an event wait ended.
enum class LineResult {
    Done,      // all bytes read, or a line event came
    TimedOut,  // the time-out ran out first (a read returns what it has)
    Stopped,   // the caller's stop event was set
    Aborted,   // Purge with kPurgeRxAbort ended it
    Failed,    // the device failed (see GetErrorText); also for a closed device
};

// A read or write time-out: the whole operation may take
// multiplier x bytes + constant milliseconds. All 0: no time-out (a read waits
// for the full count).
struct LineTimeouts {
    DWORD multiplier = 0;
    DWORD constant = 0;
    bool operator==(const LineTimeouts&) const = default;
};

class CQorLineDevice {
public:
    static constexpr int kDefaultTimeoutMs = 2000;
    static constexpr DWORD kDefaultTimerPeriod = 0x10000;

    CQorLineDevice(int comNumber, BOOL adapter, BOOL pcmcia, BOOL usb);
    // When open: line events off, RTS and DTR dropped, the device closed.
    ~CQorLineDevice();
    CQorLineDevice(const CQorLineDevice&) = delete;
    CQorLineDevice& operator=(const CQorLineDevice&) = delete;

    // Opens the device at path for exclusive use and attaches it; FALSE (with
    // the reason in GetErrorText) when it cannot be opened or set up. An
    // adapter path opens that adapter port through its backend.
    BOOL OpenPath(const CString& path);
    // Takes an open tty descriptor (owned from now on) and sets the line up:
    // 1200 baud 8N1, the time-outs, the adapter defaults, receive queue purged.
    BOOL Attach(int fd);
    BOOL IsOpen() const { return m_fd >= 0 || m_adapterPort != nullptr; }
    // The descriptor that polls readable while received data waits, for waits
    // on the line together with other events (the line's own descriptor, or
    // the adapter backend's receive event).
    int GetHandle() const { return m_adapterPort ? m_adapterPort->ReceiveEvent().Fd() : m_fd; }
    // The port is reached through a line adapter backend.
    BOOL IsAdapterBackend() const { return m_adapterPort != nullptr; }
    int GetComNumber() const { return m_comNumber; }
    BOOL IsAdapter() const { return m_adapter; }
    BOOL IsPcmcia() const { return m_pcmcia; }
    BOOL IsUsb() const { return m_usb; }
    // The reason of the last failure of this device.
    CString GetErrorText() const;
    // What the driver granted of the low latency that OpenPath asks for on
    // a serial device (frames are cut on the gaps between bytes, which a
    // driver that holds bytes back would blur).
    const serial::LowLatency& GetLowLatency() const { return m_lowLatency; }

    // Line format: baud, data bits (5-8; 0 on the USB adapter means 8), parity
    // (0 none, 1 odd, 2 even, 3 mark, 4 space), one stop bit when stopBits < 2
    // else two. Binary mode, no flow control, RTS toggled with transmissions.
    // A baud of 0 or one the line cannot run is refused with a clear error and
    // the line keeps its settings. The time-outs are re-applied for the baud.
    BOOL SetLine(DWORD baud, int dataBits, int parity, int stopBits);
    DWORD GetBaud() const { return m_baud.load(); }

    // ms = -1: no time-out. Otherwise multiplier 11000 / baud + 1 ms per byte
    // and constant ms, but at least 20 ms.
    void SetReadTimeout(int ms);
    void SetWriteTimeout(int ms);
    LineTimeouts GetReadTimeouts() const;
    LineTimeouts GetWriteTimeouts() const;

    // Writes n bytes within the write time-out (set first when timeoutMs
    // differs from the current one), keying RTS around the transmission as the
    // RTS mode says (nothing is keyed on a device without modem lines). TRUE
    // when all n bytes were written. A set stop event ends the write early
    // (FALSE). *errors gets the line errors (none on writes).
    BOOL Write(const BYTE* buf, DWORD n, int timeoutMs, DWORD* errors, CEvent* stop = nullptr);

    // Reads up to n bytes: returns Done when n bytes are in, TimedOut with
    // what arrived when the read time-out (set first when timeoutMs differs)
    // ran out, Stopped or Aborted with what arrived before. *errors gets the
    // line errors (serial::kErr*) of the bytes read.
    LineResult Read(BYTE* buf, DWORD n, DWORD* bytesRead, int timeoutMs, DWORD* errors, CEvent* stop = nullptr);
    // Reads what is waiting now, at most max bytes, without waiting. Returns
    // the number of bytes, or -1 when the device failed or the line was hung
    // up (the bytes read before come first).
    int ReadAvailable(BYTE* buf, DWORD max, DWORD* errors);

    // Line events: the modem lines to watch (serial::kEvCts, kEvDsr,
    // kEvCarrier, kEvRing; 0 stops watching). Fails on devices without modem
    // lines. While watching, GetLineEvent is set on every change.
    BOOL SetEventMask(DWORD mask);
    CEvent& GetLineEvent() { return m_adapterPort ? m_adapterPort->LineEvent() : m_lineEvent; }
    // The lines that changed since the last call (and clears them).
    DWORD TakeLineEvents() { return m_adapterPort ? m_adapterPort->TakeLineEvents() : m_pendingEvents.exchange(0); }
    // Waits for a change of a watched line: Done with *mask set, TimedOut,
    // Stopped, or Failed when no line is watched.
    LineResult WaitEvent(DWORD* mask, DWORD timeoutMs, CEvent* stop = nullptr);

    BOOL GetQueueCounts(DWORD* in, DWORD* out);
    // Carrier (DCD), CTS and DSR as 0/1; FALSE on devices without modem lines.
    BOOL GetModemStatus(int* carrier, int* cts, int* dsr);
    // DTR set or cleared, then RTS.
    BOOL SetModemLines(int rts, int dtr);
    // serial::kPurge* flags: clear the receive and/or transmit queues, end a
    // read or write in progress.
    BOOL Purge(DWORD flags);
    BOOL SetBreak(BOOL on);

    // k = 0: keyed transmission: RTS is raised for each transmission, which
    // waits for CTS first; k != 0: RTS stays on and nothing waits for CTS.
    BOOL SetRtsKeying(int k);
    // RTS raised for each transmission without waiting for CTS (RS-485).
    BOOL SetRtsToggle();
    // With DSR sensitivity on, bytes that arrive while DSR is off are dropped.
    BOOL SetDsrSensitivity(BOOL on);

    // Milliseconds of the monotonic clock at the last completed write (not on
    // adapter ports); 0 before the first.
    LONGLONG GetLastIoTime() const { return m_lastIoTime.load(); }

    // Line adapter functions. On a port that is not the adapter's they do
    // nothing and fail with "not an adapter port" (or return the default). A
    // failing adapter call keeps its reason; callers go on regardless.
    BOOL SetAdapterEnable(DWORD value);
    BOOL SetKeyingDelays(DWORD preMs, DWORD postMs);
    BOOL SetSyncPair(BYTE a, BYTE b);
    BOOL SetCarrierDelay(DWORD ms);
    BOOL SetTransmitMode(DWORD mode, DWORD value);
    DWORD GetTimerPeriod();  // kDefaultTimerPeriod when the port has no timer of its own
    BOOL SetFrameMode(BOOL bitOriented, DWORD option);
    BOOL UsbResync();
    BOOL UsbReset();
    CString GetFirmwareVersion();  // "a.b.c.d", empty when it cannot be read
    DWORD GetSerialNumber();       // 0 when it cannot be read

private:
    enum class RtsMode { On, Toggle, Keyed };

    BOOL Fail(const CString& text);
    BOOL AdapterCall(const char* what);
    // The adapter backend's side of the calls.
    BOOL AttachAdapter();
    // Runs an adapter function on the backend, or fails as AdapterCall says.
    BOOL ControlCall(const char* what, const std::function<BOOL(CQorAdapterControl&)>& call);
    // A status call of the USB adapter: FALSE (with the reason) when call
    // finds nothing.
    BOOL UsbStatusCall(const char* what, const std::function<bool(CQorAdapterControl&)>& call);
    BOOL AdapterResult(BOOL ok);
    BOOL PortResult(BOOL ok);
    LineResult ReadAdapter(BYTE* buf, DWORD n, DWORD* bytesRead, const LineTimeouts& timeouts, CEvent* stop);
    BOOL ApplyRts(RtsMode mode);
    LineTimeouts TimeoutsFor(int ms) const;
    // Sets a time-out (always, or only when ms differs from the current one)
    // under the time-out lock and returns the one in force.
    LineTimeouts UseTimeout(int ms, int& currentMs, LineTimeouts& current, bool always);
    // Decodes raw bytes read from the line into data, applying the DSR gate.
    DWORD Deliver(const BYTE* raw, size_t n, BYTE* out, DWORD room, DWORD* errors);
    // Waits until CTS is on; FALSE (with the reason) on time-out, stop or abort.
    BOOL WaitForCts(LONGLONG deadline, CEvent* stop);

    const int m_comNumber;
    const BOOL m_adapter;
    const BOOL m_pcmcia;
    const BOOL m_usb;
    int m_fd = -1;
    std::atomic<DWORD> m_baud{0};
    bool m_hasModemLines = false;

    mutable std::mutex m_timeoutLock;
    int m_readTimeoutMs = kDefaultTimeoutMs;
    int m_writeTimeoutMs = kDefaultTimeoutMs;
    LineTimeouts m_readTimeouts;
    LineTimeouts m_writeTimeouts;

    std::atomic<RtsMode> m_rtsMode{RtsMode::Toggle};
    std::atomic<bool> m_dsrSensitive{false};
    std::atomic<bool> m_parity{false};
    std::atomic<LONGLONG> m_lastIoTime{0};

    std::mutex m_readLock;  // one reader at a time: decoder and held bytes
    serial::ErrorMarkDecoder m_decoder;
    std::vector<BYTE> m_held;  // decoded bytes a read had no room for
    DWORD m_heldErrors = 0;
    bool m_hasCounters = false;  // the driver counts line errors
    serial::LowLatency m_lowLatency;
    serial::LineCounters m_counters;
    DWORD m_counterKinds = 0;  // counted errors no marked character has claimed yet
    std::mutex m_writeLock;

    CEvent m_readAbort{EventReset::Manual};
    CEvent m_writeAbort{EventReset::Manual};
    std::atomic<unsigned> m_readAbortCount{0};
    std::atomic<unsigned> m_writeAbortCount{0};

    serial::ModemWatcher m_watcher;
    CEvent m_lineEvent{EventReset::Auto};
    std::atomic<DWORD> m_pendingEvents{0};

    // The adapter port and its functions, for an adapter path.
    std::shared_ptr<CQorAdapterPort> m_adapterPort;
    std::unique_ptr<CQorAdapterControl> m_control;
    std::mutex m_controlLock;  // one adapter function at a time
    std::atomic<DWORD> m_adapterEventMask{0};

    mutable std::mutex m_errorLock;
    CString m_error;
};
