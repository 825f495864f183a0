// The emulated line adapter: a line adapter with two ports (A and B) and one
// timer, for users without the card and for tests.
//
// The adapter watches two receive lines. Port A receives line A, port B line
// B; each port's own records (types 1, 7, 8) come from its own line. With the
// cross view on (the default) each port also reports the other line as the
// other direction (types 2 and 3), so one port shows both directions of a
// monitored link in one time-ordered stream. A port transmits onto the other
// line: what port A sends, port B receives, and port A itself reports it as
// the other direction (the last byte of each write as type 3), as the real
// adapter reports its transmissions.
//
// The lines are fed either
//   - by a script or a generator (platform/adapter_script.h, the Send*
//     calls below) on the adapter's manual clock, which moves only when
//     AdvanceTo is called; or
//   - by tapping two serial ports of the machine, one on each receive line of
//     the monitored link: the characters they receive are placed on the lines
//     at the time they came, on the real clock, and a worker thread moves the
//     adapter on (the ports get what happened some 10 ms late, stamped with
//     the time it happened). A port that writes sends on its own serial port.
//     In character mode a serial port runs its adapter port's format; while
//     sampling raw bits or framing bits it runs the monitored link's format of
//     the settings;
//   - or by joining another emulated adapter, in this program or another one,
//     through a local socket that stands in for the cable between them: the
//     line samples that port A sends in raw mode go through the socket, and
//     what comes through it is placed on line A at the time it came, on the
//     real clock, so that the two ports A talk to each other as two adapters
//     on one line do. The first adapter to open the socket listens on it,
//     the second one connects.
//
// The receive queue of a port holds a fixed number of bytes; when it
// overflows the records that do not fit are dropped and, as soon as there is
// room, a resync record (type 0) tells the reader that data was lost.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/adapter.h"
#include "platform/adapter_line.h"
#include "platform/adapter_record.h"
#include "platform/serial.h"
#include "platform/thread.h"

struct EmulatedAdapterConfig {
    AdapterKind kind = AdapterKind::Usb;
    DWORD serialNumber = 100001;
    DWORD firmwareVersion = 0x00000301;  // "1.3.0.0"
    // The card's timer period (1000 to 0x10000); the USB adapter's timer
    // always wraps at 0x10000.
    DWORD timerPeriod = kAdapterDefaultTimerPeriod;
    bool crossView = true;
    // Raw sampling: bytes of mark sent after the line went quiet.
    int idleBytes = 2;
    // Receive queue of each port in bytes (at least 64).
    DWORD queueBytes = 65536;
    // Serial devices on line A and line B (empty: none), and the monitored
    // link's character format.
    CString tapA;
    CString tapB;
    AdapterCharFormat tapFormat;
    // The local socket joining port A to another adapter's port A (empty:
    // none).
    CString join;

    // Reads a settings text: "key=value" items separated by ';' or new lines:
    //   kind=usb|card|pcmcia, serial=N, firmware=a.b.c.d, period=N,
    //   cross=0|1, idle=N, queue=N, tap=DEVICE_A,DEVICE_B,
    //   format=BAUD,DATABITS,PARITY(N O E M S),STOPBITS, join=SOCKET_PATH
    // Unknown keys and bad values are refused with the reason.
    static bool Parse(const CString& text, EmulatedAdapterConfig* config, CString* error);
    CString ToString() const;
    bool HasTap() const { return !tapA.IsEmpty() || !tapB.IsEmpty(); }
    bool IsJoined() const { return !join.IsEmpty(); }
    // Lines fed from outside run on the real clock.
    bool UsesRealClock() const { return HasTap() || IsJoined(); }
};

// What a port's adapter functions set, for tests and the status display.
struct EmulatedPortSettings {
    DWORD enable = 0;
    DWORD keyingPre = 0, keyingPost = 0;
    // The line's fill between frames as the protocol names it; until it is
    // set the line idles at mark.
    DWORD syncA = 0, syncB = 0;
    bool syncSet = false;
    DWORD carrierDelay = 0;
    DWORD transmitMode[3] = {0, 0, 0};  // the card's three functions, or the USB command's mode in [0]
    DWORD transmitValue = 0;
    DWORD outputs = 1;
    AdapterLineControl control;
    int rts = 0, dtr = 0;
    AdapterCharFormat format;
    int dataBits = 8;  // as set, 0 for raw sampling on the card
    DWORD usbLineMode = kUsbModeAsync;
    BOOL cardBitOriented = FALSE;
    DWORD cardOption = 0;
    DWORD resets = 0;
    DWORD resyncs = 0;
};

