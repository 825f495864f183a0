// Ethernet capture: one network adapter (or a capture file) read through
// libpcap, its IPv4 TCP/UDP payloads handed to a sink on the thread that
// handles the capture's buffers.
//
// A reader thread ("kx-capture-read") reads the adapter or the file and
// copies each packet into posted buffers (GetBufferCount of GetBufferSizeKB
// each); the buffers are handled, in order, by the capture thread
// ("kx-capture") or, with StartCapture(NicHandling::Caller), by a thread of
// the caller's that waits on GetReadyEvent and calls HandleReady; either
// gives each buffer back once its packets went to the sink. A buffer is
// handed over when it is full and whenever a read returns: a read of what
// the adapter holds (a live line is never held back to fill a buffer while
// the handling thread keeps up) or of a file's next run of packets.
// With every buffer waiting to be handled a file is read no further. An
// adapter is read on all the same, into more buffers (up to 64 MB of
// packets), so that a handling thread that falls behind for a while loses
// nothing; past that the reader waits, the packets stay in the kernel
// buffer, and what overflows it is counted as dropped.
//
// Live capture needs CAP_NET_RAW (and CAP_NET_ADMIN for promiscuous mode) on
// the executable; see the README. Without it Open fails and GetLastError says
// why.
#pragma once

#include <netinet/in.h>
#include <pcap/pcap.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/nic_buffer_ring.h"
#include "platform/packet_payload.h"
#include "platform/thread.h"
#include "platform/types.h"

// Capture flags: which transport the filter lets through.
inline constexpr int kNicCaptureTcp = 0x1;
inline constexpr int kNicCaptureUdp = 0x2;

inline constexpr int kNicDefaultBufferSizeKB = 128;
inline constexpr int kNicDefaultBufferCount = 4;
inline constexpr int kNicSnapLength = 65535;

inline constexpr int kNicDirectionFromMaster = 0;
inline constexpr int kNicDirectionFromSlave = 1;
inline constexpr int kNicDirectionUnknown = 2;

// An IPv4 filter endpoint: family AF_INET, port and address in network order;
// the address 255.255.255.255 (INADDR_NONE) means "not set".
sockaddr_in MakeNicEndpoint(DWORD hostOrderAddress = INADDR_NONE, WORD port = 0);
inline bool IsNicEndpointSet(const sockaddr_in& endpoint) { return endpoint.sin_addr.s_addr != htonl(INADDR_NONE); }
// The endpoint of a filter text: empty text leaves it unset (TRUE); else a
// dotted address, or the first IPv4 address of a host-name look-up. FALSE,
// with the endpoint unset, when the text names no address.
BOOL ResolveNicEndpoint(const CString& text, WORD port, sockaddr_in& endpoint);

// Why a live capture was refused for want of permission, with the command
// that grants it to the executable once (the README's).
CString NicPermissionText(const CString& executable);

// The packet-filter program for the capture flags and the endpoints: an
// IPv4 test, the address tests, the transport test, then accept / reject.
// Offsets are those of an untagged Ethernet II frame.
std::vector<bpf_insn> BuildNicFilterProgram(int flags, const sockaddr_in& master, const sockaddr_in& slave);

// 0 = master to slave, 1 = slave to master, 2 = unknown, from the addresses
// of a packet (host order) against the endpoints; the slave's tests win.
// Where the addresses cannot tell (no endpoint is set, master and slave
// share an address, or the packet goes from an address to itself) the
// protocol's port decides: the side on servicePort is the slave (0: no
// port). The ports are in host order.
int NicPacketDirection(DWORD source, DWORD destination, const sockaddr_in& master, const sockaddr_in& slave,
                       WORD sourcePort = 0, WORD destinationPort = 0, WORD servicePort = 0);

// Capture times are wall-clock times. The high-resolution clock runs on the
// performance counter (QueryPerformanceCounter, nanoseconds), so a capture
// time is moved onto that counter with the offset (counter - wall clock)
// read when the packet is read; CQorHiResClock::TimeFromCounter then
// gives the packet's time on the same base as every other stamp.
LONGLONG MeasureCaptureClockOffset();
LONGLONG CaptureTimeToCounter(const timeval& stamp, bool nanoseconds, LONGLONG offset);

