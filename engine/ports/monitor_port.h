// CKTMonitorPort: one receiving and transmitting line of the line monitor.
//
// A port reaches its serial device through the port registry, runs a port
// thread that waits on the device, its modem-line events and its stop event,
// and collects the frame in progress of two directions: the own direction
// (what the line delivers) and the other direction (what the program
// transmits, or what the line adapter reports of the far side). The protocol cuts each
// stream into frames and decodes them into CKTMessages, which the port queues
// as MonitorItems for the monitor thread.
//
// The base class is the line adapter's raw bit-stream port; its record
// decoder (ProcessBlock) belongs to the adapter's port family. Every other
// port derives from it: CKTMonitorPortComm (engine/monitor_port_comm.h) reads
// plain bytes from a serial port.
//
// Locks, always taken in this order: the document's exchange lock, the port
// lock, the queue lock. The port thread holds the exchange lock and the port
// lock while it handles one wake-up; Transmit takes them in the same order
// for its echo. A caller may therefore hold the exchange lock around Send.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/bit_array.h"
#include "core/date_time.h"
#include "core/sync.h"
#include "engine/monitor/monitor_item.h"
#include "engine/monitor/run_state.h"
#include "engine/ports/line_device.h"
#include "engine/protocol/protocol.h"
#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/types.h"

class CKTDict;
struct LineStatistics;

// Carrier modes of the line settings ("rtu").
enum CarrierMode : int {
    CM_CONSTANT = 0,  // constant carrier
    CM_SWITCHED = 1,  // switched carrier
    CM_RTU_SIDE = 2,  // switched on the RTU side only
    CM_RS485 = 3,     // switched, RS-485 line: RTS follows the transmission
};

class CKTMonitorPort {
public:
    static constexpr UINT kStreamBytes = 16534;      // each direction's stream
    static constexpr DWORD kReadBufferBytes = 1024;  // one read never asks for more
    static constexpr int kDefaultCharGap = 100;      // ms
    static constexpr int kWriteTimeoutMs = 100;      // plus the line time of the frame
    static constexpr int kDefaultOverflowThreshold = 10;
    static constexpr int kMaxReservedSpans = 4096;
    static constexpr int kPartnerWaitMs = 2000;  // plus the character gap: see SetPartner
    static constexpr int kTurnGraceMs = 20;      // a frame out of turn waits for the partner's input to show

    // The references are the monitor's (the document's); nothing is owned.
    // A null components, settings or options pointer reads as empty, a null
    // exchange lock is replaced by a lock of the port's own.
    CKTMonitorPort(CProtocol& protocol, const RunnerArgs& args);
    // Closes the port; messages of items still queued are freed.
    virtual ~CKTMonitorPort();
    CKTMonitorPort(const CKTMonitorPort&) = delete;
    CKTMonitorPort& operator=(const CKTMonitorPort&) = delete;

    // ---- virtual interface
    // Takes the named port's device from the registry, reads the settings
    // (which sets the line up) and starts the port thread. 0, with the
    // reason in GetErrorText, for an empty name, a device that cannot be
    // opened or a line that cannot be set up (baud 0 or a rate the line
    // cannot run).
    virtual int Open(const CString& name, int connectionPort, int option);
    // Stops and joins the port thread (a thread waiting on the line wakes at
    // once) and gives the device back to the registry. 1.
    virtual int Close();
    virtual int Connect() { return 1; }
    // Whether the port has its peer to write to; a socket that lost its
    // connection has not (a frame then goes nowhere and no answer is due).
    virtual bool HasPeer() const { return true; }
    // Reads the port's settings; sets the line up again when a line value
    // changed. 0 without a device or when the line cannot be set up.
    virtual int ReadSettings();
    // Has the protocol encode the exchange from *elementIndex on and writes
    // the frame. 0 when encoding or writing fails; a failed write puts the
    // element index back.
    virtual int Transmit(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex, ComponentList& components,
                         const ValueList& paramValues, int channel);
    // Line format, carrier mode, adapter settings and bit time. 0 (with the
    // reason) when the device refuses the line.
    virtual int ConfigureLine();
    // serial::kPurge* flags; a receive clear also drops bytes read but not
    // yet handled.
    virtual void Purge(DWORD flags);
    // Writes (bits + 7) / 8 bytes of the frame. With half duplex, remembers
    // the channel (its echo is dropped) and, on a switched carrier, ignores
    // input until the carrier drops.
    virtual int WriteFrame(const CQorBitArray& frameBits, int channel);
    // Whether the device tells when the carrier drops (an adapter, or a
    // serial port with modem lines).
    virtual bool ReportsCarrier();
    // True when input is ignored after a transmission until the carrier drops.
    bool IgnoresUntilCarrierDrops() const { return m_carrierMode == CM_SWITCHED && m_carrierSeen; }

