// The maker's line adapter as the program sees it: a card (PCI or PCMCIA) or a
// USB adapter, with two ports (A and B) that share one timer.
//
// An adapter port is driven through CQorAdapterPort, the backend interface:
// the driver's I/O controls, the line format, reads of the receive stream,
// writes, modem lines, purge and line events. What the port receives depends
// on its mode:
//   - raw bit sampling: AdapterEventRecords whose byte records carry eight
//     line samples, most significant bit earliest (platform/adapter_line.h);
//   - asynchronous characters: AdapterEventRecords with one received
//     character each (types 1, 7 and 8 for the own line, 2 and 3 for the other
//     direction);
//   - bit-oriented frames: plain bytes, each received frame's bytes and its
//     two frame-check bytes; a written frame gets its frame check appended.
// The card selects raw sampling with 0 data bits and bit-oriented frames with
// its frame-mode control; the USB adapter selects all three with command 223.
//
// I/O controls. The card's functions are called as I/O control code
// AdapterControlCode(function); the USB adapter takes one command block
// through function 0x80 and answers through function 0x81.
// CQorAdapterControl turns the line device's adapter functions into these
// calls; CQorEmulatedAdapter (platform/adapter_emulated.h) answers them.
#pragma once

#include <memory>

#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/serial.h"
#include "platform/types.h"

enum class AdapterKind { Card, Pcmcia, Usb };

// The driver's I/O control code of an adapter function (device type 0x1B,
// buffered, any access).
constexpr DWORD AdapterControlCode(DWORD function) { return 0x1B0000 + function * 4; }

// Adapter functions (the card's, except the two USB block functions).
enum AdapterFunction : DWORD {
    kAdapterFnUsbCommand = 0x80,     // in: a USB command block
    kAdapterFnUsbReply = 0x81,       // out: the reply to the last command (12 bytes)
    kAdapterFnEnable = 0xC8,         // in: value (4 bytes)
    kAdapterFnKeyingDelays = 0xCA,   // in: pre ms, post ms (8 bytes)
    kAdapterFnSyncPair = 0xCB,       // in: a, b (8 bytes)
    kAdapterFnCarrierDelay = 0xCC,   // in: ms (4 bytes)
    kAdapterFnTransmitMode1 = 0xCE,  // in: mode (4 bytes); 0xCE, 0xCF and 0xD0 are set together
    kAdapterFnTransmitMode2 = 0xCF,
    kAdapterFnTransmitMode3 = 0xD0,
    kAdapterFnTimerPeriod = 0xD5,    // out: the timer period (4 bytes)
    kAdapterFnTransmitValue = 0xD8,  // in: value (4 bytes)
    kAdapterFnFrameMode = 0xDA,      // in: bit oriented, option (8 bytes)
};

// Command numbers of the USB adapter's command blocks.
enum AdapterUsbCommand : DWORD {
    kUsbEnable = 200,
    kUsbKeyingDelays = 202,  // 16-byte block: pre ms, post ms
    kUsbSyncPair = 203,      // 16-byte block: a, b
    kUsbCarrierDelay = 204,
    kUsbTransmitMode = 222,
    kUsbLineMode = 223,         // AdapterUsbLineMode
    kUsbOutputs = 225,          // 0: line outputs released (on close)
    kUsbRtsToggle = 226,        // 1: RTS raised for each transmission
    kUsbCtsHandshake = 227,     // 1: a transmission waits for CTS
    kUsbDsrSensitivity = 228,   // 1: received bytes are dropped while DSR is off
    kUsbResync = 229,           // 8-byte block
    kUsbSerialNumber = 231,     // 8-byte block; reply value: the serial number
    kUsbReset = 232,            // 8-byte block
    kUsbFirmwareVersion = 233,  // 8-byte block; reply value: version bytes, lowest first
};

enum AdapterUsbLineMode : DWORD {
    kUsbModeAsync = 0,
    kUsbModeRawSampling = 1,
    kUsbModeBitOriented = 2,
    kUsbModeBitOrientedOption = 3,
};

// A USB command block: 32-bit little-endian words {size, command, value,
// value 2}, as many as the size (8, 12 or 16 bytes) says.
struct UsbCommandBlock {
    DWORD size = 12;
    DWORD command = 0;
    DWORD value = 0;
    DWORD value2 = 0;

    static UsbCommandBlock Of(DWORD command) { return {8, command, 0, 0}; }
    static UsbCommandBlock Of(DWORD command, DWORD value) { return {12, command, value, 0}; }
    static UsbCommandBlock Of(DWORD command, DWORD value, DWORD value2) { return {16, command, value, value2}; }
    // Writes size bytes to out (at least 16); returns the size.
    DWORD Encode(BYTE* out) const;
    // False (with the reason) when n is not 8, 12 or 16 or the size word
    // differs from n.
    static bool Decode(const BYTE* in, DWORD n, UsbCommandBlock* block, CString* error);
};

// The USB adapter's reply {size 12, command echoed, value}.
struct UsbReply {
    static constexpr DWORD kSize = 12;
    DWORD size = kSize;
    DWORD command = 0;
    DWORD value = 0;

    void Encode(BYTE* out) const;
    static bool Decode(const BYTE* in, DWORD n, UsbReply* reply, CString* error);
};

// "a.b.c.d" from a firmware version word, lowest byte first.
CString FormatAdapterFirmwareVersion(DWORD value);

