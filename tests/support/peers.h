// Test support: where the built DNP3 and IEC 60870-5 peers live. test.sh builds
// them once into a cache outside the clone (scripts/peers.sh) and configures
// the test tree with their prefix; a tree configured without them leaves the
// prefix empty, and the tests that need a peer skip with the reason.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

#ifndef KX_PEERS_DIR
#define KX_PEERS_DIR ""
#endif

namespace kxtest {

// The peers' install prefix (include/, lib/, bin/), or nullopt when the tree
// was configured without it.
inline std::optional<std::filesystem::path> PeersPrefix() {
    const std::filesystem::path prefix{KX_PEERS_DIR};
    if (prefix.empty() || !std::filesystem::is_directory(prefix / "bin")) return std::nullopt;
    return prefix;
}

// A peer program from the prefix's bin/, or nullopt with `why` set.
inline std::optional<std::filesystem::path> PeerProgram(const std::string& name, std::string* why = nullptr) {
    const auto prefix = PeersPrefix();
    if (!prefix) {
        if (why) *why = "the test peers were not built (scripts/peers.sh; configure with -DKX_PEERS_DIR)";
        return std::nullopt;
    }
    auto program = *prefix / "bin" / name;
    if (::access(program.c_str(), X_OK) != 0) {
        if (why) *why = "no peer program " + program.string();
        return std::nullopt;
    }
    return program;
}

}  // namespace kxtest
