#include "engine/monitor/monitor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "core/dict.h"
#include "core/exchange.h"
#include "core/keys.h"
#include "core/sync.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/run_state.h"
#include "engine/ports/monitor_port_comm.h"
#include "engine/ports/port_registry.h"
#include "platform/string_table.h"

namespace {

constexpr UINT kNameText = 5053;
constexpr UINT kNotConnectedText = 5058;
// How much later than its deadline the clock runs out a time-out of a live
// capture: the frames captured before it may still be on their way.
constexpr LONG kCaptureClockGraceMs = 1000;

const CStringTable::Block s_monitorStrings{
    {kNameText, "Line Monitor"},
    {kNotConnectedText, "Not Connected"},
};

// The makers of the port classes; the plain serial port is built in.
struct PortMakers {
    PortMakers() {
        makers[PortClass::Comm] = [](CProtocol& protocol, const RunnerArgs& args) {
            return std::make_unique<CKTMonitorPortComm>(protocol, args);
        };
    }
    std::mutex lock;
    std::map<PortClass, CKTMonitor::PortMaker> makers;
};

PortMakers& Makers() {
    static PortMakers makers;
    return makers;
}

}  // namespace

const char* PortClassName(PortClass portClass) {
    switch (portClass) {
    case PortClass::Comm: return "serial port";
    case PortClass::CommUsb: return "USB line adapter port";
    case PortClass::Sdlc: return "line adapter SDLC port";
    case PortClass::AdapterRaw: return "line adapter bit-stream port";
    case PortClass::Socket: return "socket port";
    case PortClass::Nic: return "Ethernet capture port";
    }
    return "port";
}

void CKTMonitor::RegisterPortClass(PortClass portClass, PortMaker maker) {
    PortMakers& m = Makers();
    std::lock_guard<std::mutex> hold(m.lock);
    if (maker)
        m.makers[portClass] = std::move(maker);
    else
        m.makers.erase(portClass);
}

bool CKTMonitor::HasPortClass(PortClass portClass) {
    PortMakers& m = Makers();
    std::lock_guard<std::mutex> hold(m.lock);
    return m.makers.count(portClass) != 0;
}

CKTMonitor::CKTMonitor(CProtocol& protocol, const RunnerArgs& args) : m_protocol(protocol), m_args(args) {
    if (!m_args.components) m_args.components = &m_noComponents;
    CKTMonitor::ReadSettings();
}

CKTMonitor::~CKTMonitor() { CKTMonitor::Stop(); }

// ---- settings ------------------------------------------------------------------------------

void CKTMonitor::ReadSettings() {
    static const CKTDict empty;
    const CKTDict& s = m_args.settings ? *m_args.settings : empty;
    const int bottom = s.GetInt(keys::bottom_is_master);
    m_nativeAsync = s.GetBoolDefault(keys::native_async, FALSE);
    m_halfDuplex = s.GetBoolDefault(keys::half_duplex, FALSE);
    const int channelA = bottom == 0 ? 1 : 0;
    const int channelB = bottom != 0 ? 1 : 0;
    SetPortChannel(1, channelA);
    SetPortOtherChannel(1, channelA);
    SetPortChannel(0, channelB);
    SetPortOtherChannel(0, channelB);
    if (m_portA) m_portA->ReadSettings();
    if (m_portB) m_portB->ReadSettings();
    SetCarrierMode(s.GetInt(keys::rtu), 1);
}

CString CKTMonitor::GetName() { return CStringTable::Load(kNameText); }

void CKTMonitor::SetCarrierMode(int mode, int monitorFlag) {
    if (m_portA) m_portA->SetCarrierMode(mode, monitorFlag);
    if (m_portB) m_portB->SetCarrierMode(mode, monitorFlag);
}

void CKTMonitor::SetPortChannel(int which, int channel) {
    CKTMonitorPort* port = which ? m_portA.get() : m_portB.get();
    if (port) port->SetChannel(channel);
}

void CKTMonitor::SetPortOtherChannel(int which, int channel) {
    CKTMonitorPort* port = which ? m_portA.get() : m_portB.get();
    if (port) port->SetOtherChannel(channel);
}

int CKTMonitor::ConnectPorts() {
    int ok = 1;
    if (m_portA && !m_portA->Connect()) ok = 0;
    if (m_portB && !m_portB->Connect()) ok = 0;
    return ok;
}

// ---- start and stop ------------------------------------------------------------------------

