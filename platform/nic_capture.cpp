#include "platform/nic_capture.h"

#include "platform/file.h"
#include "platform/net_socket.h"
#include "platform/system_time.h"

#include <arpa/inet.h>
#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <unistd.h>

namespace {

// Where the filter's loads look in an untagged Ethernet II frame.
constexpr DWORD kOffsetEtherType = 12;
constexpr DWORD kOffsetIpProtocol = 23;
constexpr DWORD kOffsetIpSource = 26;
constexpr DWORD kOffsetIpDestination = 30;
constexpr DWORD kEtherTypeIpv4 = 0x0800;

// A jump to this placeholder is patched to reach the final reject.
constexpr BYTE kToReject = 255;

constexpr WORD kLoadWord = BPF_LD | BPF_W | BPF_ABS;
constexpr WORD kLoadHalf = BPF_LD | BPF_H | BPF_ABS;
constexpr WORD kLoadByte = BPF_LD | BPF_B | BPF_ABS;
constexpr WORD kJumpIfEqual = BPF_JMP | BPF_JEQ | BPF_K;
constexpr WORD kReturn = BPF_RET | BPF_K;

// The reader never waits longer than this for a packet, so the drop
// counters are read even on a quiet line.
constexpr int kPollMs = 100;
// The kernel ring packs the packets one after the other in blocks that it
// hands over when full or after kDeliveryMs, whichever comes first: a small
// packet takes its own size and a header, so the ring holds tens of
// thousands of them and rides out the pauses of the thread that empties it.
// (Delivered one at a time, every packet would take a slot as long as the
// longest packet the adapter can hand over, 64 KB with segmentation offload,
// and a burst would overflow a ring of a hundred such slots within
// milliseconds.)
constexpr LONGLONG kMinimumRingBytes = 16LL << 20;
constexpr int kDeliveryMs = 5;
// The kernel hands over a block at least every kDeliveryMs however little it
// holds, so on a steady line its ring lasts only a fraction of a second
// (16 MB of 256 KB blocks: 64 x 5 ms) once nobody empties it. The reader
// therefore empties it whatever the handling thread does: while that thread
// is behind, the packets queue in the posted buffers, which then grow up to
// this many bytes (tens of seconds of a busy line, copied as compactly as
// they came) before the reader waits and the kernel's drops count again.
constexpr size_t kLiveQueueBytes = size_t{64} << 20;
// A read hands its packets over at once while the handling thread has fewer
// than this many buffers waiting; else the reader fills the buffer it holds
// further, so a backlog is queued in full buffers rather than one a read.
constexpr size_t kBuffersAhead = 2;
// Packets read from a file in one go; they are handed over at the latest
// when the read ends. Fewer, larger hand-overs cost the handling thread
// fewer wake-ups of the reader.
constexpr int kFileBatch = 1024;
// Bounds of the posted buffers' settings.
constexpr int kMaxBufferCount = 1024;
constexpr int kMaxBufferSizeKB = 1 << 20;
constexpr size_t kFileBufferBytes = 1 << 20;

class FilterBuilder {
public:
    void Load(WORD code, DWORD offset) { m_program.push_back(bpf_insn{code, 0, 0, offset}); }
    void JumpIfEqual(DWORD value, BYTE ifTrue, BYTE ifFalse) {
        m_program.push_back(bpf_insn{kJumpIfEqual, ifTrue, ifFalse, value});
    }
    void Return(DWORD value) { m_program.push_back(bpf_insn{kReturn, 0, 0, value}); }

    std::vector<bpf_insn> Finish() {
        const size_t n = m_program.size();
        for (size_t i = 0; i < n; ++i) {
            bpf_insn& in = m_program[i];
            if (BPF_CLASS(in.code) != BPF_JMP) continue;
            const auto toReject = static_cast<BYTE>(n - i - 2);
            if (in.jt == kToReject) in.jt = toReject;
            if (in.jf == kToReject) in.jf = toReject;
        }
        return std::move(m_program);
    }

private:
    std::vector<bpf_insn> m_program;
};

DWORD FilterAddress(const sockaddr_in& endpoint) { return ntohl(endpoint.sin_addr.s_addr); }

LONGLONG Nanoseconds(const timespec& t) { return static_cast<LONGLONG>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

int ClampPositive(int value, int fallback, int limit) {
    if (value <= 0) return fallback;
    return std::min(value, limit);
}

// The running program's file, which the capture permission is granted to.
CString ExecutablePath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "path/to/the/kestrix/executable";
    path[n] = '\0';
    return path;
}

CString ActivationError(pcap_t* handle, int status) {
    if (status == PCAP_ERROR_PERM_DENIED) return NicPermissionText(ExecutablePath());
    const char* detail = pcap_geterr(handle);
    if (detail != nullptr && *detail != '\0') return CString(detail);
    return CString(pcap_statustostr(status));
}

}  // namespace

