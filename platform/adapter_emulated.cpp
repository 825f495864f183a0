#include "platform/adapter_emulated.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"

namespace {

constexpr BYTE kAllModemLines = kAdapterModemCarrier | kAdapterModemDsr | kAdapterModemCts;
constexpr DWORD kMinQueueBytes = 64;
constexpr DWORD kMinTimerPeriod = 1000;
constexpr LONGLONG kNsPerMs = 1000000;
// How long opening a tapped port waits for the tap thread to watch the lines.
constexpr DWORD kTapStartMs = 2000;
// How late the joined adapter's samples may come (a write at a time, through
// the socket), and the most samples one write carries.
constexpr LONGLONG kJoinLagNs = 20 * kNsPerMs;
constexpr DWORD kMaxJoinSamples = 1u << 20;

const char* KindText(AdapterKind kind) {
    switch (kind) {
    case AdapterKind::Card: return "PCI";
    case AdapterKind::Pcmcia: return "PCMCIA";
    default: return "USB";
    }
}

char PortLetter(int port) { return port == 0 ? 'A' : 'B'; }

DWORD ModemEvents(BYTE changed) {
    DWORD ev = 0;
    if (changed & kAdapterModemCts) ev |= serial::kEvCts;
    if (changed & kAdapterModemDsr) ev |= serial::kEvDsr;
    if (changed & kAdapterModemCarrier) ev |= serial::kEvCarrier;
    return ev;
}

BYTE ModemBitsOfTty(int tiocm) {
    BYTE bits = 0;
    if (tiocm & TIOCM_CAR) bits |= kAdapterModemCarrier;
    if (tiocm & TIOCM_DSR) bits |= kAdapterModemDsr;
    if (tiocm & TIOCM_CTS) bits |= kAdapterModemCts;
    return bits;
}

bool ParseNumber(const CString& text, DWORD* value) {
    CString t(text);
    t.Trim();
    if (t.IsEmpty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(t.c_str(), &end, 0);
    if (errno || *end || t[0] == '-' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<DWORD>(v);
    return true;
}

// "a.b.c.d" to the version word, lowest byte first.
bool ParseVersion(const CString& text, DWORD* value) {
    DWORD v = 0;
    int pos = 0;
    for (int i = 0; i < 4; ++i) {
        CString part = text.Tokenize(".", pos);
        DWORD n;
        if (pos < 0 || !ParseNumber(part, &n) || n > 255) return false;
        v |= n << (8 * i);
    }
    if (pos >= 0 && !text.Tokenize(".", pos).IsEmpty()) return false;
    *value = v;
    return true;
}

const char kParityLetters[] = "NOEMS";

}  // namespace

// --- configuration

bool EmulatedAdapterConfig::Parse(const CString& text, EmulatedAdapterConfig* config, CString* error) {
    EmulatedAdapterConfig c;
    CString normal(text);
    normal.Replace('\n', ';');
    normal.Replace('\r', ';');
    int pos = 0;
    auto bad = [error](const CString& why) {
        if (error) *error = why;
        return false;
    };
    for (CString item = normal.Tokenize(";", pos); pos >= 0; item = normal.Tokenize(";", pos)) {
        item.Trim();
        if (item.IsEmpty()) continue;
        const int eq = item.Find('=');
        if (eq <= 0) return bad("\"" + item + "\" is no key=value item");
        CString key = item.Left(eq), value = item.Mid(eq + 1);
        key.Trim();
        value.Trim();
        key.MakeLower();
        DWORD n = 0;
        if (key == "kind") {
            CString v(value);
            v.MakeLower();
            if (v == "usb")
                c.kind = AdapterKind::Usb;
            else if (v == "card" || v == "pci")
                c.kind = AdapterKind::Card;
            else if (v == "pcmcia")
                c.kind = AdapterKind::Pcmcia;
            else
                return bad("kind \"" + value + "\" is unknown (usb, card or pcmcia)");
        } else if (key == "serial") {
            if (!ParseNumber(value, &c.serialNumber)) return bad("serial \"" + value + "\" is no number");
        } else if (key == "firmware") {
            if (!ParseVersion(value, &c.firmwareVersion))
                return bad("firmware \"" + value + "\" is no version a.b.c.d");
        } else if (key == "period") {
            if (!ParseNumber(value, &c.timerPeriod)) return bad("period \"" + value + "\" is no number");
        } else if (key == "cross") {
            if (!ParseNumber(value, &n) || n > 1) return bad("cross \"" + value + "\" is not 0 or 1");
            c.crossView = n != 0;
        } else if (key == "idle") {
            if (!ParseNumber(value, &n) || n > 1000) return bad("idle \"" + value + "\" is no number up to 1000");
            c.idleBytes = static_cast<int>(n);
        } else if (key == "queue") {
            if (!ParseNumber(value, &c.queueBytes)) return bad("queue \"" + value + "\" is no number");
        } else if (key == "tap") {
            const int comma = value.Find(',');
            c.tapA = comma < 0 ? value : value.Left(comma);
            c.tapB = comma < 0 ? CString() : value.Mid(comma + 1);
            c.tapA.Trim();
            c.tapB.Trim();
        } else if (key == "join") {
            c.join = value;
        } else if (key == "format") {
            int p = 0;
            CString parts[4];
            int count = 0;
            for (CString part = value.Tokenize(",", p); p >= 0 && count < 5; part = value.Tokenize(",", p)) {
                if (count < 4) parts[count] = part.Trim();
                ++count;
            }
            DWORD baud = 0, bits = 0, stops = 0;
            CString parity(parts[2]);
            parity.MakeUpper();
            const char* letter = parity.GetLength() == 1 ? std::strchr(kParityLetters, parity[0]) : nullptr;
            if (count != 4 || !ParseNumber(parts[0], &baud) || !ParseNumber(parts[1], &bits) || !letter ||
                !ParseNumber(parts[3], &stops) || stops < 1 || stops > 2)
                return bad("format \"" + value + "\" is not baud,data bits,parity (N O E M S),stop bits");
            c.tapFormat = AdapterCharFormat{baud, static_cast<int>(bits), static_cast<int>(letter - kParityLetters),
                                            static_cast<int>(stops)};
        } else {
            return bad("\"" + key + "\" is no setting of the emulated adapter");
        }
    }
    CString why;
    if (!CQorEmulatedAdapter::IsValid(c, &why)) return bad(why);
    *config = c;
    return true;
}

CString EmulatedAdapterConfig::ToString() const {
    const char* kind = this->kind == AdapterKind::Usb ? "usb" : this->kind == AdapterKind::Pcmcia ? "pcmcia" : "card";
    CString s = CString::Formatted("kind=%s;serial=%u;firmware=%s;period=%u;cross=%d;idle=%d;queue=%u", kind,
                                   serialNumber, FormatAdapterFirmwareVersion(firmwareVersion).c_str(), timerPeriod,
                                   crossView ? 1 : 0, idleBytes, queueBytes);
    if (HasTap()) s += ";tap=" + tapA + "," + tapB;
    if (IsJoined()) s += ";join=" + join;
    s.AppendFormat(";format=%u,%d,%c,%d", tapFormat.baud, tapFormat.dataBits,
                   kParityLetters[std::clamp(tapFormat.parity, 0, 4)], tapFormat.stopBits < 2 ? 1 : 2);
    return s;
}

// --- the port handed to a user

class CQorEmulatedAdapter::Port : public CQorAdapterPort {
public:
    Port(std::shared_ptr<CQorEmulatedAdapter> unit, int port) : m_unit(std::move(unit)), m_port(port) {}
    ~Port() override { m_unit->ClosePort(m_port); }

    AdapterKind GetKind() const override { return m_unit->m_config.kind; }
    CString GetFriendlyName() const override { return m_unit->FriendlyName(m_port); }
    CString GetErrorText() const override {
        std::lock_guard<std::mutex> lock(m_unit->m_lock);
        return m_unit->m_ports[m_port].error;
    }
    BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        return m_unit->IoControl(m_port, code, in, inSize, out, outSize, returned);
    }
    BOOL SetLine(DWORD baud, int dataBits, int parity, int stopBits) override {
        return m_unit->SetLine(m_port, baud, dataBits, parity, stopBits);
    }
    BOOL SetLineControl(const AdapterLineControl& control) override { return m_unit->SetLineControl(m_port, control); }
    AdapterReadResult Read(BYTE* buf, DWORD n, DWORD* got, DWORD timeoutMs, CEvent* stop) override {
        return m_unit->Read(m_port, buf, n, got, timeoutMs, stop);
    }
    CEvent& ReceiveEvent() override { return m_unit->m_ports[m_port].receiveEvent; }
    BOOL Write(const BYTE* buf, DWORD n, DWORD timeoutMs) override { return m_unit->Write(m_port, buf, n, timeoutMs); }
    BOOL GetQueueCounts(DWORD* in, DWORD* out) override { return m_unit->GetQueueCounts(m_port, in, out); }
    BOOL GetModemStatus(int* carrier, int* cts, int* dsr) override {
        return m_unit->GetModemStatus(m_port, carrier, cts, dsr);
    }
    BOOL SetModemLines(int rts, int dtr) override { return m_unit->SetModemOutputs(m_port, rts, dtr); }
    BOOL Purge(DWORD flags) override { return m_unit->Purge(m_port, flags); }
    BOOL SetEventMask(DWORD mask) override { return m_unit->SetEventMask(m_port, mask); }
    CEvent& LineEvent() override { return m_unit->m_ports[m_port].lineEvent; }
    DWORD TakeLineEvents() override { return m_unit->TakeLineEvents(m_port); }

private:
    std::shared_ptr<CQorEmulatedAdapter> m_unit;
    int m_port;
};

// --- the adapter

std::shared_ptr<CQorEmulatedAdapter> CQorEmulatedAdapter::Create(const EmulatedAdapterConfig& config) {
    return std::shared_ptr<CQorEmulatedAdapter>(new CQorEmulatedAdapter(config));
}

CQorEmulatedAdapter::CQorEmulatedAdapter(const EmulatedAdapterConfig& config)
    : m_config(config), m_epoch(std::chrono::steady_clock::now()), m_realClock(config.UsesRealClock()) {
    for (auto& line : m_lines) line.ResetModemBits(kAllModemLines);
    for (int p = 0; p < 2; ++p) ResetPort(p);
}

CQorEmulatedAdapter::~CQorEmulatedAdapter() { StopTap(); }

bool CQorEmulatedAdapter::IsValid(const EmulatedAdapterConfig& c, CString* error) {
    CString why;
    if (c.timerPeriod < kMinTimerPeriod || c.timerPeriod > kAdapterDefaultTimerPeriod)
        why.Format("timer period %u is out of range (%u to %u)", c.timerPeriod, kMinTimerPeriod,
                   kAdapterDefaultTimerPeriod);
    else if (c.queueBytes < kMinQueueBytes)
        why.Format("a receive queue of %u bytes is too small (at least %u)", c.queueBytes, kMinQueueBytes);
    else if (c.idleBytes < 0)
        why = "idle bytes cannot be negative";
    else if (c.HasTap() && !c.tapFormat.IsValid(&why))
        why = "tap format: " + why;
    else if (c.IsJoined() && c.join.GetLength() >= static_cast<int>(sizeof(sockaddr_un{}.sun_path)))
        why = "the join socket's path \"" + c.join + "\" is too long";
    if (why.IsEmpty()) return true;
    if (error) *error = why;
    return false;
}

DWORD CQorEmulatedAdapter::TimerPeriod() const {
    return m_config.kind == AdapterKind::Usb ? kAdapterDefaultTimerPeriod : m_config.timerPeriod;
}

CString CQorEmulatedAdapter::FriendlyName(int port) const {
    return CString::Formatted("QOR Tarn %s Line Adapter %d Port %c (emulated)", KindText(m_config.kind),
                              m_number.load(), PortLetter(port));
}

std::shared_ptr<CQorAdapterPort> CQorEmulatedAdapter::OpenPort(int port, CString* error) {
    if (port != kPortA && port != kPortB) {
        if (error) *error = CString::Formatted("the adapter has no port %d", port);
        return nullptr;
    }
    std::lock_guard<std::mutex> openLock(m_openLock);
    bool tapNeeded = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_ports[port].open) {
            if (error) *error = FriendlyName(port) + " is in use";
            return nullptr;
        }
        tapNeeded = m_config.UsesRealClock() && !m_ports[1 - port].open;
    }
    if (tapNeeded && !StartTap(error)) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    ResetPort(port);
    m_ports[port].open = true;
    RebuildReceivers(port);
    return std::make_shared<Port>(shared_from_this(), port);
}

