#include "engine/ports/monitor_port.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "core/date_time.h"
#include "core/dict.h"
#include "core/exchange.h"
#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/run_state.h"
#include "engine/ports/port_registry.h"

namespace {

const CKTDict& EmptyDict() {
    static const CKTDict empty;
    return empty;
}

const BYTE kNibbleReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

std::atomic<ULONGLONG> g_nextItemOrder{1};

// Items entering a port's queue take their place in the order of all ports.
template <typename It>
void StampOrder(It first, It last) {
    for (; first != last; ++first) first->order = g_nextItemOrder.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

LONGLONG CKTMonitorPort::NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<LONGLONG>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace {
CQorDateTime TimeBefore(const CQorDateTime& time, LONGLONG agoUs) {
    return time - MakeTimeSpanUnits(static_cast<double>(std::max<LONGLONG>(agoUs, 0)) / 1000.0, 0);
}
}  // namespace

CQorDateTime CKTMonitorPort::TimeOfUs(LONGLONG us) {
    const LONGLONG now = NowUs();
    return TimeBefore(GetHiResTime(), now - us);
}

CQorDateTime CKTMonitorPort::InputTimeOfUs(LONGLONG us) const {
    if (!InOwnRun()) return TimeOfUs(us);
    return TimeBefore(m_runStartTime, m_runStartUs - us);
}

CKTMonitorPort::CKTMonitorPort(CProtocol& protocol, const RunnerArgs& args)
    : m_protocol(protocol),
      m_components(args.components),
      m_exchanges(args.exchanges),
      m_exchangeLock(args.exchangeLock),
      m_statistics(args.statistics),
      m_settings(args.settings ? args.settings : &EmptyDict()),
      m_protocolOptions(args.protocolOptions ? args.protocolOptions : &EmptyDict()),
      m_runState(args.runState ? args.runState : &CKTRunState::Shared()) {
    if (!m_components) m_components = &m_noComponents;
    m_runState->ClearLastRequest();
    ReadSettings();  // nothing without a device
}

CKTMonitorPort::~CKTMonitorPort() { Close(); }

CString CKTMonitorPort::GetErrorText() const {
    std::lock_guard<std::mutex> hold(m_errorLock);
    return m_error;
}

void CKTMonitorPort::SetError(const CString& text) {
    std::lock_guard<std::mutex> hold(m_errorLock);
    m_error = text;
}

// ---- open, close, settings ---------------------------------------------------------------

int CKTMonitorPort::Open(const CString& name, int, int) {
    CQorPortRegistry registry;
    if (name.IsEmpty()) {
        SetError("no port name");
        return 0;
    }
    if (m_device) Close();
    CString error;
    CQorLineDevice* device = registry.OpenPort(name, &error);
    if (!device) {
        SetError(name + ": " + error);
        return 0;
    }
    m_name = name;
    m_device = device;
    m_usb = registry.IsUsbDevice(device);
    m_pcmcia = registry.IsPcmciaDevice(device);
    m_lineDead = FALSE;
    m_lineConfigured = false;
    if (!ReadSettings()) {
        SetError(name + ": " + device->GetErrorText());
        registry.ReleasePort(device);
        m_device = nullptr;
        return 0;
    }
    m_thread = std::make_unique<CThread>();
    const ThreadPriority priority = m_channel == 1 ? ThreadPriority::TimeCritical : ThreadPriority::AboveNormal;
    m_ready.Reset();
    if (!m_thread->Start([this] { return PortThread(); }, priority, "kx port")) {
        m_thread.reset();
        SetError(name + ": the port thread cannot be started");
        registry.ReleasePort(device);
        m_device = nullptr;
        return 0;
    }
    // The thread purges the line when it starts: what arrives after Open
    // returns is received.
    WaitForAny({&m_ready, &m_thread->EndedEvent()}, INFINITE);
    return 1;
}

int CKTMonitorPort::Close() {
    CQorThread::StopAndJoin(m_stopEvent, m_thread);
    if (m_device) {
        CQorPortRegistry().ReleasePort(m_device);
        m_device = nullptr;
    }
    return 1;
}

void CKTMonitorPort::ReadPortSettings() {
    const CKTDict& s = *m_settings;
    const CKTDict& o = *m_protocolOptions;
    m_halfDuplex = s.GetBoolDefault(keys::half_duplex, FALSE);
    m_ignoreExcess = s.GetBoolDefault(keys::ignore_excess, FALSE);
    m_lineFlags = o.GetOrDefault<DWORD>(keys::flags, m_lineFlags);
    m_charGap = s.GetOrDefault<int>(keys::char_gap, kDefaultCharGap);
    if (m_charGap <= 0) m_charGap = kDefaultCharGap;
    m_baud = s.GetOrDefault<DWORD>(keys::baud, 0);
    m_carrierDelay = s.GetOrDefault<int>(keys::cd_on, 0);
    m_preMark = s.GetOrDefault<int>(keys::pre_mark, 0);
    m_postMark = s.GetOrDefault<int>(keys::post_mark, 0);
    m_markFavor = s.GetOrDefault<int>(keys::markFavor, 0);
    m_runState->ResizeLastFrameParameters(m_components->size(), m_exchanges);
}

void CKTMonitorPort::ReadLineFormat() {
    m_dataBits = 0;
    m_stopBits = 0;
    m_parity = 0;
    m_plainCom = FALSE;
}

int CKTMonitorPort::ReadSettings() {
    if (!m_device) return 0;
    CQorCriticalSectionLock hold(m_portLock);
    const auto line = [this] {
        return std::array<LONGLONG, 7>{m_baud, m_carrierDelay, m_preMark, m_postMark, m_dataBits, m_stopBits, m_parity};
    };
    const auto before = line();
    ReadPortSettings();
    ReadLineFormat();
    if (m_lineConfigured && line() == before) return 1;
    return ConfigureLine();
}

void CKTMonitorPort::SetCarrierMode(int mode, int monitorFlag) {
    const bool changed = m_carrierMode.exchange(mode) != mode || m_monitorFlag.exchange(monitorFlag) != monitorFlag;
    if (changed && m_device) {
        CQorCriticalSectionLock hold(m_portLock);
        ConfigureLine();
    }
}

int CKTMonitorPort::ConfigureLine() {
    if (!m_device) return 0;
    CQorLineDevice& d = *m_device;
    const BOOL adapter = d.IsAdapter();
    int first = 0xFF, second = 0xFF;
    m_protocol.GetFillPattern(m_otherChannel, first, second);
    m_syncPair[0] = first;
    m_syncPair[1] = second;

    if (adapter) d.SetFrameMode(FALSE, 1);
    // The device refuses baud 0 and rates the line cannot run, so the bit
    // time below never divides by zero.
    if (!d.SetLine(m_baud, m_dataBits, m_parity, m_stopBits)) {
        m_lineConfigured = false;
        return 0;
    }
    switch (m_carrierMode) {
    case CM_CONSTANT:
        d.SetDsrSensitivity(FALSE);
        d.SetRtsKeying(m_monitorFlag == 0 ? 1 : 0);
        break;
    case CM_RTU_SIDE:
        if (m_channel == 1) {
            d.SetDsrSensitivity(adapter);
            d.SetRtsKeying(m_monitorFlag == 0 ? 1 : 0);
        } else {
            d.SetDsrSensitivity(FALSE);
            d.SetRtsKeying(0);
        }
        break;
    case CM_RS485:
        d.SetDsrSensitivity(FALSE);
        d.SetRtsToggle();
        break;
    default:  // switched
        d.SetDsrSensitivity(adapter);
        d.SetRtsKeying(0);
        break;
    }
    m_carrierSeen = ReportsCarrier();
    if (m_carrierMode == CM_SWITCHED && !m_carrierSeen && (m_halfDuplex || m_ignoreExcess) && !m_carrierNoticeGiven) {
        m_carrierNoticeGiven = true;
        QueueLineNotice("the device has no carrier line, so the switched carrier runs as a constant one");
    }
    m_preMarkBits = static_cast<int>(static_cast<LONGLONG>(m_baud) * m_preMark / 1000);
    m_postMarkBits = static_cast<int>(static_cast<LONGLONG>(m_postMark) * m_baud / 1000);
    if (adapter) {
        d.SetAdapterEnable(0);
        d.SetSyncPair(static_cast<BYTE>(m_syncPair[0]), static_cast<BYTE>(m_syncPair[1]));
        d.SetCarrierDelay(static_cast<DWORD>(m_carrierDelay));
        d.SetTransmitMode(m_plainCom ? 0 : 1, 10000);
        if (m_dataBits == 0)
            d.SetKeyingDelays(0, 0);
        else
            d.SetKeyingDelays(static_cast<DWORD>(m_preMark), static_cast<DWORD>(m_postMark));
    }
    const DWORD baud = d.GetBaud();
    if (baud == 0) return 0;
    m_bitTime = 1000000 / baud;
    m_own.stream.SetBitTime(m_bitTime);
    m_other.stream.SetBitTime(m_bitTime);
    m_timerPeriod = d.GetTimerPeriod();
    if (m_timerPeriod == 0) m_timerPeriod = CQorLineDevice::kDefaultTimerPeriod;
    if (adapter && d.IsUsb()) d.UsbReset();
    m_lineConfigured = true;
    return 1;
}

// ---- queue ---------------------------------------------------------------------------------

namespace {

// How far the reader may fall behind a receiving port, in items.
constexpr size_t kReaderBacklog = 2048;

}  // namespace

int CKTMonitorPort::PopItem(MonitorItem& item) {
    std::lock_guard<std::mutex> hold(m_queueLock);
    // What the reader took before is handled once it asks again.
    m_unhandled = m_queue.size() - m_queueHead;
    m_readerActive = true;
    if (m_unhandled <= kReaderBacklog) m_readerCaughtUp.notify_all();
    if (m_unhandled == 0) return 0;
    item = std::move(m_queue[m_queueHead++]);
    if (m_queueHead == m_queue.size()) {
        m_queue.clear();
        m_queueHead = 0;
    }
    return 1;
}

int CKTMonitorPort::TakeItems(MonitorItemList& items) {
    std::lock_guard<std::mutex> hold(m_queueLock);
    if (m_queueHead > 0) {
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_queueHead));
        m_queueHead = 0;
    }
    items.swap(m_queue);
    m_queue.clear();
    m_unhandled = items.size();
    m_readerActive = true;
    if (m_unhandled <= kReaderBacklog) m_readerCaughtUp.notify_all();
    return items.empty() ? 0 : 1;
}

