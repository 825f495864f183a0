/*
 * Collects computer names from a hosts file and addresses from a neighbour table into one list.
 * Sets remove duplicates and sort each group as text, names coming before addresses. A file that
 * cannot be opened simply adds nothing.
 */
#include "platform/known_hosts.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace {

bool IsLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("fe00::", 0) == 0 ||
           address.rfind("ff0", 0) == 0;
}

}  // namespace

std::vector<CString> KnownComputers(const std::string& hostsFile, const std::string& neighbourFile) {
    std::set<std::string> names;
    std::ifstream hosts(hostsFile);
    for (std::string line; std::getline(hosts, line);) {
        // Without a '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string address;
        if (!(fields >> address) || IsLoopback(address)) continue;
        // Every name after the address counts, aliases included.
        for (std::string name; fields >> name;) names.insert(name);
    }

    std::set<std::string> addresses;
    std::ifstream neighbours(neighbourFile);
    std::string line;
    std::getline(neighbours, line);  // the column titles
    while (std::getline(neighbours, line)) {
        // IP address, HW type, Flags, HW address, Mask, Device; flags 0x0 is
        // an entry that never completed.
        std::istringstream fields(line);
        std::string address, type, flags;
        if (!(fields >> address >> type >> flags)) continue;
        if (flags == "0x0" || IsLoopback(address)) continue;
        addresses.insert(address);
    }

    std::vector<CString> out;
    for (const std::string& n : names) out.emplace_back(n);
    for (const std::string& a : addresses)
        if (!names.count(a)) out.emplace_back(a);
    return out;
}