// How a blocking read of an adapter port ended.
enum class AdapterReadResult {
    Done,      // all bytes asked for were read
    TimedOut,  // the time-out ran out first; the bytes that came are returned
    Stopped,   // the caller's stop event was set
    Aborted,   // Purge with serial::kPurgeRxAbort ended it
    Failed,    // the port is closed or broken
};

// The serial control-block settings that the card takes in place of USB commands.
struct AdapterLineControl {
    bool rtsToggle = true;      // RTS raised for each transmission
    bool ctsHandshake = false;  // transmissions wait for CTS
    bool dsrSensitive = false;  // received bytes are dropped while DSR is off
    bool operator==(const AdapterLineControl&) const = default;
};

// One open port of a line adapter. Every call is safe from any thread; one
// thread reads at a time.
class CQorAdapterPort {
public:
    virtual ~CQorAdapterPort() = default;

    virtual AdapterKind GetKind() const = 0;
    virtual CString GetFriendlyName() const = 0;
    // The reason of the last failure.
    virtual CString GetErrorText() const = 0;

    // A driver I/O control. TRUE on success with *returned the bytes put in
    // out; FALSE for an unknown code, a buffer of the wrong size, or a function
    // this kind of adapter does not have.
    virtual BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) = 0;

    // Line format: baud, data bits (0: raw bit sampling on the card; taken as 8
    // on the USB adapter, whose mode is set by command 223), parity (0 none,
    // 1 odd, 2 even, 3 mark, 4 space), stop bits (below 2: one).
    virtual BOOL SetLine(DWORD baud, int dataBits, int parity, int stopBits) = 0;
    virtual BOOL SetLineControl(const AdapterLineControl& control) = 0;

    // Reads n bytes: waits until all are there, the time-out (INFINITE: none)
    // runs out, the stop event is set or a purge (serial::kPurgeRxAbort)
    // aborts the read.
    virtual AdapterReadResult Read(BYTE* buf, DWORD n, DWORD* got, DWORD timeoutMs, CEvent* stop = nullptr) = 0;
    // Set while received bytes wait (manual reset).
    virtual CEvent& ReceiveEvent() = 0;
    // Sends n bytes (raw bits, characters or one frame, by the mode). TRUE
    // when the adapter took them all.
    virtual BOOL Write(const BYTE* buf, DWORD n, DWORD timeoutMs) = 0;

    virtual BOOL GetQueueCounts(DWORD* in, DWORD* out) = 0;
    // Carrier, CTS and DSR of the port's own receive line as 0/1.
    virtual BOOL GetModemStatus(int* carrier, int* cts, int* dsr) = 0;
    virtual BOOL SetModemLines(int rts, int dtr) = 0;
    // serial::kPurge* flags.
    virtual BOOL Purge(DWORD flags) = 0;

    // Line events: the lines to watch (serial::kEvCts, kEvDsr, kEvCarrier);
    // LineEvent is set on each change, TakeLineEvents says which lines changed
    // since the last call.
    virtual BOOL SetEventMask(DWORD mask) = 0;
    virtual CEvent& LineEvent() = 0;
    virtual DWORD TakeLineEvents() = 0;
};

// The adapter functions of a line device whose port is the adapter's: each
// becomes the card's I/O control or the USB adapter's command. A failed
// call keeps its reason in GetErrorText; callers go on regardless.
class CQorAdapterControl {
public:
    explicit CQorAdapterControl(std::shared_ptr<CQorAdapterPort> port);

    CQorAdapterPort& Port() { return *m_port; }
    bool IsUsb() const { return m_usb; }
    CString GetErrorText() const { return m_error; }

    BOOL SetAdapterEnable(DWORD value);
    BOOL SetKeyingDelays(DWORD preMs, DWORD postMs);
    BOOL SetSyncPair(BYTE a, BYTE b);
    BOOL SetCarrierDelay(DWORD ms);
    BOOL SetTransmitMode(DWORD mode, DWORD value);
    // The card's timer period; 0x10000 on the USB adapter and when the call fails.
    DWORD GetTimerPeriod();
    BOOL SetFrameMode(BOOL bitOriented, DWORD option);
    BOOL UsbResync();
    // The reset command, then its reply is read.
    BOOL UsbReset();
    // "a.b.c.d"; empty when it cannot be read.
    CString GetFirmwareVersion();
    // 0 when it cannot be read.
    DWORD GetSerialNumber();

    // The line format; on the USB adapter 0 data bits become 8 and command 223
    // selects raw bit sampling (1) or characters (0).
    BOOL SetLine(DWORD baud, int dataBits, int parity, int stopBits);
    // k = 0: keyed transmissions (RTS toggled, waiting for CTS); else RTS on.
    BOOL SetRtsKeying(int k);
    // RTS toggled with each transmission, no CTS wait.
    BOOL SetRtsToggle();
    BOOL SetDsrSensitivity(BOOL on);
    // What closing the device does to the adapter: DSR sensitivity off, RTS
    // and DTR dropped, on the USB adapter the outputs released and a reset.
    void Release();

private:
    BOOL Call(DWORD function, const void* in, DWORD inSize, void* out = nullptr, DWORD outSize = 0);
    BOOL CallPair(DWORD function, DWORD a, DWORD b);
    // One value: the card's function or the USB adapter's command.
    BOOL CallValue(DWORD function, DWORD usbCommand, DWORD value);
    // Sends a USB command; with reply, reads the reply and checks its echo.
    BOOL Usb(const UsbCommandBlock& block, DWORD* replyValue = nullptr);
    BOOL ApplyLineControl();

    std::shared_ptr<CQorAdapterPort> m_port;
    bool m_usb;
    AdapterLineControl m_control;
    CString m_error;
};