void CKTMonitorPort::WaitForReader() {
    std::unique_lock<std::mutex> hold(m_queueLock);
    m_readerCaughtUp.wait(hold, [this] { return m_readerGone || !m_readerActive || m_unhandled <= kReaderBacklog; });
}

void CKTMonitorPort::StopWaitingForReader() {
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_readerGone = true;
    }
    m_readerCaughtUp.notify_all();
}

void CKTMonitorPort::ResumeWaitingForReader() {
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_readerGone = false;
    m_readerActive = false;
}

void CKTMonitorPort::QueueItem(int type, std::unique_ptr<CKTMessage> message, CKTExchange* exchange, int element,
                               const StreamKey& stream) {
    // Made where it is stored: the line's state as the item is queued.
    auto item = [&] { return MonitorItem{type, std::move(message), exchange, element, m_carrier, m_cts, 0, stream}; };
    if (InOwnRun()) {
        m_runItems.push_back(item());
        return;
    }
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        // While another thread writes an own frame, a frame read meanwhile
        // waits behind its echo, and so does all that follows it; a line
        // change or notice before it keeps its place.
        const bool frame =
            type == MIT_FRAME || type == MIT_OTHER_FRAME || type == MIT_FRAME_STARTED || type == MIT_FRAME_DROPPED;
        if (m_sendingThread != std::thread::id() && m_sendingThread != std::this_thread::get_id() &&
            (frame || !m_heldItems.empty())) {
            m_heldItems.push_back(item());
            return;
        }
        // The echo of a frame not written yet: it goes ahead of the items
        // held above once the frame is out, and nowhere when it is not.
        if (m_holdingEcho && m_sendingThread == std::this_thread::get_id()) {
            m_echoItems.push_back(item());
            return;
        }
        wasEmpty = m_queue.size() == m_queueHead;
        ++m_unhandled;
        m_queue.push_back(item());
        StampOrder(m_queue.end() - 1, m_queue.end());
    }
    // The reader empties the queue on each wake-up: items queued behind one
    // it has not taken yet need no wake-up of their own.
    if (wasEmpty) m_queueEvent.Set();
}