bool CQorEmulatedAdapter::IsPortOpen(int port) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return (port == kPortA || port == kPortB) && m_ports[port].open;
}

void CQorEmulatedAdapter::ClosePort(int port) {
    std::lock_guard<std::mutex> openLock(m_openLock);
    bool stopTap = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ResetPort(port);
        stopTap = !m_ports[1 - port].open;
    }
    if (stopTap) StopTap();
}

void CQorEmulatedAdapter::ResetPort(int port) {
    PortState& s = m_ports[port];
    s.open = false;
    s.settings = EmulatedPortSettings{};
    s.own.reset();
    s.other.reset();
    s.queue.clear();
    s.overflowed = false;
    s.receiveEvent.Reset();
    s.eventMask = 0;
    s.pendingEvents = 0;
    s.hasReply = false;
    s.written.clear();
    s.txFree = 0;
    s.error.Empty();
    s.mode = ModeOf(s);
}

CQorEmulatedAdapter::Mode CQorEmulatedAdapter::ModeOf(const PortState& s) const {
    if (m_config.kind == AdapterKind::Usb) {
        switch (s.settings.usbLineMode) {
        case kUsbModeRawSampling: return Mode::Raw;
        case kUsbModeBitOriented:
        case kUsbModeBitOrientedOption: return Mode::BitOriented;
        default: return Mode::Async;
        }
    }
    if (s.settings.cardBitOriented) return Mode::BitOriented;
    return s.settings.dataBits == 0 ? Mode::Raw : Mode::Async;
}