struct NicPacket {
    LONGLONG counter = 0;    // capture time on the performance counter (ns)
    LONGLONG stampNs = 0;    // capture time as the capture gave it (ns since 1970, UTC)
    bool cut = false;        // the capture kept only the start of the payload (its snapshot length)
    ULONGLONG sequence = 0;  // 1 for the first packet the capture read, filtered or not
    int direction = kNicDirectionUnknown;
    bool gap = false;       // packets were lost before this one
    ULONGLONG lost = 0;     // how many, as the capture counted them (0 when it cannot tell)
    PacketPayload payload;  // points into the capture's buffer: valid during OnPacket only
};

// Receives the payloads, on the thread that handles the buffers.
class INicPacketSink {
public:
    virtual void OnPacket(const NicPacket& packet) = 0;
    // Around the packets of each buffer handled (what one read of the
    // adapter gave, or up to a buffer's worth): a sink may take its locks
    // once for the run rather than once a packet.
    virtual void OnBatchBegin() {}
    virtual void OnBatchEnd() {}
    // The capture ended by itself, after every packet read before it was
    // handled: the end of a capture file (reason empty) or a failing adapter
    // (reason says why). Not called on StopCapture.
    virtual void OnCaptureEnd(const CString& reason) {}

protected:
    ~INicPacketSink() = default;
};

// Who handles the buffers the reader fills.
enum class NicHandling {
    OwnThread,  // the capture thread
    Caller,     // the thread that calls HandleReady
};

// What HandleReady found.
enum class NicHandled {
    Running,  // the capture goes on
    Ended,    // it ended by itself; OnCaptureEnd has been called
    Stopped,  // StopCapture was called
};

struct NicCaptureCounts {
    ULONGLONG read = 0;       // packets read from the adapter or file and handled
    ULONGLONG delivered = 0;  // handed to the sink
    ULONGLONG skipped = 0;    // not IPv4 TCP/UDP, later fragments, truncated or malformed
    ULONGLONG otherPort = 0;  // IPv4 TCP/UDP on neither end of the protocol's port
    ULONGLONG dropped = 0;    // lost before the capture could read them (by the kernel or the adapter)
};

class CQorNicCapture {
public:
    CQorNicCapture();
    ~CQorNicCapture();
    CQorNicCapture(const CQorNicCapture&) = delete;
    CQorNicCapture& operator=(const CQorNicCapture&) = delete;

    // Opens an adapter by device name: promiscuous, delivered within a few ms, a
    // kernel buffer of count x size KB (at least 16 MB), then the filter for
    // TCP with the endpoints as they are. FALSE with GetLastError on failure.
    BOOL Open(const CString& device, int bufferSizeKB = kNicDefaultBufferSizeKB,
              int bufferCount = kNicDefaultBufferCount);
    // Opens a capture file, which is read through the same path.
    BOOL OpenOffline(const CString& path);
    void Close();
    BOOL IsOpen() const { return m_handle != nullptr; }
    BOOL IsOffline() const { return m_offline; }

    // The link type (DLT_*); -1 until opened.
    int GetMedium() const { return m_medium; }

    // Stores the sizes of the posted buffers (taken on the next
    // StartCapture) and the endpoints, and installs the filter program.
    BOOL SetFilter(int flags, int bufferSizeKB, int bufferCount, const sockaddr_in& master, const sockaddr_in& slave);
    // The protocol's port (host order; 0: none): packets whose ports do not
    // include it are not the protocol's and are not handed to the sink, and
    // where the addresses cannot tell a packet's direction, the side on this
    // port is the slave. Set before StartCapture.
    void SetServicePort(WORD port) { m_servicePort = port; }
    const sockaddr_in& GetMaster() const { return m_master; }
    const sockaddr_in& GetSlave() const { return m_slave; }
    int GetBufferSizeKB() const { return m_bufferSizeKB; }
    int GetBufferCount() const { return m_bufferCount; }

    // Set before StartCapture; the sink is called on the capture thread (or
    // in HandleReady) and must not stop or close the capture from there.
    void SetSink(INicPacketSink* sink) { m_sink = sink; }

    // Starts the reader and, unless the caller handles the buffers, the
    // capture thread (above normal priority where the process may raise it);
    // StopCapture wakes and joins them, whatever they wait for; the packets
    // still in the buffers are not handled. With NicHandling::Caller,
    // StopCapture must not run while HandleReady does.
    BOOL StartCapture(NicHandling handling = NicHandling::OwnThread);
    void StopCapture();
    // NicHandling::Caller: set when a buffer, the end or a stop waits.
    CEvent& GetReadyEvent() { return m_readyEvent; }
    // NicHandling::Caller: hands the packets of the next filled buffer to
    // the sink, or the end once every buffer was handled. It handles one
    // buffer a call so that the caller can see to its other events between
    // buffers, and leaves the ready event set for the next one.
    NicHandled HandleReady();
    // Waits until the capture has ended by itself (end of file or a failing
    // adapter) and the sink has seen every packet read and OnCaptureEnd;
    // FALSE when it is still running after timeoutMs.
    BOOL WaitForEnd(int timeoutMs);

