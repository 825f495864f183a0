#include "engine/ports/monitor_port_adapter.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "engine/monitor/monitor.h"
#include "engine/ports/port_registry.h"
#include "platform/adapter_units.h"

namespace {

// CharacterErrorFlags of an own-direction byte record.
DWORD RecordErrorFlags(BYTE type) {
    if (type == kAdapterOwnParity) return CEF_PARITY;
    if (type == kAdapterOwnFraming) return CEF_FRAMING;
    return 0;
}

AdapterEventRecord RecordAt(const BYTE* records, int i) {
    return AdapterEventRecord::Decode(records + static_cast<size_t>(i) * AdapterEventRecord::kSize);
}

// Why the named port cannot be driven as the line adapter's: it is a serial
// device named as the adapter's, without the adapter's driver. Empty when it
// can (or is unknown, which Open reports).
CString UndrivenAdapterPort(const CString& name) {
    CQorPortRegistry registry;
    if (name.IsEmpty() || !registry.PortExists(name) || CQorAdapterUnits::IsAdapterPath(registry.GetPortPath(name)))
        return CString();
    return name + ": no line adapter driver for this port";
}

// The adapter number of a port name; 0 when it is no adapter port.
int AdapterNumberOf(const CString& name) {
    int number = 0, port = 0;
    return CQorAdapterUnits::ParsePath(CQorPortRegistry().GetPortPath(name), &number, &port) ? number : 0;
}

// The adapter's port classes, made by the monitor.
[[maybe_unused]] const bool s_portClasses = [] {
    CKTMonitor::RegisterPortClass(PortClass::AdapterRaw, [](CProtocol& protocol, const RunnerArgs& args) {
        return std::make_unique<CKTMonitorPortAdapter>(protocol, args);
    });
    CKTMonitor::RegisterPortClass(PortClass::CommUsb, [](CProtocol& protocol, const RunnerArgs& args) {
        return std::make_unique<CKTMonitorPortCommUsb>(protocol, args);
    });
    CKTMonitor::RegisterPortClass(PortClass::Sdlc, [](CProtocol& protocol, const RunnerArgs& args) {
        return std::make_unique<CKTMonitorPortSDLC>(protocol, args);
    });
    return true;
}();

}  // namespace

// ---- the adapter's timer on the port clock -------------------------------------------------

std::shared_ptr<AdapterTimeMap> AdapterTimeMap::Of(const CString& portName) {
    static std::mutex lock;
    static std::map<int, std::weak_ptr<AdapterTimeMap>> maps;
    const int number = AdapterNumberOf(portName);
    if (number == 0) return std::make_shared<AdapterTimeMap>();
    std::lock_guard<std::mutex> hold(lock);
    std::shared_ptr<AdapterTimeMap> map = maps[number].lock();
    if (!map) {
        map = std::make_shared<AdapterTimeMap>();
        maps[number] = map;
    }
    return map;
}

LONGLONG AdapterTimeMap::Place(WORD time, LONGLONG readUs, DWORD period) {
    std::lock_guard<std::mutex> hold(m_lock);
    period = std::max<DWORD>(period, 1);
    const LONGLONG window = std::min<LONGLONG>(static_cast<LONGLONG>(period) * 100, kWindowUs);
    auto near = [&](LONGLONG us) { return us > readUs - window && us < readUs + window; };
    if (m_known) {
        // After the anchor, the usual case; then a little before it, a record
        // of the other port handled after a later one of this port.
        const LONGLONG ahead = m_us + static_cast<LONGLONG>(AdapterTimerDiff(m_time, time, period)) * 100;
        if (near(ahead)) {
            m_us = ahead;
            m_time = time;
            return ahead;
        }
        const LONGLONG behind = m_us - static_cast<LONGLONG>(AdapterTimerDiff(time, m_time, period)) * 100;
        if (near(behind)) return behind;
    }
    // The first record, or the clocks went apart: the record is placed at
    // its read.
    m_known = true;
    m_us = readUs;
    m_time = time;
    return readUs;
}

// ---- the records both decoders share ------------------------------------------------------

template <class Base>
int CKTAdapterRecordPort<Base>::Open(const CString& name, int connectionPort, int option) {
    if (const CString why = UndrivenAdapterPort(name); !why.IsEmpty()) {
        this->SetError(why);
        return 0;
    }
    m_timeMap = AdapterTimeMap::Of(name);
    return Base::Open(name, connectionPort, option);
}