void CQorEmulatedAdapter::RebuildReceivers(int port) {
    PortState& s = m_ports[port];
    s.mode = ModeOf(s);
    s.own.reset();
    s.other.reset();
    if (!s.open) return;
    const AdapterCharFormat& f = s.settings.format;
    const LONGLONG start = m_reported;
    switch (s.mode) {
    case Mode::Raw:
        s.own = std::make_unique<AdapterRawSampler>(f.baud, m_config.idleBytes, start);
        s.other = std::make_unique<AdapterRawSampler>(f.baud, m_config.idleBytes, start);
        break;
    case Mode::Async:
        s.own = std::make_unique<AdapterAsyncReceiver>(f, start);
        s.other = std::make_unique<AdapterAsyncReceiver>(f, start);
        break;
    case Mode::BitOriented: {
        const bool nrzi = m_config.kind == AdapterKind::Usb ? s.settings.usbLineMode == kUsbModeBitOrientedOption
                                                            : s.settings.cardOption != 0;
        s.own = std::make_unique<AdapterHdlcReceiver>(f.baud, nrzi, start);
        break;
    }
    }
}

BOOL CQorEmulatedAdapter::Fail(int port, const CString& why) {
    m_ports[port].error = why;
    return FALSE;
}

// --- clock and lines

LONGLONG CQorEmulatedAdapter::NowLocked() const {
    if (!m_realClock) return m_clock;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_epoch).count();
}

LONGLONG CQorEmulatedAdapter::Now() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return NowLocked();
}

LONGLONG CQorEmulatedAdapter::ReportedUpTo() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reported;
}

LONGLONG CQorEmulatedAdapter::SendChars(int line, LONGLONG startNs, const AdapterCharFormat& format, const BYTE* data,
                                        size_t n, bool frameEnd, AdapterCharFault fault) {
    std::lock_guard<std::mutex> lock(m_lock);
    LONGLONG t = Clamp(startNs);
    if ((line != 0 && line != 1) || !format.IsValid(nullptr)) return t;
    LONGLONG report = t;
    for (size_t i = 0; i < n; ++i) {
        report = AdapterSendChar(m_lines[line], t, format, data[i], fault);
        t = AdapterCharEndNs(t, format);
    }
    if (frameEnd && n > 0) m_lines[line].MarkFrameEnd(report);
    return t;
}

LONGLONG CQorEmulatedAdapter::SendHdlcFrame(int line, LONGLONG startNs, DWORD baud, const BYTE* data, size_t n,
                                            bool nrzi) {
    std::lock_guard<std::mutex> lock(m_lock);
    const LONGLONG t = Clamp(startNs);
    if ((line != 0 && line != 1) || baud == 0) return t;
    return AdapterSendHdlcFrame(m_lines[line], t, baud, data, n, nrzi);
}

LONGLONG CQorEmulatedAdapter::SendBits(int line, LONGLONG startNs, DWORD baud, const std::vector<bool>& bits) {
    std::lock_guard<std::mutex> lock(m_lock);
    const LONGLONG t = Clamp(startNs);
    if ((line != 0 && line != 1) || baud == 0) return t;
    AdapterLineWriter w(m_lines[line], t, baud);
    for (bool b : bits) w.Put(b);
    w.Finish();
    return w.Now();
}

void CQorEmulatedAdapter::SetModemLines(int line, LONGLONG ns, BYTE bits) {
    std::lock_guard<std::mutex> lock(m_lock);
    if ((line != 0 && line != 1) || m_lines[line].FinalModemBits() == bits) return;
    m_lines[line].AddModemChange(Clamp(ns), bits);
}

BYTE CQorEmulatedAdapter::GetModemLines(int line) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines[line == 1 ? 1 : 0].FinalModemBits();
}

void CQorEmulatedAdapter::InjectRecords(int port, std::span<const AdapterEventRecord> records) {
    std::lock_guard<std::mutex> lock(m_lock);
    if ((port != kPortA && port != kPortB) || !m_ports[port].open) return;
    for (const AdapterEventRecord& record : records) Enqueue(m_ports[port], record);
}

bool CQorEmulatedAdapter::AdvanceTo(LONGLONG ns) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_realClock || ns < m_reported) return false;
    AdvanceLocked(ns);
    return true;
}

void CQorEmulatedAdapter::Enqueue(PortState& s, const AdapterEventRecord& r) {
    const size_t need = AdapterEventRecord::kSize * (s.overflowed ? 2 : 1);
    if (s.queue.size() + need > m_config.queueBytes) {
        s.overflowed = true;
        return;
    }
    BYTE b[AdapterEventRecord::kSize];
    if (s.overflowed) {
        AdapterEventRecord{kAdapterResync, 0, r.time}.Encode(b);
        s.queue.insert(s.queue.end(), b, b + sizeof b);
        s.overflowed = false;
    }
    r.Encode(b);
    s.queue.insert(s.queue.end(), b, b + sizeof b);
    s.receiveEvent.Set();
}

void CQorEmulatedAdapter::EnqueueBytes(PortState& s, const BYTE* data, size_t n) {
    const size_t room = m_config.queueBytes - std::min<size_t>(s.queue.size(), m_config.queueBytes);
    s.queue.insert(s.queue.end(), data, data + std::min(n, room));
    if (!s.queue.empty()) s.receiveEvent.Set();
}