void CKTMonitorPort::HoldOthersItems() {
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_sendingThread = std::this_thread::get_id();
}

void CKTMonitorPort::HoldEcho() {
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_holdingEcho = true;
}

void CKTMonitorPort::ReleaseHeldItems(bool keepEcho) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_sendingThread = std::thread::id();
        m_holdingEcho = false;
        if (!keepEcho) m_echoItems.clear();
        if (m_heldItems.empty() && m_echoItems.empty()) return;
        wasEmpty = m_queue.size() == m_queueHead;
        m_unhandled += m_echoItems.size() + m_heldItems.size();
        StampOrder(m_echoItems.begin(), m_echoItems.end());
        StampOrder(m_heldItems.begin(), m_heldItems.end());
        m_queue.insert(m_queue.end(), std::make_move_iterator(m_echoItems.begin()),
                       std::make_move_iterator(m_echoItems.end()));
        m_queue.insert(m_queue.end(), std::make_move_iterator(m_heldItems.begin()),
                       std::make_move_iterator(m_heldItems.end()));
        m_echoItems.clear();
        m_heldItems.clear();
    }
    if (wasEmpty) m_queueEvent.Set();
}

void CKTMonitorPort::BeginInputRun() {
    ExchangeLock().Lock();
    m_portLock.Lock();
    m_runStartUs = NowUs();
    m_runStartTime = GetHiResTime();
    m_runThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CKTMonitorPort::HandOverRunItems() {
    if (!m_itemHandler || !InOwnRun()) return;
    while (!m_runItems.empty()) {
        // What the handler queues meanwhile comes after these.
        MonitorItemList items;
        items.swap(m_runItems);
        for (MonitorItem& item : items) m_itemHandler(item);
        items.clear();
        if (m_runItems.empty()) m_runItems.swap(items);  // keeps the room
    }
}

void CKTMonitorPort::AddRunItem(MonitorItem&& item) { m_runItems.push_back(std::move(item)); }

void CKTMonitorPort::EndInputRun() {
    HandOverRunItems();
    m_runThread.store(std::thread::id(), std::memory_order_relaxed);
    bool wasEmpty = false;
    if (!m_runItems.empty()) {
        std::lock_guard<std::mutex> hold(m_queueLock);
        wasEmpty = m_queue.size() == m_queueHead;
        m_unhandled += m_runItems.size();
        StampOrder(m_runItems.begin(), m_runItems.end());
        if (wasEmpty) {
            // The run's list becomes the queue; the queue's room takes the
            // next run.
            m_queue.clear();
            m_queueHead = 0;
            m_queue.swap(m_runItems);
        } else {
            m_queue.insert(m_queue.end(), std::make_move_iterator(m_runItems.begin()),
                           std::make_move_iterator(m_runItems.end()));
        }
    }
    m_runItems.clear();
    m_portLock.Unlock();
    ExchangeLock().Unlock();
    if (wasEmpty) m_queueEvent.Set();
}

// ---- port thread ---------------------------------------------------------------------------

DWORD CKTMonitorPort::PortThread() {
    {
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        CQorCriticalSectionLock hold(m_portLock);
        ResetFrame(m_own, false);
        ResetFrame(m_other, false);
        Purge(serial::kPurgeRxAbort | serial::kPurgeRxClear);
        m_resync = TRUE;
        m_recordsStillNeeded = 0;
        int carrier = 0, cts = 0, dsr = 0;
        if (m_device->GetModemStatus(&carrier, &cts, &dsr)) {
            m_carrier = carrier;
            m_cts = m_usb ? dsr : cts;
        }
        m_protocol.ResetChannel(m_channel);
        m_protocol.ResetChannel(m_otherChannel);
    }
    // Devices without modem lines (a pseudo-terminal) have no line events.
    m_device->SetEventMask(serial::kEvCts | serial::kEvDsr | serial::kEvCarrier);
    {
        std::lock_guard<std::mutex> hold(m_stampLock);
        m_heldUs = 0;
        m_seenUs = 0;
    }
    m_bufferStampUs = 0;
    m_chunkCount = 0;
    m_readFailed = false;
    m_inputFd = m_device->GetHandle();
    m_ready.Set();

    for (;;) {
        WaitItem items[3] = {WaitItem::Of(m_stopEvent), WaitItem::Of(m_device->GetLineEvent()), WaitItem{}};
        DWORD timeout = INFINITE;
        {
            CQorCriticalSectionLock hold(m_portLock);  // the settings may change meanwhile
            // While a frame waits for the partner, what follows it waits
            // where it is.
            if (!m_lineDead && !m_waitingForPartner) items[2] = WaitItem::Of(m_device->GetHandle(), POLLIN);
            timeout = NextTimeout();
        }
        const int w = WaitForAny(items, timeout);
        if (w == 0) break;
        if (w == kWaitFailed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // never spin on a failing wait
            continue;
        }
        // Read and stamped before anything waits for the exchange lock.
        if (w == 2) ReadWaitingInput();
        LockExchangesReading();
        std::unique_lock<CQorCriticalSection> holdExchanges(ExchangeLock(), std::adopt_lock);
        CQorCriticalSectionLock hold(m_portLock);
        if (w == 1)
            OnCommEvent();
        else
            OnReadComplete(w == kWaitTimeout && m_readLength < static_cast<DWORD>(m_recordSize));
        PublishHeld();
    }

    m_inputFd = -1;
    CQorCriticalSectionLock hold(m_portLock);
    m_own.message.reset();
    m_other.message.reset();
    return 0;
}

DWORD CKTMonitorPort::NextTimeout() const {
    if (m_waitingForPartner) return 1;  // looks again shortly whether the partner framed its input
    if (m_readLength >= static_cast<DWORD>(m_recordSize)) return 0;
    const bool frameInProgress = m_own.Holds() || m_own.started;
    if (!frameInProgress && m_recordsStillNeeded <= 0 && !m_resyncPending) return INFINITE;
    const LONGLONG left = static_cast<LONGLONG>(m_charGap) * 1000 - (NowUs() - m_lastReadUs);
    return left <= 0 ? 0 : static_cast<DWORD>((left + 999) / 1000);
}

int CKTMonitorPort::OnReadComplete(BOOL timedOut) {
    if (m_waitingForPartner) {
        // The frame waiting for the partner's input tries again; what was
        // read behind it follows once it goes on.
        m_recordsStillNeeded = ProcessBlock(nullptr, 0, 0);
        if (m_waitingForPartner) return m_recordsStillNeeded;
        if (m_readLength >= static_cast<DWORD>(m_recordSize)) return HandleReceived();
        timedOut = FALSE;
    }
    if (timedOut) {
        // The character gap passed in silence: the frame in progress ends.
        m_own.endOfData = TRUE;
        m_resyncPending = FALSE;
        m_recordsStillNeeded = ProcessBlock(nullptr, 0, 0);
        if (!m_own.started && !m_own.Holds()) m_own.endOfData = FALSE;
        return m_recordsStillNeeded;
    }
    if (!m_readFailed && m_readLength < static_cast<DWORD>(m_recordSize) && !m_lineDead) {
        if (ReadInput() == 0) return m_recordsStillNeeded;  // woken without data
    }
    if (m_readFailed) {
        m_readFailed = false;
        LineFailed();
        return 0;
    }
    return HandleReceived();
}

void CKTMonitorPort::ReadWaitingInput() {
    CKTMonitorPort* partner = m_partner.load();
    ULONGLONG partnerReads = 0;
    LONGLONG seenUs = 0;
    if (partner) {
        // Input waiting on the partner's line now was there before what
        // this read returns.
        {
            std::lock_guard<std::mutex> hold(partner->m_stampLock);
            partnerReads = partner->m_readCount;
        }
        if (partner->InputWaiting()) seenUs = NowUs();
    }
    {
        CQorCriticalSectionLock hold(m_portLock);
        if (m_lineDead || m_readFailed || m_readLength >= kReadBufferBytes) return;
        ReadInput();
    }
    if (seenUs != 0) partner->NoteInputSeen(seenUs, partnerReads);
}

void CKTMonitorPort::LockExchangesReading() {
    if (!m_partner.load()) {
        ExchangeLock().Lock();
        return;
    }
    // Another thread works under the lock: what reaches the line meanwhile
    // is read and stamped as it arrives, while the read buffer has room.
    while (!ExchangeLock().TryLock()) {
        bool room = false;
        {
            CQorCriticalSectionLock hold(m_portLock);
            room = !m_lineDead && !m_readFailed && !m_waitingForPartner && m_readLength < kReadBufferBytes &&
                   m_chunkCount < kReadChunks;
        }
        if (!room) {
            ExchangeLock().Lock();
            return;
        }
        if (InputWaiting(1)) ReadWaitingInput();
    }
}

bool CKTMonitorPort::InputWaiting(int waitMs) const {
    const int fd = m_inputFd.load();
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN) != 0;
}