template <class Base>
void CKTAdapterRecordPort<Base>::HandleControlRecord(const AdapterEventRecord& r, AdapterBlock& block,
                                                     bool resyncOnZero) {
    switch (r.type) {
    case kAdapterResync:
        if (resyncOnZero) Resync(block);
        break;
    case kAdapterModemStatus:
        if (!(r.data & kAdapterModemCarrier) && this->m_own.Holds()) {
            if (this->m_carrierMode != CM_CONSTANT) this->m_own.endOfData = TRUE;
            block.carrierLoss = true;
        }
        break;
    case kAdapterResyncDone: this->m_resyncPending = FALSE; break;
    case kAdapterLineEvent:
        // The adapter's request time-out ran out.
        if (this->m_otherChannel == 0)
            this->QueueItem(MIT_LINE_EVENT, this->m_protocol.MakeRequestTimeoutMessage(), nullptr, 0);
        break;
    case kAdapterFrameCheck: block.forced = true; break;
    case kAdapterThreshold: this->m_overflowThreshold = r.data; break;
    default:
        // Types above the threshold report a receive error; those up to it
        // are harmless.
        if (r.type > this->m_overflowThreshold) Resync(block);
        break;
    }
}

template <class Base>
void CKTAdapterRecordPort<Base>::Resync(AdapterBlock& block) {
    Purge(serial::kPurgeRxClear);
    this->m_resync = TRUE;
    this->m_protocol.ResetChannel(this->m_channel);
    block.forced = true;
}

template <class Base>
void CKTAdapterRecordPort<Base>::OwnGap(WORD time) {
    if (this->m_own.Holds() &&
        this->TimerDiff(m_lastOwnTime, time) >= static_cast<DWORD>(std::max(this->m_charGap, 0)) * 10) {
        this->m_own.endOfData = TRUE;
        this->m_resyncPending = FALSE;
        this->EndFrame();
    }
    m_lastOwnTime = time;
}

template <class Base>
LONGLONG CKTAdapterRecordPort<Base>::RecordUs(WORD time) {
    if (!m_timeMap) m_timeMap = std::make_shared<AdapterTimeMap>();
    return m_timeMap->Place(time, this->m_lastReadUs, this->m_timerPeriod);
}

template <class Base>
void CKTAdapterRecordPort<Base>::NoteOtherEnd(const AdapterEventRecord& r, AdapterBlock& block) {
    if (r.type != kAdapterOtherEnd) return;
    block.otherEnd = true;
    this->m_other.endOfData = TRUE;
}

template <class Base>
int CKTAdapterRecordPort<Base>::EndBlock(const AdapterBlock& block, bool checkOwn) {
    if (checkOwn) this->EndFrame();
    if (block.otherData || block.otherEnd) this->EndOtherFrame();
    const auto stillNeeded = [](const FrameSide& side) {
        return side.recordsNeeded > side.byteCount ? side.recordsNeeded - side.byteCount : 0;
    };
    if (block.ownData && !block.forced && !this->m_own.endOfData) {
        if (const int n = stillNeeded(this->m_own)) return n;
    }
    if (block.otherData && !this->m_other.endOfData) return stillNeeded(this->m_other);
    return 0;
}

template <class Base>
void CKTAdapterRecordPort<Base>::Purge(DWORD flags) {
    if (!m_inBlock) {
        Base::Purge(flags);
        return;
    }
    // The read being handled is not cut short under the hands of the loop
    // that hands out its records.
    if (this->m_device) this->m_device->Purge(flags);
}

template class CKTAdapterRecordPort<CKTMonitorPort>;
template class CKTAdapterRecordPort<CKTMonitorPortComm>;

// ---- raw bit stream -------------------------------------------------------------------------

CKTMonitorPortAdapter::CKTMonitorPortAdapter(CProtocol& protocol, const RunnerArgs& args)
    : CKTAdapterRecordPort<CKTMonitorPort>(protocol, args) {}

CKTMonitorPortAdapter::~CKTMonitorPortAdapter() {
    Close();  // the port thread calls into this class: it ends first
}

WORD CKTMonitorPortAdapter::StampBefore(WORD time, DWORD units) const {
    const DWORD period = std::max<DWORD>(m_timerPeriod, 1);
    return static_cast<WORD>((time % period + period - units % period) % period);
}

WORD CKTMonitorPortAdapter::StampAfter(WORD time, DWORD units) const {
    const DWORD period = std::max<DWORD>(m_timerPeriod, 1);
    return static_cast<WORD>((time % period + units % period) % period);
}

void CKTMonitorPortAdapter::WriteLineByte(FrameSide& side, BYTE bits, DWORD stamp, LONGLONG us) {
    if (!side.Holds()) {
        side.firstUs = us;
        side.byteCount = 0;
    }
    if (!side.stream.WriteBitsLsbFirst(bits, &side.position, 8, static_cast<WORD>(stamp))) {
        // A frame longer than the stream is cut where the stream is full.
        side.endOfData = TRUE;
        EndFrame(side);
        if (side.Holds()) ResetFrame(side, false);
        side.firstUs = us;
        side.byteCount = 0;
        side.stream.WriteBitsLsbFirst(bits, &side.position, 8, static_cast<WORD>(stamp));
    }
    ++side.byteCount;
    side.lastUs = us;
}