void CQorEmulatedAdapter::AdvanceLocked(LONGLONG t) {
    if (t < m_reported) return;
    const DWORD period = TimerPeriod();
    enum class Source { Own, Other, Modem };
    struct Item {
        LONGLONG ns;
        Source source;
        AdapterLineOutput out;
        BYTE type;
    };
    std::array<std::vector<Item>, 2> items;
    std::vector<AdapterLineOutput> outs;
    for (int p = 0; p < 2; ++p) {
        PortState& s = m_ports[p];
        if (!s.open) continue;
        if (s.own) {
            outs.clear();
            s.own->Advance(m_lines[p], t, outs);
            for (const auto& o : outs) items[p].push_back({o.ns, Source::Own, o, 0});
        }
        if (s.other) {
            outs.clear();
            AdapterLine& line = OtherLineOf(p);
            s.other->Advance(line, t, outs);
            for (const auto& o : outs)
                items[p].push_back({o.ns, Source::Other, o,
                                    static_cast<BYTE>(line.TakeFrameEnd(o.ns) ? kAdapterOtherEnd : kAdapterOtherByte)});
        }
    }
    std::array<BYTE, 2> modemBefore{m_lines[0].ModemBits(), m_lines[1].ModemBits()};
    for (int l = 0; l < 2; ++l) {
        AdapterModemChange change;
        while (m_lines[l].TakeModemChange(t, &change))
            if (m_ports[l].open) items[l].push_back({change.ns, Source::Modem, {change.ns, change.bits}, 0});
    }
    for (int p = 0; p < 2; ++p) {
        PortState& s = m_ports[p];
        auto& list = items[p];
        std::stable_sort(list.begin(), list.end(), [](const Item& a, const Item& b) { return a.ns < b.ns; });
        BYTE modem = modemBefore[p];
        // Raw sampling on a line whose protocol fills it with 0 between
        // frames: the idle bytes after a frame are that fill, as the
        // protocol's own line carries it, not the emulated line's mark.
        const bool spaceFill = s.mode == Mode::Raw && s.settings.syncSet && (s.settings.syncA & 0xFF) == 0 &&
                               (s.settings.syncB & 0xFF) == 0;
        for (Item& it : list) {
            if (spaceFill && it.source != Source::Modem && it.out.idle) it.out.value = 0;
            const WORD time = AdapterTimerAt(it.ns, period);
            switch (it.source) {
            case Source::Own:
                if (s.mode == Mode::BitOriented) {
                    EnqueueBytes(s, &it.out.value, 1);
                } else if (!s.settings.control.dsrSensitive || (modem & kAdapterModemDsr)) {
                    const BYTE type = it.out.fault == AdapterCharFault::None     ? kAdapterOwnByte
                                      : it.out.fault == AdapterCharFault::Parity ? kAdapterOwnParity
                                                                                 : kAdapterOwnFraming;
                    Enqueue(s, {type, it.out.value, time});
                }
                break;
            case Source::Other: Enqueue(s, {it.type, it.out.value, time}); break;
            case Source::Modem: {
                const BYTE bits = it.out.value;
                const DWORD ev = ModemEvents(static_cast<BYTE>(bits ^ modem)) & s.eventMask;
                modem = bits;
                if (ev) {
                    s.pendingEvents |= ev;
                    s.lineEvent.Set();
                }
                if (s.mode != Mode::BitOriented) Enqueue(s, {kAdapterModemStatus, bits, time});
                break;
            }
            }
        }
    }
    // Forget what no receiver will look at again, and frame ends no byte can claim.
    auto forget = [t](AdapterLine& line, std::initializer_list<const AdapterReceiver*> readers,
                      const AdapterReceiver* otherReader) {
        LONGLONG keep = t;
        for (const AdapterReceiver* r : readers)
            if (r) keep = std::min(keep, r->NeededFrom());
        line.Forget(keep);
        line.TakeFrameEnd(otherReader ? std::min(t, otherReader->NeededFrom()) - 1 : t);
    };
    for (int l = 0; l < 2; ++l) {
        const AdapterReceiver* own = m_ports[l].own.get();
        const AdapterReceiver* crossOther = m_config.crossView ? m_ports[1 - l].other.get() : nullptr;
        forget(m_lines[l], {own, crossOther}, crossOther);
        const AdapterReceiver* echoOther = m_config.crossView ? nullptr : m_ports[l].other.get();
        forget(m_echo[l], {echoOther}, echoOther);
    }
    m_reported = t;
    if (!m_realClock) m_clock = std::max(m_clock, t);
}

// --- port operations

namespace {

// A setting that the card takes through an I/O control function and the USB
// adapter through a command (0 where one of them has none), with its values.
struct SettingRule {
    DWORD cardFunction;
    DWORD usbCommand;
    int values;
    bool changesMode;
    void (*apply)(EmulatedPortSettings& s, DWORD a, DWORD b);
};

constexpr SettingRule kSettingRules[] = {
    {kAdapterFnEnable, kUsbEnable, 1, false, [](EmulatedPortSettings& s, DWORD a, DWORD) { s.enable = a; }},
    {kAdapterFnKeyingDelays, kUsbKeyingDelays, 2, false,
     [](EmulatedPortSettings& s, DWORD a, DWORD b) {
         s.keyingPre = a;
         s.keyingPost = b;
     }},
    {kAdapterFnSyncPair, kUsbSyncPair, 2, false,
     [](EmulatedPortSettings& s, DWORD a, DWORD b) {
         s.syncA = a;
         s.syncB = b;
         s.syncSet = true;
     }},
    {kAdapterFnCarrierDelay, kUsbCarrierDelay, 1, false,
     [](EmulatedPortSettings& s, DWORD a, DWORD) { s.carrierDelay = a; }},
    {kAdapterFnTransmitMode1, kUsbTransmitMode, 1, false,
     [](EmulatedPortSettings& s, DWORD a, DWORD) { s.transmitMode[0] = a; }},
    {kAdapterFnTransmitMode2, 0, 1, false, [](EmulatedPortSettings& s, DWORD a, DWORD) { s.transmitMode[1] = a; }},
    {kAdapterFnTransmitMode3, 0, 1, false, [](EmulatedPortSettings& s, DWORD a, DWORD) { s.transmitMode[2] = a; }},
    {kAdapterFnTransmitValue, 0, 1, false, [](EmulatedPortSettings& s, DWORD a, DWORD) { s.transmitValue = a; }},
    {kAdapterFnFrameMode, 0, 2, true,
     [](EmulatedPortSettings& s, DWORD a, DWORD b) {
         s.cardBitOriented = a != 0;
         s.cardOption = b;
     }},
    {0, kUsbLineMode, 1, true, [](EmulatedPortSettings& s, DWORD a, DWORD) { s.usbLineMode = a; }},
    {0, kUsbOutputs, 1, false, [](EmulatedPortSettings& s, DWORD a, DWORD) { s.outputs = a; }},
    {0, kUsbRtsToggle, 1, false, [](EmulatedPortSettings& s, DWORD a, DWORD) { s.control.rtsToggle = a != 0; }},
    {0, kUsbCtsHandshake, 1, false, [](EmulatedPortSettings& s, DWORD a, DWORD) { s.control.ctsHandshake = a != 0; }},
    {0, kUsbDsrSensitivity, 1, false, [](EmulatedPortSettings& s, DWORD a, DWORD) { s.control.dsrSensitive = a != 0; }},
};

const SettingRule* RuleOf(DWORD number, bool usb) {
    for (const auto& r : kSettingRules)
        if ((usb ? r.usbCommand : r.cardFunction) == number) return &r;
    return nullptr;
}

}  // namespace

