#include "engine/analyzer/line_analyzer.h"

#include <cmath>
#include <mutex>
#include <thread>

#include "core/sync.h"
#include "engine/ports/port_registry.h"
#include "platform/serial.h"

namespace {

// What the analyzers of the process share: one time axis.
struct SharedTimeBase {
    std::mutex lock;
    int running = 0;        // analyzer threads of the current run
    bool baseSet = false;   // a time base has been taken
    WORD base = 0;          // adapter time that counts as 0 ms
    WORD lastRecord = 0;    // time of the last record read by either analyzer
    float lastPlotted = 0;  // time of the last point plotted, ms
};

SharedTimeBase& Shared() {
    static SharedTimeBase shared;
    return shared;
}

// (t - base) modulo 65536, in timer units.
LONG Since(WORD t, WORD base) { return static_cast<WORD>(t - base); }

constexpr DWORD kReadBytes = 1024;

}  // namespace

CKTLineAnalyzer::CKTLineAnalyzer(LineTrace* trace, DWORD portA, DWORD durationMs)
    : m_trace(trace), m_portA(portA), m_duration(durationMs) {}

CKTLineAnalyzer::~CKTLineAnalyzer() { Close(); }

bool CKTLineAnalyzer::Open(CString portName) {
    auto fail = [this](const CString& why) {
        m_error = why;
        return false;
    };
    if (portName.IsEmpty()) return fail("no port name");
    // A time-out of 0 would spin the thread instead of waiting.
    if (m_duration == 0) return fail("the analysis time is 0 ms");
    if (!m_trace) return fail("no trace to plot into");
    Close();
    CQorPortRegistry registry;
    CString error;
    m_device = registry.OpenPort(portName, &error);
    if (!m_device) return fail(error);
    if (!Configure()) {
        const CString why = portName + ": " + m_device->GetErrorText();
        registry.ReleasePort(m_device);
        m_device = nullptr;
        return fail(why);
    }
    m_stopEvent.Reset();
    m_ready.Reset();
    m_thread = std::make_unique<CThread>();
    if (!m_thread->Start([this] { return AnalyzerThread(); }, ThreadPriority::Normal, "kx analyzer")) {
        m_thread.reset();
        registry.ReleasePort(m_device);
        m_device = nullptr;
        return fail(portName + ": the analyzer thread cannot be started");
    }
    // The thread purges the line first: what arrives from now on is analysed.
    WaitForAny({&m_ready, &m_thread->EndedEvent()}, INFINITE);
    m_error.Empty();
    return true;
}

int CKTLineAnalyzer::Configure() {
    if (!m_device) return 0;
    CQorLineDevice& d = *m_device;
    // 0 data bits: the adapter's raw bit sampling.
    if (!d.SetLine(kBaud, 0, 0, 0)) return 0;
    d.SetRtsKeying(0);
    d.SetDsrSensitivity(FALSE);
    d.SetAdapterEnable(0);
    d.SetSyncPair(255, 255);
    d.SetCarrierDelay(0);
    d.SetTransmitMode(1, 10000);
    return 1;
}

void CKTLineAnalyzer::Close() {
    CQorThread::StopAndJoin(m_stopEvent, m_thread);
    if (m_device) {
        CQorPortRegistry().ReleasePort(m_device);
        m_device = nullptr;
    }
}

// ---- the run ----------------------------------------------------------------------------

void CKTLineAnalyzer::BeginRun() {
    SharedTimeBase& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    m_started = false;
    m_firstLevel = false;
    m_dataLevel = 1;
    if (s.running++ == 0) {
        s.baseSet = false;
        s.base = 0;
        s.lastRecord = 0;
        s.lastPlotted = 0;
    }
}

void CKTLineAnalyzer::EndRun() {
    SharedTimeBase& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.running > 0) --s.running;
}

int CKTLineAnalyzer::CarrierLevel() {
    int carrier = 0;
    if (m_device && m_device->GetModemStatus(&carrier, nullptr, nullptr)) m_carrierLevel = carrier ? 1 : 0;
    return m_carrierLevel;
}

void CKTLineAnalyzer::PlotStartLevels() {
    std::lock_guard<std::mutex> hold(Shared().lock);
    m_trace->AddPoint(DataSeries(), 1, kStartMs);
    m_trace->AddPoint(CarrierSeries(), CarrierLevel(), kStartMs);
}

void CKTLineAnalyzer::PlotEndLevels() {
    std::lock_guard<std::mutex> hold(Shared().lock);
    PlotEndLevelsLocked();
}

void CKTLineAnalyzer::PlotEndLevelsLocked() {
    const float t = Shared().lastPlotted + 10.0f;
    m_trace->AddPoint(DataSeries(), 1, t);
    m_trace->AddPoint(CarrierSeries(), CarrierLevel(), t);
}

bool CKTLineAnalyzer::IsOver() const {
    std::lock_guard<std::mutex> hold(Shared().lock);
    return IsOverLocked();
}

bool CKTLineAnalyzer::IsOverLocked() const {
    const SharedTimeBase& s = Shared();
    if (!s.baseSet) return false;
    return static_cast<float>(m_duration) <= s.lastPlotted ||
           static_cast<LONGLONG>(m_duration) * 10 <= Since(s.lastRecord, s.base);
}

