#include "app/doc/event_log.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/string_table.h"

namespace {

const CStringTable::Block s_eventLogStrings{
    {CKTEventLog::IDS_MAX_FILE_SIZE, "Maximum file size reached."},
};

constexpr UINT kOpenFlags = CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate;

}  // namespace

void CKTEventLog::Configure(const CString& path, ULONGLONG limit) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_path = path;
    m_limit = limit;
}

CString CKTEventLog::GetPath() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_path;
}

bool CKTEventLog::IsEventLogText(std::string_view head) {
    // Every line begins with its time in brackets, or is the closing line.
    const CString full = CStringTable::Load(IDS_MAX_FILE_SIZE);
    return head.empty() || head.front() == '[' || head.starts_with(full.view()) ||
           (head.starts_with("\r\n") && head.substr(2).starts_with(full.view()));
}

bool CKTEventLog::OpenOwnFile(bool truncate, CString* error) {
    if (m_file.IsOpen()) m_file.Close();
    if (!m_file.TryOpen(m_path, kOpenFlags, error)) return false;
    try {
        // A file that is no event log is neither written to nor emptied.
        std::string head(64, '\0');
        head.resize(m_file.Read(head.data(), static_cast<UINT>(head.size())));
        if (!IsEventLogText(head)) {
            m_file.Close();
            if (error) *error = "the file is no event log and is left as it is";
            return false;
        }
        if (truncate) m_file.SetLength(0);
    } catch (const CFileException& e) {
        m_file.Close();
        if (error) *error = e.Reason();
        return false;
    }
    return true;
}

bool CKTEventLog::Open(CString* error) {
    std::lock_guard<std::mutex> hold(m_lock);
    return OpenOwnFile(false, error);
}

bool CKTEventLog::Reset(CString* error) {
    std::lock_guard<std::mutex> hold(m_lock);
    return OpenOwnFile(true, error);
}

void CKTEventLog::Close() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file.IsOpen()) m_file.Close();
}

bool CKTEventLog::IsOpen() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_file.IsOpen();
}

CString CKTEventLog::LastLineOf(std::string_view tail, bool wholeFile) {
    // A line end closes the last line; it does not start an empty one.
    if (!tail.empty() && tail.back() == '\n') tail.remove_suffix(1);
    const size_t lineStart = tail.rfind('\n');
    if (lineStart == std::string_view::npos && !wholeFile) return CString();
    CString line(lineStart == std::string_view::npos ? tail : tail.substr(lineStart + 1));
    line.Trim();
    return line;
}

CString CKTEventLog::LastLine(CFile& file) {
    const ULONGLONG length = file.GetLength();
    const ULONGLONG start = length > kTailBytes ? length - kTailBytes : 0;
    std::string tail(static_cast<size_t>(length - start), '\0');
    file.Seek(static_cast<LONGLONG>(start), CFile::begin);
    tail.resize(file.Read(tail.data(), static_cast<UINT>(tail.size())));
    return LastLineOf(tail, start == 0);
}

bool CKTEventLog::EndsInLineFeed(CFile& file, ULONGLONG length) {
    if (length == 0) return true;
    char last = 0;
    file.Seek(static_cast<LONGLONG>(length - 1), CFile::begin);
    return file.Read(&last, 1) == 1 && last == '\n';
}

bool CKTEventLog::Write(const CString& timeText, const CString& text) {
    std::lock_guard<std::mutex> hold(m_lock);
    CFile once;
    CFile* file = &m_file;
    if (!m_file.IsOpen()) {
        if (!once.TryOpen(m_path, kOpenFlags)) return false;  // the line is dropped
        std::string head(64, '\0');
        try {
            head.resize(once.Read(head.data(), static_cast<UINT>(head.size())));
        } catch (const CFileException&) {
            return false;
        }
        if (!IsEventLogText(head)) return false;  // somebody else's file is not written to
        file = &once;
    }
    try {
        const CString full = CStringTable::Load(IDS_MAX_FILE_SIZE);
        CString line;
        const ULONGLONG length = file->GetLength();
        if (length > m_limit) {
            if (LastLine(*file) == full) return false;
            // The closing line is a line of its own, so it is found again.
            line = EndsInLineFeed(*file, length) ? full : "\r\n" + full;
        } else {
            line = timeText + " " + text + "\r\n";
        }
        file->SeekToEnd();
        // Unbuffered: the line is with the system (and the event log view)
        // once written; no sync to the disk on the monitor thread.
        file->Write(line.c_str(), static_cast<size_t>(line.GetLength()));
        return true;
    } catch (const CFileException&) {
        return false;  // write errors of the log are not reported
    }
}