BOOL CQorEmulatedAdapter::ApplySetting(int port, SettingSetter apply, bool changesMode, DWORD a, DWORD b) {
    apply(m_ports[port].settings, a, b);
    if (!changesMode) return TRUE;
    RebuildReceivers(port);
    return SyncTapFormat(port);
}

BOOL CQorEmulatedAdapter::IoControl(int port, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                    DWORD* returned) {
    std::lock_guard<std::mutex> lock(m_lock);
    PortState& s = m_ports[port];
    if (returned) *returned = 0;
    if (!s.open) return Fail(port, "the port is closed");
    if ((code & 0xFFFF0000) != AdapterControlCode(0) || (code & 3) != 0)
        return Fail(port, CString::Formatted("I/O control code 0x%08X is not the adapter's", code));
    const DWORD fn = (code & 0xFFFF) / 4;
    const bool usb = m_config.kind == AdapterKind::Usb;
    if (fn == kAdapterFnUsbCommand || fn == kAdapterFnUsbReply) {
        if (!usb) return Fail(port, "the card takes no USB command blocks");
        if (fn == kAdapterFnUsbCommand) return UsbCommand(port, static_cast<const BYTE*>(in), in ? inSize : 0);
        if (!out || outSize < UsbReply::kSize)
            return Fail(port, CString::Formatted("a USB reply needs %u bytes", UsbReply::kSize));
        if (!s.hasReply) return Fail(port, "no USB reply is waiting");
        s.reply.Encode(static_cast<BYTE*>(out));
        s.hasReply = false;
        if (returned) *returned = UsbReply::kSize;
        return TRUE;
    }
    if (usb) return Fail(port, CString::Formatted("the USB adapter has no I/O control function 0x%X", fn));
    if (fn == kAdapterFnTimerPeriod) {
        if (!out || outSize < 4) return Fail(port, "the timer period needs 4 bytes");
        StoreLe32(out, TimerPeriod());
        if (returned) *returned = 4;
        return TRUE;
    }
    const SettingRule* rule = RuleOf(fn, false);
    if (!rule) return Fail(port, CString::Formatted("adapter function 0x%X is unknown", fn));
    const DWORD size = 4 * static_cast<DWORD>(rule->values);
    if (!in || inSize != size)
        return Fail(port,
                    CString::Formatted("adapter function 0x%X takes %u bytes, not %u", fn, size, in ? inSize : 0));
    return ApplySetting(port, rule->apply, rule->changesMode, LoadLe32(in),
                        rule->values > 1 ? LoadLe32(static_cast<const BYTE*>(in) + 4) : 0);
}

BOOL CQorEmulatedAdapter::UsbCommand(int port, const BYTE* in, DWORD inSize) {
    PortState& s = m_ports[port];
    UsbCommandBlock b;
    CString why;
    if (!in || !UsbCommandBlock::Decode(in, inSize, &b, &why))
        return Fail(port, why.IsEmpty() ? "no command block" : why);
    DWORD replyValue = 0;
    if (const SettingRule* rule = RuleOf(b.command, true)) {
        if (b.size < 8u + 4u * static_cast<DWORD>(rule->values))
            return Fail(port, CString::Formatted("USB command %u needs %d value(s)", b.command, rule->values));
        if (b.command == kUsbLineMode && b.value > kUsbModeBitOrientedOption)
            return Fail(port, CString::Formatted("line mode %u is unknown", b.value));
        if (!ApplySetting(port, rule->apply, rule->changesMode, b.value, b.value2)) return FALSE;
    } else {
        switch (b.command) {
        case kUsbResync:
            ++s.settings.resyncs;
            Restart(port, true);
            break;
        case kUsbSerialNumber: replyValue = m_config.serialNumber; break;
        case kUsbReset:
            ++s.settings.resets;
            Restart(port, false);
            break;
        case kUsbFirmwareVersion: replyValue = m_config.firmwareVersion; break;
        default: return Fail(port, CString::Formatted("USB command %u is unknown", b.command));
        }
    }
    s.reply = UsbReply{UsbReply::kSize, b.command, replyValue};
    s.hasReply = true;
    return TRUE;
}

void CQorEmulatedAdapter::Restart(int port, bool resyncDone) {
    PortState& s = m_ports[port];
    s.queue.clear();
    s.overflowed = false;
    s.receiveEvent.Reset();
    RebuildReceivers(port);
    if (resyncDone) Enqueue(s, {kAdapterResyncDone, 0, AdapterTimerAt(m_reported, TimerPeriod())});
}

BOOL CQorEmulatedAdapter::SetLine(int port, DWORD baud, int dataBits, int parity, int stopBits) {
    std::lock_guard<std::mutex> lock(m_lock);
    PortState& s = m_ports[port];
    if (!s.open) return Fail(port, "the port is closed");
    const bool raw = dataBits == 0;
    if (raw && m_config.kind == AdapterKind::Usb) dataBits = 8;
    const AdapterCharFormat f{baud, raw ? 8 : dataBits, parity, stopBits};
    CString why;
    if (!f.IsValid(&why)) return Fail(port, why);
    s.settings.format = f;
    s.settings.dataBits = dataBits;
    RebuildReceivers(port);
    return SyncTapFormat(port);
}

BOOL CQorEmulatedAdapter::SyncTapFormat(int port) {
    Tap& tap = m_taps[port];
    if (tap.fd < 0) return TRUE;
    // In character mode the port's serial port runs the port's format; when
    // sampling or framing bits, the monitored link's format of the settings.
    const PortState& s = m_ports[port];
    const AdapterCharFormat& f = s.mode == Mode::Async ? s.settings.format : m_config.tapFormat;
    if (tap.format == f) return TRUE;
    CString why;
    if (!serial::SetLineFormat(tap.fd, serial::LineFormat{f.baud, f.dataBits, f.parity, f.stopBits}, &why))
        return Fail(port, why);
    tap.format = f;
    return TRUE;
}

BOOL CQorEmulatedAdapter::SetLineControl(int port, const AdapterLineControl& control) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_ports[port].open) return Fail(port, "the port is closed");
    m_ports[port].settings.control = control;
    return TRUE;
}

