#include "app/doc/event_log.h"

#include <algorithm>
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

bool CKTEventLog::Open(CString* error) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file.IsOpen()) m_file.Close();
    return m_file.TryOpen(m_path, kOpenFlags, error);
}

bool CKTEventLog::Reset(CString* error) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file.IsOpen()) m_file.Close();
    return m_file.TryOpen(m_path, CFile::modeReadWrite | CFile::modeCreate, error);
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
