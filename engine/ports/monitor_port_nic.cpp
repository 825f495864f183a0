#include "engine/ports/monitor_port_nic.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/dict.h"
#include "core/keys.h"
#include "core/message.h"
#include "core/sync.h"
#include "engine/monitor/monitor.h"
#include "engine/monitor/run_state.h"
#include "engine/protocol/protocol_keys.h"
#include "platform/heap.h"
#include "platform/string_table.h"

namespace {

constexpr UINT kUnableToConvertText = 5051;
constexpr UINT kPacketLossText = 5052;

const CStringTable::Block s_nicStrings{
    {kUnableToConvertText, "Unable to Convert %1 to an Address"},
    {kPacketLossText, "Possible Packet Loss"},
};

constexpr DWORD kPacketLossFlags = 1024;
// What the filter pages show (and may store) for a side without a filter.
constexpr const char* kAnyAddress = "Any";

[[maybe_unused]] const bool s_registered = [] {
    CKTMonitor::RegisterPortClass(PortClass::Nic, [](CProtocol& protocol, const RunnerArgs& args) {
        return std::make_unique<CKTMonitorPortNIC>(protocol, args);
    });
    return true;
}();

}  // namespace

// ---- decoding lanes

namespace {

std::atomic<int> s_decodeLanes{-1};

}  // namespace

void CKTMonitorPortNIC::SetDecodeLanes(int lanes) { s_decodeLanes.store(lanes); }

int CKTMonitorPortNIC::DecodeLanes() {
    const int lanes = s_decodeLanes.load();
    if (lanes >= 0) return lanes;
    // The capture's reader and the monitor thread's handing on of the
    // frames keep two processors busy; the rest decode.
    const unsigned processors = std::thread::hardware_concurrency();
    return processors >= 4 ? static_cast<int>(std::min(processors - 2, 8u)) : 0;
}

class CKTMonitorPortNIC::Lanes {
public:
    // An item of a lane, with the capture's sequence number of the packet
    // that made it.
    struct Tagged {
        ULONGLONG sequence = 0;
        MonitorItem item;
    };

    // A lane's copies, its port (which cuts and decodes as the owner would,
    // for the lane's connections) and its thread. The owner's thread hands
    // it a run's packets and waits for it (or runs it itself), so that the
    // port is never used by two threads at once.
    struct Lane {
        std::unique_ptr<CProtocol> protocol;
        ComponentList components;
        CQorCriticalSection lock;  // the lane's exchange lock: the owner holds the document's
        CKTRunState run;
        std::unique_ptr<CKTMonitorPortNIC> port;
        std::vector<NicPacket> packets;  // of the run
        std::vector<Tagged> out;         // what the run made, in order
        ULONGLONG sequence = 0;          // of the packet being framed

        // Cuts and decodes the run's packets.
        void Work() {
            if (packets.empty()) return;
            port->BeginInputRun();
            for (const NicPacket& packet : packets) {
                sequence = packet.sequence;
                port->FramePacket(packet);
                port->HandOverRunItems();
            }
            port->EndInputRun();
            packets.clear();
        }
        // Ends what the lane holds: its frame in progress and those put
        // aside, as they are.
        void EndFrames() {
            port->BeginInputRun();
            port->EndFrameInProgress();
            port->EndParkedFrames();
            port->EndInputRun();
        }