LONGLONG CKTMonitorPort::StampAt(DWORD offset) const {
    for (int i = 0; i < m_chunkCount; ++i)
        if (offset < m_chunks[i].end) return m_chunks[i].stamp;
    return m_chunkCount > 0 ? m_chunks[m_chunkCount - 1].stamp : 0;
}

int CKTMonitorPort::ReadInput() {
    DWORD errors = 0;
    const int got = m_device->ReadAvailable(m_readBuffer + m_readLength, kReadBufferBytes - m_readLength, &errors);
    if (got < 0) {
        m_readFailed = true;
        return -1;
    }
    if (got == 0) return 0;
    const LONGLONG now = NowUs();
    LONGLONG stamp = now;
    {
        std::lock_guard<std::mutex> hold(m_stampLock);
        // Stamped no later than the partner saw it waiting.
        if (m_seenUs != 0 && m_seenUs < now) stamp = m_seenUs;
        m_seenUs = 0;
        ++m_readCount;
        if (m_heldUs == 0) m_heldUs = stamp;
    }
    if (m_readLength == 0) m_chunkCount = 0;
    m_readLength += static_cast<DWORD>(got);
    if (m_chunkCount < kReadChunks)
        m_chunks[m_chunkCount++] = ReadChunk{m_readLength, stamp};
    else
        m_chunks[kReadChunks - 1].end = m_readLength;  // later input under an earlier stamp
    m_readErrors |= errors;
    m_lastReadUs = now;
    return got;
}

void CKTMonitorPort::NoteInputSeen(LONGLONG atUs, ULONGLONG reads) {
    std::lock_guard<std::mutex> hold(m_stampLock);
    // A read in between took what was seen, and was stamped by itself.
    if (m_readCount == reads && (m_seenUs == 0 || atUs < m_seenUs)) m_seenUs = atUs;
}

void CKTMonitorPort::PublishHeld() {
    LONGLONG held = 0;
    if (m_own.Holds() || m_own.started)
        held = m_own.readUs;
    else if (m_readLength > 0)
        held = StampAt(0);
    std::lock_guard<std::mutex> hold(m_stampLock);
    m_heldUs = held;
}

LONGLONG CKTMonitorPort::EarliestHeldUs() const {
    std::lock_guard<std::mutex> hold(m_stampLock);
    return m_heldUs != 0 ? m_heldUs : m_seenUs;
}

