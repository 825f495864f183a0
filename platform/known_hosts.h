// The computers this machine knows of on its networks: the host names of the
// hosts file and the addresses its neighbour table holds. What the settings
// pages offer where the user picks a computer of the network.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"

// Host names of the hosts file (loopback entries left out), then the
// addresses of complete entries of the neighbour table; each once, names
// and addresses each in sorted order. Files that cannot be read add nothing.
std::vector<CString> KnownComputers(const std::string& hostsFile = "/etc/hosts",
                                    const std::string& neighbourFile = "/proc/net/arp");
