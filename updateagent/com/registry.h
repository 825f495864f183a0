// The component registry: the HKEY_CLASSES_ROOT tree of keys and string
// values that registration writes and activation reads, kept in one text file.
//
// Key paths use backslashes ("CLSID\\{...}\\InprocServer32"); key and value
// names compare without regard to ASCII case and keep the case they were first
// written with. The value named "" is a key's default value.
//
// The file decides which library gets loaded for a class, so it is trusted only
// when its owner is the current user (or root) and nobody else may write it;
// it is written only by its owner, whole, through a temporary file renamed over
// it, under an exclusive lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "updateagent/com/com_base.h"

class CRegistryTree {
public:
    CRegistryTree();
    ~CRegistryTree();
    CRegistryTree(const CRegistryTree&) = delete;
    CRegistryTree& operator=(const CRegistryTree&) = delete;

    bool KeyExists(std::string_view path) const;
    // Null when the key or the value is missing.
    const std::string* GetValue(std::string_view path, std::string_view name = {}) const;
    // Creates the key and any missing parents. E_INVALIDARG for an empty path,
    // an empty component or a name with control characters.
    HRESULT CreateKey(std::string_view path);
    // Creates the key when needed. The root holds no values.
    HRESULT SetValue(std::string_view path, std::string_view name, std::string_view value);
    // Removes the key with everything below it; false when it did not exist.
    bool DeleteKey(std::string_view path);
    bool DeleteValue(std::string_view path, std::string_view name);
    std::vector<std::string> SubKeyNames(std::string_view path) const;
    std::vector<std::string> ValueNames(std::string_view path) const;

    std::string Serialize() const;
    // Replaces the tree with the text's; on failure the tree is unchanged and
    // why names the line.
    bool Parse(std::string_view text, std::string* why);

private:
    struct Key;
    Key* Find(std::string_view path) const;
    std::unique_ptr<Key> m_root;
};

namespace Registry {

// $KTCOM_REGISTRY when set, else $XDG_CONFIG_HOME (or ~/.config) + "/ktcom/classes.reg".
// Empty when neither can be worked out.
std::string DefaultPath();

// Reads the tree; a missing file gives an empty tree. REGDB_E_READREGDB when the
// file cannot be read, is not trustworthy (see above) or is malformed.
HRESULT Read(const std::string& path, CRegistryTree& tree, std::string* why = nullptr);

// Read, change, write back atomically, all under the file's lock. The change
// sees the current tree; when it fails nothing is written and its result is
// returned. REGDB_E_READREGDB / REGDB_E_WRITEREGDB when the file cannot be
// read or written, and the file is then left as it was.
HRESULT Update(const std::string& path, const std::function<HRESULT(CRegistryTree&)>& change,
               std::string* why = nullptr);

// The same for the default registry.
inline HRESULT Read(CRegistryTree& tree, std::string* why = nullptr) { return Read(DefaultPath(), tree, why); }
inline HRESULT Update(const std::function<HRESULT(CRegistryTree&)>& change, std::string* why = nullptr) {
    return Update(DefaultPath(), change, why);
}

}  // namespace Registry