    // ---- the monitor's side
    // Stores both; sets the line up again when either changed and the port
    // is open.
    void SetCarrierMode(int mode, int monitorFlag);
    // Takes the oldest queued item; 0 when the queue is empty.
    int PopItem(MonitorItem& item);
    // Takes every queued item, oldest first, in place of what items held; 0
    // when the queue is empty.
    int TakeItems(MonitorItemList& items);
    // Set when an item is queued to an empty queue: a reader waits for it
    // only after it has taken every item.
    CEvent& GetQueueEvent() { return m_queueEvent; }
    // ---- the receiving side
    // Waits while the reader is more than a few batches behind: the items it
    // has not taken yet and those it took last (it comes back for more only
    // once those are handled). No wait before a reader has taken anything:
    // one may read the queue only once the input has ended. A port that receives faster than the monitor
    // handles, and holds the exchange lock while it does, would otherwise
    // keep the monitor from every frame until its input ends. Returns at once
    // after StopWaitingForReader.
    void WaitForReader();
    // Ends any wait in WaitForReader, now and later (the reader is going).
    void StopWaitingForReader();
    // Undoes StopWaitingForReader when the port opens again.
    void ResumeWaitingForReader();
    // ---- input framed on the monitor thread
    // A port with no line of its own to wait on (the capture port) can have
    // the monitor thread frame its input, so that each frame is handled and
    // its message handed on by the thread that made it, while its memory is
    // still at hand. Given a handler before Open, such a port starts no
    // thread to frame its input: GetInputEvent is set when input waits, the
    // monitor thread calls HandleInput, and the items of a run of input go
    // to the handler as each packet is framed, not to the queue. Without a
    // handler the port frames on a thread of its own and queues its items.
    virtual bool CanFrameOnMonitorThread() const { return false; }
    // The port's frames carry the time their input was captured (a capture
    // port): time-outs run on those times rather than on the clock.
    // Replayed, the capture's time has nothing to do with the clock at all.
    virtual bool KeepsCaptureTime() const { return false; }
    virtual bool ReplaysCapture() const { return false; }
    void SetItemHandler(std::function<void(MonitorItem&)> handler) { m_itemHandler = std::move(handler); }
    virtual CEvent* GetInputEvent() { return nullptr; }
    virtual void HandleInput() {}

    // ---- the two directions of a monitored line
    // In Monitor with a port for each direction, each port is the other's
    // partner (set and cleared under the exchange lock, with both ports
    // open). Each read is stamped as it returns, before the port waits for
    // any lock, and a frame carries the stamp of the read that brought its
    // first octet. A frame waits, before it is named, while the partner
    // holds input stamped before it (read and not framed yet, or seen
    // waiting on its line before this port's read): a response then meets
    // the request that was on the line first, whichever port thread frames
    // first. The wait ends at the latest a character gap and two seconds
    // after it began.
    // Requests and responses also take turns: a frame out of turn (a
    // response with no request pending, a request while one is unanswered)
    // waits while the partner holds input, whatever the stamps say.
    void SetPartner(CKTMonitorPort* partner) { m_partner = partner; }
    // The stamp of the oldest input of this port not framed yet (a frame in
    // progress, octets read and not handed on, or input seen waiting on the
    // line); 0 when none. Safe from any thread.
    LONGLONG EarliestHeldUs() const;
    // Whether the port's frames keep their line order with a partner's: only
    // ports whose input ends in frames on the port thread.
    virtual bool OrdersWithPartner() const { return false; }

