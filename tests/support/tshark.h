// Test support: runs tshark over a capture file and returns the requested
// fields, one line per packet. tshark is installed by scripts/setup.sh, so a
// test that cannot find it fails rather than skips.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace kxtest {

inline std::optional<std::string> FindTshark() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/tshark";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The lines a tshark command line prints; std::nullopt when it fails.
inline std::optional<std::vector<std::string>> TsharkLines(const std::string& command) {
    const std::string cmd = command + " 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Lines of `tshark -r pcap -T fields -e f1 -e f2 ...`; the fields of a line are
// tab-separated. std::nullopt when tshark is missing or fails.
inline std::optional<std::vector<std::string>> TsharkFields(const std::filesystem::path& pcap,
                                                            const std::vector<std::string>& fields,
                                                            const std::string& extra = {}) {
    const auto tshark = FindTshark();
    if (!tshark) return std::nullopt;
    std::string cmd = "'" + *tshark + "' -n -r '" + pcap.string() + "' -T fields";
    for (const auto& f : fields) cmd += " -e " + f;
    if (!extra.empty()) cmd += " " + extra;
    return TsharkLines(cmd);
}

// The lines tshark's dissector of `protocol` shows in its packet details
// (`tshark -O protocol`), blanks in front trimmed, one list per packet.
inline std::optional<std::vector<std::vector<std::string>>> TsharkDetails(const std::filesystem::path& pcap,
                                                                          const std::string& protocol) {
    const auto tshark = FindTshark();
    if (!tshark) return std::nullopt;
    const auto lines = TsharkLines("'" + *tshark + "' -n -r '" + pcap.string() + "' -O " + protocol);
    if (!lines) return std::nullopt;
    std::vector<std::vector<std::string>> packets;
    for (const std::string& line : *lines) {
        if (line.rfind("Frame ", 0) == 0) {
            packets.emplace_back();
            continue;
        }
        const size_t text = line.find_first_not_of(' ');
        if (!packets.empty() && text != std::string::npos) packets.back().push_back(line.substr(text));
    }
    return packets;
}

}  // namespace kxtest