        // ---- the thread: told to work, it works and says it is done. The
        // runs of a busy capture follow one another within microseconds, so
        // both sides wait a little while awake (waking a thread that sleeps
        // costs more than a run's share of work) before the lane sleeps.
        void Start() {
            phase.store(kGo);
            if (sleeping.load()) {
                std::lock_guard<std::mutex> hold(mutex);
                wake.notify_all();
            }
        }
        void WaitDone() {
            while (phase.load() != kDone) Pause();
        }
        void Quit() {
            {
                std::lock_guard<std::mutex> hold(mutex);
                phase.store(kQuit);
                wake.notify_all();
            }
            if (thread.joinable()) thread.join();
        }
        void Loop() {
            for (;;) {
                const auto awakeUntil = std::chrono::steady_clock::now() + kAwake;
                for (unsigned spins = 0;; ++spins) {
                    const int p = phase.load();
                    if (p == kGo || p == kQuit) break;
                    if (spins % 64 != 63 || std::chrono::steady_clock::now() < awakeUntil) {
                        Pause();
                        continue;
                    }
                    std::unique_lock<std::mutex> hold(mutex);
                    sleeping.store(true);
                    wake.wait(hold, [this] {
                        const int q = phase.load();
                        return q == kGo || q == kQuit;
                    });
                    sleeping.store(false);
                }
                if (phase.load() == kQuit) return;
                Work();
                phase.store(kDone);
            }
        }
        static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#else
            std::this_thread::yield();
#endif
        }
        static constexpr int kIdle = 0, kGo = 1, kDone = 2, kQuit = 3;
        static constexpr std::chrono::microseconds kAwake{1000};
        std::atomic<int> phase{kIdle};
        std::atomic<bool> sleeping{false};
        std::mutex mutex;
        std::condition_variable wake;
        std::thread thread;
        bool started = false;  // the owner's: the lane's thread has the run
    };

    // first: the first lane's copy of the protocol.
    Lanes(CKTMonitorPortNIC& owner, int count, std::unique_ptr<CProtocol> first) : m_owner(owner) {
        m_lanes.push_back(MakeLane(std::move(first)));
        for (int i = 1; i < count; ++i) m_lanes.push_back(MakeLane());
        m_configureCount = owner.m_protocol.GetConfigureCount();
    }
    ~Lanes() { StopThreads(); }
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

    int Count() const { return static_cast<int>(m_lanes.size()); }
    size_t ParkedFrames() const {
        size_t n = 0;
        for (const auto& lane : m_lanes) n += lane->port->m_parked.size();
        return n;
    }
    void SettingsChanged() { m_settingsChanged.store(true); }

    // Before a run of packets, on the owner's thread with its locks held:
    // the lanes take up a change of the protocol's settings (with fresh
    // copies of it) or of the port's.
    void Refresh() {
        if (m_owner.m_protocol.GetConfigureCount() != m_configureCount) {
            // Each lane's frame in progress is put aside with the others,
            // and they go to the lane's successor, which cuts them again as
            // their connections go on. The successor's copy of the protocol
            // knows the requests still to be answered: the owner's protocol
            // learned them as the frames were handed on.
            StopThreads();
            std::vector<std::unique_ptr<Lane>> old;
            old.swap(m_lanes);
            for (size_t i = 0; i < old.size(); ++i) {
                Lane& before = *old[i];
                before.port->BeginInputRun();
                before.port->ParkFrameInProgress();
                before.port->EndInputRun();
                m_lanes.push_back(MakeLane());
                Lane& after = *m_lanes.back();
                after.port->m_parked = std::move(before.port->m_parked);
                for (Tagged& t : before.out) m_ended.push_back(std::move(t));
            }
            HandOver(m_ended, true);
            m_configureCount = m_owner.m_protocol.GetConfigureCount();
            m_settingsChanged.store(false);
        }
        if (m_settingsChanged.exchange(false))
            for (auto& lane : m_lanes) lane->port->ReadSettings();
    }

    // A packet of the run goes to the lane of its connection; a loss before
    // it is the owner's notice, ahead of what the packet makes.
    void Take(const NicPacket& packet) {
        if (packet.gap)
            m_notices.push_back(Tagged{packet.sequence, MonitorItem{MIT_NOTICE,
                                                                    MakeNotice(LossText(packet.lost), kPacketLossFlags,
                                                                               m_owner.m_localTime(packet.stampNs)),
                                                                    nullptr, 0, m_owner.m_carrier, m_owner.m_cts}});
        if (packet.payload.length == 0) return;
        const ConnectionKey key = KeyOf(packet.payload);
        Lane& lane = *m_lanes[static_cast<size_t>((key.low + key.high + key.protocol) % m_lanes.size())];
        lane.packets.push_back(packet);
        lane.packets.back().gap = false;
        lane.packets.back().lost = 0;
    }

    // The run's packets are cut and decoded, the lanes side by side (the
    // first that has packets on the owner's thread); then their items go to
    // the owner's handler in the order of their packets.
    void Run() {
        // What matching keeps on the exchanges is made up to date here, with
        // the lanes idle: they only read it.
        if (m_owner.m_exchanges)
            m_owner.m_protocol.PrepareExchangesForMatching(*m_owner.m_exchanges, *m_owner.m_components);
        Lane* own = nullptr;
        for (auto& lane : m_lanes) {
            lane->started = false;
            if (lane->packets.empty()) continue;
            if (!own) {
                own = lane.get();
                continue;
            }
            lane->started = true;
            lane->Start();
        }
        if (own) own->Work();
        for (auto& lane : m_lanes)
            if (lane->started) lane->WaitDone();
        Merge();
        HandOver(m_merged, true);
    }

    // The capture ended: every lane's frames end as they are, and go to the
    // owner's queue in the lanes' order.
    void EndCapture() {
        EndFrames();
        HandOver(m_ended, false);
    }

