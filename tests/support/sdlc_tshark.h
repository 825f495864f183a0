// Test support: SDLC frames judged by tshark's SDLC dissector. Frames (address
// and control octets first, no frame check) go into a capture of link type
// 268 through text2pcap; tshark gives the control sub-fields of each, and
// TsharkControlText turns them into the control text this program shows.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tshark.h"

namespace kxtest {

// The control sub-fields of every frame, tab-separated: ftype, n_s, n_r, p,
// f, s_ftype, u_modifier_resp. Nothing when tshark or text2pcap is missing
// or fails.
inline std::optional<std::vector<std::string>>
TsharkSdlcControls(const std::vector<std::vector<unsigned char>>& frames) {
    if (!FindTshark()) return std::nullopt;
    static int serial = 0;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("kx-sdlc-" + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(dir);
    {
        std::ofstream text(dir / "frames.txt");
        for (const auto& frame : frames) {
            text << "0000";
            for (unsigned char octet : frame) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02x", octet);
                text << hex;
            }
            text << "\n\n";
        }
    }
    const std::string cmd = "text2pcap -q -F pcap -l 268 '" + (dir / "frames.txt").string() + "' '" +
                            (dir / "frames.pcap").string() + "' >/dev/null 2>&1";
    std::optional<std::vector<std::string>> lines;
    if (std::system(cmd.c_str()) == 0)
        lines = TsharkFields(dir / "frames.pcap",
                             {"sdlc.control.ftype", "sdlc.control.n_s", "sdlc.control.n_r", "sdlc.control.p",
                              "sdlc.control.f", "sdlc.control.s_ftype", "sdlc.control.u_modifier_resp"});
    std::filesystem::remove_all(dir);
    return lines;
}

// The control text of a response that tshark's fields give: the names our
// texts use, those without a text here (such as RNR) as "??".
inline std::string TsharkControlText(const std::string& fields) {
    // The dissector gives the S function and the U modifier shifted down by
    // two.
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        const size_t tab = fields.find('\t', start);
        f.push_back(fields.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    f.resize(7);
    const std::string pf = (f[3] == "1" || f[4] == "1" || f[3] == "True" || f[4] == "True") ? "1" : "0";
    const int ftype = static_cast<int>(std::stoul(f[0], nullptr, 16));
    if ((ftype & 1) == 0) return "Control [NS:" + f[1] + ",P/F:" + pf + ",NR:" + f[2] + "]";
    if (ftype == 1) {
        const int s = static_cast<int>(std::stoul(f[5], nullptr, 16));
        const std::string name = s == 0x00 ? "RR" : s == 0x02 ? "REJ" : "??";
        return "Control [" + name + ",P/F:" + pf + ",NR:" + f[2] + "]";
    }
    const int u = static_cast<int>(std::stoul(f[6], nullptr, 16));
    const std::string name = u == 0x18 ? "UA" : u == 0x01 ? "RIM" : u == 0x21 ? "FRMR" : u == 0x00 ? "UI" : "??";
    return "Control [" + name + ",P/F:" + pf + "]";
}

}  // namespace kxtest
