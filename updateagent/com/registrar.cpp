/*
 * Walks a registration script and applies it to a registry tree in memory. RunRegistryScript hands
 * each top-level key to Apply, which expands names and values through Expand, extends the path and
 * recurses into subkeys. The first failure stops the walk, and changes made up to then stay in the
 * tree, so the caller has to discard the tree if it wants all or nothing.
 */
#include "updateagent/com/registrar.h"

namespace {

bool Expand(const std::string& text, const RegReplacements& repl, std::string* out, std::string* why) {
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '%') {
            out->push_back(c);
            ++i;
            continue;
        }
        size_t end = text.find('%', i + 1);
        if (end == std::string::npos) {
            if (why) *why = "unterminated replacement in \"" + text + "\"";
            return false;
        }
        // For "a%%b" i is 1 and end is 2, so the name is empty and one "%" is written; reading
        // resumes at 3.
        std::string name = text.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out->push_back('%');
        } else {
            bool found = false;
            for (const auto& [k, v] : repl) {
                if (k == name) {
                    // Inserted text is not scanned again, so a "%" inside a replacement value
                    // stays literal.
                    out->append(v);
                    found = true;
                    break;
                }
            }
            if (!found) {
                if (why) *why = "unknown replacement %" + name + "%";
                return false;
            }
        }
        i = end + 1;
    }
    return true;
}

HRESULT Apply(CRegistryTree& tree, const std::string& parent, const RegScriptKey& key, const RegReplacements& repl,
              bool registering, std::string* why) {
    std::string name;
    if (!Expand(key.name, repl, &name, why)) return E_INVALIDARG;
    std::string path = parent.empty() ? name : parent + "\\" + name;
    if (!registering) {
        if (key.flags & RegScriptKey::NoRemove) {
            for (const RegScriptKey& sub : key.subkeys) {
                HRESULT hr = Apply(tree, path, sub, repl, false, why);
                if (FAILED(hr)) return hr;
            }
        } else {
            // The result is ignored: a key that is already gone does not make removal fail.
            tree.DeleteKey(path);
        }
        return S_OK;
    }
    // Clears leftovers of an earlier registration, which CreateKey would keep because it leaves an
    // existing key as it is.
    if (key.flags & RegScriptKey::ForceRemove) tree.DeleteKey(path);
    HRESULT hr = tree.CreateKey(path);
    if (FAILED(hr)) {
        if (why) *why = "invalid key name \"" + path + "\"";
        return hr;
    }
    std::string value;
    // An absent default value writes nothing, while an empty one is stored as an empty text.
    if (key.defaultValue) {
        if (!Expand(*key.defaultValue, repl, &value, why)) return E_INVALIDARG;
        hr = tree.SetValue(path, "", value);
        if (FAILED(hr)) return hr;
    }
    for (const auto& [vn, vv] : key.values) {
        std::string vname;
        if (!Expand(vn, repl, &vname, why) || !Expand(vv, repl, &value, why)) return E_INVALIDARG;
        hr = tree.SetValue(path, vname, value);
        if (FAILED(hr)) {
            if (why) *why = "invalid value name \"" + vname + "\"";
            return hr;
        }
    }
    for (const RegScriptKey& sub : key.subkeys) {
        hr = Apply(tree, path, sub, repl, true, why);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT RunRegistryScript(CRegistryTree& tree, const std::vector<RegScriptKey>& script,
                          const RegReplacements& replacements, bool registering, std::string* why) {
    for (const RegScriptKey& key : script) {
        HRESULT hr = Apply(tree, "", key, replacements, registering, why);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