private:
    std::unique_ptr<Lane> MakeLane(std::unique_ptr<CProtocol> copy = nullptr) {
        auto lane = std::make_unique<Lane>();
        lane->protocol = copy ? std::move(copy) : m_owner.m_protocol.CopyForConnections();
        lane->components = *m_owner.m_components;
        RunnerArgs args = m_owner.m_args;
        args.components = &lane->components;
        args.exchangeLock = &lane->lock;
        args.runState = &lane->run;
        lane->port = std::make_unique<CKTMonitorPortNIC>(*lane->protocol, args);
        Lane* raw = lane.get();
        lane->port->SetItemHandler([raw](MonitorItem& item) {
            raw->out.push_back(Tagged{raw->sequence, std::move(item)});
        });
        lane->thread = std::thread([raw] { raw->Loop(); });
        return lane;
    }

    void StopThreads() {
        for (auto& lane : m_lanes) lane->Quit();
    }

    void EndFrames() {
        m_ended.clear();
        for (auto& lane : m_lanes) {
            lane->EndFrames();
            for (Tagged& t : lane->out) m_ended.push_back(std::move(t));
            lane->out.clear();
        }
    }

    // The notices and the lanes' items, by the packets that made them (a
    // notice before what its packet made).
    void Merge() {
        m_merged.clear();
        std::vector<std::vector<Tagged>*> lists{&m_notices};
        for (auto& lane : m_lanes) lists.push_back(&lane->out);
        std::vector<size_t> next(lists.size(), 0);
        for (;;) {
            size_t best = lists.size();
            for (size_t i = 0; i < lists.size(); ++i) {
                if (next[i] >= lists[i]->size()) continue;
                if (best == lists.size() || (*lists[i])[next[i]].sequence < (*lists[best])[next[best]].sequence)
                    best = i;
            }
            if (best == lists.size()) break;
            m_merged.push_back(std::move((*lists[best])[next[best]++]));
        }
        for (auto* list : lists) list->clear();
    }

    // Hands the items on: within a run to the owner's handler, a packet's
    // items at a time, else to its queue. The run state sees each frame
    // first, as the owner's own framing would have shown it.
    void HandOver(std::vector<Tagged>& items, bool inRun) {
        CKTMonitorPortNIC& o = m_owner;
        for (size_t i = 0; i < items.size();) {
            size_t end = i;
            while (end < items.size() && items[end].sequence == items[i].sequence) ++end;
            for (size_t k = i; k < end; ++k) {
                const MonitorItem& item = items[k].item;
                if ((item.type != MIT_FRAME && item.type != MIT_OTHER_FRAME) || !item.message) continue;
                // The owner's protocol, which tracks the exchanges, learns
                // the requests to be answered as the lane's copy did.
                if (item.message->GetChannel() == 0 && item.exchange)
                    o.m_protocol.NoteRequest(*item.message, item.exchange, item.element, item.stream);
                else if (item.message->GetChannel() == 1)
                    o.m_protocol.NoteAnswered(*item.message, item.stream);
                RecordFrame(*o.m_runState, *item.message, item.exchange, item.element, o.m_exchanges);
            }
            for (size_t k = i; k < end; ++k) {
                MonitorItem& item = items[k].item;
                if (inRun)
                    o.AddRunItem(std::move(item));
                else
                    o.QueueItem(item.type, std::move(item.message), item.exchange, item.element, item.stream);
            }
            if (inRun) o.HandOverRunItems();
            i = end;
        }
        items.clear();
    }

    CKTMonitorPortNIC& m_owner;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::vector<Tagged> m_notices;
    std::vector<Tagged> m_merged;
    std::vector<Tagged> m_ended;
    unsigned m_configureCount = 0;
    std::atomic<bool> m_settingsChanged{false};
};