int CKTMonitorPort::HandleReceived() {
    // Hand the records over in pieces of what the protocol still needs, so
    // that a frame whose length is known ends on its last byte and the bytes
    // behind it start the next one.
    const int size = std::max(m_recordSize, 1);
    const int records = static_cast<int>(m_readLength) / size;
    // A frame that waits for the partner keeps the rest where it is.
    int done = 0;
    while (done < records && !m_waitingForPartner) {
        const int piece = std::min(records - done, std::max(m_minRecords, m_recordsStillNeeded));
        const bool last = done + piece == records;
        m_bufferStampUs = StampAt(static_cast<DWORD>(done * size));
        m_recordsStillNeeded = ProcessBlock(m_readBuffer + done * size, piece, last ? m_readErrors : 0);
        if (last) m_readErrors = 0;
        done += piece;
    }
    const DWORD used = static_cast<DWORD>(done * size);
    std::memmove(m_readBuffer, m_readBuffer + used, m_readLength - used);
    m_readLength -= used;
    // The stamps of what is left.
    int kept = 0;
    for (int i = 0; i < m_chunkCount; ++i)
        if (m_chunks[i].end > used) m_chunks[kept++] = ReadChunk{m_chunks[i].end - used, m_chunks[i].stamp};
    m_chunkCount = m_readLength > 0 ? kept : 0;
    return m_recordsStillNeeded;
}

bool CKTMonitorPort::ReportsCarrier() {
    if (!m_device) return false;
    int carrier = 0, cts = 0, dsr = 0;
    return m_device->IsAdapter() || m_device->GetModemStatus(&carrier, &cts, &dsr);
}

void CKTMonitorPort::QueueLineNotice(const CString& text) {
    auto notice = std::make_unique<CKTMessage>(MK_TEXT);
    notice->SetStartTime(GetHiResTime());
    notice->SetEndTime(notice->GetStartTime());
    notice->SetChannel(m_channel);
    notice->SetText(m_name + ": " + text);
    QueueItem(MIT_NOTICE, std::move(notice), nullptr, 0);
}

void CKTMonitorPort::LineFailed() {
    m_lineDead = TRUE;
    QueueLineNotice(m_device->GetErrorText());
    // What arrived before the failure is still a frame.
    if (m_own.Holds() || m_own.started) OnReadComplete(TRUE);
}

int CKTMonitorPort::OnCommEvent() {
    m_device->TakeLineEvents();
    int carrier = 0, cts = 0, dsr = 0;
    if (!m_device->GetModemStatus(&carrier, &cts, &dsr)) return 0;
    // The USB adapter reports DSR in place of CTS.
    QueueLineChange(carrier, m_usb ? dsr : cts);
    return 0;
}

void CKTMonitorPort::QueueLineChange(int carrier, int cts) {
    const int oldCarrier = m_carrier;
    const int oldCts = m_cts;
    // Every item carries the new states of both lines.
    m_carrier = carrier;
    m_cts = cts;
    if (carrier != oldCarrier) LineChanged(carrier, m_channel, true);
    if (cts != oldCts) LineChanged(cts, m_otherChannel, false);
}

void CKTMonitorPort::LineChanged(int state, int channel, bool isCarrier) {
    if (state == 0) {
        if (m_ignoreInput) {
            // The excess ignored since the last frame is thrown away.
            Purge(serial::kPurgeRxAbort | serial::kPurgeRxClear);
            m_resync = TRUE;
            m_protocol.ResetChannel(m_channel);
        }
        m_ignoreInput = FALSE;
    }
    auto message = std::make_unique<CKTMessage>(MK_LINE_STATE);
    StampLineMessage(*message, channel, state);
    QueueItem(MIT_LINE_CHANGE, std::move(message), nullptr, 0);
    if (isCarrier) m_protocol.OnLineSignalChange(channel, state);
}

void CKTMonitorPort::StampLineMessage(CKTMessage& message, int channel, int state) {
    message.SetStartTime(GetHiResTime());
    message.SetEndTime(message.GetStartTime());
    message.SetDisplay(FALSE);
    message.SetChannel(channel);
    message.SetCode(state);
}

void CKTMonitorPort::Purge(DWORD flags) {
    if (m_device) m_device->Purge(flags);
    if (flags & serial::kPurgeRxClear) {
        m_readLength = 0;
        m_readErrors = 0;
        m_chunkCount = 0;
    }
}

// ---- frames --------------------------------------------------------------------------------

LONGLONG CKTMonitorPort::CharTimeUs() {
    const int bits = m_protocol.GetCharacterBits();
    return static_cast<LONGLONG>(bits > 0 ? bits : 10) * m_bitTime;
}

void CKTMonitorPort::StoreBytes(FrameSide& side, const BYTE* bytes, int count, DWORD lastErrorFlags,
                                LONGLONG arrivalUs) {
    for (int i = 0; i < count; ++i)
        StoreByte(side, bytes[i], i == count - 1 ? lastErrorFlags : 0, arrivalUs, count - i);
    side.lastUs = arrivalUs;
}

void CKTMonitorPort::StoreByte(FrameSide& side, BYTE b, DWORD errorFlags, LONGLONG arrivalUs, int left) {
    // A frame longer than the stream is cut where the stream is full
    // rather than losing what does not fit.
    if (side.position + kCharRecordBits > kStreamBytes * 8u) {
        side.endOfData = TRUE;
        EndFrame(side);
        if (side.Holds()) ResetFrame(side, false);
    }
    if (!side.Holds()) {
        side.byteCount = 0;
        side.firstUs = arrivalUs - left * CharTimeUs();
        side.readUs = side.own ? m_bufferStampUs : 0;
    }
    m_protocol.StoreCharRecord(side.stream, side.position, b, 0, errorFlags, 1, b, 0);
    ++side.byteCount;
}

bool CKTMonitorPort::StoreRun(FrameSide& side, const BYTE* bytes, int count, LONGLONG arrivalUs) {
    if (side.position + static_cast<ULONGLONG>(count) * kCharRecordBits > kStreamBytes * 8ull) return false;
    if (!side.Holds()) {
        side.byteCount = 0;
        side.firstUs = arrivalUs - CharTimeUs();
        side.readUs = side.own ? m_bufferStampUs : 0;
    }
    m_protocol.StoreByteRecords(side.stream, side.position, bytes, count);
    side.byteCount += count;
    return true;
}

