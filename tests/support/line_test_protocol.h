// Test support for the line monitor: a small protocol that frames by a length
// byte or by the line going quiet, matches exchanges by an id byte and keeps a
// request pending for a response time-out; a fake owner that collects what
// the monitor delivers, with arrival times; a serial line made of a
// pseudo-terminal pair entered in the port registry.
//
// Frames of the protocol: byte 0 is the frame's length (length framing),
// byte 1 the id of the exchange (its value 0), with 0x80 added in responses.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/dict.h"
#include "core/exchange.h"
#include "core/keys.h"
#include "core/message.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port.h"
#include "engine/ports/port_registry.h"
#include "engine/protocol/protocol.h"
#include "tests/support/serial_fixtures.h"

namespace kxtest {

class LineTestProtocol : public CProtocol {
public:
    enum class Framing { Length, Gap };
    Framing framing = Framing::Length;
    bool directionFromFrame = false;  // bit 7 of byte 1 makes a response
    LONG responseTimeoutMs = 0;       // > 0: requests with a response part stay pending
    bool failEncode = false;
    ValueList slotTimeoutsMs;           // several time-out slots in place of responseTimeoutMs alone
    bool expireWithShortFrame = false;  // a time-out also produces a kind-5 message
    int connectionPort = 0;             // nonzero: a network protocol
    // A good frame is complete but leaves its exchange open (FS_COMPLETE_OPEN).
    std::atomic<bool> leavesExchangeOpen{false};

    int GetConnectionPort() override { return connectionPort; }
    void ResetChannel(int) override { ++channelResets; }

    static int Records(const CQorBitArray& r) { return r.GetBitLength() / kCharRecordBits; }
    BYTE ByteAt(const CQorBitArray& r, int i) {
        ReceivedWord w;
        int index = i;
        return ReadNextWord(r, index, w) ? static_cast<BYTE>(w.raw) : 0;
    }

    FrameStart FindFrameStart(const CQorBitArray& records, int, int& start) override {
        start = 0;
        return Records(records) > 0 ? FrameStart::Found : FrameStart::MoreData;
    }

    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList&, int& direction,
                           CKTExchange*& exchange, int& elementIndex, int& length) override {
        const int n = Records(records);
        if (n < 2) {
            length = 2;
            return FS_MORE_DATA;
        }
        const BYTE id = ByteAt(records, 1);
        if (directionFromFrame) direction = (id & 0x80) ? 1 : 0;
        exchange = nullptr;
        if (exchanges)
            for (CKTExchange* e : *exchanges)
                if (e->GetValueAt(0) == (id & 0x7F)) exchange = e;
        elementIndex = exchange ? exchange->DirectionRange(0, direction).first : 0;
        return FS_COMPLETE;
    }

    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override {
        const int n = Records(records);
        message.Reset(static_cast<UINT>(components.size()));
        for (int i = 0; i < n; ++i) {
            ReceivedWord w;
            int index = i;
            ReadNextWord(records, index, w);
            message.AddSpan(static_cast<int>(w.raw), 0, static_cast<int>(w.errorFlags), 0, 0, FALSE);
            errorFlags |= w.errorFlags & 0xF;
        }
        if (framing == Framing::Length) {
            const int total = n > 0 ? ByteAt(records, 0) : 2;
            if (n < total) {
                length = total;
                return FS_UNKNOWN;
            }
        } else if (!complete) {
            length = n + 1;
            return FS_UNKNOWN;
        }
        if (exchange) elementIndex = exchange->DirectionRange(elementIndex, direction).end;
        if (errorFlags) return FS_ERROR;
        return leavesExchangeOpen ? FS_COMPLETE_OPEN : FS_COMPLETE;
    }