CKTMonitorPortNIC::CKTMonitorPortNIC(CProtocol& protocol, const RunnerArgs& args)
    : CKTMonitorPortNet(protocol, args), m_args(args) {
    CKTMonitorPortNIC::ReadSettings();
}

CKTMonitorPortNIC::~CKTMonitorPortNIC() {
    Close();  // the capture thread calls into this class: it ends first
}

void CKTMonitorPortNIC::SetUpLanes() {
    m_lanes.reset();
    const int lanes = DecodeLanes();
    if (lanes < 2 || !HandsItemsOver()) return;
    std::unique_ptr<CProtocol> first = m_protocol.CopyForConnections();
    if (!first) return;
    m_lanes = std::make_unique<Lanes>(*this, lanes, std::move(first));
}

int CKTMonitorPortNIC::GetLaneCount() const { return m_lanes ? m_lanes->Count() : 0; }

size_t CKTMonitorPortNIC::GetParkedFrameCount() const { return m_lanes ? m_lanes->ParkedFrames() : m_parked.size(); }

int CKTMonitorPortNIC::ReadSettings() {
    CKTMonitorPortNet::ReadSettings();  // the line settings: none without a serial device
    const CKTDict& s = *m_settings;
    const CKTDict& o = *m_protocolOptions;
    m_captureFlags = o.GetOrDefault<int>(keys::server_connection_type, kNicCaptureTcp | kNicCaptureUdp);
    m_bufferSizeKB = s.GetOrDefault<int>(keys::nic_buff_size, kNicDefaultBufferSizeKB);
    m_bufferCount = s.GetOrDefault<int>(keys::nic_num_buff, kNicDefaultBufferCount);
    m_masterFilter = s.GetString(keys::nic_master_filter);
    m_slaveFilter = s.GetString(keys::nic_slave_filter);
    m_runState->ResizeLastFrameParameters(m_components->size(), m_exchanges);
    if (m_lanes) m_lanes->SettingsChanged();
    return 1;
}

std::unique_ptr<CKTMessage> CKTMonitorPortNIC::MakeNotice(const CString& text, DWORD errorFlags,
                                                          const CQorDateTime& time) {
    auto notice = std::make_unique<CKTMessage>(MK_TEXT);
    notice->SetStartTime(time);
    notice->SetEndTime(notice->GetStartTime());
    notice->SetText(text);
    notice->SetErrorFlags(errorFlags);
    return notice;
}

void CKTMonitorPortNIC::QueueNotice(const CString& text, DWORD errorFlags, const CQorDateTime& time) {
    QueueItem(MIT_NOTICE, MakeNotice(text, errorFlags, time), nullptr, 0);
}

sockaddr_in CKTMonitorPortNIC::ResolveFilter(const CString& text) {
    sockaddr_in endpoint = MakeNicEndpoint();
    if (text.IsEmpty() || text == kAnyAddress) return endpoint;
    if (!ResolveNicEndpoint(text, 0, endpoint)) {
        CString message = CStringTable::Load(kUnableToConvertText);
        message.Replace("%1", text.c_str());
        QueueNotice(message, 0, GetHiResTime());
    }
    return endpoint;
}