std::unique_ptr<CKTMonitorPort> CKTMonitor::MakePort(PortClass portClass, const CString& name) {
    PortMaker maker;
    {
        PortMakers& m = Makers();
        std::lock_guard<std::mutex> hold(m.lock);
        auto it = m.makers.find(portClass);
        if (it != m.makers.end()) maker = it->second;
    }
    std::unique_ptr<CKTMonitorPort> port;
    if (maker) port = maker(m_protocol, m_args);
    if (!port) {
        m_startError = CString::Formatted("%s: port type not available (%s)",
                                          name.IsEmpty() ? "(no name)" : name.c_str(), PortClassName(portClass));
    }
    return port;
}

int CKTMonitor::Start(int channelFlag, const CString& portAName, const CString& portBName, int connectionPort,
                      int openOption, int useEthernetCapture) {
    m_startError.Empty();
    if (m_thread) {
        m_startError = "the monitor is already running";
        return 0;
    }
    CQorPortRegistry registry;  // lists the ports on first use
    int protocolPort = 0;
    BOOL asynchronous = FALSE;
    BOOL sdlcProtocol = FALSE;
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        protocolPort = m_protocol.GetConnectionPort();
        asynchronous = m_protocol.IsAsynchronous();
        sdlcProtocol = m_protocol.IsSynchronousSdlc();
    }
    // Each port is made at its place; one that cannot be made fails the start.
    auto make = [this](std::unique_ptr<CKTMonitorPort>& slot, PortClass portClass, const CString& name) {
        slot = MakePort(portClass, name);
        return slot != nullptr;
    };
    bool made = true;
    if (protocolPort != 0) {
        if (useEthernetCapture) {
            made = make(channelFlag ? m_portA : m_portB, PortClass::Nic, channelFlag ? portAName : portBName);
        } else {
            if (portAName.IsEmpty() && portBName.IsEmpty())
                made = make(channelFlag ? m_portA : m_portB, PortClass::Socket, CString());
            if (made && !portAName.IsEmpty()) made = make(m_portA, PortClass::Socket, portAName);
            if (made && !portBName.IsEmpty()) made = make(m_portB, PortClass::Socket, portBName);
        }
    } else {
        BOOL adapter = (!portAName.IsEmpty() && registry.IsAdapterPort(portAName)) ||
                       (!portBName.IsEmpty() && registry.IsAdapterPort(portBName));
        BOOL sdlc = FALSE;
        if (adapter && m_nativeAsync) {
            if (asynchronous) adapter = FALSE;
            sdlc = sdlcProtocol;
        }
        auto classOf = [&](const CString& name) {
            if (adapter) return sdlc ? PortClass::Sdlc : PortClass::AdapterRaw;
            return registry.IsUsbPort(name) ? PortClass::CommUsb : PortClass::Comm;
        };
        if (!portAName.IsEmpty()) made = make(m_portA, classOf(portAName), portAName);
        if (made && !portBName.IsEmpty()) made = make(m_portB, classOf(portBName), portBName);
    }
    if (!made) return 0;

    HiResClock();  // calibrated now rather than as the first frame is stamped
    MatchAnyStation(WatchesOnly());
    ReadSettings();

    for (auto* slot : {&m_portA, &m_portB}) {
        if (!*slot) continue;
        const CString name = slot == &m_portA ? portAName : portBName;
        // A port that can have its input framed here hands each frame
        // straight over, on this object's thread.
        if ((*slot)->CanFrameOnMonitorThread())
            (*slot)->SetItemHandler([this](MonitorItem& item) {
                if (!m_stopFlag) HandleItem(item);
            });
        if (!(*slot)->Open(name, connectionPort, openOption)) {
            m_startError = (*slot)->GetErrorText();
            if (m_startError.IsEmpty())
                m_startError = CString::Formatted("%s: the port cannot be opened", name.c_str());
            slot->reset();
            return 0;
        }
    }

    // A port for each direction of the line: each frame keeps its line
    // order with the other direction's.
    if (m_portA && m_portB && m_portA->OrdersWithPartner() && m_portB->OrdersWithPartner()) {
        CQorCriticalSectionLock hold(ExchangeLock());
        m_portA->SetPartner(m_portB.get());
        m_portB->SetPartner(m_portA.get());
    }

    m_captureClock = false;
    m_captureReplay = false;
    for (const CKTMonitorPort* port : {m_portA.get(), m_portB.get()}) {
        if (!port || !port->KeepsCaptureTime()) continue;
        m_captureClock = true;
        m_captureReplay = port->ReplaysCapture();
    }
    m_deadlines.clear();

    m_stopEvent.Reset();
    m_thread = std::make_unique<CThread>();
    if (!m_thread->Start([this] { return MonitorThread(); }, ThreadPriority::Normal, "kx monitor")) {
        m_thread.reset();
        m_startError = "the monitor thread cannot be started";
        return 0;
    }
    return 1;
}