class CQorEmulatedAdapter : public std::enable_shared_from_this<CQorEmulatedAdapter> {
public:
    static constexpr int kPortA = 0;
    static constexpr int kPortB = 1;

    // The configuration is taken as it is; check it with Parse or IsValid first.
    static std::shared_ptr<CQorEmulatedAdapter> Create(const EmulatedAdapterConfig& config);
    ~CQorEmulatedAdapter();
    CQorEmulatedAdapter(const CQorEmulatedAdapter&) = delete;
    CQorEmulatedAdapter& operator=(const CQorEmulatedAdapter&) = delete;

    static bool IsValid(const EmulatedAdapterConfig& config, CString* error);
    const EmulatedAdapterConfig& Config() const { return m_config; }
    DWORD TimerPeriod() const;

    // The number the adapter is listed under (platform/adapter_units.h), 1 when not listed.
    void SetNumber(int number) { m_number = number; }
    int Number() const { return m_number; }
    // "QOR Tarn USB Line Adapter 1 Port A (emulated)".
    CString FriendlyName(int port) const;

    // Opens port A (0) or B (1) for one user; fails while it is open. On a
    // tapping adapter the first open opens the serial ports and starts the
    // worker, the last close stops it.
    std::shared_ptr<CQorAdapterPort> OpenPort(int port, CString* error);
    bool IsPortOpen(int port) const;

    // --- the line side. Times are ns on the adapter's clock. Nothing can be
    // put on a line before the time already reported; earlier starts are
    // moved to that time. Each call returns the time the line is free again.
    LONGLONG Now() const;
    // The time up to which the ports have been given what the lines carried.
    LONGLONG ReportedUpTo() const;
    LONGLONG SendChars(int line, LONGLONG startNs, const AdapterCharFormat& format, const BYTE* data, size_t n,
                       bool frameEnd = false, AdapterCharFault fault = AdapterCharFault::None);
    LONGLONG SendHdlcFrame(int line, LONGLONG startNs, DWORD baud, const BYTE* data, size_t n, bool nrzi);
    // Line levels, one per bit time (true: mark).
    LONGLONG SendBits(int line, LONGLONG startNs, DWORD baud, const std::vector<bool>& bits);
    // The kAdapterModem* lines of a line change at ns.
    void SetModemLines(int line, LONGLONG ns, BYTE bits);
    // The modem lines of a line once every change given has happened.
    BYTE GetModemLines(int line) const;
    // Puts records into a port's receive stream, as the adapter's own, all in
    // one go: a reader of the port sees none of them or all.
    void InjectRecords(int port, std::span<const AdapterEventRecord> records);
    // Moves the manual clock to ns and gives the ports everything that
    // happened up to then. Refused (false) on a tapping adapter and for a time
    // before the time already reported.
    bool AdvanceTo(LONGLONG ns);

    // What a port has sent: the bytes of each write as they went out (a
    // bit-oriented frame with its frame check); taken once.
    std::vector<BYTE> TakeWritten(int port);
    EmulatedPortSettings GetPortSettings(int port) const;
    // The reason the tap stopped, empty while it works.
    CString GetTapError() const;
    // Whether the joining socket is connected to the other adapter.
    bool IsJoinConnected() const;

private:
    class Port;
    friend class Port;
    enum class Mode { Async, Raw, BitOriented };
    struct Tap {
        int fd = -1;
        CString path;
        AdapterCharFormat format;
        serial::ErrorMarkDecoder marks;
        LONGLONG lineFree = 0;
        bool modemLines = false;
        int modemBits = 0;
        bool lost = false;  // hung up or failed: no longer watched
    };
    struct PortState {
        bool open = false;
        EmulatedPortSettings settings;
        Mode mode = Mode::Async;
        std::unique_ptr<AdapterReceiver> own;
        std::unique_ptr<AdapterReceiver> other;
        std::deque<BYTE> queue;
        bool overflowed = false;
        CEvent receiveEvent{EventReset::Manual};
        CEvent lineEvent{EventReset::Auto};
        CEvent abortEvent{EventReset::Manual};
        std::atomic<unsigned> abortCount{0};
        DWORD eventMask = 0;
        DWORD pendingEvents = 0;
        bool hasReply = false;
        UsbReply reply;
        std::vector<BYTE> written;
        LONGLONG txFree = 0;
        CString error;
    };