int CKTMonitorPortNIC::Open(const CString& name, int connectionPort, int) {
    Close();
    ResumeWaitingForReader();
    SetError(CString());
    CQorNicRegistry registry;  // lists the adapters on first use
    {
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        CQorCriticalSectionLock hold(m_portLock);
        ResetFrame(m_own, false);
        ResetFrame(m_other, false);
        m_ignoreInput = FALSE;
        m_connection = ConnectionKey{};
        m_held.clear();
        m_parked.clear();
        m_localTime = LocalTimeOfUnixNsCache();  // the time zone may have changed since
    }
    ReadSettings();
    const sockaddr_in master = ResolveFilter(m_masterFilter);
    const sockaddr_in slave = ResolveFilter(m_slaveFilter);

    std::unique_ptr<CQorNicCapture> capture;
    if (!m_captureFile.IsEmpty()) {
        capture = std::make_unique<CQorNicCapture>();
        if (!capture->OpenOffline(m_captureFile)) {
            SetError(m_captureFile + ": " + capture->GetLastError());
            return 0;
        }
    } else {
        CString message, reason;
        capture = OpenNicByDescription(name, &message, &reason, m_bufferSizeKB, m_bufferCount);
        if (!capture) {
            SetError(reason.IsEmpty() ? message : message + ": " + reason);
            return 0;
        }
    }
    if (!capture->SetFilter(m_captureFlags, m_bufferSizeKB, m_bufferCount, master, slave)) {
        SetError(name + ": " + capture->GetLastError());
        return 0;
    }
    // Without addresses to tell them apart, the side on the protocol's port
    // is the slave.
    capture->SetServicePort(connectionPort > 0 && connectionPort <= 0xFFFF ? static_cast<WORD>(connectionPort) : 0);
    capture->SetSink(this);
    KeepFreedHeapForReuse();
    SetUpLanes();
    m_capture = std::move(capture);
    if (!m_capture->StartCapture(HandsItemsOver() ? NicHandling::Caller : NicHandling::OwnThread)) {
        SetError(name + ": " + m_capture->GetLastError());
        m_capture.reset();
        return 0;
    }
    ReadSettings();
    return 1;
}

int CKTMonitorPortNIC::Close() {
    if (m_capture) {
        StopWaitingForReader();
        m_capture->StopCapture();
        m_capture.reset();
    }
    m_lanes.reset();
    return CKTMonitorPortNet::Close();
}

BOOL CKTMonitorPortNIC::WaitForCaptureEnd(int timeoutMs) { return m_capture ? m_capture->WaitForEnd(timeoutMs) : TRUE; }

CEvent* CKTMonitorPortNIC::GetInputEvent() {
    return m_capture && HandsItemsOver() ? &m_capture->GetReadyEvent() : nullptr;
}

void CKTMonitorPortNIC::HandleInput() {
    if (m_capture && HandsItemsOver()) m_capture->HandleReady();
}

int CKTMonitorPortNIC::Transmit(CQorBitArray&, CKTExchange*, int*, ComponentList&, const ValueList&, int) { return 0; }

// ---- receiving, on the thread that frames the packets ------------------------------------

void CKTMonitorPortNIC::OnPacket(const NicPacket& packet) {
    if (m_lanes) {
        // Its lane frames it when the run of packets ends.
        m_lanes->Take(packet);
        return;
    }
    FramePacket(packet);
    // Framed on the monitor thread: its frames are handled now, while
    // their messages are fresh in the cache.
    HandOverRunItems();
}

