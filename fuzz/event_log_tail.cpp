// The event log file as the log finds it before it adds a line: any bytes,
// written by an earlier run, another program or a damaged disk.
//
// The last line is taken from the end of any text. A log over its limit
// takes at most one closing line, whatever the file held before: the next
// line is always refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/doc/event_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CKTEventLog::LastLineOf(text, true);
    CKTEventLog::LastLineOf(text, false);
    if (size == 0) return 0;

    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kx_fuzz_event_log_" + std::to_string(::getpid()) + ".evl");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    CKTEventLog log;
    log.Configure(CString(path.string()), 0);
    log.Write("[00:00:00]", "event");
    if (log.Write("[00:00:01]", "event")) abort();  // a second closing line
    return 0;
}
