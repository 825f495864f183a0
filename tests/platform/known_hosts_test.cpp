/*
 * Checks the list KnownComputers makes from a hosts file and an ARP table: names from the first,
 * then addresses from the second. Both are temporary files, so the expected list does not depend
 * on the machine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/known_hosts.h"

namespace {

// The process id in the name keeps runs side by side apart. The stream is a temporary, so the file
// is written and closed before the path is returned.
std::string Write(const char* name, const std::string& text) {
    const std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("kx_hosts_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p.string();
}

std::vector<std::string> Strings(const std::vector<CString>& in) {
    std::vector<std::string> out;
    for (const CString& s : in) out.push_back(s.str());
    return out;
}

TEST(KnownHosts, NamesOfTheHostsFileThenCompleteNeighbours) {
    const std::string hosts = Write("hosts",
                                    "127.0.0.1\tlocalhost\n"
                                    "127.0.1.1\tthis-pc\n"
                                    "::1     localhost ip6-localhost ip6-loopback\n"
                                    "ff02::1 ip6-allnodes\n"
                                    "# a comment line\n"
                                    "10.1.2.3  rtu-north rtu-north.plant  # trailing comment\n"
                                    "\n"
                                    "10.1.2.9\tmaster\n"
                                    "10.1.2.3 rtu-north\n");
    // The second entry has flags 0x0, an unfinished look-up, and is left out, as are the heading
    // and the garbled line.
    const std::string arp = Write("arp",
                                  "IP address       HW type     Flags       HW address            Mask     Device\n"
                                  "10.1.2.20        0x1         0x2         00:11:22:33:44:55     *        eth0\n"
                                  "10.1.2.21        0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                                  "10.1.2.9         0x1         0x2         00:11:22:33:44:66     *        eth0\n"
                                  "garbled\n");
    EXPECT_EQ(Strings(KnownComputers(hosts, arp)),
              (std::vector<std::string>{"master", "rtu-north", "rtu-north.plant", "10.1.2.20", "10.1.2.9"}));
    // Files that are not there add nothing.
    EXPECT_TRUE(KnownComputers("/nonexistent/hosts", "/nonexistent/arp").empty());
    std::filesystem::remove(hosts);
    std::filesystem::remove(arp);
}

}  // namespace