int CKTMonitorPortAdapter::ProcessBlock(const BYTE* records, int count, DWORD) {
    BlockScope scope(m_inBlock);
    AdapterBlock block;
    for (int i = 0; i < count; ++i) {
        const AdapterEventRecord r = RecordAt(records, i);
        switch (r.type) {
        case kAdapterOwnByte: {
            OwnGap(r.time);
            if (m_ignoreInput || m_resyncPending) break;
            const LONGLONG us = RecordUs(r.time);
            if (m_resync) {
                // One idle character ahead of the byte gives the framing a
                // clean start: the protocol's fill, the line as it idles
                // between frames, so that it never reads as a start or sync
                // bit.
                const DWORD idleUnits = (m_bitTime * 8 + 50) / 100;
                WriteLineByte(m_own, InvertBits(static_cast<BYTE>(m_syncPair[0])), StampBefore(r.time, idleUnits),
                              us - static_cast<LONGLONG>(m_bitTime) * 8);
                m_resync = FALSE;
            }
            WriteLineByte(m_own, Transform(r.data), r.time, us);
            block.ownData = true;
            block.carrierLoss = false;
            break;
        }
        case kAdapterOtherByte:
        case kAdapterOtherEnd:
            if (r.data != 0xFF || m_other.Holds()) {
                WriteLineByte(m_other, Transform(r.data), StampAfter(r.time, (m_bitTime * 18 + 50) / 100),
                              RecordUs(r.time));
                block.otherData = true;
            }
            NoteOtherEnd(r, block);
            break;
        default: HandleControlRecord(r, block, true); break;
        }
    }
    // A carrier loss after the own bytes: the frame is finished by the next
    // read, which waits no longer than the character gap.
    if (block.ownData && block.carrierLoss) return 1;
    // No records at all: the character gap passed in silence.
    const int needed = EndBlock(block, block.ownData || block.forced || (count == 0 && m_own.endOfData));
    FeedCarriedBits();
    return needed;
}

int CKTMonitorPortAdapter::OnFrameEnd(FrameSide& side) {
    const int done = CKTAdapterRecordPort<CKTMonitorPort>::OnFrameEnd(side);
    if (done && side.message) {
        // The protocol may place its message elsewhere on the line than
        // the frame's first byte.
        const LONGLONG us = m_protocol.FrameStartUs(side.stream, SideChannel(side), side.firstUs, m_bitTime);
        if (us != side.firstUs) side.message->SetStartTime(InputTimeOfUs(us));
    }
    if (!done || !m_protocol.IsSynchronousSdlc()) return done;
    CarriedBits& carried = m_carried[side.own ? 0 : 1];
    carried = CarriedBits{};
    const UINT cursor = side.stream.FramingState()[0];
    const UINT held =
        CQorTimeStampBitArray::RawToDataBit(static_cast<UINT>(std::max<LONG>(side.stream.GetBitLength(), 0)));
    for (UINT at = cursor / 8 * 8; at + 8 <= held;) {
        WORD stamp = 0;
        const UINT before = at;
        const WORD bits = side.stream.ReadBitsLsbFirst(&at, 8, &stamp);
        if (at == before) break;
        carried.bytes.push_back(static_cast<BYTE>(bits));
        carried.stamps.push_back(stamp);
    }
    carried.bitOffset = cursor % 8;
    carried.us = side.lastUs;
    return done;
}

void CKTMonitorPortAdapter::FeedCarriedBits() {
    // Each pass frames what the last frame left; a pass that ends no frame
    // leaves nothing to carry, so the loop is short.
    for (int pass = 0; pass < 256; ++pass) {
        bool fed = false;
        for (FrameSide* side : {&m_own, &m_other}) {
            CarriedBits& carried = m_carried[side->own ? 0 : 1];
            if (carried.bytes.empty()) continue;
            const CarriedBits bits = std::move(carried);
            carried = CarriedBits{};
            if (side->Holds()) continue;  // a frame came in between: the bits are behind it already
            for (size_t i = 0; i < bits.bytes.size(); ++i) WriteLineByte(*side, bits.bytes[i], bits.stamps[i], bits.us);
            side->stream.FramingState()[0] = bits.bitOffset;
            EndFrame(*side);
            fed = true;
        }
        if (!fed) return;
    }
}

FrameStatus CKTMonitorPortAdapter::ParseFrame(FrameSide& side) {
    if (!side.message && side.Holds()) CreateMessage(side, side.firstUs);
    return CKTMonitorPort::ParseFrame(side);
}