int CKTMonitor::Stop() {
    if (std::this_thread::get_id() == m_threadId.load()) {
        // Called from a hook: the thread cannot wait for itself. It ends
        // after this hook; the owner's Stop joins it and closes the ports.
        m_stopFlag = 1;
        m_stopEvent.Set();
        return 1;
    }
    CQorThread::StopAndJoin(m_stopEvent, m_thread);
    if (m_portA && m_portB) {
        CQorCriticalSectionLock hold(ExchangeLock());
        m_portA->SetPartner(nullptr);
        m_portB->SetPartner(nullptr);
    }
    if (m_portA) m_portA->Close();
    if (m_portB) m_portB->Close();
    m_portA.reset();
    m_portB.reset();
    if (m_matchingAnyStation) MatchAnyStation(false);
    return 1;
}

void CKTMonitor::MatchAnyStation(bool on) {
    CQorCriticalSectionLock hold(ExchangeLock());
    const bool changed = m_protocol.SetMatchAnyStation(on);
    m_matchingAnyStation = on && m_protocol.MatchesAnyStation();
    if (!changed || !m_args.exchanges) return;
    for (CKTExchange* exchange : *m_args.exchanges)
        if (exchange) exchange->SetChanged(TRUE);  // its match masks are prepared anew
}

int CKTMonitor::WaitDelay(int ms) {
    if (ms <= 0) return 1;
    if (!m_stopEvent.Wait(static_cast<DWORD>(ms))) return 1;
    m_stopFlag = 1;
    return 0;
}

// ---- the monitor thread --------------------------------------------------------------------

DWORD CKTMonitor::MonitorThread() {
    m_waits = {&m_stopEvent, &m_sendEvent};
    m_drainOrder.clear();
    m_inputOrder.clear();
    for (CKTMonitorPort* port : {m_portA.get(), m_portB.get()}) {
        if (!port) continue;
        m_waits.push_back(&port->GetQueueEvent());
        m_drainOrder.push_back(port);
    }
    // Input this thread frames itself, after what the ports queued.
    for (CKTMonitorPort* port : {m_portA.get(), m_portB.get()}) {
        if (!port || !port->GetInputEvent()) continue;
        m_waits.push_back(port->GetInputEvent());
        m_inputOrder.push_back(port);
    }
    m_fixedWaits = m_waitCount = m_waits.size();
    m_countdowns.clear();
    m_timersPaused = false;
    m_threadId = std::this_thread::get_id();
    m_stopFlag = 0;

    while (!m_stopFlag) {
        const int i = WaitForAny(std::span<CEvent* const>(m_waits.data(), m_waitCount), INFINITE);
        if (i == kWaitFailed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // never spin on a failing wait
            continue;
        }
        const size_t index = static_cast<size_t>(i);
        if (index >= m_fixedWaits && index < m_waitCount) {
            // A protocol timer ran out: the pending request timed out.
            const int timer = static_cast<int>(index - m_fixedWaits);
            if (m_captureClock) {
                ExpireCaptureSlot(static_cast<size_t>(timer));
                continue;
            }
            {
                CQorCriticalSectionLock hold(ExchangeLock());
                m_protocol.ExpirePendingRequest(timer, m_produced,
                                                CKTRunState::Shared().GetLastFrameParameters(m_args.exchanges));
            }
            HandleProduced(true, timer);
        } else if (index == 0) {
            m_stopFlag = 1;
        } else if (index == 1) {
            OnSendEvent();
        } else if (index < 2 + m_drainOrder.size()) {
            DrainPorts();
        } else if (index < m_fixedWaits) {
            CKTMonitorPort& port = *m_inputOrder[index - 2 - m_drainOrder.size()];
            DrainPort(port);  // what it queued came first
            if (!m_stopFlag) port.HandleInput();
        }
    }

    m_timer.SetTimers({}, static_cast<CEvent* const*>(nullptr));
    m_produced.clear();
    m_countdowns.clear();
    m_waits.clear();
    m_waitCount = m_fixedWaits = 0;
    m_threadId = std::thread::id();
    return 0;
}