CString NicPermissionText(const CString& executable) {
    return "the capture permission is missing (CAP_NET_RAW and CAP_NET_ADMIN); grant it to the program once with: "
           "sudo setcap cap_net_raw,cap_net_admin+eip " +
           executable;
}

sockaddr_in MakeNicEndpoint(DWORD hostOrderAddress, WORD port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    endpoint.sin_addr.s_addr = htonl(hostOrderAddress);
    return endpoint;
}

BOOL ResolveNicEndpoint(const CString& text, WORD port, sockaddr_in& endpoint) {
    endpoint = MakeNicEndpoint(INADDR_NONE, port);
    if (text.IsEmpty()) return TRUE;
    sockaddr_in found{};
    if (!ResolveIpv4(text, port, found)) return FALSE;
    endpoint.sin_addr = found.sin_addr;
    return TRUE;
}

std::vector<bpf_insn> BuildNicFilterProgram(int flags, const sockaddr_in& master, const sockaddr_in& slave) {
    FilterBuilder f;
    f.Load(kLoadHalf, kOffsetEtherType);
    f.JumpIfEqual(kEtherTypeIpv4, 0, kToReject);

    const bool hasMaster = IsNicEndpointSet(master);
    const bool hasSlave = IsNicEndpointSet(slave);
    if (hasMaster && hasSlave) {
        // From the slave, or from the master to the slave or the master.
        const DWORD m = FilterAddress(master);
        const DWORD s = FilterAddress(slave);
        f.Load(kLoadWord, kOffsetIpSource);
        f.JumpIfEqual(m, 1, 0);
        f.JumpIfEqual(s, 3, kToReject);
        f.Load(kLoadWord, kOffsetIpDestination);
        f.JumpIfEqual(s, 1, 0);
        f.JumpIfEqual(m, 0, kToReject);
    } else {
        for (const sockaddr_in* e : {&master, &slave}) {
            if (!IsNicEndpointSet(*e)) continue;
            const DWORD a = FilterAddress(*e);
            f.Load(kLoadWord, kOffsetIpSource);
            f.JumpIfEqual(a, 2, 0);
            f.Load(kLoadWord, kOffsetIpDestination);
            f.JumpIfEqual(a, 0, kToReject);
        }
    }

    const bool tcp = (flags & kNicCaptureTcp) != 0;
    const bool udp = (flags & kNicCaptureUdp) != 0;
    f.Load(kLoadByte, kOffsetIpProtocol);
    if (tcp && udp) {
        f.JumpIfEqual(kIpProtocolTcp, 2, 0);
        f.Load(kLoadByte, kOffsetIpProtocol);
        f.JumpIfEqual(kIpProtocolUdp, 0, kToReject);
    } else {
        f.JumpIfEqual(udp ? kIpProtocolUdp : kIpProtocolTcp, 0, kToReject);
    }

    f.Return(0xFFFFFFFF);
    f.Return(0);
    return f.Finish();
}

int NicPacketDirection(DWORD source, DWORD destination, const sockaddr_in& master, const sockaddr_in& slave,
                       WORD sourcePort, WORD destinationPort, WORD servicePort) {
    const bool hasMaster = IsNicEndpointSet(master);
    const bool hasSlave = IsNicEndpointSet(slave);
    const bool addressesTell = (hasMaster || hasSlave) && source != destination &&
                               !(hasMaster && hasSlave && master.sin_addr.s_addr == slave.sin_addr.s_addr);
    if (!addressesTell && servicePort != 0 && sourcePort != destinationPort) {
        if (sourcePort == servicePort) return kNicDirectionFromSlave;
        if (destinationPort == servicePort) return kNicDirectionFromMaster;
    }
    int direction = kNicDirectionUnknown;
    if (IsNicEndpointSet(master)) {
        const DWORD m = FilterAddress(master);
        if (source == m) direction = kNicDirectionFromMaster;
        if (destination == m) direction = kNicDirectionFromSlave;
    }
    if (IsNicEndpointSet(slave)) {
        const DWORD s = FilterAddress(slave);
        if (destination == s) direction = kNicDirectionFromMaster;
        if (source == s) direction = kNicDirectionFromSlave;
    }
    return direction;
}