    int GetChannel() const { return m_channel.load(); }
    void SetChannel(int channel) { m_channel = channel; }
    int GetOtherChannel() const { return m_otherChannel.load(); }
    void SetOtherChannel(int channel) { m_otherChannel = channel; }
    const CString& GetName() const { return m_name; }
    CString GetErrorText() const;
    BOOL IsOpen() const { return m_device != nullptr; }
    CQorLineDevice* GetDevice() const { return m_device; }

    // ---- settings as read (for the owner and the tests)
    int GetCharGap() const { return m_charGap; }
    DWORD GetBaud() const { return m_baud; }
    int GetCarrierMode() const { return m_carrierMode; }
    BOOL IsHalfDuplex() const { return m_halfDuplex.load(); }
    BOOL IsIgnoringInput() const { return m_ignoreInput.load(); }
    DWORD GetBitTime() const { return m_bitTime; }

    // ---- helpers
    // b - a on the adapter's timer, which wraps at the timer period.
    DWORD TimerDiff(DWORD a, DWORD b) const { return b >= a ? b - a : b + m_timerPeriod - a; }
    // The byte in reversed bit order, unless the line sends most significant
    // bit first (line flag 0x2).
    BYTE ReverseBits(BYTE b) const;
    // The complement under "Invert Data" (line flag 0x2000).
    BYTE InvertBits(BYTE b) const;
    // Idle fill around a bit-stream frame: the pre-mark and post-mark bits
    // are padded so that the whole is a multiple of 8 bits, with at least 2
    // bits of pad, placed by the mark favour (1: all after, 2: 2 after and
    // the rest before, else split with the odd bit after); a pre-mark above
    // 8 bits loses 8.
    static void ComputeFillBits(int frameBits, int preMarkBits, int postMarkBits, int markFavor, int& preOut,
                                int& postOut);
    // Microseconds of the monotonic clock, the ports' time base.
    static LONGLONG NowUs();
    // The time of day that a reading of NowUs stands for.
    static CQorDateTime TimeOfUs(LONGLONG us);
    // TimeOfUs for the thread that handles the port's input: within a run
    // of input, against the one reading of both clocks taken as it began
    // (a run is read in one go, so its packets are all older than that).
    CQorDateTime InputTimeOfUs(LONGLONG us) const;

protected:
    // The frame being collected in one direction.
    struct FrameSide {
        explicit FrameSide(bool isOwn) : own(isOwn), stream(kStreamBytes) {}
        const bool own;
        CQorTimeStampBitArray stream;         // characters (or line bits) of the frame
        std::unique_ptr<CKTMessage> message;  // being built, null between frames
        CKTExchange* exchange = nullptr;      // matched to the frame
        int element = 0;
        // A frame this side transmitted: the document's exchange that sent
        // it and the element it starts at (null for a frame of the line).
        CKTExchange* sent = nullptr;
        int sentElement = 0;
        BOOL started = FALSE;
        int recordsNeeded = 0;  // as the protocol asked
        UINT position = 0;      // bits stored
        BOOL endOfData = FALSE;
        int byteCount = 0;     // characters stored in the frame
        LONGLONG firstUs = 0;  // line start of its first character
        LONGLONG lastUs = 0;   // arrival of its last character
        // The order stamp of the read that brought its first octet (see
        // SetPartner; own side only).
        LONGLONG readUs = 0;
        LONGLONG waitingSinceUs = 0;  // 0: not waiting
        // A response the protocol pairs with its request by what it holds
        // (looked up once, as the frame starts), and that request.
        struct Pairing {
            bool paired = false;        // looked up: the protocol pairs the frame
            bool requestFound = false;  // and its request was seen
            CProtocol::PairedRequest request;
        };
        Pairing pairing;
        bool Holds() const { return position > 0 || stream.GetBitLength() > 0; }
    };

