/*
 * Opens and sets up Linux serial ports through termios and ioctl calls, lists the ports found in
 * sysfs, and watches for modem-line and device changes. OpenDevice yields the descriptor that the
 * line functions then work on, and failures are reported as text through an optional CString.
 * SetLineFormat has the kernel mark damaged characters in the received stream and ErrorMarkDecoder
 * takes those marks out again, so the two must agree. ModemWatcher runs a thread that compares
 * line states and driver counters, while DeviceChangeMonitor reads kernel events from a socket and
 * is polled through TakeChanges.
 */
#include "platform/serial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/netlink.h>
#include <linux/serial.h>
#include <mutex>
#include <pthread.h>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace serial {
namespace {

struct SpeedEntry {
    DWORD baud;
    speed_t speed;
};

// The one table behind both directions: SpeedOf and BaudOf search it, and a rate without an entry
// is refused by SetLineFormat.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedOf(DWORD baud, speed_t* speed) {
    for (const auto& e : kSpeeds) {
        if (e.baud == baud) {
            *speed = e.speed;
            return true;
        }
    }
    return false;
}

DWORD BaudOf(speed_t speed) {
    for (const auto& e : kSpeeds)
        if (e.speed == speed) return e.baud;
    return 0;
}

// Reads errno, so a caller that closes a descriptor first has to save errno and put it back before
// calling.
bool Fail(CString* error, const char* what) {
    if (error) *error = CString::Formatted("%s: %s", what, std::strerror(errno));
    return false;
}

bool FailText(CString* error, const CString& text) {
    if (error) *error = text;
    return false;
}

// The kEv* bits and the TIOCM_* lines they watch.
struct LineEvent {
    DWORD ev;
    int line;
};
// LinesOf and EventsOf read this table in opposite directions. kLineCounterEvents uses the same
// event bits, so a changed level and a grown counter are reported alike.
constexpr LineEvent kLineEvents[] = {
    {kEvCts, TIOCM_CTS}, {kEvDsr, TIOCM_DSR}, {kEvCarrier, TIOCM_CAR}, {kEvRing, TIOCM_RNG}};

int LinesOf(DWORD mask) {
    int lines = 0;
    for (const auto& e : kLineEvents)
        if (mask & e.ev) lines |= e.line;
    return lines;
}

DWORD EventsOf(int lines) {
    DWORD ev = 0;
    for (const auto& e : kLineEvents)
        if (lines & e.line) ev |= e.ev;
    return ev;
}

// A counter of the driver and the bit that tells it grew.
struct CounterBit {
    DWORD LineCounters::*counter;
    DWORD bit;
};
constexpr CounterBit kLineCounterEvents[] = {
    {&LineCounters::cts, kEvCts},
    {&LineCounters::dsr, kEvDsr},
    {&LineCounters::carrier, kEvCarrier},
    {&LineCounters::ring, kEvRing},
};
constexpr CounterBit kErrorCounters[] = {
    {&LineCounters::frame, kErrFraming},         {&LineCounters::parity, kErrParity},
    {&LineCounters::overrun, kErrOverrun},       {&LineCounters::brk, kErrBreak},
    {&LineCounters::bufOverrun, kErrRxOverflow},
};

// Tests for a difference, not for a larger value, so a counter that wraps past its maximum is
// still seen. How far it moved is lost: three framing errors set the same bit as one.
template <size_t N>
DWORD GrownBits(const LineCounters& a, const LineCounters& b, const CounterBit (&table)[N]) {
    DWORD bits = 0;
    for (const auto& c : table)
        if (a.*c.counter != b.*c.counter) bits |= c.bit;
    return bits;
}

// Events whose change counters grew (catches a pulse shorter than a sample).
DWORD CounterEvents(const LineCounters& a, const LineCounters& b) { return GrownBits(a, b, kLineCounterEvents); }

CString ReadSysText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line)) return CString();
    CString s(line);
    s.Trim();
    return s;
}

// A USB device's description, found on the tty's device or one of its parents
// (the interface, then the device that carries "product").
CString UsbDescription(const std::filesystem::path& device) {
    std::error_code ec;
    // The path is resolved first because parent_path works on the text: the parent of an
    // unresolved link would be the directory holding the link, not the device's parent.
    auto dir = std::filesystem::canonical(device, ec);
    if (ec) return CString();
    for (int up = 0; up < 4 && !dir.empty() && dir != dir.root_path(); ++up, dir = dir.parent_path()) {
        CString product = ReadSysText(dir / "product");
        if (product.IsEmpty()) continue;
        CString maker = ReadSysText(dir / "manufacturer");
        if (!maker.IsEmpty() && product.Find(maker) < 0) return maker + " " + product;
        return product;
    }
    return CString();
}