LONGLONG MeasureCaptureClockOffset() {
    LONGLONG before = 0, after = 0;
    timespec wall{};
    QueryPerformanceCounter(&before);
    clock_gettime(CLOCK_REALTIME, &wall);
    QueryPerformanceCounter(&after);
    return before + (after - before) / 2 - Nanoseconds(wall);
}

LONGLONG CaptureTimeToCounter(const timeval& stamp, bool nanoseconds, LONGLONG offset) {
    const LONGLONG fraction =
        nanoseconds ? static_cast<LONGLONG>(stamp.tv_usec) : static_cast<LONGLONG>(stamp.tv_usec) * 1000;
    return static_cast<LONGLONG>(stamp.tv_sec) * 1000000000LL + fraction + offset;
}

// --- CQorNicCapture --------------------------------------------------------

CQorNicCapture::CQorNicCapture() : m_master(MakeNicEndpoint()), m_slave(MakeNicEndpoint()) {}

CQorNicCapture::~CQorNicCapture() { Close(); }

BOOL CQorNicCapture::Open(const CString& device, int bufferSizeKB, int bufferCount) {
    Close();
    m_bufferSizeKB = ClampPositive(bufferSizeKB, kNicDefaultBufferSizeKB, kMaxBufferSizeKB);
    m_bufferCount = ClampPositive(bufferCount, kNicDefaultBufferCount, kMaxBufferCount);

    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_create(device.c_str(), error);
    if (handle == nullptr) {
        m_error = error;
        return FALSE;
    }
    const LONGLONG bufferBytes =
        std::max(static_cast<LONGLONG>(m_bufferSizeKB) * 1024 * m_bufferCount, kMinimumRingBytes);
    pcap_set_snaplen(handle, kNicSnapLength);
    pcap_set_promisc(handle, 1);
    pcap_set_immediate_mode(handle, 0);
    pcap_set_timeout(handle, kDeliveryMs);
    pcap_set_buffer_size(handle, static_cast<int>(std::min<LONGLONG>(bufferBytes, INT_MAX)));
    pcap_set_tstamp_precision(handle, PCAP_TSTAMP_PRECISION_NANO);  // micro when refused
    const int status = pcap_activate(handle);
    if (status < 0) {
        m_error = CString::Formatted("%s: %s", device.c_str(), ActivationError(handle, status).c_str());
        pcap_close(handle);
        return FALSE;
    }
    if (pcap_setnonblock(handle, 1, error) < 0) {
        m_error = error;
        pcap_close(handle);
        return FALSE;
    }
    return Attach(handle, false);
}

BOOL CQorNicCapture::OpenOffline(const CString& path) {
    Close();
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = nullptr;
    // A pipe would hold the read until something writes to it.
    if (CString reason; path != "-" && IsNonRegularFile(path, &reason)) {
        m_error = path + ": " + reason;
        return FALSE;
    }
    // A file is read whole, a packet at a time: through a buffer large
    // enough that the reads of the file are few.
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        m_fileBuffer = std::make_unique<char[]>(kFileBufferBytes);
        std::setvbuf(file, m_fileBuffer.get(), _IOFBF, kFileBufferBytes);
        // Only the reading thread reads it: no lock around each read.
        __fsetlocking(file, FSETLOCKING_BYCALLER);
        handle = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, error);
        if (handle == nullptr) {
            std::fclose(file);
            m_fileBuffer.reset();
        }
    } else {
        // The library's own open says why the file cannot be read (or reads
        // the standard input for "-").
        handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, error);
    }
    if (handle == nullptr) {
        m_error = error;
        return FALSE;
    }
    return Attach(handle, true);
}