// ---- the record parser --------------------------------------------------------------------

void CKTLineAnalyzer::ParseRecords(const AdapterEventRecord* records, size_t count) {
    std::lock_guard<std::mutex> hold(Shared().lock);
    for (size_t i = 0; i < count; ++i) ParseRecord(records[i]);
}

void CKTLineAnalyzer::Plot(int series, int level, LONG units) {
    const float ms = static_cast<float>(units) / 10.0f;
    m_trace->AddPoint(series, level, ms);
    Shared().lastPlotted = ms;
}

void CKTLineAnalyzer::ParseRecord(const AdapterEventRecord& r) {
    SharedTimeBase& s = Shared();
    // A record a little older than the latest one read is late: the other
    // channel's, parsed after a later one of this channel. The latest record
    // time stays.
    const LONG behind = s.baseSet ? Since(s.lastRecord, r.time) : 0;
    const bool late = behind > 0 && behind <= kLateUnits;
    if (!late) s.lastRecord = r.time;
    if (r.type != kAdapterOwnByte && r.type != kAdapterModemStatus) return;

    // The base a record takes: for a byte nine sample periods before it, just
    // before its first sample, truncated toward zero (a record at 0 to 4
    // units gives a base 4 units before it); for a modem status its time.
    const WORD base =
        r.type == kAdapterOwnByte ? static_cast<WORD>(static_cast<LONG>(r.time - 9 * kSampleUnits)) : r.time;
    if (!s.baseSet) {
        s.baseSet = true;
        m_started = true;
        s.base = base;
    } else if (late && Since(r.time, s.base) > Since(s.lastRecord, s.base)) {
        // A late record before the time base: the base moves back to it, and
        // what was plotted moves with it.
        const LONG shift = Since(s.base, base);
        m_trace->ShiftTimes(shift);
        s.lastPlotted = static_cast<float>(std::lround(s.lastPlotted * 10.0f) + shift) / 10.0f;
        s.base = base;
        m_started = true;
    }
    const LONG d = Since(r.time, s.base);

    if (r.type == kAdapterModemStatus) {
        const int carrier = (r.data & kAdapterModemCarrier) ? 1 : 0;
        if (carrier != m_carrierLevel) {
            Plot(CarrierSeries(), carrier, d);
            m_carrierLevel = carrier;
        }
        return;
    }
    if (!m_firstLevel) {
        m_dataLevel = 0;
        m_firstLevel = true;
        Plot(DataSeries(), 0, d);
    }
    // Nothing changes inside a byte of one level.
    if ((r.data == 0xFF && m_dataLevel == 1) || (r.data == 0x00 && m_dataLevel == 0)) return;
    // The most significant bit is the earliest sample: sample k (0 to 7) is
    // bit 7 - k, taken (8 - k) sample periods before the stamp.
    for (int k = 0; k < 8; ++k) {
        const BYTE bit = (r.data >> (7 - k)) & 1;
        if (bit == m_dataLevel) continue;
        Plot(DataSeries(), bit, static_cast<LONG>(d - (8 - k) * kSampleUnits));
        m_dataLevel = bit;
    }
}

// ---- the thread ---------------------------------------------------------------------------

DWORD CKTLineAnalyzer::AnalyzerThread() {
    m_device->Purge(serial::kPurgeRxClear);
    BeginRun();
    PlotStartLevels();
    m_ready.Set();

    AdapterRecordReader reader;  // keeps the bytes of a record split across reads
    std::vector<AdapterEventRecord> records;
    BYTE buffer[kReadBytes];
    bool reading = true;
    for (bool done = false; !done;) {
        WaitItem items[2] = {WaitItem::Of(m_stopEvent), WaitItem{}};
        if (reading) items[1] = WaitItem::Of(m_device->GetHandle(), POLLIN);
        const int w = WaitForAny(items, m_duration);
        if (w == 0) {
            PlotEndLevels();
            break;
        }
        SharedTimeBase& s = Shared();
        if (w == 1) {
            DWORD errors = 0;
            const int got = m_device->ReadAvailable(buffer, kReadBytes, &errors);
            if (got < 0) {
                // The line failed: no more reads; the time-out or Stop ends it.
                PlotEndLevels();
                reading = false;
            } else if (got > 0) {
                records.clear();
                reader.Feed(buffer, static_cast<size_t>(got), records);
                ParseRecords(records);
            }
        } else if (w == kWaitTimeout) {
            std::lock_guard<std::mutex> hold(s.lock);
            if (m_started) {
                PlotEndLevelsLocked();
                m_trace->AddPoint(DataSeries(), 1, static_cast<float>(m_duration));
                m_trace->PostDone();
                done = true;
            }
        } else if (w == kWaitFailed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // never spin on a failing wait
        }
        if (done) break;
        std::lock_guard<std::mutex> hold(s.lock);
        if (IsOverLocked()) {
            PlotEndLevelsLocked();
            m_trace->PostDone();
            done = true;
        }
    }
    m_device->Purge(serial::kPurgeRxClear);
    EndRun();
    return 0;
}