void CKTMonitorPortNIC::FramePacket(const NicPacket& packet) {
    // Within a run of packets the locks are held already.
    std::unique_lock<CQorCriticalSection> holdExchanges(ExchangeLock(), std::defer_lock);
    std::unique_lock<CQorCriticalSection> hold(m_portLock, std::defer_lock);
    if (!InOwnRun()) {
        holdExchanges.lock();
        hold.lock();
    }
    m_packetUs = packet.counter / 1000;
    // The packet's own time, to the microsecond, for what it starts.
    m_packetTime = m_localTime(packet.stampNs);
    if (packet.gap) QueueNotice(LossText(packet.lost), kPacketLossFlags, m_packetTime);
    // A packet without payload (a bare acknowledgement) carries nothing of
    // a frame, and its direction says nothing about the frame in progress.
    if (packet.payload.length == 0) return;
    // A frame is completed only from its own connection's bytes.
    const ConnectionKey connection = KeyOf(packet.payload);
    if (!(connection == m_connection)) SwitchConnection(connection);
    if (packet.direction != kNicDirectionUnknown) {
        // The other side sends while a frame is unfinished: the frame ends
        // as it is rather than taking the other side's bytes.
        if (packet.direction != m_channel) EndFrameInProgress();
        m_channel = packet.direction;
    }
    const int length = static_cast<int>(packet.payload.length);
    CutPacket(packet.payload.data, length, m_packetUs, true);
    NoteHeldOctets(packet.payload.data, length);
    // A frame that goes on in the next packet started with this one.
    if ((m_own.Holds() || m_own.started) && m_own.firstUs == m_packetUs) {
        m_carriedUs = m_packetUs;
        m_carriedTime = m_packetTime;
    }
    // The capture kept only the start of the packet: the frame it cut ends
    // with what was kept, marked incomplete.
    if (packet.cut) {
        m_cutFrame = true;
        EndFrameInProgress();
        m_cutFrame = false;
    }
    // Input ignored ends with its packet (written only when set: a store to
    // the shared flag costs a locked instruction).
    if (m_ignoreInput.load(std::memory_order_relaxed)) m_ignoreInput = FALSE;
}

void CKTMonitorPortNIC::OnBatchBegin() {
    BeginInputRun();
    if (m_lanes) m_lanes->Refresh();
}

void CKTMonitorPortNIC::OnBatchEnd() {
    if (m_lanes) m_lanes->Run();
    EndInputRun();
    // With the locks free the monitor catches up before the next batch
    // (when it frames the packets itself, it has handled them already).
    if (!HandsItemsOver()) WaitForReader();
}

void CKTMonitorPortNIC::OnCaptureEnd(const CString& reason) {
    CQorCriticalSectionLock holdExchanges(ExchangeLock());
    CQorCriticalSectionLock hold(m_portLock);
    if (m_lanes) m_lanes->EndCapture();
    EndFrameInProgress();
    EndParkedFrames();
    if (!reason.IsEmpty()) QueueNotice(reason, 0, GetHiResTime());
    QueueItem(MIT_INPUT_END, nullptr, nullptr, 0);
}

CString CKTMonitorPortNIC::LossText(ULONGLONG lost) {
    CString text = CStringTable::Load(kPacketLossText);
    if (lost > 0)
        text += CString::Formatted(" (%llu %s dropped)", static_cast<unsigned long long>(lost),
                                   lost == 1 ? "packet" : "packets");
    return text;
}

CKTMonitorPortNIC::ConnectionKey CKTMonitorPortNIC::KeyOf(const PacketPayload& payload) {
    const ULONGLONG source = static_cast<ULONGLONG>(payload.source) << 16 | payload.sourcePort;
    const ULONGLONG destination = static_cast<ULONGLONG>(payload.destination) << 16 | payload.destinationPort;
    return ConnectionKey{std::min(source, destination), std::max(source, destination), payload.protocol};
}

void CKTMonitorPortNIC::CutPacket(const BYTE* bytes, int count, LONGLONG arrivalUs, bool hunt) {
    constexpr int kStreamRecords = static_cast<int>(kStreamBytes * 8 / kCharRecordBits);
    m_blockData = bytes;
    m_blockCount = count;
    int i = 0;
    while (i < count && !m_ignoreInput) {
        if (hunt && !m_own.Holds() && !m_own.started) {
            // A frame begins here: what comes before the protocol's next
            // frame start is one frame in error.
            const int skip = std::min(m_protocol.HuntFrameStart(bytes + i, count - i), kStreamRecords);
            if (skip > 0) {
                m_skipOctets.assign(bytes + i, bytes + i + skip);
                StoreRun(m_own, bytes + i, skip, arrivalUs);
                i += skip;
                m_own.lastUs = arrivalUs;
                m_blockLeft = count - i;
                m_skipFrame = true;
                EndFrame();
                m_skipFrame = false;
                if (m_own.Holds() || m_own.started) ResetFrame(m_own, false);
                continue;
            }
        }
        i = CutStep(bytes, i, count, arrivalUs);
    }
    m_blockLeft = 0;
}