AdapterReadResult CQorEmulatedAdapter::Read(int port, BYTE* buf, DWORD n, DWORD* got, DWORD timeoutMs, CEvent* stop) {
    PortState& s = m_ports[port];
    *got = 0;
    s.abortEvent.Reset();
    const unsigned aborts = s.abortCount.load();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!s.open) {
                Fail(port, "the port is closed");
                return AdapterReadResult::Failed;
            }
            const size_t take = std::min<size_t>(n - *got, s.queue.size());
            std::copy_n(s.queue.begin(), take, buf + *got);
            s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(take));
            *got += static_cast<DWORD>(take);
            if (s.queue.empty()) s.receiveEvent.Reset();
        }
        if (*got == n) return AdapterReadResult::Done;
        if (s.abortCount.load() != aborts) return AdapterReadResult::Aborted;
        DWORD wait = INFINITE;
        if (timeoutMs != INFINITE) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return AdapterReadResult::TimedOut;
            wait = static_cast<DWORD>(left);
        }
        CEvent* events[3] = {&s.abortEvent, &s.receiveEvent, stop};
        const int r = WaitForAny(std::span<CEvent* const>(events, 3), wait);
        if (r == 2) return AdapterReadResult::Stopped;
        if (r == kWaitFailed) {
            Fail(port, "the wait for received bytes failed");
            return AdapterReadResult::Failed;
        }
    }
}

BOOL CQorEmulatedAdapter::Write(int port, const BYTE* buf, DWORD n, DWORD timeoutMs) {
    std::vector<BYTE> chars;
    std::vector<BYTE> joined;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        PortState& s = m_ports[port];
        if (!s.open) return Fail(port, "the port is closed");
        if (n == 0) return TRUE;
        const Tap& tap = m_taps[port];
        if (s.mode == Mode::BitOriented && tap.fd >= 0)
            return Fail(port, "a serial port carries asynchronous characters, not bit-oriented frames");
        const AdapterCharFormat& f = s.settings.format;
        const LONGLONG from = std::max({NowLocked(), s.txFree, m_reported});
        AdapterLine* lines[2] = {&m_lines[1 - port], m_config.crossView ? nullptr : &m_echo[port]};
        LONGLONG end = from;
        LONGLONG frameEnd = -1;
        switch (s.mode) {
        case Mode::Async:
            for (AdapterLine* line : lines) {
                if (!line) continue;
                LONGLONG t = from;
                for (DWORD i = 0; i < n; ++i) {
                    frameEnd = AdapterSendChar(*line, t, f, buf[i]);
                    t = AdapterCharEndNs(t, f);
                }
                end = t;
            }
            chars.assign(buf, buf + n);
            s.written.insert(s.written.end(), buf, buf + n);
            break;
        case Mode::Raw: {
            // The bits go out in step with the sampling clock, byte for byte,
            // so the adapter reports them as they were written.
            const AdapterRawSampler clock(f.baud, 0, 0);
            const LONGLONG half = AdapterBitOffsetNs(f.baud, 1);
            const LONGLONG first = (clock.SampleAtOrAfter(from + half) + 7) / 8 * 8;
            const LONGLONG start = clock.SampleNs(first) - half;
            for (AdapterLine* line : lines) {
                if (!line) continue;
                AdapterLineWriter w(*line, start, f.baud);
                for (DWORD i = 0; i < n; ++i) w.PutMsbFirst(buf[i]);
                w.Finish();
                end = frameEnd = w.Now();
            }
            if (tap.fd >= 0) {
                // What a receiver at the tapped line's format makes of the bits.
                AdapterLine scratch;
                AdapterLineWriter w(scratch, start, f.baud);
                for (DWORD i = 0; i < n; ++i) w.PutMsbFirst(buf[i]);
                w.Finish();
                AdapterAsyncReceiver rx(tap.format, start);
                std::vector<AdapterLineOutput> outs;
                rx.Advance(scratch, AdapterCharEndNs(end, tap.format), outs);
                for (const auto& o : outs) chars.push_back(o.value);
            }
            if (port == kPortA && m_join.fd >= 0) {
                // The samples go to the joined adapter: its baud, their
                // count, the samples.
                joined.resize(8);
                StoreLe32(joined.data(), f.baud);
                StoreLe32(joined.data() + 4, n);
                joined.insert(joined.end(), buf, buf + n);
            }
            s.written.insert(s.written.end(), buf, buf + n);
            break;
        }
        case Mode::BitOriented: {
            const bool nrzi = m_config.kind == AdapterKind::Usb ? s.settings.usbLineMode == kUsbModeBitOrientedOption
                                                                : s.settings.cardOption != 0;
            for (AdapterLine* line : lines)
                if (line) end = AdapterSendHdlcFrame(*line, from, f.baud, buf, n, nrzi);
            const WORD fcs = AdapterHdlcFcs(buf, n);
            s.written.insert(s.written.end(), buf, buf + n);
            s.written.push_back(LOBYTE(fcs));
            s.written.push_back(HIBYTE(fcs));
            break;
        }
        }
        if (frameEnd >= 0) OtherLineOf(port).MarkFrameEnd(frameEnd);
        s.txFree = end;
    }
    if (!joined.empty() && !JoinWrite(joined, timeoutMs)) {
        std::lock_guard<std::mutex> lock(m_lock);
        return Fail(port, "the write to the joined adapter did not finish");
    }
    if (!chars.empty() && !TapWrite(port, chars, timeoutMs)) {
        std::lock_guard<std::mutex> lock(m_lock);
        return Fail(port, CString::Formatted("the write to %s did not finish", m_taps[port].path.c_str()));
    }
    return TRUE;
}

BOOL CQorEmulatedAdapter::GetQueueCounts(int port, DWORD* in, DWORD* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_ports[port].open) return Fail(port, "the port is closed");
    if (in) *in = static_cast<DWORD>(m_ports[port].queue.size());
    if (out) *out = 0;
    return TRUE;
}

BOOL CQorEmulatedAdapter::GetModemStatus(int port, int* carrier, int* cts, int* dsr) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_ports[port].open) return Fail(port, "the port is closed");
    const BYTE bits = m_lines[port].ModemBits();
    if (carrier) *carrier = (bits & kAdapterModemCarrier) ? 1 : 0;
    if (cts) *cts = (bits & kAdapterModemCts) ? 1 : 0;
    if (dsr) *dsr = (bits & kAdapterModemDsr) ? 1 : 0;
    return TRUE;
}

BOOL CQorEmulatedAdapter::SetModemOutputs(int port, int rts, int dtr) {
    std::lock_guard<std::mutex> lock(m_lock);
    PortState& s = m_ports[port];
    if (!s.open) return Fail(port, "the port is closed");
    s.settings.rts = rts ? 1 : 0;
    s.settings.dtr = dtr ? 1 : 0;
    const Tap& tap = m_taps[port];
    if (tap.fd >= 0 && tap.modemLines) {
        const int set = (rts ? TIOCM_RTS : 0) | (dtr ? TIOCM_DTR : 0);
        const int clear = (rts ? 0 : TIOCM_RTS) | (dtr ? 0 : TIOCM_DTR);
        CString why;
        if (!serial::ChangeModemBits(tap.fd, set, clear, &why)) return Fail(port, why);
    }
    return TRUE;
}

