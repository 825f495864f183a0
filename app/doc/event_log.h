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
#include <string_view>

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

    // The last line of a log's text, blanks trimmed. tail is the end of the
    // file, or all of it when wholeFile; a last line that starts before the
    // tail is given as empty (it is longer than any line compared with).
    static CString LastLineOf(std::string_view tail, bool wholeFile);

private:
    // How much of the file's end is read for its last line.
    static constexpr ULONGLONG kTailBytes = 4096;
    static CString LastLine(CFile& file);
    // Whether a file of that length ends with a line feed (or is empty).
    static bool EndsInLineFeed(CFile& file, ULONGLONG length);
    // Whether a file's first bytes are those of an event log (or of an empty file).
    static bool IsEventLogText(std::string_view head);
    bool OpenOwnFile(bool truncate, CString* error);

    mutable std::mutex m_lock;
    CFile m_file;
    CString m_path = "EventLog.evl";
    ULONGLONG m_limit = kDefaultLimit;
};