void CKTMonitorPortNIC::NoteHeldOctets(const BYTE* bytes, int count) {
    const size_t held = m_own.Holds() || m_own.started ? static_cast<size_t>(m_own.byteCount) : 0;
    const size_t length = static_cast<size_t>(count);
    if (held == 0) {
        m_held.clear();
    } else if (held <= length) {
        m_held.assign(bytes + (length - held), bytes + length);
    } else {
        m_held.insert(m_held.end(), bytes, bytes + length);
        if (m_held.size() > held) m_held.erase(m_held.begin(), m_held.end() - static_cast<std::ptrdiff_t>(held));
    }
}

CProtocol::StreamKey CKTMonitorPortNIC::FrameStream() const {
    // Each end is 48 bits: the transport's number goes above the higher one.
    const ULONGLONG transport = static_cast<ULONGLONG>(m_connection.protocol) << 48;
    return CProtocol::StreamKey{m_connection.low, m_connection.high | transport};
}

void CKTMonitorPortNIC::SwitchConnection(const ConnectionKey& next) {
    ParkFrameInProgress();
    if (m_parked.size() > kMaxParkedFrames) {
        // The connection waited on longest ends its frame as it is.
        EndOldestParked();
        m_held.clear();
    }
    m_connection = next;
    const auto found =
        std::find_if(m_parked.begin(), m_parked.end(), [&next](const ParkedFrame& p) { return p.connection == next; });
    if (found == m_parked.end()) return;
    ParkedFrame parked = std::move(*found);
    m_parked.erase(found);
    ResumeParked(parked);
}

void CKTMonitorPortNIC::ParkFrameInProgress() {
    if (m_own.Holds() || m_own.started) {
        if (m_held.size() == static_cast<size_t>(m_own.byteCount) && !m_ignoreInput) {
            ParkedFrame parked;
            parked.connection = m_connection;
            parked.bytes = std::move(m_held);
            parked.channel = m_channel;
            parked.firstUs = m_own.firstUs;
            parked.firstTime = FrameStartTime(m_own);
            parked.pairing = std::move(m_own.pairing);
            // A frame that had started stopped the time-outs: they run on.
            if (m_own.started) QueueItem(MIT_FRAME_DROPPED, nullptr, m_own.exchange, m_own.element);
            ResetFrame(m_own, false);
            m_parked.push_back(std::move(parked));
        } else {
            EndFrameInProgress();
        }
    }
    m_held.clear();
}

void CKTMonitorPortNIC::ResumeParked(ParkedFrame& parked) {
    m_channel = parked.channel;
    m_carriedUs = parked.firstUs;
    m_carriedTime = parked.firstTime;
    m_own.pairing = std::move(parked.pairing);
    const int count = static_cast<int>(parked.bytes.size());
    CutPacket(parked.bytes.data(), count, parked.firstUs, false);
    m_held = std::move(parked.bytes);
    if (!(m_own.Holds() || m_own.started)) m_held.clear();
}

void CKTMonitorPortNIC::EndOldestParked() {
    ParkedFrame oldest = std::move(m_parked.front());
    m_parked.erase(m_parked.begin());
    m_connection = oldest.connection;
    ResumeParked(oldest);
    EndFrameInProgress();
}

void CKTMonitorPortNIC::EndParkedFrames() {
    while (!m_parked.empty()) EndOldestParked();
    m_held.clear();
}

void CKTMonitorPortNIC::EndFrameInProgress() {
    m_skipRecords = 0;
    if (!m_own.Holds() && !m_own.started) return;
    m_own.endOfData = TRUE;
    EndFrame();
    if (m_own.Holds() || m_own.started) ResetFrame(m_own, false);
    m_ignoreInput = FALSE;
}