    explicit CQorEmulatedAdapter(const EmulatedAdapterConfig& config);

    // All below run under m_lock.
    LONGLONG NowLocked() const;
    void AdvanceLocked(LONGLONG t);
    void ResetPort(int port);
    void RebuildReceivers(int port);
    Mode ModeOf(const PortState& s) const;
    AdapterLine& OtherLineOf(int port) { return m_config.crossView ? m_lines[1 - port] : m_echo[port]; }
    void Enqueue(PortState& s, const AdapterEventRecord& r);
    void EnqueueBytes(PortState& s, const BYTE* data, size_t n);
    void TakeModemChange(int line, const AdapterModemChange& change, std::vector<AdapterEventRecord>* records);
    LONGLONG Clamp(LONGLONG ns) const { return ns < m_reported ? m_reported : ns; }
    BOOL Fail(int port, const CString& why);

    // Port operations (Port forwards to these).
    void ClosePort(int port);
    BOOL IoControl(int port, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
    BOOL UsbCommand(int port, const BYTE* in, DWORD inSize);
    BOOL SetLine(int port, DWORD baud, int dataBits, int parity, int stopBits);
    BOOL SetLineControl(int port, const AdapterLineControl& control);
    AdapterReadResult Read(int port, BYTE* buf, DWORD n, DWORD* got, DWORD timeoutMs, CEvent* stop);
    BOOL Write(int port, const BYTE* buf, DWORD n, DWORD timeoutMs);
    BOOL GetQueueCounts(int port, DWORD* in, DWORD* out);
    BOOL GetModemStatus(int port, int* carrier, int* cts, int* dsr);
    BOOL SetModemOutputs(int port, int rts, int dtr);
    BOOL Purge(int port, DWORD flags);
    BOOL SetEventMask(int port, DWORD mask);
    DWORD TakeLineEvents(int port);
    void Restart(int port, bool resyncDone);
    BOOL SyncTapFormat(int port);
    using SettingSetter = void (*)(EmulatedPortSettings& s, DWORD a, DWORD b);
    BOOL ApplySetting(int port, SettingSetter apply, bool changesMode, DWORD a, DWORD b);

    // The tap.
    bool StartTap(CString* error);
    void StopTap();
    DWORD TapLoop();
    void TapRead(int line, LONGLONG now);
    void TapModemLines(int line, LONGLONG now);
    bool TapWrite(int port, const std::vector<BYTE>& chars, DWORD timeoutMs);
    // The joining socket: opened (connected, or listening for the other
    // adapter), what comes through it placed on line A, samples sent.
    bool OpenJoin(CString* error);
    void JoinAccept();
    void JoinRead(LONGLONG now);
    bool JoinWrite(const std::vector<BYTE>& message, DWORD timeoutMs);
    LONGLONG TapLagNs() const;

    const EmulatedAdapterConfig m_config;
    std::atomic<int> m_number{1};
    const std::chrono::steady_clock::time_point m_epoch;

    mutable std::mutex m_lock;
    bool m_realClock = false;
    LONGLONG m_clock = 0;     // the manual clock
    LONGLONG m_reported = 0;  // the ports have everything up to here
    std::array<AdapterLine, 2> m_lines;
    std::array<AdapterLine, 2> m_echo;  // each port's own transmissions, without the cross view
    std::array<PortState, 2> m_ports;

    std::mutex m_openLock;  // opens and closes of the ports, one at a time
    std::array<Tap, 2> m_taps;
    struct Join {
        int fd = -1;        // connected to the other adapter
        int listenFd = -1;  // waiting for it
        bool listening = false;
        std::vector<BYTE> pending;  // bytes of a message not all read yet
        LONGLONG lineFree = 0;
    } m_join;
    std::unique_ptr<CThread> m_tapThread;
    CEvent m_tapStop{EventReset::Manual};
    CEvent m_tapWatching{EventReset::Manual};  // the tap thread waits on the lines
    CString m_tapError;
};
