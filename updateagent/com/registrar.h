// Registration scripts: a tree of registry keys with default values, named
// values and removal rules, written into or removed from the registry with
// "%NAME%" replacements ("%%" stands for one "%").
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updateagent/com/registry.h"

struct RegScriptKey {
    enum Flags {
        None = 0,
        NoRemove = 1,     // never removed; only its subkeys are visited on removal
        ForceRemove = 2,  // removed whole before it is written again
    };
    std::string name;
    std::optional<std::string> defaultValue;
    int flags = None;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<RegScriptKey> subkeys;
};

using RegReplacements = std::vector<std::pair<std::string, std::string>>;

// Applies the keys below the registry root. Registering writes every key and
// value; removing deletes every key not marked NoRemove with all it holds.
// E_INVALIDARG (and why) for an unknown replacement or an invalid name.
HRESULT RunRegistryScript(CRegistryTree& tree, const std::vector<RegScriptKey>& script,
                          const RegReplacements& replacements, bool registering, std::string* why = nullptr);
