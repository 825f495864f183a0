// The line adapter's ports. The adapter delivers 4-byte AdapterEventRecords
// (platform/adapter_record.h): received bytes of both directions of the line
// stamped by the adapter's own timer, modem-line changes and control events.
//
//   CKTMonitorPortAdapter   the raw bit stream: every byte record is eight
//                           line samples, put into a time-stamped bit stream
//                           that the protocol frames bit by bit;
//   CKTMonitorPortCommUsb   the USB adapter receiving characters itself: each
//                           byte record becomes a character record;
//   CKTMonitorPortSDLC      the adapter framing bit-oriented frames itself: it
//                           reads the frames' bytes like a serial port.
//
// The two record decoders share the handling of the records that carry no
// byte (CKTAdapterRecordPort). A frame of the own direction also ends where
// two own-direction byte records lie "char_gap" ms or more apart on the
// adapter's timer, which wraps at the timer period.
//
// Record times become times of the port's clock (CKTMonitorPort::NowUs)
// through the adapter's timer, which the two ports of an adapter share, so
// frame times and response gaps between the two directions keep the adapter's
// 0.1 ms resolution.
//
// The monitor makes these ports through its port classes (PortClass::
// AdapterRaw, CommUsb and Sdlc), registered by this unit.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "engine/ports/monitor_port.h"
#include "engine/ports/monitor_port_comm.h"
#include "platform/adapter_record.h"

// What the records of one block brought.
struct AdapterBlock {
    bool ownData = false;      // a byte of the own direction was stored
    bool otherData = false;    // a byte of the other direction was stored
    bool otherEnd = false;     // the other direction's frame ended (type 3)
    bool forced = false;       // the own frame is to be checked (types 0, 9, errors)
    bool carrierLoss = false;  // the carrier dropped after the own bytes stored
};

// Where the adapter's timer stands on the port clock: anchored at the first
// record placed, at the time of its read, and moved on with every record
// after it. One map serves both ports of an adapter.
class AdapterTimeMap {
public:
    // How far a record may lie from the read that brought it (1 s, at most
    // one timer period) before the map is anchored again.
    static constexpr LONGLONG kWindowUs = 1000000;

    // The map of the adapter whose port is named; a map of its own for a
    // port that is no adapter's.
    static std::shared_ptr<AdapterTimeMap> Of(const CString& portName);
    // The port clock's time of a record time, read at readUs.
    LONGLONG Place(WORD time, LONGLONG readUs, DWORD period);

private:
    std::mutex m_lock;
    bool m_known = false;
    LONGLONG m_us = 0;  // the port clock's time of m_time
    WORD m_time = 0;
};

// The record handling both decoders share, over the port class they extend.
template <class Base>
class CKTAdapterRecordPort : public Base {
public:
    using Base::Base;

    // Opens the port as its base does; a port whose device is no line adapter
    // that the program can drive (a serial device named as the adapter's,
    // without its driver) is refused.
    int Open(const CString& name, int connectionPort, int option) override;

protected:
    using FrameSide = typename Base::FrameSide;

    // Records that carry no byte of the line: resync (0, when resyncOnZero),
    // modem status (4), resync done (5), line event (6), frame check (9),
    // threshold (10), and the types above the threshold, which resynchronise.
    void HandleControlRecord(const AdapterEventRecord& r, AdapterBlock& block, bool resyncOnZero);
    // An own-direction byte record at time: a gap of "char_gap" ms or more
    // since the last one ends the frame held.
    void OwnGap(WORD time);
    // The port clock's time of a record time (from the adapter's time map).
    LONGLONG RecordUs(WORD time);
    // A type-3 record ends the other direction's frame.
    void NoteOtherEnd(const AdapterEventRecord& r, AdapterBlock& block);
    // After a block: the own frame checked when checkOwn, the other one when
    // the block brought it data or its end. Returns the records the frame in
    // progress still needs: the own one's unless its check was forced or its
    // data ended, else the other one's unless it ended.
    int EndBlock(const AdapterBlock& block, bool checkOwn);
    // A receive clear purges the device; the records of the read being
    // handled stay and are handled after the resync.
    void Purge(DWORD flags) override;

    // Set while a block of records is handled.
    class BlockScope {
    public:
        explicit BlockScope(bool& flag) : m_flag(flag) { m_flag = true; }
        ~BlockScope() { m_flag = false; }

    private:
        bool& m_flag;
    };

    WORD m_lastOwnTime = 0;
    bool m_inBlock = false;

private:
    // Purge, resync flag, the channel's receive state reset, frame check.
    void Resync(AdapterBlock& block);