int CKTMonitorPort::CheckFrame(FrameSide& side) {
    const FrameStatus result = ParseFrame(side);
    if (result == FS_COMPLETE || result == FS_ERROR || result == FS_UNKNOWN) {
        side.recordsNeeded = 0;
        return 1;
    }
    if (result == FS_MORE_DATA) {
        const BOOL start = HoldsFrameStart(side);
        if (!start && (AllExamined(side) || side.endOfData)) {
            ResetFrame(side, false);  // nothing of a frame here
            side.recordsNeeded = 1;
        } else if (start && side.endOfData) {
            side.recordsNeeded = 0;
            return 1;  // the line went quiet: the frame is what it holds
        }
    }
    return 0;
}

void CKTMonitorPort::CreateMessage(FrameSide& side, LONGLONG startUs) {
    side.message = std::make_unique<CKTMessage>(MK_FRAME, InputTimeOfUs(startUs));
    side.message->SetChannel(SideChannel(side));
}

FrameStatus CKTMonitorPort::ParseFrame(FrameSide& side) {
    int channel = SideChannel(side);
    if (!side.message) {
        const UINT dataBits = CQorTimeStampBitArray::RawToDataBit(static_cast<UINT>(side.stream.GetBitLength()));
        CreateMessage(side, NowUs() - static_cast<LONGLONG>(dataBits) * m_bitTime);
    }
    int length = 0;
    BOOL frameEnd = side.endOfData;
    const FrameStatus result = m_protocol.CheckBitStreamFrame(side.stream, frameEnd, m_exchanges, *m_components,
                                                              channel, side.exchange, side.element, length);
    side.endOfData = frameEnd;
    (side.own ? m_channel : m_otherChannel) = channel;
    if (result == FS_MORE_DATA) side.recordsNeeded = length;
    return result;
}

FrameStatus CKTMonitorPort::InterpretFrame(FrameSide& side, DWORD& errorFlags) {
    int length = 0;
    const FrameStatus result =
        m_protocol.DecodeBitStreamFrame(side.stream, side.endOfData, side.exchange, side.element, *m_components,
                                        SideChannel(side), *side.message, errorFlags, length);
    if (length > 0) side.recordsNeeded = length;
    return result;
}

BOOL CKTMonitorPort::HoldsFrameStart(FrameSide& side) {
    return side.stream.CharRecords().GetBitLength() > 0 ? TRUE : FALSE;
}

BOOL CKTMonitorPort::AllExamined(FrameSide& side) {
    const UINT held =
        static_cast<UINT>(CQorTimeStampBitArray::RawToDataBit(static_cast<UINT>(side.stream.GetBitLength())));
    return side.stream.FramingState()[0] >= held ? TRUE : FALSE;
}

void CKTMonitorPort::ResyncAfterFrame() {
    Purge(serial::kPurgeRxAbort | serial::kPurgeRxClear);
    m_resync = TRUE;
}

void CKTMonitorPort::EndFrame(FrameSide& side) {
    CKTRunState& run = *m_runState;
    // A run of input holds the lock already.
    std::unique_lock<CQorCriticalSection> holdExchanges(ExchangeLock(), std::defer_lock);
    if (!InOwnRun()) holdExchanges.lock();
    if (!side.started) {
        if (!side.Holds()) {
            side.endOfData = FALSE;
            return;
        }
        if (!side.sent && WaitsForPartner(side)) return;
        if (side.sent) {
            // A frame this side sent belongs to the exchange that sent it.
            side.exchange = side.sent;
            side.element = side.sentElement;
        } else {
            const LastRequestInfo last = OwnLastRequest();
            side.exchange = last.exchange;
            side.element = last.exchange ? last.element : 0;
            PairWithRequest(side);
        }
        const int channelBefore = m_channel;
        side.started = CheckFrame(side);
        if (!side.started) return;
        if (side.own && m_channel != channelBefore)
            SetCurrentThreadPriority(m_channel == 1 ? ThreadPriority::TimeCritical : ThreadPriority::AboveNormal);
        QueueItem(MIT_FRAME_STARTED, nullptr, side.exchange, side.element);
    }

    if (SideChannel(side) == 1 && side.message) {
        if (!side.pairing.paired) {
            run.CopyLastFrameParameters(side.message->GetParamValues(), m_exchanges);
        } else {
            // The values of its own request, or none when that was not seen.
            ValueList& values = side.message->GetParamValues();
            if (side.pairing.requestFound) {
                values = side.pairing.request.values;
                if (side.pairing.request.function != NOT_SET)
                    m_protocol.m_requestFunction = side.pairing.request.function;
            } else {
                values.assign(values.size(), NOT_SET);
            }
        }
    }
    if (!OnFrameEnd(side)) return;

    std::unique_ptr<CKTMessage> message = std::move(side.message);
    CKTExchange* exchange = side.exchange;
    const int element = side.element;
    const bool echo = side.own && m_halfDuplex && message->GetChannel() == m_lastTxChannel;
    const bool answered = exchange && element >= exchange->GetElementCount();
    if (echo) {
        // The echo of the program's own transmission. Its start stopped the
        // protocol timers; they must run on for the request still pending.
        message.reset();
        QueueItem(MIT_FRAME_DROPPED, nullptr, exchange, element);
    } else {
        // Every request seen on the line, whoever sent it, is the one the
        // next response answers: the decoder leaves the element index where
        // its response starts (past the end when none follows: then it is
        // the last request no more). The program's own request, read back,
        // stays as it was sent. All of it in one hold of the run state's
        // lock, with the frame's values.
        const StreamKey stream = FrameStream();
        if (message->GetChannel() == 0 && exchange) m_protocol.NoteRequest(*message, exchange, element, stream);
        RecordFrame(run, *message, exchange, element, m_exchanges);
        QueueItem(side.own ? MIT_FRAME : MIT_OTHER_FRAME, std::move(message), exchange, element, stream);
    }
    ResetFrame(side, true);
    if (echo && answered) run.ClearLastRequestOf(exchange);
    // Lets the monitor thread take the frame; pointless while a batch of
    // input holds the locks it would wait for.
    if (!InOwnRun()) std::this_thread::yield();
}