// Natural order of tty names: "ttyUSB2" before "ttyUSB10".
bool NameLess(const CString& a, const CString& b) {
    auto split = [](const CString& s) {
        int i = s.GetLength();
        while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
        // A name without trailing digits gets -1 and so sorts ahead of the same name with 0.
        // "ttyUSB10" splits into "ttyUSB" and 10, which compares as a number and follows 2.
        long n = i < s.GetLength() ? std::strtol(s.c_str() + i, nullptr, 10) : -1;
        return std::make_pair(s.Left(i).str(), n);
    };
    return split(a) < split(b);
}

// The signal that interrupts a watcher blocked in the driver's modem wait.
int WakeSignal() { return SIGRTMIN + 4; }

// The handler does nothing, yet it has to exist: the default action would end the process, and an
// ignored signal would not interrupt the wait.
void OnWakeSignal(int) {}

// Installs the (empty) handler of the wake signal once; false when another
// part of the process already uses that signal, in which case watchers sample.
bool WakeSignalReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        struct sigaction old {};
        if (sigaction(WakeSignal(), nullptr, &old) != 0) return;
        if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) return;
        struct sigaction sa {};
        sa.sa_handler = OnWakeSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: the blocked wait returns EINTR
        ready = sigaction(WakeSignal(), &sa, nullptr) == 0;
    });
    return ready;
}

constexpr int kSampleMs = 5;

}  // namespace

bool IsSupportedBaud(DWORD baud) {
    speed_t s;
    return SpeedOf(baud, &s);
}

int OpenDevice(const CString& path, CString* error) {
    // O_NONBLOCK keeps open from waiting for carrier, O_NOCTTY keeps the port from becoming the
    // controlling terminal, and O_CLOEXEC keeps the descriptor out of programs started later.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail(error, path.c_str());
        return -1;
    }
    if (!isatty(fd)) {
        ::close(fd);
        FailText(error, path + ": not a serial device");
        return -1;
    }
    // The two locks cover different programs: flock is noticed by those that also use flock, while
    // TIOCEXCL below makes later opens of the terminal fail, except for privileged processes.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        if (e == EWOULDBLOCK)
            FailText(error, path + ": in use by another program");
        else
            Fail(error, path.c_str());
        return -1;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        Fail(error, path.c_str());
        return -1;
    }
    return fd;
}

namespace {

// Function-local statics are made on first use, so SysfsRoot works even when it is called while
// other statics are still being initialised.
std::mutex& SysfsLock() {
    static std::mutex m;
    return m;
}
CString& SysfsOverride() {
    static CString s;
    return s;
}

// The tty name behind a device path, through its links
// (/dev/serial/by-id/... -> ttyUSB0).
std::string TtyNameOf(const CString& path) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path.str(), ec);
    // When the path cannot be resolved, its own last component serves as the name.
    return (ec ? std::filesystem::path(path.str()) : real).filename().string();
}

// Sets the latency timer file to 1 ms when it is above that.
void SetLatencyTimer(const std::string& file, LowLatency& out) {
    std::ifstream in(file);
    if (!in) return;
    int value = -1;
    in >> value;
    out.hasTimer = true;
    out.timerMs = value;
    if (value == 1) return;
    {
        // The inner block closes the writer before the file is read again. A failed open is caught
        // by the test after the flush, since the stream is then already in a failed state.
        std::ofstream writer(file);
        if (writer) writer << "1\n";
        writer.flush();
        if (!writer) {
            out.note = CString::Formatted("%s stays at %d ms: %s", file.c_str(), value,
                                          errno ? std::strerror(errno) : "not writable");
            return;
        }
    }
    // The value read back is what counts, as a write may succeed without taking effect: a timer at
    // 16 that now reads 1 leaves the note empty, one that still reads 16 fills it.
    std::ifstream again(file);
    int now = -1;
    again >> now;
    out.timerMs = now;
    if (now != 1) out.note = CString::Formatted("%s stays at %d ms", file.c_str(), now);
}

}  // namespace