    NicCaptureCounts GetCounts() const;
    const CString& GetLastError() const { return m_error; }

private:
    BOOL Attach(pcap_t* handle, bool offline);
    void JoinThreads();
    // The reader thread.
    void Read();
    void CheckDrops();
    // A record of the loss alone, for drops that no packet read follows.
    void StoreLoss();
    void Store(const pcap_pkthdr* header, const u_char* bytes);
    static void OnPcapPacket(u_char* user, const pcap_pkthdr* header, const u_char* bytes);
    bool Capturing() const { return m_reader != nullptr; }
    // The capture thread.
    void Run();
    void HandleBuffer(const NicFilledBuffer& buffer);
    void Handle(const NicRecordHeader& record, const BYTE* bytes);
    void Finish(const CString& reason);

    pcap_t* m_handle = nullptr;
    // The read buffer of a capture file's stream (freed after the stream).
    std::unique_ptr<char[]> m_fileBuffer;
    int m_medium = -1;
    bool m_offline = false;
    bool m_nanoseconds = false;
    INicPacketSink* m_sink = nullptr;

    CEvent m_stopEvent{EventReset::Auto};
    CEvent m_readyEvent{EventReset::Auto};
    // NicHandling::Caller: the end has been handed to the sink.
    CEvent m_endHandled{EventReset::Manual};
    NicHandling m_handling = NicHandling::OwnThread;
    std::unique_ptr<CThread> m_thread;  // the capture thread while one was started
    std::unique_ptr<CThread> m_reader;  // the reader thread, started and joined with it
    std::atomic<bool> m_stopping{false};
    CNicBufferRing m_ring;

    int m_bufferCount = kNicDefaultBufferCount;
    int m_bufferSizeKB = kNicDefaultBufferSizeKB;
    sockaddr_in m_master;
    sockaddr_in m_slave;
    WORD m_servicePort = 0;

    // Reader thread state.
    LONGLONG m_clockOffset = 0;
    ULONGLONG m_lastDropCount = 0;         // pcap_stats' ps_drop when last read
    ULONGLONG m_lastAdapterDropCount = 0;  // and its ps_ifdrop
    bool m_lossPending = false;            // the drop counter moved since the last record
    ULONGLONG m_lostCount = 0;             // by this much
    bool m_storeFailed = false;            // no buffer could be had for a packet
    // Capture thread state.
    bool m_gapPending = false;
    ULONGLONG m_lostPending = 0;  // drops not yet reported with a packet

    std::atomic<ULONGLONG> m_read{0};
    std::atomic<ULONGLONG> m_delivered{0};
    std::atomic<ULONGLONG> m_skipped{0};
    std::atomic<ULONGLONG> m_otherPort{0};
    std::atomic<ULONGLONG> m_dropped{0};

    CString m_error;
};

struct NicAdapterInfo {
    CString selection;  // what the user picks: the device name, with its description when it has one
    CString device;     // what Open takes
};

// An interface whose packets the capture reads as Ethernet frames (an
// Ethernet adapter or the loopback interface), by the kernel's hardware type
// under sysfsRoot/<device>/type. Pseudo-devices that are no interface, and
// interfaces of other link types, are not.
bool IsEthernetAdapter(const CString& device, const CString& sysfsRoot = "/sys/class/net");

// The process-wide list of adapters: those IsEthernetAdapter accepts. The first construction in the process
// enumerates; Enumerate reads the list again.
class CQorNicRegistry {
public:
    CQorNicRegistry();
    void Enumerate();
    void GetDescriptions(std::vector<CString>& out) const;
    std::vector<NicAdapterInfo> GetAdapters() const;
    // The text pcap gave when the last enumeration failed, else empty.
    CString GetLastError() const;
};

// Opens the adapter whose selection text is `text`. On failure null, with the
// user's message in *message ("NIC %s not Found" or "Unable to Open %s") and
// the system's reason in *reason.
std::unique_ptr<CQorNicCapture> OpenNicByDescription(const CString& text, CString* message, CString* reason = nullptr,
                                                     int bufferSizeKB = kNicDefaultBufferSizeKB,
                                                     int bufferCount = kNicDefaultBufferCount);