void CKTMonitorPort::RecordFrame(CKTRunState& run, const CKTMessage& message, CKTExchange* exchange, int element,
                                 const void* owner) {
    const bool request = message.GetChannel() == 0 && exchange;
    const bool answered = exchange && element >= exchange->GetElementCount();
    run.NoteFrame(request && element >= 0 ? exchange : nullptr, element, message.GetParamValues(),
                  answered ? exchange : nullptr, owner);
}

bool CKTMonitorPort::WaitsForPartner(FrameSide& side) {
    if (!side.own) return false;
    const CKTMonitorPort* partner = m_partner.load();
    bool wait = false;
    if (partner && side.readUs != 0) {
        const LONGLONG now = NowUs();
        if (side.waitingSinceUs == 0) side.waitingSinceUs = now;
        // Input of the partner stamped before this frame's first octet goes
        // first; of two stamped alike (the same microsecond), that of the
        // port made first. A partner that never frames what it holds is
        // waited for no longer than a character gap and two seconds.
        LONGLONG partnerUs = partner->EarliestHeldUs();
        const bool before = partnerUs != 0 && (partnerUs < side.readUs || (partnerUs == side.readUs && partner < this));
        // Requests and responses take turns on the line, and a port's
        // frames are of one kind (its channel, as its last frame had it). A
        // response with no request pending, or a request while the one
        // before is unanswered, is out of turn: when both threads were held
        // up, a read can bring two frames of one direction together, or
        // stamp a frame before the other line's input that waited unread.
        // While the partner holds input, that goes first, whatever the
        // stamps say (input still unread on its line too); a frame of the
        // partner waiting by its stamp for this one gives way.
        // Octets written to a line reach its reader after a delay of the
        // system's own, which can let a response be read before the request
        // written ahead of it shows: a frame out of turn gives the quiet
        // partner a moment after its read to show input (once for all the
        // frames of one read: a burst of frames is not held up frame by
        // frame).
        if (partnerUs == 0 && partner->InputWaiting()) partnerUs = now;
        const int turn = OwnLastRequest().exchange ? kTurnResponse : kTurnRequest;
        const bool partnerOutOfTurn = partner->m_outOfTurn.load() == turn;
        const bool ofOtherTurn = !partnerOutOfTurn && m_channel.load() == (turn == kTurnResponse ? 0 : 1);
        const bool outOfTurn = ofOtherTurn && partnerUs != 0;
        const bool inTime = now - side.waitingSinceUs < (static_cast<LONGLONG>(m_charGap) + kPartnerWaitMs) * 1000;
        const bool graceLeft = ofOtherTurn && partnerUs == 0 && now - side.readUs < kTurnGraceMs * 1000;
        wait = graceLeft || (inTime && (outOfTurn || (before && !partnerOutOfTurn)));
        m_outOfTurn = inTime && outOfTurn ? turn : 0;
    }
    m_waitingForPartner = wait;
    return wait;
}

LastRequestInfo CKTMonitorPort::OwnLastRequest() const {
    LastRequestInfo last = m_runState->GetLastRequest(m_exchanges);
    // Another runner of the process (another document, or master and RTU
    // side by side on one adapter) owns its exchanges, and its threads
    // change them.
    if (last.owner && last.owner != m_exchanges) last = LastRequestInfo{};
    return last;
}

void CKTMonitorPort::PairWithRequest(FrameSide& side) {
    if (SideChannel(side) != 1) return;
    FrameSide::Pairing& pairing = side.pairing;
    if (pairing.paired) {
        // Looked up as the frame's first octets came: the frame, cut again
        // with more of them, stays with that request.
        side.exchange = pairing.requestFound ? pairing.request.exchange : nullptr;
        side.element = pairing.requestFound ? pairing.request.element : 0;
        return;
    }
    const CQorBitArray* records = FrameRecords(side);
    if (!records) return;
    bool found = false;
    CProtocol::PairedRequest request;
    if (!m_protocol.FindRequest(*records, FrameStream(), found, request)) return;
    pairing.paired = true;
    pairing.requestFound = found;
    if (!found) {
        // Not the last request's answer: the exchange list decides.
        side.exchange = nullptr;
        side.element = 0;
        return;
    }
    pairing.request = std::move(request);
    side.exchange = pairing.request.exchange;
    side.element = pairing.request.element;
}

void CKTMonitorPort::ResetFrame(FrameSide& side, bool finished) {
    side.sent = nullptr;
    side.sentElement = 0;
    side.pairing.paired = false;
    side.pairing.requestFound = false;
    side.readUs = 0;
    side.waitingSinceUs = 0;
    if (side.own) {
        m_waitingForPartner = false;
        m_outOfTurn = 0;
    }
    side.stream.SetByteLength(0);
    side.position = 0;
    side.recordsNeeded = 0;
    side.message.reset();
    side.started = FALSE;
    side.endOfData = FALSE;
    side.byteCount = 0;
    // Excess after an own-direction frame is ignored until the carrier drops.
    if (finished && side.own && m_ignoreExcess && IgnoresUntilCarrierDrops()) m_ignoreInput = TRUE;
}

int CKTMonitorPort::OnFrameEnd(FrameSide& side) {
    if (!side.message) return 0;
    // A span for each character held, as most decoders add them.
    side.message->ReserveSpans(static_cast<UINT>(std::clamp(side.byteCount, 0, kMaxReservedSpans)));
    DWORD errorFlags = 0;
    FrameStatus result = InterpretFrame(side, errorFlags);
    if (side.endOfData && result == FS_UNKNOWN) {
        result = FS_ERROR;
        errorFlags |= CEF_INCOMPLETE;
    }
    const int channel = SideChannel(side);
    if (result == FS_COMPLETE || result == FS_ERROR) {
        ResyncAfterFrame();
        m_protocol.ResetChannel(channel);
    } else if (result != FS_COMPLETE_OPEN) {
        return 0;  // not finished yet
    }
    auto count = [this](int counter) {
        if (m_statistics) m_statistics->Increment(counter);
    };
    const bool counted = channel == 0 || channel == 1;
    if (counted) count(LineStatistics::kFrames0 + channel);

    CKTRunState& run = *m_runState;
    if (channel == 0)
        run.SetRequestEnd(side.lastUs);
    else if (channel == 1)
        side.message->SetResponseGap(run.ResponseGap(side.firstUs));

    FinishMessage(*side.message, side.exchange, channel, errorFlags);
    side.message->SetEndTime(FrameEndTime(side));
    if (counted) {
        if (result == FS_COMPLETE || result == FS_COMPLETE_OPEN) {
            count(LineStatistics::kGood0 + channel);
        } else {
            if (errorFlags & (CEF_PARITY | CEF_FRAMING | MEF_CHARACTER)) count(LineStatistics::kCharError0 + channel);
            if (errorFlags & CEF_CHECK_CODE) count(LineStatistics::kCheckError0 + channel);
        }
    }
    return 1;
}