    // ---- the port thread
    virtual DWORD PortThread();
    // Handles the line after a wake-up: timedOut says that the character gap
    // passed with nothing read. Reads what is waiting and hands it to
    // ProcessBlock in pieces of the records the protocol still needs.
    virtual int OnReadComplete(BOOL timedOut);
    // Hands the whole records of the read buffer (m_readLength bytes that
    // arrived at m_lastReadUs) to ProcessBlock; a part record stays.
    int HandleReceived();
    // A modem line changed: reads the lines and queues the changes.
    virtual int OnCommEvent();
    // Handles count records of the read (record size bytes each); the last
    // carries the read's line errors (serial::kErr*). Returns the records the
    // frame in progress still needs (0: unknown or none).
    virtual int ProcessBlock(const BYTE* records, int count, DWORD commErrors) = 0;
    // Line format of the device: none (raw bit sampling) on the base port.
    virtual void ReadLineFormat();

    // ---- framing of one direction
    // ParseFrame and decides: 1 when a frame is ready to be finished.
    virtual int CheckFrame(FrameSide& side);
    // The protocol's framing test.
    virtual FrameStatus ParseFrame(FrameSide& side);
    // Decodes a ready frame and finishes its message; 1 when it is finished.
    virtual int OnFrameEnd(FrameSide& side);
    // The protocol's decoding.
    virtual FrameStatus InterpretFrame(FrameSide& side, DWORD& errorFlags);
    // Whether the held data contains the start of a frame, and whether the
    // framing has looked at all of it.
    virtual BOOL HoldsFrameStart(FrameSide& side);
    virtual BOOL AllExamined(FrameSide& side);
    // After a decoded frame: the bit-stream port purges and resynchronises.
    virtual void ResyncAfterFrame();

    // The character records of the frame held (the stream itself for a
    // port that stores characters; the bit-stream port frames raw bits).
    virtual const CQorBitArray* FrameRecords(FrameSide& side) { return nullptr; }
    // Frame cutting: starts the frame when the protocol sees one, finishes
    // it when the protocol can decode it, and queues it.
    void EndFrame(FrameSide& side);
    void EndFrame() { EndFrame(m_own); }
    void EndOtherFrame() { EndFrame(m_other); }
    // What the run state keeps of a frame of the line as it is finished: a
    // request becomes the last request, the frame's values the last frame's,
    // and an exchange it answered to its end is the last request no more.
    static void RecordFrame(CKTRunState& run, const CKTMessage& message, CKTExchange* exchange, int element,
                            const void* owner);
    // For a response the protocol pairs by what it holds: its request's
    // exchange, element and values in place of the last request's.
    void PairWithRequest(FrameSide& side);
    // The connection of the frame being cut, for a port that watches
    // several (see CProtocol::StreamKey); none for a port of one line.
    virtual CProtocol::StreamKey FrameStream() const { return {}; }
    // Whether a new frame of the side waits for the partner's input (see
    // SetPartner); the port thread tries again shortly.
    bool WaitsForPartner(FrameSide& side);
    // The last request seen on the line, of this runner's exchanges only
    // (none otherwise): the request a response answers.
    LastRequestInfo OwnLastRequest() const;
    // Empties the side; finished says that a frame was completed (then
    // excess input may be ignored).
    void ResetFrame(FrameSide& side, bool finished);
    // Stores bytes as character records of the side, the last one with the
    // given CharacterErrorFlags. arrivalUs is when the last one arrived.
    void StoreBytes(FrameSide& side, const BYTE* bytes, int count, DWORD lastErrorFlags, LONGLONG arrivalUs);
    // One byte of such a run: left counts it and the bytes behind it in the
    // run (a frame that starts with it started that many characters ago).
    // The caller notes the run's arrival (lastUs) once the run is stored.
    void StoreByte(FrameSide& side, BYTE b, DWORD errorFlags, LONGLONG arrivalUs, int left);
    // A run of plain bytes that arrived at arrivalUs stored in one go, as
    // StoreByte with left 1 would store them one by one; false, with nothing
    // stored, when they do not all fit in the stream.
    bool StoreRun(FrameSide& side, const BYTE* bytes, int count, LONGLONG arrivalUs);