BOOL CQorEmulatedAdapter::Purge(int port, DWORD flags) {
    std::lock_guard<std::mutex> lock(m_lock);
    PortState& s = m_ports[port];
    if (!s.open) return Fail(port, "the port is closed");
    if (flags & serial::kPurgeRxClear) {
        s.queue.clear();
        s.overflowed = false;
        s.receiveEvent.Reset();
    }
    if (flags & serial::kPurgeRxAbort) {
        ++s.abortCount;
        s.abortEvent.Set();
    }
    return TRUE;
}

BOOL CQorEmulatedAdapter::SetEventMask(int port, DWORD mask) {
    std::lock_guard<std::mutex> lock(m_lock);
    PortState& s = m_ports[port];
    if (!s.open) return Fail(port, "the port is closed");
    s.eventMask = mask & (serial::kEvCts | serial::kEvDsr | serial::kEvCarrier);
    s.pendingEvents = 0;
    return TRUE;
}

DWORD CQorEmulatedAdapter::TakeLineEvents(int port) {
    std::lock_guard<std::mutex> lock(m_lock);
    const DWORD ev = m_ports[port].pendingEvents;
    m_ports[port].pendingEvents = 0;
    return ev;
}

std::vector<BYTE> CQorEmulatedAdapter::TakeWritten(int port) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<BYTE> out;
    if (port == kPortA || port == kPortB) out.swap(m_ports[port].written);
    return out;
}

EmulatedPortSettings CQorEmulatedAdapter::GetPortSettings(int port) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ports[port == kPortB ? kPortB : kPortA].settings;
}

CString CQorEmulatedAdapter::GetTapError() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tapError;
}

// --- the tap

LONGLONG CQorEmulatedAdapter::TapLagNs() const {
    LONGLONG longest = 0;
    for (const Tap& tap : m_taps)
        if (tap.fd >= 0) longest = std::max(longest, AdapterCharEndNs(0, tap.format));
    // Samples through the joining socket come a write at a time.
    if (m_config.IsJoined()) longest = std::max(longest, kJoinLagNs);
    return 2 * longest + 10 * kNsPerMs;
}

bool CQorEmulatedAdapter::StartTap(CString* error) {
    if (m_config.IsJoined() && !OpenJoin(error)) return false;
    const CString paths[2] = {m_config.tapA, m_config.tapB};
    std::array<Tap, 2> taps;
    for (int l = 0; l < 2; ++l) {
        if (paths[l].IsEmpty()) continue;
        CString why;
        const int fd = serial::OpenDevice(paths[l], &why);
        const AdapterCharFormat& f = m_config.tapFormat;
        if (fd < 0 || !serial::SetLineFormat(fd, serial::LineFormat{f.baud, f.dataBits, f.parity, f.stopBits}, &why)) {
            if (fd >= 0) ::close(fd);
            for (Tap& t : taps)
                if (t.fd >= 0) ::close(t.fd);
            if (error) *error = CString::Formatted("line %c: ", PortLetter(l)) + why;
            return false;
        }
        taps[l].fd = fd;
        taps[l].path = paths[l];
        taps[l].format = f;
        int bits = 0;
        taps[l].modemLines = serial::GetModemBits(fd, &bits, nullptr);
        taps[l].modemBits = bits;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int l = 0; l < 2; ++l) {
            m_taps[l] = std::move(taps[l]);
            if (m_taps[l].modemLines) m_lines[l].ResetModemBits(ModemBitsOfTty(m_taps[l].modemBits));
        }
        m_tapError.Empty();
        // The lines were not watched while no port was open.
        m_reported = std::max(m_reported, NowLocked());
    }
    m_tapStop.Reset();
    m_tapWatching.Reset();
    m_tapThread = std::make_unique<CThread>();
    if (!m_tapThread->Start([this] { return TapLoop(); }, ThreadPriority::AboveNormal, "adapter tap")) {
        m_tapThread.reset();
        StopTap();
        if (error) *error = "the adapter's tap thread cannot start";
        return false;
    }
    // Characters are stamped when the tap reads them: until its thread first
    // runs (which a busy machine may put off for a good part of a second),
    // whatever arrives would be stamped late, and the two lines' characters
    // could come out of order. The port opens once the lines are watched.
    m_tapWatching.Wait(kTapStartMs);
    return true;
}

void CQorEmulatedAdapter::StopTap() {
    if (m_tapThread) {
        m_tapStop.Set();
        m_tapThread->Join();
        m_tapThread.reset();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (Tap& tap : m_taps) {
        if (tap.fd >= 0) ::close(tap.fd);
        tap = Tap{};
    }
    if (m_join.fd >= 0) ::close(m_join.fd);
    if (m_join.listenFd >= 0) {
        ::close(m_join.listenFd);
        ::unlink(m_config.join.c_str());
    }
    m_join = Join{};
}

DWORD CQorEmulatedAdapter::TapLoop() {
    LONGLONG lastModemPoll = 0;
    bool watching = false;
    for (;;) {
        WaitItem items[4] = {WaitItem::Of(m_tapStop), WaitItem{}, WaitItem{}, WaitItem{}};
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (int l = 0; l < 2; ++l)
                if (m_taps[l].fd >= 0 && !m_taps[l].lost) items[1 + l] = WaitItem::Of(m_taps[l].fd);
            if (m_join.fd >= 0)
                items[3] = WaitItem::Of(m_join.fd);
            else if (m_join.listenFd >= 0)
                items[3] = WaitItem::Of(m_join.listenFd);
        }
        if (!watching) {
            m_tapWatching.Set();
            watching = true;
        }
        const int r = WaitForAny(std::span<WaitItem>(items, 4), 5);
        if (r == 0) return 0;
        std::lock_guard<std::mutex> lock(m_lock);
        const LONGLONG now = NowLocked();
        for (int l = 0; l < 2; ++l)
            if (items[1 + l].revents) TapRead(l, now);
        if (items[3].revents) {
            if (m_join.fd >= 0)
                JoinRead(now);
            else
                JoinAccept();
        }
        if (now - lastModemPoll >= 20 * kNsPerMs) {
            lastModemPoll = now;
            for (int l = 0; l < 2; ++l) TapModemLines(l, now);
        }
        AdvanceLocked(std::max(m_reported, now - TapLagNs()));
    }
}