BOOL CQorNicCapture::Attach(pcap_t* handle, bool offline) {
    m_handle = handle;
    m_offline = offline;
    m_medium = pcap_datalink(handle);
    m_nanoseconds = pcap_get_tstamp_precision(handle) == PCAP_TSTAMP_PRECISION_NANO;
    m_read = m_delivered = m_skipped = m_dropped = 0;
    m_lastDropCount = 0;
    m_lastAdapterDropCount = 0;
    m_lossPending = false;
    m_lostCount = 0;
    m_gapPending = false;
    m_lostPending = 0;
    m_otherPort = 0;
    if (m_medium != DLT_EN10MB) {
        const char* name = pcap_datalink_val_to_name(m_medium);
        m_error = CString::Formatted("link type %s is not Ethernet", name ? name : "unknown");
        Close();
        return FALSE;
    }
    if (!SetFilter(0, m_bufferSizeKB, m_bufferCount, m_master, m_slave)) {
        Close();
        return FALSE;
    }
    return TRUE;
}

void CQorNicCapture::Close() {
    StopCapture();
    if (m_handle != nullptr) {
        pcap_close(m_handle);
        m_handle = nullptr;
    }
    m_fileBuffer.reset();
    m_ring.Reset(1, 0);  // frees the posted buffers
    m_medium = -1;
    m_offline = false;
}

BOOL CQorNicCapture::SetFilter(int flags, int bufferSizeKB, int bufferCount, const sockaddr_in& master,
                               const sockaddr_in& slave) {
    m_bufferSizeKB = bufferSizeKB;
    m_bufferCount = bufferCount;
    m_master = master;
    m_slave = slave;
    if (m_handle == nullptr) {
        m_error = "the capture is not open";
        return FALSE;
    }
    if (Capturing()) {
        m_error = "the filter cannot change while capturing";
        return FALSE;
    }
    std::vector<bpf_insn> program = BuildNicFilterProgram(flags, master, slave);
    bpf_program filter{static_cast<u_int>(program.size()), program.data()};
    if (pcap_setfilter(m_handle, &filter) < 0) {
        m_error = pcap_geterr(m_handle);
        return FALSE;
    }
    return TRUE;
}

BOOL CQorNicCapture::StartCapture(NicHandling handling) {
    if (m_handle == nullptr) {
        m_error = "the capture is not open";
        return FALSE;
    }
    if (Capturing()) {
        const bool ended = m_handling == NicHandling::Caller ? m_endHandled.IsSet() : m_thread->HasEnded();
        if (!ended) return TRUE;  // already capturing
        StopCapture();            // ended by itself: start afresh
    }
    m_stopEvent.Reset();
    m_readyEvent.Reset();
    m_endHandled.Reset();
    m_stopping = false;
    m_storeFailed = false;
    m_handling = handling;
    const int count = ClampPositive(m_bufferCount, kNicDefaultBufferCount, kMaxBufferCount);
    const int sizeKB = ClampPositive(m_bufferSizeKB, kNicDefaultBufferSizeKB, kMaxBufferSizeKB);
    m_ring.Reset(count, static_cast<size_t>(sizeKB) * 1024, m_offline ? 0 : kLiveQueueBytes);
    m_ring.SetReadyEvent(handling == NicHandling::Caller ? &m_readyEvent : nullptr);
    m_reader = std::make_unique<CThread>();
    bool started = true;
    if (handling == NicHandling::OwnThread) {
        m_thread = std::make_unique<CThread>();
        started = m_thread->Start(
            [this] {
                Run();
                return DWORD{0};
            },
            ThreadPriority::AboveNormal, "kx-capture");
    }
    started = started && m_reader->Start(
                             [this] {
                                 Read();
                                 return DWORD{0};
                             },
                             ThreadPriority::AboveNormal, "kx-capture-read");
    if (!started) {
        StopCapture();
        m_error = "the capture thread cannot be started";
        return FALSE;
    }
    return TRUE;
}

void CQorNicCapture::StopCapture() {
    if (!Capturing()) return;
    m_stopping = true;
    pcap_breakloop(m_handle);
    m_stopEvent.Set();
    m_ring.Stop();
    JoinThreads();
}

void CQorNicCapture::JoinThreads() {
    m_reader.reset();  // joins
    m_thread.reset();
}