void CKTMonitorPortAdapter::ResyncAfterFrame() {
    if (m_protocol.IsSynchronousSdlc()) return;
    if (m_own.Holds() && m_other.Holds()) return;
    if (!m_usb) {
        // The card's queue holds both directions of the line: what it holds
        // behind the frame (the other direction's answer under way, the next
        // frame) is framed, not purged. The framing starts afresh.
        m_resync = TRUE;
        return;
    }
    CKTAdapterRecordPort<CKTMonitorPort>::ResyncAfterFrame();
}

void CKTMonitorPortAdapter::Purge(DWORD flags) {
    if (!m_usb || !(flags & (serial::kPurgeRxClear | serial::kPurgeRxAbort))) {
        CKTAdapterRecordPort<CKTMonitorPort>::Purge(flags);
        return;
    }
    m_resyncPending = TRUE;
    if (m_device) m_device->UsbResync();
    if (!m_inBlock) {
        m_readLength = 0;
        m_readErrors = 0;
    }
}

// ---- USB adapter, characters --------------------------------------------------------------

CKTMonitorPortCommUsb::CKTMonitorPortCommUsb(CProtocol& protocol, const RunnerArgs& args)
    : CKTAdapterRecordPort<CKTMonitorPortComm>(protocol, args) {
    m_recordSize = static_cast<int>(AdapterEventRecord::kSize);
    m_plainCom = FALSE;
}

CKTMonitorPortCommUsb::~CKTMonitorPortCommUsb() { Close(); }

void CKTMonitorPortCommUsb::ReadLineFormat() {
    CKTMonitorPortComm::ReadLineFormat();
    m_recordSize = static_cast<int>(AdapterEventRecord::kSize);
    m_plainCom = FALSE;
}

int CKTMonitorPortCommUsb::ProcessBlock(const BYTE* records, int count, DWORD) {
    BlockScope scope(m_inBlock);
    AdapterBlock block;
    for (int i = 0; i < count; ++i) {
        const AdapterEventRecord r = RecordAt(records, i);
        switch (r.type) {
        case kAdapterOwnByte:
        case kAdapterOwnParity:
        case kAdapterOwnFraming:
            // A byte with a line error after a silence starts a frame as
            // much as a good one.
            OwnGap(r.time);
            if (m_ignoreInput) break;
            StoreBytes(m_own, &r.data, 1, RecordErrorFlags(r.type), RecordUs(r.time));
            block.ownData = true;
            break;
        case kAdapterOtherByte:
        case kAdapterOtherEnd:
            StoreBytes(m_other, &r.data, 1, 0, RecordUs(r.time));
            block.otherData = true;
            NoteOtherEnd(r, block);
            break;
        default: HandleControlRecord(r, block, false); break;
        }
    }
    // A carrier loss, a gap or the character gap passing in silence set the
    // own end of data: the frame check follows it.
    return EndBlock(block, block.ownData || block.forced || m_own.endOfData);
}

int CKTMonitorPortCommUsb::Transmit(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex,
                                    ComponentList& components, const ValueList& paramValues, int channel) {
    return EncodeAndWrite(frameBits, exchange, elementIndex, channel, [&] {
        return m_protocol.EncodeExchange(frameBits, *exchange, *elementIndex, components, paramValues, channel);
    });
}

// ---- bit-oriented frames ------------------------------------------------------------------

CKTMonitorPortSDLC::CKTMonitorPortSDLC(CProtocol& protocol, const RunnerArgs& args)
    : CKTMonitorPortComm(protocol, args) {
    m_minRecords = static_cast<int>(kReadBufferBytes);
}

CKTMonitorPortSDLC::~CKTMonitorPortSDLC() { Close(); }

int CKTMonitorPortSDLC::Open(const CString& name, int connectionPort, int option) {
    if (const CString why = UndrivenAdapterPort(name); !why.IsEmpty()) {
        SetError(why);
        return 0;
    }
    return CKTMonitorPortComm::Open(name, connectionPort, option);
}

int CKTMonitorPortSDLC::ConfigureLine() {
    if (!CKTMonitorPortComm::ConfigureLine()) return 0;
    m_device->SetFrameMode(TRUE, (m_lineFlags & PF_NRZI) ? 1 : 0);
    if (m_usb) m_device->UsbReset();
    return 1;
}

int CKTMonitorPortSDLC::WriteFrame(const CQorBitArray& frameBits, int channel) {
    const UINT bytes = frameBits.GetByteCount();
    if (bytes < 2) return 0;
    CQorBitArray frame(frameBits);
    frame.SetByteLength(bytes - 2);
    return CKTMonitorPortComm::WriteFrame(frame, channel);
}
