// CKTEventLog: the event log file, plain text lines of "<time> <event text>",
// kept under a size limit. Once the file has grown past the limit one last
// line "Maximum file size reached." (without a line end) is written and every
// later line is dropped until the log is emptied.
//
// The log is written from a runner's monitor thread and opened, emptied and
// closed from the GUI thread; every operation takes the log's own lock, so
// the log may be emptied while a run writes it.
#pragma once

#include <mutex>

#include "platform/cstring.h"
#include "platform/file.h"
#include "platform/types.h"

class CKTEventLog {
public:
    static constexpr ULONGLONG kDefaultLimit = 0x100000;
    static constexpr UINT IDS_MAX_FILE_SIZE = 10138;  // "Maximum file size reached."

    // The file and its size limit, taken by the next open, reset or write.
    void Configure(const CString& path, ULONGLONG limit);
    CString GetPath() const;

    // Opens the file for the run, created when missing, never truncated.
    // False with the reason when it cannot be opened.
    bool Open(CString* error = nullptr);
    // Empties the file (created when missing) and leaves it open.
    bool Reset(CString* error = nullptr);
    void Close();
    bool IsOpen() const;

    // Appends "<timeText> <text>" and a line end; a log not open is opened
    // for this one line. True when a line was written (the line, or the
    // full-log line); false when the log was already full or the file could
    // not be opened or written.
    bool Write(const CString& timeText, const CString& text);

private:
    // The last line of the file, blanks trimmed (lines longer than the
    // full-log line are not read whole).
    static CString LastLine(CFile& file);
    // Whether a file of that length ends with a line feed (or is empty).
    static bool EndsInLineFeed(CFile& file, ULONGLONG length);

    mutable std::mutex m_lock;
    CFile m_file;
    CString m_path = "EventLog.evl";
    ULONGLONG m_limit = kDefaultLimit;
};