void OverrideSysfsRoot(const CString& root) {
    std::lock_guard<std::mutex> lock(SysfsLock());
    SysfsOverride() = root;
}

CString SysfsRoot() {
    std::lock_guard<std::mutex> lock(SysfsLock());
    return SysfsOverride().IsEmpty() ? CString("/sys") : SysfsOverride();
}

LowLatency RequestLowLatency(int fd, const CString& path) {
    LowLatency out;
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) == 0) {
        if (info.flags & ASYNC_LOW_LATENCY) {
            out.flag = true;
        } else {
            info.flags |= ASYNC_LOW_LATENCY;
            out.flag = ioctl(fd, TIOCSSERIAL, &info) == 0;
        }
    }
    if (!out.flag) out.note = CString::Formatted("%s: the driver has no low-latency mode", path.c_str());
    // SetLatencyTimer reads errno to explain a failed stream, so a value left by the ioctl calls
    // above must not leak into its message.
    errno = 0;
    LowLatency timer;
    SetLatencyTimer(SysfsRoot().str() + "/bus/usb-serial/devices/" + TtyNameOf(path) + "/latency_timer", timer);
    out.hasTimer = timer.hasTimer;
    out.timerMs = timer.timerMs;
    // A timer at 1 ms gives low latency whatever the flag said.
    if (timer.hasTimer) out.note = timer.note;
    return out;
}

bool SetLineFormat(int fd, const LineFormat& f, CString* error) {
    speed_t speed;
    if (!SpeedOf(f.baud, &speed)) return FailText(error, CString::Formatted("baud rate %u is not supported", f.baud));
    if (f.dataBits < 5 || f.dataBits > 8)
        return FailText(error, CString::Formatted("%d data bits are not supported (5 to 8)", f.dataBits));
    if (f.parity < kParityNone || f.parity > kParitySpace)
        return FailText(error, CString::Formatted("parity code %d is not supported", f.parity));

    termios t{};
    if (tcgetattr(fd, &t) != 0) return Fail(error, "reading the line settings");
    // Kept so that a device that took just a part of the settings can be put back as it was.
    const termios before = t;
    // Raw binary line; line errors marked in the stream (FF 00 c), FF sent as FF FF.
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL);
    t.c_iflag |= INPCK | PARMRK;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // The range check above keeps the index within 0 to 3: 8 data bits take kSizes[3], which is
    // CS8.
    t.c_cflag |= kSizes[f.dataBits - 5];
    // CMSPAR changes the meaning of PARODD from odd or even to mark or space, where the parity bit
    // is fixed at 1 or 0. GetLineFormat undoes the same mapping.
    switch (f.parity) {
    case kParityOdd: t.c_cflag |= PARENB | PARODD; break;
    case kParityEven: t.c_cflag |= PARENB; break;
    case kParityMark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case kParitySpace: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (f.stopBits >= 2) t.c_cflag |= CSTOPB;
    // The descriptor is non-blocking; with VMIN 1 a read returns -1 (EAGAIN)
    // when nothing is waiting and 0 only when the line was hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return Fail(error, "setting the line");

    // tcsetattr succeeds when any part was taken; check the driver took it all.
    termios back{};
    if (tcgetattr(fd, &back) != 0) return Fail(error, "reading the line settings");
    if (cfgetospeed(&back) != speed) {
        tcsetattr(fd, TCSANOW, &before);
        return FailText(error, CString::Formatted("the device refused baud rate %u", f.baud));
    }
    // A pseudo-terminal carries bytes, not characters: it always reads back as
    // 8 bits without parity, and that is no refusal.
    const tcflag_t kChecked = CSIZE | PARENB | PARODD | CSTOPB;
    if (!IsPseudoTerminal(fd) && (back.c_cflag & kChecked) != (t.c_cflag & kChecked)) {
        tcsetattr(fd, TCSANOW, &before);
        return FailText(error, "the device refused the character format");
    }
    return true;
}

bool IsPseudoTerminal(int fd) {
    // A descriptor that cannot be examined counts as a real device, so SetLineFormat then keeps
    // its strict comparison.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;  // Unix98 and legacy terminal ends
}

bool GetLineFormat(int fd, LineFormat* f, CString* error) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return Fail(error, "reading the line settings");
    f->baud = BaudOf(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: f->dataBits = 5; break;
    case CS6: f->dataBits = 6; break;
    case CS7: f->dataBits = 7; break;
    default: f->dataBits = 8; break;
    }
    if (!(t.c_cflag & PARENB))
        f->parity = kParityNone;
    else if (t.c_cflag & CMSPAR)
        f->parity = (t.c_cflag & PARODD) ? kParityMark : kParitySpace;
    else
        f->parity = (t.c_cflag & PARODD) ? kParityOdd : kParityEven;
    f->stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return true;
}

