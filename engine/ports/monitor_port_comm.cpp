#include "engine/ports/monitor_port_comm.h"

#include <algorithm>

#include "core/dict.h"
#include "core/keys.h"

namespace {

// CharacterErrorFlags of a read's line errors.
DWORD CharErrorFlags(DWORD lineErrors) {
    DWORD flags = 0;
    if (lineErrors & serial::kErrParity) flags |= CEF_PARITY;
    if (lineErrors & (serial::kErrFraming | serial::kErrBreak)) flags |= CEF_FRAMING;
    return flags;
}

// Tells the protocol, while it frames or decodes a frame this side sent,
// which exchange sent it.
class SentFrameScope {
public:
    SentFrameScope(CProtocol& protocol, CKTExchange* sent) : m_protocol(protocol) { m_protocol.m_sentExchange = sent; }
    ~SentFrameScope() { m_protocol.m_sentExchange = nullptr; }
    SentFrameScope(const SentFrameScope&) = delete;
    SentFrameScope& operator=(const SentFrameScope&) = delete;

private:
    CProtocol& m_protocol;
};

}  // namespace

CKTMonitorPortComm::CKTMonitorPortComm(CProtocol& protocol, const RunnerArgs& args) : CKTMonitorPort(protocol, args) {
    m_recordSize = 1;
    m_plainCom = TRUE;
}

CKTMonitorPortComm::~CKTMonitorPortComm() {
    Close();  // the port thread calls into this class: it ends first
}

void CKTMonitorPortComm::ReadLineFormat() {
    const CKTDict& o = *m_protocolOptions;
    m_plainCom = TRUE;
    m_recordSize = 1;
    m_dataBits = o.GetOrDefault<int>(keys::data_bits, 8);
    m_stopBits = o.GetOrDefault<int>(keys::stop, 1);
    // The options write odd 1, mark 2, even 3; the device counts odd 1,
    // even 2, mark 3.
    switch (o.GetOrDefault<int>(keys::parity, 0)) {
    case 1: m_parity = serial::kParityOdd; break;
    case 2: m_parity = serial::kParityMark; break;
    case 3: m_parity = serial::kParityEven; break;
    default: m_parity = serial::kParityNone; break;
    }
}

int CKTMonitorPortComm::ProcessBlock(const BYTE* bytes, int count, DWORD commErrors) {
    if (m_ignoreInput) {
        // Excess input is dropped; a frame the gap ended still finishes.
        if (m_own.endOfData) EndFrame();
        return 0;
    }
    StoreBytes(m_own, bytes, count, CharErrorFlags(commErrors), m_lastReadUs);
    EndFrame();
    return std::max(0, m_own.recordsNeeded - m_own.byteCount);
}

FrameStatus CKTMonitorPortComm::ParseFrame(FrameSide& side) {
    if (!side.message) CreateMessage(side, side.firstUs);
    int channel = SideChannel(side);
    int length = 0;
    // A frame this side sent comes with the exchange that sent it (tried
    // first); the protocol may take it from m_sentExchange too.
    SentFrameScope scope(m_protocol, side.sent);
    const FrameStatus result =
        m_protocol.CheckFrame(side.stream, m_exchanges, *m_components, channel, side.exchange, side.element, length);
    // Written only when it changes: a store to a shared atomic costs a
    // locked instruction on every frame.
    std::atomic<int>& sideChannel = side.own ? m_channel : m_otherChannel;
    if (sideChannel.load(std::memory_order_relaxed) != channel) sideChannel = channel;
    if (result == FS_MORE_DATA) side.recordsNeeded = length;
    return result;
}

FrameStatus CKTMonitorPortComm::InterpretFrame(FrameSide& side, DWORD& errorFlags) {
    int length = 0;
    SentFrameScope scope(m_protocol, side.sent);
    const FrameStatus result =
        m_protocol.DecodeFrame(side.stream, side.endOfData, side.exchange, side.element, *m_components,
                               SideChannel(side), *side.message, errorFlags, length);
    if (length > 0) side.recordsNeeded = length;
    return result;
}

BOOL CKTMonitorPortComm::HoldsFrameStart(FrameSide& side) {
    if (!side.Holds()) return FALSE;
    int start = 0;
    return m_protocol.FindFrameStart(side.stream, SideChannel(side), start) == FrameStart::Found ? TRUE : FALSE;
}

int CKTMonitorPortComm::Transmit(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex,
                                 ComponentList& components, const ValueList& paramValues, int channel) {
    if (!exchange || !elementIndex) return 0;
    // The peer may answer before the write returns, and the receiving thread
    // read the answer: it is queued behind the echo of the frame. The frame
    // is decoded before it is written, so that the protocol meets it before
    // anything the peer sends in answer, as the line carries them.
    HoldOthersItems();
    HoldEcho();
    const int start = *elementIndex;
    {
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        if (m_protocol.EncodeExchange(frameBits, *exchange, *elementIndex, components, paramValues, channel) != 0) {
            ReleaseHeldItems(false);
            return 0;
        }
        NoteRequest(exchange, start);
        EchoTransmission(frameBits, exchange, start);
    }
    const int written = WriteFrame(frameBits, channel);
    if (!written) *elementIndex = start;
    ReleaseHeldItems(written != 0);
    return written;
}
