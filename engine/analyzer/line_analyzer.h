// CKTLineAnalyzer: samples the raw line of one channel of the line adapter
// and records every change of the received data level and of the carrier as
// a step trace over time (LineTrace).
//
// The adapter runs at 19200 bit/s in raw bit sampling: each byte record holds
// eight samples of the line, the most significant bit the earliest, and is
// stamped one sample period (52.08 us) after its last sample. Times are the
// adapter's 16-bit timer in units of 0.1 ms, measured from a time base that
// the first record of the analysis sets, and reach the trace in ms with one
// decimal (whole units divided by 10).
//
// The analyzers of both channels share one time axis: the time base, the time
// of the last record read and the time of the last point plotted are shared by
// all analyzers of the process under one lock, which also covers the parser,
// the time-out and the end test. A run of analysis starts when the first
// analyzer's thread starts and lasts while any analyzer thread runs; only the
// first one clears the time base, so a second channel joining never resets
// the base the first one already uses. The first record parsed takes the
// base; a record of the other channel stamped a little earlier but parsed
// later moves the base back to it, and the points plotted move with it.
//
// The analysis ends after the chosen duration: when a record lies that long
// after the time base, when a change is plotted at or beyond it, or when no
// record arrives for that long after the analysis started; then the end levels
// are plotted and the trace's owner is told.
#pragma once

#include <memory>
#include <vector>

#include "engine/analyzer/line_trace.h"
#include "engine/ports/line_device.h"
#include "platform/adapter_record.h"
#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/types.h"

class CKTLineAnalyzer {
public:
    static constexpr DWORD kBaud = 19200;
    // One sample period in timer units (0.1 ms).
    static constexpr double kSampleUnits = 10000.0 / kBaud;
    // The data and carrier levels before the first record are plotted here.
    static constexpr float kStartMs = -10.0f;
    // A record at most this many timer units (200 ms) older than the latest
    // one read is taken as late, not as 6.5 s later across a timer wrap.
    static constexpr LONG kLateUnits = 2000;

    // portA: 1 for channel A (series 0 and 1), 0 for channel B (2 and 3).
    CKTLineAnalyzer(LineTrace* trace, DWORD portA, DWORD durationMs);
    // Closes the analyzer.
    virtual ~CKTLineAnalyzer();
    CKTLineAnalyzer(const CKTLineAnalyzer&) = delete;
    CKTLineAnalyzer& operator=(const CKTLineAnalyzer&) = delete;

    // Takes the named port from the port registry, sets it up for sampling
    // and starts the analyzer thread; records that arrive after Open returns
    // are analysed. False, with the reason in GetErrorText, for an empty
    // name, a duration of 0, a port that cannot be opened or a line that
    // cannot sample.
    bool Open(CString portName);
    // The adapter's raw sampling at 19200 bit/s, RTS keyed, DSR ignored,
    // sync pair 255/255, no carrier delay, transmit mode 1. 0 when no port is
    // open or the line cannot be set up.
    int Configure();
    // Stops and joins the thread, then gives the port back.
    void Close();
    CString GetErrorText() const { return m_error; }
    DWORD GetDuration() const { return m_duration; }

    // ---- the analyzer thread's steps (also for driving the parser directly)
    // Joins the run of analysis: this analyzer starts over, and the shared
    // time base is taken back when no other analyzer runs.
    void BeginRun();
    // Leaves the run.
    void EndRun();
    // The record parser: plots the changes that the records show.
    void ParseRecords(const AdapterEventRecord* records, size_t count);
    void ParseRecords(const std::vector<AdapterEventRecord>& records) { ParseRecords(records.data(), records.size()); }
    // Data level 1 and the carrier read from the port, at -10 ms.
    void PlotStartLevels();
    // Data level 1 and the carrier read from the port, 10 ms after the last
    // point plotted.
    void PlotEndLevels();
    // Whether the shared end test says the analysis is over.
    bool IsOver() const;

private:
    DWORD AnalyzerThread();
    // Under the shared lock.
    void ParseRecord(const AdapterEventRecord& r);
    void PlotEndLevelsLocked();
    bool IsOverLocked() const;
    int CarrierLevel();
    int DataSeries() const { return m_portA ? LineTrace::kChannelAData : LineTrace::kChannelBData; }
    int CarrierSeries() const { return DataSeries() + 1; }
    void Plot(int series, int level, LONG units);

    CQorLineDevice* m_device = nullptr;
    LineTrace* m_trace;
    const DWORD m_portA;
    const DWORD m_duration;
    std::unique_ptr<CThread> m_thread;
    CEvent m_stopEvent{EventReset::Auto};
    CEvent m_ready{EventReset::Manual};
    bool m_started = false;     // this analyzer's record set the time base
    bool m_firstLevel = false;  // the first data level is plotted
    BYTE m_dataLevel = 1;
    int m_carrierLevel = 0;
    CString m_error;
};