bool GetModemBits(int fd, int* bits, CString* error) {
    if (ioctl(fd, TIOCMGET, bits) == 0) return true;
    // These two codes come from terminals without modem control, a pseudo-terminal for one, and
    // get plainer text than strerror would give.
    if (errno == ENOTTY || errno == EINVAL) return FailText(error, "the device has no modem lines");
    return Fail(error, "reading the modem lines");
}

bool ChangeModemBits(int fd, int setBits, int clearBits, CString* error) {
    // Setting comes before clearing, so a bit given in both masks ends up cleared. When the
    // clearing fails, the bits set first stay set.
    if (setBits && ioctl(fd, TIOCMBIS, &setBits) != 0) {
        if (errno == ENOTTY || errno == EINVAL) return FailText(error, "the device has no modem lines");
        return Fail(error, "setting the modem lines");
    }
    if (clearBits && ioctl(fd, TIOCMBIC, &clearBits) != 0) {
        if (errno == ENOTTY || errno == EINVAL) return FailText(error, "the device has no modem lines");
        return Fail(error, "clearing the modem lines");
    }
    return true;
}

bool GetQueueCounts(int fd, DWORD* in, DWORD* out, CString* error) {
    int i = 0, o = 0;
    if (ioctl(fd, TIOCINQ, &i) != 0) return Fail(error, "reading the receive queue");
    if (ioctl(fd, TIOCOUTQ, &o) != 0) return Fail(error, "reading the transmit queue");
    // Stored after both queries succeeded, so a failure leaves *in and *out untouched; either
    // pointer may be null.
    if (in) *in = static_cast<DWORD>(std::max(i, 0));
    if (out) *out = static_cast<DWORD>(std::max(o, 0));
    return true;
}

// Polls about every half millisecond until the driver's queue is empty and then, where the driver
// can tell, until the last character has left the hardware's shift register. A timeout of 0 or
// less still makes one check.
bool WaitTransmitDone(int fd, int timeoutMs) {
    const LONGLONG end = MonotonicMs() + std::max(timeoutMs, 0);
    bool lsr = true;  // the driver reports its shift register until it says otherwise
    for (;;) {
        int queued = 0;
        bool empty = ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0;
        if (empty && lsr) {
            unsigned int status = 0;
            // A driver that fails this query is not asked again, and an empty queue alone then
            // counts as done.
            if (ioctl(fd, TIOCSERGETLSR, &status) != 0)
                lsr = false;
            else
                empty = (status & TIOCSER_TEMT) != 0;
        }
        if (empty) return true;
        if (MonotonicMs() >= end) return false;
        usleep(500);
    }
}

bool Flush(int fd, bool receive, bool transmit, CString* error) {
    if (!receive && !transmit) return true;
    int which = receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH;
    if (tcflush(fd, which) != 0) return Fail(error, "purging the line");
    return true;
}

bool SetBreak(int fd, bool on, CString* error) {
    if (ioctl(fd, on ? TIOCSBRK : TIOCCBRK) != 0) return Fail(error, on ? "setting a break" : "clearing a break");
    return true;
}

bool GetLineCounters(int fd, LineCounters* c) {
    serial_icounter_struct ic{};
    // *c stays as it was when the driver keeps no counters; the watcher's Run then relies on
    // comparing line states.
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
    c->cts = static_cast<DWORD>(ic.cts);
    c->dsr = static_cast<DWORD>(ic.dsr);
    c->ring = static_cast<DWORD>(ic.rng);
    c->carrier = static_cast<DWORD>(ic.dcd);
    c->frame = static_cast<DWORD>(ic.frame);
    c->overrun = static_cast<DWORD>(ic.overrun);
    c->parity = static_cast<DWORD>(ic.parity);
    c->brk = static_cast<DWORD>(ic.brk);
    c->bufOverrun = static_cast<DWORD>(ic.buf_overrun);
    return true;
}

DWORD CounterErrors(const LineCounters& a, const LineCounters& b) { return GrownBits(a, b, kErrorCounters); }

