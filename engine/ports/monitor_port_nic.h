// CKTMonitorPortNIC: the line monitor's port for a network protocol watched on
// the wire. It captures the traffic between master and RTU on an Ethernet
// adapter (CQorNicCapture) and turns the TCP or UDP payload of every packet
// into character records that the protocol cuts into frames. The addresses
// of master and RTU ("nic_master_filter", "nic_slave_filter") select the
// packets and give each its direction: from the master channel 0, from the
// RTU channel 1.
//
// The packets are framed under the exchange lock and the port lock, as a
// port thread frames a line: by the line monitor's own thread when it hands
// the port an item handler (each frame then goes from the framing straight
// to the monitor), else by the capture thread, which queues the items. The
// port cannot transmit.
#pragma once

#include <memory>
#include <vector>

#include "core/local_time_cache.h"
#include "engine/ports/monitor_port_net.h"
#include "platform/nic_capture.h"

class CKTMonitorPortNIC : public CKTMonitorPortNet, public INicPacketSink {
public:
    CKTMonitorPortNIC(CProtocol& protocol, const RunnerArgs& args);
    ~CKTMonitorPortNIC() override;

    // name: the adapter as the adapter list shows it. Resolves the filter
    // texts (one that names no address is reported by a notice and leaves
    // that side unfiltered), opens the adapter, installs the filter and
    // starts capturing. 0, with the reason in GetErrorText, when the adapter
    // is not there or cannot be opened.
    int Open(const CString& name, int connectionPort, int option) override;
    // Stops the capture and closes the adapter. 1.
    int Close() override;
    // The capture flags ("server_connection_type": bit 0 TCP, bit 1 UDP),
    // the capture buffer size and count, and the two filter texts.
    int ReadSettings() override;
    // A capture port cannot transmit: 0.
    int Transmit(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex, ComponentList& components,
                 const ValueList& paramValues, int channel) override;
    void Purge(DWORD) override {}

    // The monitor thread may frame the packets: the capture then has no
    // thread of its own, and its ready event says that packets wait.
    bool CanFrameOnMonitorThread() const override { return true; }
    // Frames carry their packets' times; a capture file is a replay.
    bool KeepsCaptureTime() const override { return true; }
    bool ReplaysCapture() const override { return !m_captureFile.IsEmpty(); }
    CEvent* GetInputEvent() override;
    void HandleInput() override;

    // One captured packet: a loss before it is shown as a notice, its
    // direction becomes the port's channel and its payload goes to the
    // framing. A frame cut short by the other side's packet ends as
    // incomplete. Called on the thread that frames the packets.
    void OnPacket(const NicPacket& packet) override;
    // A run of packets is framed under one hold of the exchange and port
    // locks; what it queues reaches the monitor when the run ends.
    void OnBatchBegin() override;
    void OnBatchEnd() override;
    // The adapter failed: a notice says why. At the end of a capture file a
    // frame still in progress ends as it is. Either way the time-outs still
    // running on the capture's time run out.
    void OnCaptureEnd(const CString& reason) override;

    // Reads a capture file in place of the adapter named at Open: a capture
    // is replayed through the same path. Empty: the adapter.
    void SetCaptureFile(const CString& path) { m_captureFile = path; }
    // Waits until a capture file has been read to its end; FALSE when it is
    // still being read after timeoutMs.
    BOOL WaitForCaptureEnd(int timeoutMs);
    CQorNicCapture* GetCapture() const { return m_capture.get(); }

    int GetCaptureFlags() const { return m_captureFlags; }
    int GetBufferSizeKB() const { return m_bufferSizeKB; }
    int GetBufferCount() const { return m_bufferCount; }

    // Frames still waiting for the rest of their connection's bytes while
    // other connections' packets came (at most kMaxParkedFrames for each
    // thread that decodes).
    size_t GetParkedFrameCount() const;
    static constexpr size_t kMaxParkedFrames = 64;