void CKTMonitor::PauseTimers() {
    // A frame is on the line: the response time-outs stop, and what was
    // left of them goes to the countdown list for the exchange tracking.
    // A second start before the first frame ended finds them stopped and
    // keeps the first one's countdowns.
    ValueList& left = m_acknowledged;  // its room is kept from frame to frame
    m_timer.Acknowledge(left, CQorTimer::kAllSlots);
    const bool running = std::any_of(left.begin(), left.end(), [](LONG c) { return c != 0; });
    if (running || !m_timersPaused) m_countdowns.swap(left);
    m_timersPaused = m_timersPaused || running;
}

void CKTMonitor::ResumeTimers() {
    // The frame whose start stopped the time-outs was dropped: they run on
    // from where they stood, so a pending request still times out.
    if (!m_timersPaused) return;
    m_timersPaused = false;
    const size_t slots = std::min(m_countdowns.size(), m_waitCount - m_fixedWaits);
    m_timer.SetTimers(ValueList(m_countdowns.begin(), m_countdowns.begin() + static_cast<std::ptrdiff_t>(slots)),
                      std::span<CEvent* const>(m_waits.data() + m_fixedWaits, slots));
}

void CKTMonitor::HandleProduced(bool afterTimeout, int timer) {
    MessageList produced = std::move(m_produced);
    m_produced.clear();
    for (auto& message : produced) {
        if (!message) continue;
        if (message->GetKind() == MK_TEXT) Count(LineStatistics::kNoResponse);
        // A short-frame message made by a time-out has nothing to show.
        if (!afterTimeout || message->GetKind() != MK_SHORT_FRAME) DeliverMessage(std::move(message));
        OnEvent(timer);
    }
}

void CKTMonitor::DrainPort(CKTMonitorPort& port) {
    // What the port queued since the last wake-up, taken in one go; the
    // list goes back to the port with the next take.
    MonitorItemList& items = m_takenItems;
    while (!m_stopFlag && port.TakeItems(items)) {
        for (MonitorItem& item : items) {
            HandleItem(item);
            item = MonitorItem{};
            if (m_stopFlag) break;
        }
        items.clear();
    }
}

void CKTMonitor::DrainPorts() {
    if (m_drainOrder.size() != 2) {
        for (CKTMonitorPort* port : m_drainOrder) DrainPort(*port);
        return;
    }
    MonitorItemList& first = m_takenItems;
    MonitorItemList& second = m_takenOtherItems;
    while (!m_stopFlag) {
        const bool took = m_drainOrder[0]->TakeItems(first) != 0;
        if (!(m_drainOrder[1]->TakeItems(second) != 0 || took)) break;
        size_t i = 0, j = 0;
        while (!m_stopFlag && (i < first.size() || j < second.size())) {
            MonitorItem& item =
                j == second.size() || (i < first.size() && first[i].order < second[j].order) ? first[i++] : second[j++];
            HandleItem(item);
            item = MonitorItem{};
        }
        first.clear();
        second.clear();
    }
}

void CKTMonitor::HandleItem(MonitorItem& item) {
    switch (item.type) {
    case MIT_LINE_CHANGE:
        OnLineChange(item.message.get(), item.exchange, item.element, item.carrier, item.cts);
        DeliverMessage(std::move(item.message));
        break;
    case MIT_FRAME_STARTED: PauseTimers(); break;
    case MIT_FRAME_DROPPED: ResumeTimers(); break;
    case MIT_INPUT_END:
        if (m_captureClock) ExpireCaptureSlots(nullptr);
        break;
    case MIT_CONNECTION_CHANGE: OnConnectionChange(); break;
    case MIT_NOTICE: DeliverMessage(std::move(item.message)); break;
    case MIT_CONNECTION_CLOSED: {
        CQorCriticalSectionLock hold(ExchangeLock());
        m_protocol.ResetLinkState();
        break;
    }
    case MIT_UNCONNECTED_SEND: NotifyOwner(); break;
    case MIT_LINE_EVENT:
        DeliverMessage(std::move(item.message));
        OnEvent(0);
        break;
    default: HandleFrame(item); break;
    }
}