FrameStatus CKTMonitorPortNIC::ParseFrame(FrameSide& side) {
    if (!side.message && side.Holds()) {
        side.message = std::make_unique<CKTMessage>(MK_FRAME, FrameStartTime(side));
        side.message->SetChannel(SideChannel(side));
    }
    if (m_skipFrame || (m_skipRecords > 0 && side.byteCount >= m_skipRecords)) {
        m_skipRecords = 0;
        m_inSkipFrame = true;
        side.exchange = nullptr;
        side.element = 0;
        side.endOfData = TRUE;
        return FS_ERROR;
    }
    // A frame that matches no exchange (FS_UNKNOWN) is kept as an unknown
    // request or response with its octets, as a line's frames are.
    FrameStatus result = CKTMonitorPortNet::ParseFrame(side);
    if (result == FS_MORE_DATA && side.endOfData && m_cutFrame) {
        // The capture kept only the start of the frame: it is matched on
        // what there is, and decoded as far as that goes.
        int channel = SideChannel(side);
        int length = 0;
        result = m_protocol.CheckCutFrame(side.stream, m_exchanges, *m_components, channel, side.exchange, side.element,
                                          length);
        if (result == FS_MORE_DATA) side.recordsNeeded = length;
    }
    if ((result != FS_ERROR && result != FS_UNKNOWN) || side.started) return result;
    const int left = std::max(m_blockLeft, 0);
    const int consumed = m_blockCount - left;
    // The frame's octets: what this packet gave of them, after what earlier
    // packets of its connection gave.
    m_skipOctets.clear();
    if (side.byteCount <= consumed) {
        m_skipOctets.assign(m_blockData + (consumed - side.byteCount), m_blockData + consumed);
    } else {
        m_skipOctets = m_held;
        m_skipOctets.insert(m_skipOctets.end(), m_blockData, m_blockData + consumed);
    }
    // A frame that matches nothing is still a frame when it begins as one.
    if (result == FS_UNKNOWN &&
        m_protocol.HuntFrameStart(m_skipOctets.data(), static_cast<int>(m_skipOctets.size())) <= 0)
        return result;
    // Not a frame of the protocol: up to the protocol's next frame start in
    // the packet is one frame in error.
    const int hunted = m_protocol.HuntFrameStart(m_blockData + consumed, left);
    if (hunted > 0) m_skipOctets.insert(m_skipOctets.end(), m_blockData + consumed, m_blockData + consumed + hunted);
    if (hunted < 0) {
        // The protocol cannot tell where a frame starts: the rest of the
        // packet goes with it.
        if (result != FS_ERROR || left == 0) return result;
        side.recordsNeeded = side.byteCount + left;
        return FS_MORE_DATA;
    }
    if (hunted == 0) {
        m_inSkipFrame = true;
        side.endOfData = TRUE;
        return FS_ERROR;
    }
    m_skipRecords = side.byteCount + hunted;
    side.recordsNeeded = m_skipRecords;
    return FS_MORE_DATA;
}

FrameStatus CKTMonitorPortNIC::InterpretFrame(FrameSide& side, DWORD& errorFlags) {
    const FrameStatus result = CKTMonitorPortNet::InterpretFrame(side, errorFlags);
    if (!m_inSkipFrame) return result;
    m_inSkipFrame = false;
    if (errorFlags == 0) errorFlags = MEF_FRAMING;
    // Every octet is shown, also those the protocol's decoding passed over.
    CKTMessage& message = *side.message;
    const std::vector<MessageSpan>& spans = message.GetSpans();
    bool prefix = spans.size() <= m_skipOctets.size();
    for (size_t i = 0; prefix && i < spans.size(); ++i) prefix = (spans[i].rawLow & 0xFF) == m_skipOctets[i];
    if (!prefix) message.Reset(static_cast<UINT>(m_components->size()));
    for (size_t i = message.GetSpans().size(); i < m_skipOctets.size(); ++i)
        message.AddSpan(m_skipOctets[i], 0, 0, 0, 0, FALSE);
    return FS_ERROR;
}

CQorDateTime CKTMonitorPortNIC::FrameStartTime(const FrameSide& side) const {
    if (side.firstUs == m_packetUs) return m_packetTime;
    if (side.firstUs == m_carriedUs) return m_carriedTime;
    return InputTimeOfUs(side.firstUs);
}

CQorDateTime CKTMonitorPortNIC::FrameEndTime(const FrameSide& side) { return side.message->GetStartTime(); }