    // ---- connections decoded side by side
    // Where the monitor thread frames the packets and the protocol can
    // decode each connection on its own (CProtocol::CopyForConnections),
    // the connections are shared out among decoding lanes: each lane is a
    // thread (the monitor thread one of them) with a copy of the protocol
    // and of the components, that cuts and decodes the packets of its
    // connections. The frames of a run of packets are handed on in the
    // order of the packets that completed them, as one thread would have
    // handed them on, and the run state sees each frame as it is handed on.
    // How many lanes a port opened from now on uses: -1 (the default) as
    // many as the processors allow (none below four), 0 or 1 none.
    static void SetDecodeLanes(int lanes);
    static int DecodeLanes();
    // The lanes of this port while it is open; 0 when the monitor thread
    // decodes every connection itself.
    int GetLaneCount() const;

protected:
    // Each frame's message starts at its packet's time. Octets before the
    // protocol's next frame start in their packet (all of the packet's rest
    // when the protocol cannot tell its starts) are one frame in error.
    FrameStatus ParseFrame(FrameSide& side) override;
    // Octets that are no frame are decoded as the protocol sees them, and
    // always end as a frame in error.
    FrameStatus InterpretFrame(FrameSide& side, DWORD& errorFlags) override;
    // A captured frame has no duration: it ends when it started.
    CQorDateTime FrameEndTime(const FrameSide& side) override;
    // The connection whose bytes are being cut.
    CProtocol::StreamKey FrameStream() const override;

private:
    // Both ends of a TCP connection or a UDP flow, the same either way.
    struct ConnectionKey {
        ULONGLONG low = 0, high = 0;  // (address << 16 | port) of each end, the lower first
        BYTE protocol = 0;
        bool operator==(const ConnectionKey&) const = default;
    };
    // A frame of another connection, held until its connection goes on.
    struct ParkedFrame {
        ConnectionKey connection;
        std::vector<BYTE> bytes;
        int channel = kNicDirectionUnknown;
        LONGLONG firstUs = 0;
        CQorDateTime firstTime{0.0};
        // The request a response was paired with as it started (taken out
        // of the protocol's outstanding ones then): it goes on with it.
        FrameSide::Pairing pairing;
    };
    static ConnectionKey KeyOf(const PacketPayload& payload);
    // Cuts a packet's octets into frames, as CutBlock does; with hunt set a
    // frame first has the octets before its start taken off as one in error.
    void CutPacket(const BYTE* bytes, int count, LONGLONG arrivalUs, bool hunt);
    // The frame in progress is put aside for its connection, and the one put
    // aside for `next` (if any) is taken up again.
    void SwitchConnection(const ConnectionKey& next);
    // The frame in progress is put aside for its connection (it ends as it
    // is where its octets were not all kept).
    void ParkFrameInProgress();
    void ResumeParked(ParkedFrame& parked);
    // Every frame put aside ends as it is (the capture ended).
    void EndParkedFrames();
    // The frame put aside longest (there is one) ends as it is, as a frame
    // of its own connection.
    void EndOldestParked();
    // Keeps the octets of the frame in progress after a packet of `count`.
    void NoteHeldOctets(const BYTE* bytes, int count);
    // The text of a loss notice, with the count when known.
    static CString LossText(ULONGLONG lost);
    // The endpoint of a filter text; a text that names no address is
    // reported and leaves the endpoint unset.
    sockaddr_in ResolveFilter(const CString& text);
    // A frame in progress ends with what it holds (as incomplete when the
    // protocol wanted more).
    void EndFrameInProgress();
    void QueueNotice(const CString& text, DWORD errorFlags, const CQorDateTime& time);
    // The time of the packet that brought the frame's first byte.
    CQorDateTime FrameStartTime(const FrameSide& side) const;
    void FramePacket(const NicPacket& packet);
    // A notice message of the text, stamped with the time.
    static std::unique_ptr<CKTMessage> MakeNotice(const CString& text, DWORD errorFlags, const CQorDateTime& time);

    class Lanes;
    friend class Lanes;
    // Sets the lanes up for a run (none where they do not apply).
    void SetUpLanes();
    std::unique_ptr<Lanes> m_lanes;
    RunnerArgs m_args;  // as the port was made, for its lanes

    std::unique_ptr<CQorNicCapture> m_capture;
    int m_captureFlags = kNicCaptureTcp | kNicCaptureUdp;
    int m_bufferSizeKB = kNicDefaultBufferSizeKB;
    int m_bufferCount = kNicDefaultBufferCount;
    CString m_masterFilter;
    CString m_slaveFilter;
    LONGLONG m_packetUs = 0;         // time of the last packet (the ports' microsecond clock)
    CQorDateTime m_packetTime{0.0};  // and its time of day as the capture stamped it
    LocalTimeOfUnixNsCache m_localTime;
    // The same of the packet that started a frame still going on.
    LONGLONG m_carriedUs = -1;
    CQorDateTime m_carriedTime{0.0};
    CString m_captureFile;
    bool m_cutFrame = false;            // the frame ending was cut short by the capture
    bool m_skipFrame = false;           // the frame ending holds octets before a frame start
    int m_skipRecords = 0;              // such a frame of this many octets is being stored
    bool m_inSkipFrame = false;         // the frame being decoded is such a frame
    std::vector<BYTE> m_skipOctets;     // and its octets
    const BYTE* m_blockData = nullptr;  // the octets being cut
    int m_blockCount = 0;
    // The connection of the last packet with payload, the octets of its
    // frame in progress, and the frames of other connections put aside.
    ConnectionKey m_connection;
    std::vector<BYTE> m_held;
    std::vector<ParkedFrame> m_parked;
};