    // Encodes with `encode` (0: done) under the exchange lock, notes the
    // request and writes the frame; a failed write puts the element index
    // back. 1 when written.
    int EncodeAndWrite(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex, int channel,
                       const std::function<int()>& encode);
    // Records LastRequest for a transmitted request that starts at element
    // `start` (a request element, or any element of an unsolicited exchange).
    void NoteRequest(CKTExchange* exchange, int start);
    // Shows a transmission as a frame of the other direction, sent by
    // exchange from element start on (null: a frame of no exchange of the
    // document, matched as a frame of the line).
    void EchoTransmission(const CQorBitArray& frameBits, CKTExchange* exchange, int start);
    // While the calling thread writes an own frame and echoes it, a frame
    // the other threads queue (an answer read meanwhile) waits behind the
    // echo: the tracking always meets a request before its answer. One
    // transmitting thread at a time; not for runs of input.
    void HoldOthersItems();
    // After HoldOthersItems: what the calling thread queues (the echo of a
    // frame decoded before it is written) waits too, and goes first.
    void HoldEcho();
    // Queues what was held: the echo's items first when keepEcho (the frame
    // went out), else they are dropped, then the other threads' items.
    void ReleaseHeldItems(bool keepEcho = true);

    // A new frame message of the side's channel that started at startUs.
    void CreateMessage(FrameSide& side, LONGLONG startUs);
    void FinishMessage(CKTMessage& message, CKTExchange* exchange, int channel, DWORD errorFlags);
    // The exchange's name as a text its frames' messages share; a name that
    // changed is taken anew. Under the exchange lock.
    std::shared_ptr<const CString> SharedName(const CKTExchange& exchange);
    // When a finished frame ended: now.
    virtual CQorDateTime FrameEndTime(const FrameSide& side);
    static void StampLineMessage(CKTMessage& message, int channel, int state);
    // Queues a kind-3 message for every modem line that changed.
    void QueueLineChange(int carrier, int cts);
    // Queues an item for the monitor thread. Within a run of input (see
    // BeginInputRun) the thread running it holds its items back until the
    // run ends.
    void QueueItem(int type, std::unique_ptr<CKTMessage> message, CKTExchange* exchange, int element,
                   const StreamKey& stream = {});