// Undoes the marking set up in SetLineFormat. The state lives in the object, so a mark split
// between two reads still decodes: FF at the end of one call and 00 41 in the next yield 41 and
// add charError. Error bits are OR-ed in, not reset. out needs room for n + 1 bytes, as an FF held
// over from the previous call can come out ahead of the n new ones.
size_t ErrorMarkDecoder::Decode(const BYTE* in, size_t n, BYTE* out, DWORD* errors, DWORD charError) {
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        BYTE c = in[i];
        switch (m_state) {
        case State::Data:
            if (c == 0xFF)
                m_state = State::Mark;
            else
                out[o++] = c;
            break;
        case State::Mark:
            if (c == 0xFF) {
                out[o++] = 0xFF;
                m_state = State::Data;
            } else if (c == 0x00) {
                m_state = State::MarkZero;
            } else {
                // Not a mark the line produces: keep both bytes as data.
                out[o++] = 0xFF;
                out[o++] = c;
                m_state = State::Data;
            }
            break;
        case State::MarkZero:
            // The damaged character is kept as data. A break arrives as FF 00 00 and thus yields
            // one zero byte with charError.
            out[o++] = c;
            if (errors) *errors |= charError;
            m_state = State::Data;
            break;
        }
    }
    return o;
}

std::vector<DeviceInfo> EnumerateDevices(const CString& classDir, const CString& devDir) {
    namespace fs = std::filesystem;
    std::vector<DeviceInfo> builtIn, others;
    std::error_code ec;
    // The error-code form reports instead of throwing: a missing directory gives an empty list,
    // and an error midway ends the loop with the entries found so far.
    for (fs::directory_iterator it(classDir.str(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        CString name(entry.filename().string());
        if (name.Left(3) != "tty") continue;
        const fs::path device = entry / "device";
        std::error_code e2;
        if (!fs::exists(device, e2)) continue;  // virtual consoles, pseudo-terminals

        DeviceInfo info;
        info.name = name;
        info.path = CString((fs::path(devDir.str()) / name.str()).string());
        const bool usb = name.Left(6) == "ttyUSB" || name.Left(6) == "ttyACM";
        if (usb) {
            CString desc = UsbDescription(device);
            info.friendlyName =
                (desc.IsEmpty() ? CString(name.Left(6) == "ttyACM" ? "USB Modem" : "USB Serial Port") : desc) + " (" +
                name + ")";
            others.push_back(info);
            continue;
        }
        // A UART port is listed only when a UART was found behind it.
        CString type = ReadSysText(entry / "type");
        if (type.IsEmpty() || std::strtol(type.c_str(), nullptr, 0) == 0) continue;
        info.friendlyName = "Serial Port (" + name + ")";
        // The length test is needed because a bare "ttyS" has an empty rest, which would pass the
        // digit comparison. "ttyS4" gets legacyIndex 4.
        if (name.Left(4) == "ttyS" && name.GetLength() > 4 && name.Mid(4).SpanIncluding("0123456789") == name.Mid(4)) {
            info.legacyIndex = std::atoi(name.Mid(4).c_str());
            builtIn.push_back(info);
        } else {
            others.push_back(info);
        }
    }
    std::sort(builtIn.begin(), builtIn.end(),
              [](const DeviceInfo& a, const DeviceInfo& b) { return a.legacyIndex < b.legacyIndex; });
    std::sort(others.begin(), others.end(),
              [](const DeviceInfo& a, const DeviceInfo& b) { return NameLess(a.name, b.name); });
    // Sorted apart and then joined, so the numbered ttyS ports lead the list and the others follow
    // in natural name order.
    builtIn.insert(builtIn.end(), others.begin(), others.end());
    return builtIn;
}

// Ends a running watcher first, then probes the modem lines before storing anything, so a device
// without them starts no thread. The descriptor is borrowed and has to stay open until Stop has
// returned. onChange runs on the watcher thread and must not call Stop, which waits for that same
// thread.
bool ModemWatcher::Start(int fd, DWORD eventMask, std::function<void(DWORD)> onChange, CString* error) {
    Stop();
    int bits = 0;
    if (!GetModemBits(fd, &bits, error)) return false;
    m_fd = fd;
    m_mask = eventMask;
    m_onChange = std::move(onChange);
    m_stop = false;
    m_done = false;
    m_driverWait = WakeSignalReady();
    m_thread = std::thread([this] { Run(); });
    return true;
}

void ModemWatcher::Stop() {
    // A thread that ended by itself because the device went away is still joinable and is joined
    // here too.
    if (!m_thread.joinable()) return;
    m_stop = true;
    // The driver's wait ends only on a line change or a signal; repeat the
    // signal until the thread is out (it may arrive just before the wait).
    while (m_driverWait && !m_done) {
        pthread_kill(m_thread.native_handle(), WakeSignal());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_thread.join();
}

void ModemWatcher::Run() {
    // The watcher never takes the wake signal's default action, whatever
    // thread mask it was started with.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, WakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);

    const int lines = LinesOf(m_mask);
    int last = 0;
    ioctl(m_fd, TIOCMGET, &last);
    LineCounters lastCount;
    bool counters = GetLineCounters(m_fd, &lastCount);
    while (!m_stop) {
        if (m_driverWait) {
            // EINTR means that a signal ended the wait; another error is taken to mean that the
            // driver cannot wait for line changes, and the loop goes over to sampling for good.
            if (ioctl(m_fd, TIOCMIWAIT, lines) != 0 && errno != EINTR) m_driverWait = false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
        }
        // Tested again after the wait, so that the signal sent by Stop ends the loop without
        // another callback.
        if (m_stop) break;
        int now = 0;
        if (ioctl(m_fd, TIOCMGET, &now) != 0) {
            if (errno == EIO || errno == ENODEV || errno == ENXIO) break;  // the device is gone
            continue;
        }
        // XOR leaves the lines whose level differs from the last sample. A pulse that came and
        // went leaves nothing here; the counters below add it.
        DWORD ev = EventsOf(now ^ last);
        LineCounters count;
        if (counters && GetLineCounters(m_fd, &count)) {
            ev |= CounterEvents(lastCount, count);
            lastCount = count;
        }
        last = now;
        // Cut to the mask last, because the counters report on all four lines, not just the
        // requested ones.
        ev &= m_mask;
        if (ev && m_onChange) m_onChange(ev);
    }
    m_done = true;
}

bool IsTtyDeviceEvent(const BYTE* msg, size_t n) {
    // The header "ACTION@DEVPATH" comes first; the fields follow it.
    const char* p = reinterpret_cast<const char*>(msg);
    const char* end = p + n;
    const char* header = static_cast<const char*>(std::memchr(p, '\0', n));
    if (!header || !std::memchr(p, '@', static_cast<size_t>(header - p))) return false;
    // Fields are separated by NULs. The last may lack its NUL in a truncated message and then
    // reaches to the end. The first SUBSYSTEM field decides, and its value must match whole:
    // "SUBSYSTEM=tty" passes, "SUBSYSTEM=usb" does not.
    for (const char* f = header + 1; f < end;) {
        const char* z = static_cast<const char*>(std::memchr(f, '\0', static_cast<size_t>(end - f)));
        const size_t len = static_cast<size_t>((z ? z : end) - f);
        static constexpr char kKey[] = "SUBSYSTEM=";
        if (len >= sizeof kKey - 1 && std::memcmp(f, kKey, sizeof kKey - 1) == 0)
            return std::string_view(f + sizeof kKey - 1, len - (sizeof kKey - 1)) == "tty";
        if (!z) break;
        f = z + 1;
    }
    return false;
}

bool DeviceChangeMonitor::Open(CString* error) {
    Close();
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return Fail(error, "listening for device changes");
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = 1;  // the kernel's own events
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return Fail(error, "listening for device changes");
    }
    m_fd = fd;
    return true;
}

void DeviceChangeMonitor::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// Drains the non-blocking socket until recvmsg has nothing left, so a burst of events is answered
// by one true. Returns false when the monitor is not open.
bool DeviceChangeMonitor::TakeChanges() {
    bool changed = false;
    if (m_fd < 0) return false;
    for (;;) {
        BYTE buf[8192];
        sockaddr_nl from{};
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n = recvmsg(m_fd, &msg, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {
                changed = true;  // events were lost: one of them may have been ours
                continue;
            }
            break;
        }
        // Only the kernel (port 0) speaks for devices; a truncated event is
        // judged on what arrived.
        if (from.nl_pid == 0 && IsTtyDeviceEvent(buf, static_cast<size_t>(n))) changed = true;
    }
    return changed;
}

// Uses the steady clock, so setting the system time neither shortens nor prolongs a wait. The
// origin is arbitrary, and just the difference between two readings has a meaning.
LONGLONG MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace serial