BOOL CQorNicCapture::WaitForEnd(int timeoutMs) {
    if (!Capturing()) return TRUE;
    CEvent& ended = m_handling == NicHandling::Caller ? m_endHandled : m_thread->EndedEvent();
    return ended.Wait(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ? TRUE : FALSE;
}

NicCaptureCounts CQorNicCapture::GetCounts() const {
    return NicCaptureCounts{m_read.load(), m_delivered.load(), m_skipped.load(), m_otherPort.load(), m_dropped.load()};
}

// --- the reader thread -----------------------------------------------------

void CQorNicCapture::Read() {
    const int pcapFd = m_offline ? -1 : pcap_get_selectable_fd(m_handle);
    WaitItem items[2] = {WaitItem::Of(m_stopEvent), WaitItem::Of(pcapFd)};
    const size_t count = pcapFd >= 0 ? 2 : 1;

    while (!m_stopping) {
        // A file is always ready; an adapter is waited for, never unbounded.
        DWORD timeout = 0;
        if (!m_offline) {
            timeout = pcapFd >= 0 ? kPollMs : 10;
            if (const timeval* required = pcap_get_required_select_timeout(m_handle)) {
                const LONGLONG ms = static_cast<LONGLONG>(required->tv_sec) * 1000 + required->tv_usec / 1000;
                timeout = static_cast<DWORD>(std::clamp<LONGLONG>(ms, 1, timeout));
            }
        }
        const int fired = WaitForAny(std::span<WaitItem>(items, count), timeout);
        if (fired == 0) return;  // stopped
        if (fired == kWaitFailed) {
            m_ring.End(CString::Formatted("waiting for packets: %s", std::strerror(errno)));
            return;
        }
        if (!m_offline) CheckDrops();
        m_clockOffset = MeasureCaptureClockOffset();
        const int n = pcap_dispatch(m_handle, m_offline ? kFileBatch : -1, &CQorNicCapture::OnPcapPacket,
                                    reinterpret_cast<u_char*>(this));
        // Packets lost with none read after them are reported all the same.
        if (m_lossPending && n >= 0 && !m_storeFailed) StoreLoss();
        // What this read gave is handed over now, full or not (a file's
        // always; an adapter's unless the handling thread has enough to do).
        if (m_offline || n < 0 || m_storeFailed || m_ring.Waiting() < kBuffersAhead) m_ring.Post();
        if (m_storeFailed) {
            m_ring.End("no memory left for the capture buffers");
            return;
        }
        if (n == PCAP_ERROR_BREAK) continue;  // a stop, or a break left over from an earlier stop
        if (n == PCAP_ERROR) {
            m_ring.End(CString(pcap_geterr(m_handle)));
            return;
        }
        if (m_offline && n == 0) {
            m_ring.End(CString());
            return;
        }
    }
}

void CQorNicCapture::CheckDrops() {
    pcap_stat stats{};
    if (pcap_stats(m_handle, &stats) != 0) return;
    // Dropped by the kernel's capture ring, or by the adapter itself before
    // any capture saw them. The counters are 32 bits wide and may wrap.
    const u_int dropDelta = stats.ps_drop - static_cast<u_int>(m_lastDropCount);
    const u_int adapterDelta = stats.ps_ifdrop - static_cast<u_int>(m_lastAdapterDropCount);
    m_lastDropCount = stats.ps_drop;
    m_lastAdapterDropCount = stats.ps_ifdrop;
    const ULONGLONG delta = ULONGLONG{dropDelta} + adapterDelta;
    if (delta != 0) {
        m_dropped += delta;
        m_lossPending = true;
        m_lostCount += delta;
    }
}

void CQorNicCapture::OnPcapPacket(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    reinterpret_cast<CQorNicCapture*>(user)->Store(header, bytes);
}

void CQorNicCapture::Store(const pcap_pkthdr* header, const u_char* bytes) {
    NicRecordHeader record;
    record.counter = CaptureTimeToCounter(header->ts, m_nanoseconds, 0);
    record.stampNs = record.counter;
    record.counter += m_clockOffset;
    record.length = header->caplen;
    record.wireLength = header->len;
    record.flags = m_lossPending ? kNicRecordAfterLoss : 0;
    record.lost = static_cast<DWORD>(std::min<ULONGLONG>(m_lostCount, 0xFFFFFFFFu));
    bool stored = false;
    try {
        stored = m_ring.Append(record, bytes);
    } catch (const std::bad_alloc&) {
        m_storeFailed = true;
    }
    if (!stored) {
        pcap_breakloop(m_handle);  // stopped, or out of memory
        return;
    }
    m_lossPending = false;
    m_lostCount = 0;
}

void CQorNicCapture::StoreLoss() {
    NicRecordHeader record;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    record.stampNs = Nanoseconds(wall);
    record.counter = record.stampNs + m_clockOffset;
    record.flags = kNicRecordAfterLoss | kNicRecordLossOnly;
    record.lost = static_cast<DWORD>(std::min<ULONGLONG>(m_lostCount, 0xFFFFFFFFu));
    bool stored = false;
    try {
        stored = m_ring.Append(record, nullptr);
    } catch (const std::bad_alloc&) {
        m_storeFailed = true;
    }
    if (!stored) return;
    m_lossPending = false;
    m_lostCount = 0;
}

// --- handling the buffers --------------------------------------------------

void CQorNicCapture::Run() {
    for (;;) {
        NicFilledBuffer buffer;
        CString reason;
        switch (m_ring.Take(buffer, reason)) {
        case CNicBufferRing::TakeResult::Stopped:
        case CNicBufferRing::TakeResult::Nothing:  // Take waits: never
            return;
        case CNicBufferRing::TakeResult::Ended: Finish(reason); return;
        case CNicBufferRing::TakeResult::Buffer: break;
        }
        HandleBuffer(buffer);
    }
}

NicHandled CQorNicCapture::HandleReady() {
    if (m_endHandled.IsSet()) return NicHandled::Ended;
    NicFilledBuffer buffer;
    CString reason;
    switch (m_ring.TryTake(buffer, reason)) {
    case CNicBufferRing::TakeResult::Stopped: return NicHandled::Stopped;
    case CNicBufferRing::TakeResult::Nothing: return NicHandled::Running;
    case CNicBufferRing::TakeResult::Ended:
        Finish(reason);
        m_endHandled.Set();
        return NicHandled::Ended;
    case CNicBufferRing::TakeResult::Buffer: break;
    }
    HandleBuffer(buffer);
    // More may wait: the caller comes back for them after its other events.
    m_readyEvent.Set();
    return NicHandled::Running;
}

void CQorNicCapture::HandleBuffer(const NicFilledBuffer& buffer) {
    if (m_sink != nullptr) m_sink->OnBatchBegin();
    CNicBufferRing::ForEachRecord(
        buffer, [this](const NicRecordHeader& record, const BYTE* bytes) { Handle(record, bytes); },
        [this] { return !m_stopping.load(std::memory_order_relaxed); });
    if (m_sink != nullptr) m_sink->OnBatchEnd();
    m_ring.GiveBack();
}

namespace {
ULONGLONG CountOne(std::atomic<ULONGLONG>& count) {
    const ULONGLONG next = count.load(std::memory_order_relaxed) + 1;
    count.store(next, std::memory_order_relaxed);
    return next;
}
}  // namespace

void CQorNicCapture::Handle(const NicRecordHeader& record, const BYTE* bytes) {
    NicPacket packet;
    // The counts are written by this thread alone: no read-modify-write.
    packet.sequence = CountOne(m_read);
    if ((record.flags & kNicRecordAfterLoss) != 0) {
        m_gapPending = true;
        m_lostPending += record.lost;
    }
    if ((record.flags & kNicRecordLossOnly) != 0) {
        // The loss goes to the sink on its own, as an empty packet.
        packet.counter = record.counter;
        packet.stampNs = record.stampNs;
        packet.gap = true;
        packet.lost = m_lostPending;
        m_gapPending = false;
        m_lostPending = 0;
        if (m_sink != nullptr) m_sink->OnPacket(packet);
        return;
    }
    // A packet cut short by the snapshot length gives what was kept of it.
    if (ExtractPacketPayload(bytes, record.length, packet.payload, record.wireLength) != PacketParse::Payload) {
        CountOne(m_skipped);
        return;
    }
    // Other traffic between the same hosts (another service, name look-ups)
    // is not the protocol's: framed, it would only give frames in error.
    if (m_servicePort != 0 && packet.payload.sourcePort != m_servicePort &&
        packet.payload.destinationPort != m_servicePort) {
        CountOne(m_otherPort);
        return;
    }
    packet.counter = record.counter;
    packet.stampNs = record.stampNs;
    packet.cut = packet.payload.cut;
    packet.direction = NicPacketDirection(packet.payload.source, packet.payload.destination, m_master, m_slave,
                                          packet.payload.sourcePort, packet.payload.destinationPort, m_servicePort);
    // A loss is reported on the next packet that is delivered, so it is not
    // lost with a packet that is skipped.
    packet.gap = m_gapPending;
    packet.lost = m_lostPending;
    m_gapPending = false;
    m_lostPending = 0;
    CountOne(m_delivered);
    if (m_sink != nullptr) m_sink->OnPacket(packet);
}

void CQorNicCapture::Finish(const CString& reason) {
    if (m_sink != nullptr) m_sink->OnCaptureEnd(reason);
}

// --- CQorNicRegistry -------------------------------------------------------

namespace {

struct NicRegistryState {
    std::mutex lock;
    std::vector<NicAdapterInfo> adapters;
    bool enumerated = false;
    CString error;
};

NicRegistryState& Registry() {
    static NicRegistryState state;
    return state;
}

}  // namespace

bool IsEthernetAdapter(const CString& device, const CString& sysfsRoot) {
    // The kernel's hardware type of the interface (linux/if_arp.h): Ethernet
    // and the loopback interface are both captured as Ethernet frames.
    constexpr int kArphrdEther = 1;
    constexpr int kArphrdLoopback = 772;
    if (device.IsEmpty() || device.Find('/') != -1 || device == "." || device == "..") return false;
    const CString path = sysfsRoot + "/" + device + "/type";
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;  // not a network interface
    int type = -1;
    const int fields = std::fscanf(file, "%d", &type);
    std::fclose(file);
    return fields == 1 && (type == kArphrdEther || type == kArphrdLoopback);
}

namespace {

void EnumerateLocked(NicRegistryState& state) {
    state.adapters.clear();
    state.error.Empty();
    state.enumerated = true;
    pcap_if_t* all = nullptr;
    char error[PCAP_ERRBUF_SIZE] = "";
    if (pcap_findalldevs(&all, error) != 0) {
        state.error = error;
        return;
    }
    for (const pcap_if_t* d = all; d != nullptr; d = d->next) {
        if (d->name == nullptr || *d->name == '\0') continue;
        // Only what the capture reads: the pseudo-devices (any, nflog,
        // nfqueue, dbus, bluetooth, usbmon) and raw-IP tunnels give other
        // link types.
        if (!IsEthernetAdapter(d->name)) continue;
        NicAdapterInfo info;
        info.device = d->name;
        info.selection = (d->description != nullptr && *d->description != '\0')
                             ? CString::Formatted("%s (%s)", d->name, d->description)
                             : CString(d->name);
        state.adapters.push_back(std::move(info));
    }
    pcap_freealldevs(all);
}

}  // namespace

CQorNicRegistry::CQorNicRegistry() {
    NicRegistryState& state = Registry();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.enumerated) EnumerateLocked(state);
}