    // A run of input (the packets of one capture read) handled under one
    // hold of the exchange and port locks by the calling thread: its frames
    // need not take the locks again, and its items reach the queue in one
    // go, in their order, when the run ends.
    void BeginInputRun();
    void EndInputRun();
    // Whether the calling thread is within a run of input.
    bool InOwnRun() const { return m_runThread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // Within a run of input on the monitor thread: the run's items so far go
    // to the item handler, in their order.
    void HandOverRunItems();
    // Within a run of input, an item made elsewhere (by a port that decodes
    // for this one) joins the run's items, to go on with them.
    void AddRunItem(MonitorItem&& item);
    bool HandsItemsOver() const { return static_cast<bool>(m_itemHandler); }

    // The exchange, then the port lock: held for all receive handling.
    CQorCriticalSection& ExchangeLock() { return m_exchangeLock ? *m_exchangeLock : m_ownExchangeLock; }
    int SideChannel(const FrameSide& side) const { return side.own ? m_channel.load() : m_otherChannel.load(); }
    // Microseconds of one line character of the protocol.
    LONGLONG CharTimeUs();
    void SetError(const CString& text);

    // ---- references
    CQorLineDevice* m_device = nullptr;
    CProtocol& m_protocol;
    ComponentList* m_components;
    ExchangeList* m_exchanges;
    CQorCriticalSection* m_exchangeLock;
    LineStatistics* m_statistics;
    const CKTDict* m_settings;
    const CKTDict* m_protocolOptions;
    CKTRunState* m_runState;  // the process's unless the runner gave one

    std::atomic<int> m_channel{0};
    std::atomic<int> m_otherChannel{0};

    // ---- line
    int m_dataBits = 0;  // 0: the adapter's raw bit sampling
    int m_stopBits = 0;
    int m_parity = 0;  // 0 none, 1 odd, 2 even, 3 mark
    int m_minRecords = 1;
    int m_recordSize = 4;
    BOOL m_plainCom = FALSE;
    DWORD m_baud = 0;
    int m_carrierDelay = 0;  // "cd_on"
    int m_preMark = 0;       // ms
    int m_postMark = 0;      // ms
    std::atomic<int> m_carrierMode{CM_SWITCHED};
    std::atomic<int> m_monitorFlag{1};
    int m_preMarkBits = 0;
    int m_postMarkBits = 0;
    int m_markFavor = 0;
    DWORD m_lineFlags = 0;
    int m_syncPair[2] = {0xFF, 0xFF};
    DWORD m_bitTime = 0;  // us
    DWORD m_timerPeriod = CQorLineDevice::kDefaultTimerPeriod;
    bool m_lineConfigured = false;
    // A switched carrier ends its ignored excess when the carrier drops;
    // a device with no carrier line (a pseudo-terminal, a bare USB bridge)
    // never reports the drop, so there it runs as a constant carrier.
    std::atomic<bool> m_carrierSeen{true};
    bool m_carrierNoticeGiven = false;

    // ---- receive state
    FrameSide m_own{true};
    FrameSide m_other{false};
    BOOL m_resync = FALSE;
    BOOL m_resyncPending = FALSE;
    int m_recordsStillNeeded = 0;
    int m_charGap = kDefaultCharGap;
    int m_carrier = 0;
    int m_cts = 0;
    std::atomic<BOOL> m_halfDuplex{FALSE};
    std::atomic<int> m_lastTxChannel{0};
    std::atomic<BOOL> m_ignoreExcess{FALSE};
    std::atomic<BOOL> m_ignoreInput{FALSE};
    int m_overflowThreshold = kDefaultOverflowThreshold;
    BOOL m_usb = FALSE;
    BOOL m_pcmcia = FALSE;
    BOOL m_lineDead = FALSE;  // the device failed or was hung up: no more reads
    BYTE m_readBuffer[kReadBufferBytes];
    DWORD m_readLength = 0;
    DWORD m_readErrors = 0;
    LONGLONG m_lastReadUs = 0;

    CQorCriticalSection m_portLock;

    // The names of the exchanges framed last, shared by their messages
    // (the exchange lock).
    struct SharedExchangeName {
        const CKTExchange* exchange = nullptr;
        std::shared_ptr<const CString> name;
    };
    static constexpr size_t kSharedNames = 8;
    SharedExchangeName m_sharedNames[kSharedNames];
    size_t m_nextSharedName = 0;

private:
    // Reads the settings every port shares.
    void ReadPortSettings();
    // The wait for the next wake-up: 0 while read records wait, the rest of
    // the character gap while a frame is in progress, else none.
    DWORD NextTimeout() const;
    // One modem line changed to state: its kind-3 message for the channel.
    void LineChanged(int state, int channel, bool isCarrier);
    // The device failed: no more reads; the owner gets a notice.
    void LineFailed();
    // A notice of this port (its name first) on the monitor's queue.
    void QueueLineNotice(const CString& text);
    // Reads what waits on the line into the read buffer and stamps the read,
    // under the port lock only: a read is never held back by the work other
    // threads do under the exchange lock. First notes whether the partner's
    // line holds input it has not read.
    void ReadWaitingInput();
    // Whether input waits on the port's line unread, or arrives within
    // waitMs (false while the port thread is not running). Safe from any
    // thread.
    bool InputWaiting(int waitMs = 0) const;
    // Takes the exchange lock; with a partner, reads on while another
    // thread holds it (the port lock is free on return).
    void LockExchangesReading();
    // The read itself: bytes read, 0 when none, -1 when the device failed.
    int ReadInput();
    // Publishes the stamp of the oldest input held (m_heldUs).
    void PublishHeld();
    // The partner's line held input at atUs, before this port's read:
    // its next read is stamped no later than that, unless it read in
    // between (reads counts its reads as it was looked at).
    void NoteInputSeen(LONGLONG atUs, ULONGLONG reads);
    std::atomic<CKTMonitorPort*> m_partner{nullptr};
    // Order stamps, guarded by m_stampLock (taken alone, never with another
    // lock): the oldest input held, input seen waiting on the line by the
    // partner (applies to the next read), and the reads counted.
    mutable std::mutex m_stampLock;
    LONGLONG m_heldUs = 0;
    LONGLONG m_seenUs = 0;
    ULONGLONG m_readCount = 0;
    // The reads the read buffer holds: bytes up to end came with the read
    // of that order stamp (a frame takes the stamp of its first octet's).
    struct ReadChunk {
        DWORD end = 0;
        LONGLONG stamp = 0;
    };
    static constexpr int kReadChunks = 16;
    ReadChunk m_chunks[kReadChunks];
    int m_chunkCount = 0;
    LONGLONG StampAt(DWORD offset) const;
    LONGLONG m_bufferStampUs = 0;  // the stamp of the records being handed on
    bool m_readFailed = false;     // the last read found the device failed
    // The descriptor that polls readable while input waits (-1: the thread
    // is not running); read by the partner's thread.
    std::atomic<int> m_inputFd{-1};
    // A frame of the own side waits for the partner (both locks to change,
    // the exchange lock to read).
    bool m_waitingForPartner = false;
    // That frame is out of turn (see WaitsForPartner): it waits while the
    // line's turn is that of kTurnRequest or kTurnResponse (0: not out of
    // turn), and the partner's frames do not wait for it meanwhile.
    static constexpr int kTurnRequest = 1;   // no request pending
    static constexpr int kTurnResponse = 2;  // a request pending
    std::atomic<int> m_outOfTurn{0};
    CString m_name;
    CQorCriticalSection m_ownExchangeLock;
    ComponentList m_noComponents;

    std::unique_ptr<CThread> m_thread;
    CEvent m_stopEvent{EventReset::Auto};
    CEvent m_ready{EventReset::Manual};  // the port thread is receiving
    CEvent m_queueEvent{EventReset::Auto};
    std::mutex m_queueLock;
    MonitorItemList m_queue;
    size_t m_queueHead = 0;  // items before it were popped
    // The thread within a run of input (none: a default id) and the items
    // its run has queued so far (the port lock).
    std::atomic<std::thread::id> m_runThread{};
    MonitorItemList m_runItems;
    LONGLONG m_runStartUs = 0;    // NowUs as the run of input began
    CQorDateTime m_runStartTime;  // and the time of day then
    std::function<void(MonitorItem&)> m_itemHandler;
    // The thread writing an own frame (none: a default id) and what the
    // others queued meanwhile (m_queueLock).
    std::thread::id m_sendingThread{};
    MonitorItemList m_heldItems;
    bool m_holdingEcho = false;
    MonitorItemList m_echoItems;  // queued by the sending thread under HoldEcho
    // Queued items the reader has not finished with (m_queueLock).
    size_t m_unhandled = 0;
    bool m_readerGone = false;
    bool m_readerActive = false;  // a reader has taken items since the port opened
    std::condition_variable m_readerCaughtUp;

    mutable std::mutex m_errorLock;
    CString m_error;
};