void CQorEmulatedAdapter::TapRead(int line, LONGLONG now) {
    Tap& tap = m_taps[line];
    BYTE raw[512];
    const ssize_t r = ::read(tap.fd, raw, sizeof raw);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (r <= 0) {
        // Hung up or failed: the line is no longer watched (the descriptor
        // stays open until the tap stops, so a write in progress is safe).
        m_tapError = CString::Formatted("line %c: %s", PortLetter(line),
                                        r == 0 ? "the serial port was hung up" : std::strerror(errno));
        tap.lost = true;
        return;
    }
    struct Char {
        BYTE value;
        AdapterCharFault fault;
    };
    std::vector<Char> chars;
    for (ssize_t i = 0; i < r; ++i) {
        BYTE out[2];
        DWORD marked = 0;
        const size_t n = tap.marks.Decode(raw + i, 1, out, &marked, 1);
        const AdapterCharFault fault = marked
                                           ? (tap.format.parity ? AdapterCharFault::Parity : AdapterCharFault::Framing)
                                           : AdapterCharFault::None;
        for (size_t k = 0; k < n; ++k) chars.push_back({out[k], fault});
    }
    // The last character ended as it was read; the ones before it back to back.
    const LONGLONG length = AdapterCharEndNs(0, tap.format);
    const LONGLONG count = static_cast<LONGLONG>(chars.size());
    for (LONGLONG i = 0; i < count; ++i) {
        const LONGLONG start = std::max({now - (count - i) * length, tap.lineFree, m_reported});
        AdapterSendChar(m_lines[line], start, tap.format, chars[i].value, chars[i].fault);
        tap.lineFree = AdapterCharEndNs(start, tap.format);
    }
}

void CQorEmulatedAdapter::TapModemLines(int line, LONGLONG now) {
    Tap& tap = m_taps[line];
    if (tap.fd < 0 || !tap.modemLines || tap.lost) return;
    int bits = 0;
    if (!serial::GetModemBits(tap.fd, &bits, nullptr) || bits == tap.modemBits) return;
    tap.modemBits = bits;
    const BYTE adapterBits = ModemBitsOfTty(bits);
    if (m_lines[line].FinalModemBits() != adapterBits) m_lines[line].AddModemChange(Clamp(now), adapterBits);
}

bool CQorEmulatedAdapter::TapWrite(int port, const std::vector<BYTE>& chars, DWORD timeoutMs) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        fd = m_taps[port].fd;
    }
    if (fd < 0) return true;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
    size_t done = 0;
    while (done < chars.size()) {
        const ssize_t w = ::write(fd, chars.data() + done, chars.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        int wait = -1;
        if (timeoutMs != INFINITE) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return false;
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, wait) < 0 && errno != EINTR) return false;
    }
    return true;
}

// --- the join

bool CQorEmulatedAdapter::IsJoinConnected() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_join.fd >= 0;
}

bool CQorEmulatedAdapter::OpenJoin(CString* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_config.join.c_str(), sizeof address.sun_path - 1);
    auto fail = [&](const char* what, int fd) {
        if (error) *error = CString::Formatted("join %s: %s %s", m_config.join.c_str(), what, std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return false;
    };
    // The other adapter may be listening already.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("no socket:", -1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_join = Join{};
        m_join.fd = fd;
        return true;
    }
    const int refused = errno;
    ::close(fd);
    if (refused != ENOENT && refused != ECONNREFUSED) {
        errno = refused;
        return fail("cannot connect:", -1);
    }
    // Else this adapter listens; a socket file nobody listens on is stale.
    if (refused == ECONNREFUSED) ::unlink(m_config.join.c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("no socket:", -1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail("cannot listen:", fd);
    if (::listen(fd, 1) != 0) return fail("cannot listen:", fd);
    std::lock_guard<std::mutex> lock(m_lock);
    m_join = Join{};
    m_join.listenFd = fd;
    m_join.listening = true;
    return true;
}

void CQorEmulatedAdapter::JoinAccept() {
    const int fd = ::accept4(m_join.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    m_join.fd = fd;
    m_join.pending.clear();
}

void CQorEmulatedAdapter::JoinRead(LONGLONG now) {
    BYTE chunk[4096];
    const ssize_t r = ::read(m_join.fd, chunk, sizeof chunk);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (r <= 0) {
        // The other adapter went away: wait for it (or another) again.
        ::close(m_join.fd);
        m_join.fd = -1;
        m_join.pending.clear();
        if (m_join.listenFd < 0) m_tapError = "the joined adapter went away";
        return;
    }
    m_join.pending.insert(m_join.pending.end(), chunk, chunk + r);
    // Whole messages: baud, count, samples, each placed on line A.
    size_t at = 0;
    while (m_join.pending.size() - at >= 8) {
        const DWORD baud = LoadLe32(m_join.pending.data() + at);
        const DWORD count = LoadLe32(m_join.pending.data() + at + 4);
        if (baud == 0 || count > kMaxJoinSamples) {
            // No message of ours: the rest is dropped.
            m_tapError = "the joined adapter sent no line samples";
            m_join.pending.clear();
            return;
        }
        if (m_join.pending.size() - at - 8 < count) break;
        const BYTE* samples = m_join.pending.data() + at + 8;
        // The samples go on the line from the time they came, as the other
        // adapter sends them from the time they were written: a frame the
        // other side wrote in several pieces, each when the one before had
        // gone out, stays in one piece here. They start on a byte of this
        // adapter's sampling clock, as a port's own raw writes do, so that
        // its ports read them back in the bytes they were written in (a
        // frame that begins on a 1 bit is not run together with the idle
        // line before it).
        const LONGLONG from = std::max({now, m_join.lineFree, m_reported});
        const AdapterRawSampler clock(baud, 0, 0);
        const LONGLONG half = AdapterBitOffsetNs(baud, 1);
        const LONGLONG start = clock.SampleNs((clock.SampleAtOrAfter(from + half) + 7) / 8 * 8) - half;
        AdapterLineWriter w(m_lines[kPortA], start, baud);
        for (DWORD i = 0; i < count; ++i) w.PutMsbFirst(samples[i]);
        w.Finish();
        m_join.lineFree = w.Now();
        at += 8 + count;
    }
    m_join.pending.erase(m_join.pending.begin(), m_join.pending.begin() + static_cast<long>(at));
}

bool CQorEmulatedAdapter::JoinWrite(const std::vector<BYTE>& message, DWORD timeoutMs) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        fd = m_join.fd;
    }
    if (fd < 0) return true;  // nobody on the other end of the cable yet
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
    size_t done = 0;
    while (done < message.size()) {
        const ssize_t w = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        int wait = -1;
        if (timeoutMs != INFINITE) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return false;
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, wait) < 0 && errno != EINTR) return false;
    }
    return true;
}
