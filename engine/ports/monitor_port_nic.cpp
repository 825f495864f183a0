#include "engine/ports/monitor_port_nic.h"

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

CKTMonitorPortNIC::CKTMonitorPortNIC(CProtocol& protocol, const RunnerArgs& args) : CKTMonitorPortNet(protocol, args) {
    CKTMonitorPortNIC::ReadSettings();
}

CKTMonitorPortNIC::~CKTMonitorPortNIC() {
    Close();  // the capture thread calls into this class: it ends first
}

int CKTMonitorPortNIC::ReadSettings() {
    CKTMonitorPortNet::ReadSettings();  // the line settings: none without a serial device
    const CKTDict& s = *m_settings;
    const CKTDict& o = *m_protocolOptions;
    m_captureFlags = o.GetOrDefault<int>(keys::server_connection_type, kNicCaptureTcp | kNicCaptureUdp);
    m_bufferSizeKB = s.GetOrDefault<int>(keys::nic_buff_size, kNicDefaultBufferSizeKB);
    m_bufferCount = s.GetOrDefault<int>(keys::nic_num_buff, kNicDefaultBufferCount);
    m_masterFilter = s.GetString(keys::nic_master_filter);
    m_slaveFilter = s.GetString(keys::nic_slave_filter);
    CKTRunState::Shared().ResizeLastFrameParameters(m_components->size(), m_exchanges);
    return 1;
}

void CKTMonitorPortNIC::QueueNotice(const CString& text, DWORD errorFlags, const CQorDateTime& time) {
    auto notice = std::make_unique<CKTMessage>(MK_TEXT);
    notice->SetStartTime(time);
    notice->SetEndTime(notice->GetStartTime());
    notice->SetText(text);
    notice->SetErrorFlags(errorFlags);
    QueueItem(MIT_NOTICE, std::move(notice), nullptr, 0);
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
    m_packetTime = LocalTimeOfUnixNs(packet.stampNs);
    if (packet.gap) QueueNotice(CStringTable::Load(kPacketLossText), kPacketLossFlags, m_packetTime);
    // A packet without payload (a bare acknowledgement) carries nothing of
    // a frame, and its direction says nothing about the frame in progress.
    if (packet.payload.length == 0) return;
    if (packet.direction != kNicDirectionUnknown) {
        // The other side sends while a frame is unfinished: the frame ends
        // as it is rather than taking the other side's bytes.
        if (packet.direction != m_channel) EndFrameInProgress();
        m_channel = packet.direction;
    }
    CutBlock(packet.payload.data, static_cast<int>(packet.payload.length), m_packetUs);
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

void CKTMonitorPortNIC::OnBatchBegin() { BeginInputRun(); }

void CKTMonitorPortNIC::OnBatchEnd() {
    EndInputRun();
    // With the locks free the monitor catches up before the next batch
    // (when it frames the packets itself, it has handled them already).
    if (!HandsItemsOver()) WaitForReader();
}

void CKTMonitorPortNIC::OnCaptureEnd(const CString& reason) {
    CQorCriticalSectionLock holdExchanges(ExchangeLock());
    CQorCriticalSectionLock hold(m_portLock);
    EndFrameInProgress();
    if (!reason.IsEmpty()) QueueNotice(reason, 0, GetHiResTime());
}

void CKTMonitorPortNIC::EndFrameInProgress() {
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
    if (result != FS_ERROR || m_blockLeft <= 0) return result;
    // Not a frame of the protocol: it takes the rest of its packet with it,
    // shown as one frame in error.
    side.recordsNeeded = side.byteCount + m_blockLeft;
    return FS_MORE_DATA;
}

CQorDateTime CKTMonitorPortNIC::FrameStartTime(const FrameSide& side) const {
    if (side.firstUs == m_packetUs) return m_packetTime;
    if (side.firstUs == m_carriedUs) return m_carriedTime;
    return InputTimeOfUs(side.firstUs);
}

CQorDateTime CKTMonitorPortNIC::FrameEndTime(const FrameSide& side) { return side.message->GetStartTime(); }