    std::shared_ptr<AdapterTimeMap> m_timeMap;
};

// The adapter's raw bit-stream port.
class CKTMonitorPortAdapter : public CKTAdapterRecordPort<CKTMonitorPort> {
public:
    CKTMonitorPortAdapter(CProtocol& protocol, const RunnerArgs& args);
    ~CKTMonitorPortAdapter() override;

protected:
    // The raw bit-stream decoder. Byte records are bit-reversed (unless line
    // flag 0x2) and inverted (line flag 0x2000), then written least
    // significant bit first: the adapter's earliest sample (its most
    // significant bit) is the first line bit of the stream. The other
    // direction's bytes are stamped 18 bit times later, and its leading idle
    // bytes (0xFF) are dropped. After a resync the next own byte is preceded
    // by an idle character: the protocol's first fill character.
    int ProcessBlock(const BYTE* records, int count, DWORD commErrors) override;
    // The message starts with the first byte of the frame.
    FrameStatus ParseFrame(FrameSide& side) override;
    // On the USB adapter a purge is its resync command: the bytes after it are
    // dropped until the adapter reports that it is in step again.
    void Purge(DWORD flags) override;
    // After a frame: the resync of the USB adapter, unless a frame of both
    // directions is held. The bit stream carries both directions; a purge
    // then would drop the bits of the other direction's frame under way. The
    // card is never purged here: its queue may hold the other direction's
    // answer, read after the frame ended; the framing starts afresh.
    // A bit-oriented protocol (IsSynchronousSdlc) finds its frames in the
    // stream by itself and is never resynchronised: the next frame may
    // follow at once, even open on the closing flag of the last one.
    void ResyncAfterFrame() override;
    // For a bit-oriented protocol, the line bits behind the frame's end are
    // kept for the next frame rather than dropped with the frame.
    int OnFrameEnd(FrameSide& side) override;

private:
    // Line bits behind a bit-oriented frame, waiting to start the next one
    // of their side: whole bytes with their stamps from the byte that holds
    // the first bit not taken.
    struct CarriedBits {
        std::vector<BYTE> bytes;
        std::vector<WORD> stamps;
        UINT bitOffset = 0;
        LONGLONG us = 0;
    };
    // Gives each side what was carried from its last frame, and frames it.
    void FeedCarriedBits();

    BYTE Transform(BYTE b) const { return InvertBits(ReverseBits(b)); }
    // Appends eight line bits with their stamp; a full stream ends its frame.
    void WriteLineByte(FrameSide& side, BYTE bits, DWORD stamp, LONGLONG us);
    // The timer value `units` before or after time.
    WORD StampBefore(WORD time, DWORD units) const;
    WORD StampAfter(WORD time, DWORD units) const;

    CarriedBits m_carried[2];  // own, other
};

// The USB adapter in native asynchronous mode: characters with line errors.
class CKTMonitorPortCommUsb : public CKTAdapterRecordPort<CKTMonitorPortComm> {
public:
    CKTMonitorPortCommUsb(CProtocol& protocol, const RunnerArgs& args);
    ~CKTMonitorPortCommUsb() override;

    // Encodes and writes the frame; the adapter reports what it sent as the
    // other direction, so no echo is built here.
    int Transmit(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex, ComponentList& components,
                 const ValueList& paramValues, int channel) override;

protected:
    // The serial port's line format, read in 4-byte records.
    void ReadLineFormat() override;
    // The USB decoder: own bytes (types 1, 7 and 8 with parity and framing
    // errors) and other bytes (2 and 3) as character records.
    int ProcessBlock(const BYTE* records, int count, DWORD commErrors) override;
};

// The adapter in native synchronous mode: it finds the flags of bit-oriented
// frames, removes the inserted bits and checks and appends the frame check
// itself; the port reads the frames' bytes like a serial port.
class CKTMonitorPortSDLC : public CKTMonitorPortComm {
public:
    CKTMonitorPortSDLC(CProtocol& protocol, const RunnerArgs& args);
    ~CKTMonitorPortSDLC() override;

    // As the adapter's other ports, a serial device without the adapter's
    // driver is refused.
    int Open(const CString& name, int connectionPort, int option) override;

    // The serial port's set-up, then bit-oriented frames (NRZI with line flag
    // 0x400) and, on the USB adapter, a reset.
    int ConfigureLine() override;
    // Writes the frame without its last two bytes, the frame check that the
    // adapter appends. A frame shorter than its frame check is refused.
    int WriteFrame(const CQorBitArray& frameBits, int channel) override;
};