void CKTMonitor::HandleFrame(MonitorItem& item) {
    CKTMessage* message = item.message.get();
    CKTExchange* exchange = item.exchange;
    int element = item.element;

    // The exchange's element is set under the same hold of the lock as the
    // tracking when no produced message has to reach the owner first.
    bool elementSet = false;
    if (message) {
        ValueList countdowns = std::move(m_countdowns);
        const CQorDateTime captured = message->GetStartTime();
        if (m_captureClock) {
            // What ran out before the frame was captured comes first, and the
            // rest runs on from the frame's time.
            ExpireCaptureSlots(&captured);
            countdowns.assign(m_deadlines.size(), 0);
            for (size_t i = 0; i < m_deadlines.size(); ++i) {
                if (!m_deadlines[i].armed) continue;
                const double ms = (m_deadlines[i].at - captured).GetTotalSeconds() * 1000.0;
                countdowns[i] = static_cast<LONG>(std::clamp(std::ceil(ms), 1.0, 2147483647.0));
            }
        }
        TimeoutEventList& events = m_events;  // its room is kept from frame to frame
        events.clear();
        {
            CQorCriticalSectionLock hold(ExchangeLock());
            CKTRunState::Shared().CopyLastFrameParameters(m_frameParameters, m_args.exchanges);
            if (m_captureClock) m_protocol.SetTimeoutTime(&captured);
            m_protocol.TrackExchange(*message, exchange, element, m_produced, countdowns, events, m_frameParameters);
            m_protocol.SetTimeoutTime(nullptr);
            if (exchange && m_produced.empty()) {
                exchange->SetCurrentElement(static_cast<UINT>(element));
                elementSet = true;
            }
        }
        // Each slot waits on its own event, so that the wait tells which
        // slot ran out; a slot the protocol gave no event is not armed.
        m_countdowns = std::move(countdowns);
        m_countdowns.resize(std::min(m_countdowns.size(), events.size()));
        m_timersPaused = false;
        m_waitCount = m_fixedWaits + m_countdowns.size();
        m_waits.resize(std::max(m_waits.size(), m_waitCount));
        for (size_t i = 0; i < m_countdowns.size(); ++i) m_waits[m_fixedWaits + i] = events[i];
        if (m_captureClock) {
            m_deadlines.assign(m_countdowns.size(), CaptureDeadline{});
            ValueList& clockCountdowns = m_clockCountdowns;
            clockCountdowns.assign(m_countdowns.size(), 0);
            for (size_t i = 0; i < m_countdowns.size(); ++i) {
                if (m_countdowns[i] <= 0) continue;
                m_deadlines[i] = CaptureDeadline{true, captured + COleDateTimeSpan(m_countdowns[i] / 86400000.0)};
                // Live, the clock runs the slot out when nothing captured
                // later does, allowing for the frames still on their way.
                if (!m_captureReplay) clockCountdowns[i] = m_countdowns[i] + kCaptureClockGraceMs;
            }
            m_timer.SetTimers(clockCountdowns,
                              std::span<CEvent* const>(m_waits.data() + m_fixedWaits, m_countdowns.size()));
        } else {
            m_timer.SetTimers(m_countdowns,
                              std::span<CEvent* const>(m_waits.data() + m_fixedWaits, m_countdowns.size()));
        }
    }
    HandleProduced(false, -1);

    CKTExchange* linked = nullptr;
    if (message) {
        if (exchange && !elementSet) {
            CQorCriticalSectionLock hold(ExchangeLock());
            exchange->SetCurrentElement(static_cast<UINT>(element));
        }
        linked = LinkExchange(*message, exchange);
        if (exchange) {
            CQorCriticalSectionLock hold(ExchangeLock());
            element = static_cast<int>(exchange->GetCurrentElement());
        }
    }

    if (item.type == MIT_FRAME)
        OnFrame(message, exchange, linked, element, item.carrier, item.cts);
    else
        OnOtherFrame(message, exchange, linked, element, item.carrier, item.cts);

    if (!item.message) return;
    if (exchange) {
        CQorCriticalSectionLock hold(ExchangeLock());
        item.message->SetIcon(exchange->GetIcon());
        if (exchange->IsEvent()) {
            const int current = static_cast<int>(exchange->GetCurrentElement());
            // One event per occurrence: a later frame of the same exchange
            // (its element further on) continues the occurrence.
            if (exchange != m_lastEventExchange || current < m_lastEventElement) {
                m_lastEventExchange = exchange;
                item.message->SetEvent(TRUE);
            }
            m_lastEventElement = current;
        }
    }
    DeliverMessage(std::move(item.message));
}