CQorDateTime CKTMonitorPort::FrameEndTime(const FrameSide&) { return GetHiResTime(); }

void CKTMonitorPort::FinishMessage(CKTMessage& message, CKTExchange* exchange, int channel, DWORD errorFlags) {
    message.SetEvent(exchange && exchange->IsEvent());
    message.SetDisplay(exchange ? exchange->GetDisplay() : FALSE);
    if (exchange)
        message.SetSharedText(SharedName(*exchange));
    else
        message.SetText(CString());
    message.SetChannel(channel);
    message.SetErrorFlags(errorFlags);
}

std::shared_ptr<const CString> CKTMonitorPort::SharedName(const CKTExchange& exchange) {
    const CString& name = exchange.GetName();
    if (name.IsEmpty()) return nullptr;
    for (SharedExchangeName& entry : m_sharedNames)
        if (entry.exchange == &exchange) {
            // Held against the name itself: a renamed exchange, or another
            // one where a deleted one was, gets a text of its own.
            if (entry.name->str() != name.str()) entry.name = std::make_shared<const CString>(name);
            return entry.name;
        }
    SharedExchangeName& entry = m_sharedNames[m_nextSharedName];
    m_nextSharedName = (m_nextSharedName + 1) % kSharedNames;
    entry.exchange = &exchange;
    entry.name = std::make_shared<const CString>(name);
    return entry.name;
}

// ---- transmission --------------------------------------------------------------------------

void CKTMonitorPort::NoteRequest(CKTExchange* exchange, int start) {
    if (start < 0 || start >= exchange->GetElementCount()) return;
    if (std::as_const(*exchange).GetElementPtr(static_cast<UINT>(start))->GetFlags() == 0 || exchange->GetUnsolicited())
        m_runState->SetLastRequest(exchange, start, m_exchanges);
}

void CKTMonitorPort::ComputeFillBits(int frameBits, int preMarkBits, int postMarkBits, int markFavor, int& preOut,
                                     int& postOut) {
    int pad = 8 - static_cast<int>((static_cast<LONGLONG>(frameBits) + preMarkBits + postMarkBits) % 8);
    if (pad < 2) pad += 8;
    preOut = preMarkBits;
    postOut = postMarkBits;
    if (markFavor == 1) {
        postOut += pad;
    } else if (markFavor == 2) {
        preOut += pad - 2;
        postOut += 2;
    } else {
        preOut += pad / 2;
        postOut += pad - pad / 2;
    }
    if (preOut > 8) preOut -= 8;
}

int CKTMonitorPort::EncodeAndWrite(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex, int channel,
                                   const std::function<int()>& encode) {
    if (!exchange || !elementIndex) return 0;
    const int start = *elementIndex;
    {
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        if (encode() != 0) return 0;
        NoteRequest(exchange, start);
    }
    if (WriteFrame(frameBits, channel)) return 1;
    *elementIndex = start;
    return 0;
}

int CKTMonitorPort::Transmit(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex,
                             ComponentList& components, const ValueList& paramValues, int channel) {
    return EncodeAndWrite(frameBits, exchange, elementIndex, channel, [&] {
        const int result =
            m_protocol.TransmitFrame(frameBits, *exchange, *elementIndex, components, paramValues, channel);
        if (result == 0) {
            int pre = 0, post = 0;
            ComputeFillBits(frameBits.GetBitLength(), m_preMarkBits, m_postMarkBits, m_markFavor, pre, post);
            m_protocol.WriteFillBits(frameBits, m_otherChannel, pre, post);
        }
        return result;
    });
}

int CKTMonitorPort::WriteFrame(const CQorBitArray& frameBits, int channel) {
    if (!m_device) return 0;
    if (m_halfDuplex) {
        if (IgnoresUntilCarrierDrops()) m_ignoreInput = TRUE;
        m_lastTxChannel = channel;
    }
    DWORD errors = 0;
    return m_device->Write(frameBits.GetData(), frameBits.GetByteCount(), kWriteTimeoutMs, &errors) ? 1 : 0;
}

void CKTMonitorPort::EchoTransmission(const CQorBitArray& frameBits, CKTExchange* exchange, int start) {
    CQorCriticalSectionLock holdExchanges(ExchangeLock());
    CQorCriticalSectionLock hold(m_portLock);
    ResetFrame(m_other, false);
    // Tied to its exchange only while the document holds that exchange: a
    // runner's own work copy (a confirm, a link frame) is gone once the
    // runner has sent it, and its frame is matched as a frame of the line.
    if (exchange && m_exchanges &&
        std::find(m_exchanges->begin(), m_exchanges->end(), exchange) != m_exchanges->end()) {
        m_other.sent = exchange;
        m_other.sentElement = start;
    }
    const LONGLONG now = NowUs();
    StoreBytes(m_other, frameBits.GetData(), static_cast<int>(frameBits.GetByteCount()), 0, now);
    m_other.endOfData = TRUE;
    EndOtherFrame();
}

// ---- bit order -----------------------------------------------------------------------------

BYTE CKTMonitorPort::ReverseBits(BYTE b) const {
    if (m_lineFlags & PF_MSB_FIRST) return b;
    return static_cast<BYTE>((kNibbleReversed[b & 0x0F] << 4) | kNibbleReversed[b >> 4]);
}

BYTE CKTMonitorPort::InvertBits(BYTE b) const { return (m_lineFlags & PF_INVERT_DATA) ? static_cast<BYTE>(~b) : b; }