void CQorNicRegistry::Enumerate() {
    NicRegistryState& state = Registry();
    std::lock_guard<std::mutex> guard(state.lock);
    EnumerateLocked(state);
}

void CQorNicRegistry::GetDescriptions(std::vector<CString>& out) const {
    NicRegistryState& state = Registry();
    std::lock_guard<std::mutex> guard(state.lock);
    for (const NicAdapterInfo& info : state.adapters) out.push_back(info.selection);
}

std::vector<NicAdapterInfo> CQorNicRegistry::GetAdapters() const {
    NicRegistryState& state = Registry();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.adapters;
}

CString CQorNicRegistry::GetLastError() const {
    NicRegistryState& state = Registry();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.error;
}

std::unique_ptr<CQorNicCapture> OpenNicByDescription(const CString& text, CString* message, CString* reason,
                                                     int bufferSizeKB, int bufferCount) {
    NicRegistryState& state = Registry();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.enumerated) EnumerateLocked(state);
    const auto found = std::find_if(state.adapters.begin(), state.adapters.end(),
                                    [&](const NicAdapterInfo& info) { return info.selection == text; });
    if (found == state.adapters.end()) {
        if (message != nullptr) *message = CString::Formatted("NIC %s not Found", text.c_str());
        if (reason != nullptr) *reason = state.error;
        return nullptr;
    }
    auto capture = std::make_unique<CQorNicCapture>();
    if (!capture->Open(found->device, bufferSizeKB, bufferCount)) {
        if (message != nullptr) *message = CString::Formatted("Unable to Open %s", text.c_str());
        if (reason != nullptr) *reason = capture->GetLastError();
        return nullptr;
    }
    return capture;
}