void CKTMonitor::ExpireCaptureSlots(const CQorDateTime* until) {
    // In the order of their deadlines.
    for (;;) {
        size_t next = m_deadlines.size();
        for (size_t i = 0; i < m_deadlines.size(); ++i) {
            if (!m_deadlines[i].armed || (until && m_deadlines[i].at > *until)) continue;
            if (next == m_deadlines.size() || m_deadlines[i].at < m_deadlines[next].at) next = i;
        }
        if (next == m_deadlines.size()) return;
        ExpireCaptureSlot(next);
    }
}

void CKTMonitor::ExpireCaptureSlot(size_t slot) {
    if (slot >= m_deadlines.size() || !m_deadlines[slot].armed) return;
    m_deadlines[slot].armed = false;
    ValueList none;
    m_timer.Acknowledge(none, static_cast<UINT>(slot));  // the clock's timer of the slot stops too
    const CQorDateTime at = m_deadlines[slot].at;
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        m_protocol.SetTimeoutTime(&at);
        m_protocol.ExpirePendingRequest(static_cast<int>(slot), m_produced,
                                        CKTRunState::Shared().GetLastFrameParameters(m_args.exchanges));
        m_protocol.SetTimeoutTime(nullptr);
    }
    HandleProduced(true, static_cast<int>(slot));
}

int CKTMonitor::OnEvent(int timer) {
    // A request that ran out is answered no more. The report the tracking
    // made of the one before a new request leaves the new one pending.
    if ((m_portA || m_portB) && timer != -1) CKTRunState::Shared().ClearLastRequest();
    return 1;
}

void CKTMonitor::Count(int counter) {
    if (m_args.statistics) m_args.statistics->Increment(counter);
}

// ---- transmission --------------------------------------------------------------------------

int CKTMonitor::Send(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex, ComponentList& components,
                     const ValueList& paramValues, int channel) {
    int result = 0;
    for (CKTMonitorPort* port : {m_portA.get(), m_portB.get()}) {
        if (!port) continue;
        result = port->Transmit(frameBits, exchange, elementIndex, components, paramValues, channel);
        if (result == 0 && channel == 0) {
            // A request that could not go out: for want of a connection (it
            // is being made again), or the line refused it.
            std::unique_ptr<CKTMessage> timeout;
            if (!port->HasPeer()) {
                timeout = MakeTextMessage(MEF_CLOSED, kNotConnectedText);
                timeout->SetChannel(0);
            } else {
                CQorCriticalSectionLock hold(ExchangeLock());
                timeout = m_protocol.MakeRequestTimeoutMessage();
            }
            DeliverMessage(std::move(timeout));
        }
    }
    // A notice the encoder left (a file element cut to the frame) goes to the
    // owner as a text message, so the user sees why the frame is short.
    CString notice;
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        notice = m_protocol.TakeTransmitNotice();
    }
    if (!notice.IsEmpty()) {
        auto message = std::make_unique<CKTMessage>(MK_TEXT);
        message->SetStartTime(GetHiResTime());
        message->SetText(notice);
        DeliverMessage(std::move(message));
    }
    return result;
}

std::unique_ptr<CKTMessage> CKTMonitor::MakeTextMessage(int flags, UINT stringId) {
    auto message = std::make_unique<CKTMessage>(MK_TEXT);
    message->SetStartTime(GetHiResTime());
    message->SetText(CStringTable::Load(stringId));
    message->SetErrorFlags(static_cast<DWORD>(flags));
    return message;
}

// ---- owner callbacks -----------------------------------------------------------------------

void CKTMonitor::DeliverMessage(std::unique_ptr<CKTMessage> message) {
    if (m_owner && message) m_owner->DeliverMessage(std::move(message));
}

CKTExchange* CKTMonitor::LinkExchange(CKTMessage& message, CKTExchange* exchange) {
    return m_owner ? m_owner->LinkExchange(message, exchange) : nullptr;
}

void CKTMonitor::NotifyOwner() {
    if (m_owner) m_owner->NotifyOwner();
}

void CKTMonitor::RequestStop() {
    if (m_owner) m_owner->RequestStop();
}

int CKTMonitor::PostEvent(int code, LONG value) { return m_owner ? m_owner->PostEvent(code, value) : 0; }

void CKTMonitor::NotifyDone() {
    if (m_owner) m_owner->NotifyDone();
}