    PendingRequest TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex, MessageList& produced,
                                 ValueList& timeouts, TimeoutEventList& events, const ValueList& values) override {
        ++tracked;
        if (message.GetChannel() == 0 && exchange && responseTimeoutMs > 0 &&
            elementIndex < exchange->GetElementCount()) {
            if (m_requestPending) produced.push_back(MakeTimeoutMessage(1, m_pendingValues, 1));
            m_requestPending = TRUE;
            m_pendingValues = values;
            timeouts = slotTimeoutsMs.empty() ? ValueList{responseTimeoutMs} : slotTimeoutsMs;
            events = TimeoutEvents(timeouts.size());
            return PendingRequest::Waiting;
        }
        m_requestPending = FALSE;
        timeouts.clear();
        return PendingRequest::Idle;
    }

    void ExpirePendingRequest(int kind, MessageList& produced, const ValueList& values) override {
        if (expireWithShortFrame) produced.push_back(std::make_unique<CKTMessage>(MK_SHORT_FRAME));
        produced.push_back(MakeTimeoutMessage(kind, values, m_pendingDisplay));
        m_requestPending = FALSE;
    }

    // The frame: its length, the exchange's id (0x80 added for responses)
    // and the exchange's further values as bytes.
    int EncodeExchange(CQorBitArray& words, CKTExchange& exchange, int& elementIndex, ComponentList&, const ValueList&,
                       int direction) override {
        if (failEncode) return 1;
        std::vector<BYTE> bytes{0, static_cast<BYTE>(exchange.GetValueAt(0) | (direction ? 0x80 : 0))};
        for (int i = 1; i < exchange.GetValueCount(); ++i) bytes.push_back(static_cast<BYTE>(exchange.GetValueAt(i)));
        bytes[0] = static_cast<BYTE>(bytes.size());
        words.SetSize(std::max<UINT>(words.GetSize(), static_cast<UINT>(bytes.size())));
        words.SetByteLength(0);
        UINT at = 0;
        for (BYTE b : bytes) words.WriteBitsLsbFirst(b, &at, 8);
        elementIndex = exchange.DirectionRange(elementIndex, direction).end;
        return 0;
    }

    std::atomic<int> tracked{0};
    std::atomic<int> channelResets{0};
};

// The bytes a frame message carries (the raw value of each span).
inline std::vector<BYTE> BytesOf(const CKTMessage& m) {
    std::vector<BYTE> out;
    for (const auto& s : m.GetSpans()) out.push_back(static_cast<BYTE>(s.rawLow));
    return out;
}

// An exchange with the id (value 0), further values, and request and
// response elements.
inline std::unique_ptr<CKTExchange> MakeTestExchange(const char* name, int id, std::vector<LONG> more = {},
                                                     int requestElements = 1, int responseElements = 1) {
    auto e = std::make_unique<CKTExchange>();
    e->SetName(name);
    std::vector<LONG> values{id};
    values.insert(values.end(), more.begin(), more.end());
    e->SetValues(values);
    for (int i = 0; i < requestElements; ++i) {
        CKTExchangeElement el;
        el.SetFlags(DIRC_TO_RTU);
        e->AddElement(el);
    }
    for (int i = 0; i < responseElements; ++i) {
        CKTExchangeElement el;
        el.SetFlags(DIRC_TO_MASTER);
        e->AddElement(el);
    }
    return e;
}

// Collects what a monitor delivers, with the time it arrived.
class FakeOwner : public OwnerCallbacks {
public:
    struct Delivered {
        std::unique_ptr<CKTMessage> message;
        LONGLONG us = 0;
    };

    void DeliverMessage(std::unique_ptr<CKTMessage> message) override {
        const LONGLONG now = CKTMonitorPort::NowUs();
        std::lock_guard<std::mutex> hold(m_lock);
        m_got.push_back(Delivered{std::move(message), now});
        m_changed.notify_all();
    }
    CKTExchange* LinkExchange(CKTMessage&, CKTExchange* exchange) override { return link ? link(exchange) : nullptr; }
    void NotifyOwner() override { ++notified; }
    void RequestStop() override { ++stopRequests; }

    // Waits until `pred` holds for the delivered list, at most ms.
    template <class Pred>
    bool WaitUntil(Pred pred, int ms = 5000) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return pred(m_got); });
    }
    // Waits for n messages of a kind.
    bool WaitFor(size_t n, int kind = MK_FRAME, int ms = 5000) {
        return WaitUntil([&](const std::vector<Delivered>& got) { return Count(got, kind) >= n; }, ms);
    }
    static size_t Count(const std::vector<Delivered>& got, int kind) {
        return static_cast<size_t>(std::count_if(got.begin(), got.end(),
                                                 [&](const Delivered& d) { return d.message->GetKind() == kind; }));
    }
    // Copies of the messages of a kind, in delivery order.
    std::vector<CKTMessage> Of(int kind) {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<CKTMessage> out;
        for (const auto& d : m_got)
            if (d.message->GetKind() == kind) out.push_back(*d.message);
        return out;
    }
    // Copies of every message, in delivery order.
    std::vector<CKTMessage> All() {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<CKTMessage> out;
        for (const auto& d : m_got) out.push_back(*d.message);
        return out;
    }
    std::vector<LONGLONG> TimesOf(int kind) {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<LONGLONG> out;
        for (const auto& d : m_got)
            if (d.message->GetKind() == kind) out.push_back(d.us);
        return out;
    }
    size_t Size() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_got.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_got.clear();
    }

    std::function<CKTExchange*(CKTExchange*)> link;
    std::atomic<int> notified{0};
    std::atomic<int> stopRequests{0};

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Delivered> m_got;
};

// One end of a serial line for the monitor: a pseudo-terminal pair whose
// terminal end is entered in the port registry as a COM port. The test
// writes and reads the line at the master end.
class TestLine {
public:
    TestLine() {
        CString error;
        comNumber = CQorPortRegistry().AddPortPath(pty.path, 0, CString(), &error);
        name = CQorPortRegistry::PortName(comNumber);
        fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    }
    ~TestLine() {
        if (comNumber) CQorPortRegistry().RemovePortPath(pty.path);
    }
    TestLine(const TestLine&) = delete;
    TestLine& operator=(const TestLine&) = delete;

    // Writes all bytes (waiting while the line's buffer is full).
    bool Write(const std::vector<BYTE>& bytes) const { return Write(bytes.data(), bytes.size()); }
    bool Write(const BYTE* bytes, size_t n) const {
        size_t done = 0;
        for (int idle = 0; done < n && idle < 2000;) {
            const ssize_t w = write(pty.master, bytes + done, n - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                idle = 0;
            } else {
                usleep(500);
                ++idle;
            }
        }
        return done == n;
    }
    // Reads what the monitor wrote, waiting up to ms for `want` bytes.
    std::vector<BYTE> Read(size_t want, int ms = 2000) const {
        std::vector<BYTE> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            BYTE buf[256];
            const ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
            else
                usleep(1000);
        }
        return got;
    }

    PtyPair pty;
    int comNumber = 0;
    CString name;
};

// What a document hands to every runner besides the protocol: special
// components, exchanges (owned here), their lock, line counters and the
// three dictionaries.
struct RunnerArgsStore {
    RunnerArgs Args() { return RunnerArgs{&components, &exchanges, &lock, &stats, &settings, &options, &pointInfo}; }

    ComponentList components;
    std::vector<std::unique_ptr<CKTExchange>> owned;
    ExchangeList exchanges;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings, options, pointInfo;
};

// What a document hands to a monitor: the protocol, components, exchanges
// ("Poll" id 1 and "Scan" id 2, each with the further value 0x55), lock,
// line counters and dictionaries (38400 baud, 8 data bits), an owner, and
// two lines.
struct MonitorHarness : RunnerArgsStore {
    MonitorHarness() {
        settings.SetInt(CString(keys::baud), 38400);
        options.SetInt(CString(keys::data_bits), 8);
        components.resize(3);
        for (int id : {1, 2}) {
            owned.push_back(MakeTestExchange(id == 1 ? "Poll" : "Scan", id, {0x55}));
            exchanges.push_back(owned.back().get());
        }
    }

    LineTestProtocol protocol;
    FakeOwner owner;
    TestLine lineA, lineB;
};

// The least a port needs around the line test protocol: the exchange "Poll"
// (id 1), two components and the exchange lock; frames cut by a length byte,
// or only when the data ends.
struct FramingRig {
    explicit FramingRig(bool gapFraming) : exchange(MakeTestExchange("Poll", 1)) {
        protocol.framing = gapFraming ? LineTestProtocol::Framing::Gap : LineTestProtocol::Framing::Length;
        components.resize(2);
        exchanges.push_back(exchange.get());
        args.components = &components;
        args.exchanges = &exchanges;
        args.exchangeLock = &lock;
    }
    LineTestProtocol protocol;
    ComponentList components;
    std::unique_ptr<CKTExchange> exchange;
    ExchangeList exchanges;
    CQorCriticalSection lock;
    RunnerArgs args;
};

}  // namespace kxtest
