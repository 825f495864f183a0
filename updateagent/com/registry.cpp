/*
 * Keeps a case-insensitive tree of keys and text values in memory and stores it as a line-based
 * file. Serialize and Parse turn the tree into text and back, with AppendQuoted and ReadQuoted as
 * the matching escape pair. Registry::Read loads the file through ReadChecked, which refuses one
 * with the wrong owner, mode or size. Registry::Update takes a lock, loads the tree, runs the
 * caller's change on it and replaces the file by renaming a finished temporary file, so readers
 * see either the old or the new content.
 */
#include "updateagent/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "updateagent/com/text.h"

namespace {

constexpr std::string_view kHeader = "KTCOMREG 1";
constexpr size_t kMaxFileBytes = 16u << 20;

// Orders names with ASCII letters folded, so spellings that differ in case are one entry and the
// spelling stored first is kept.
struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            char x = AsciiLower(a[i]), y = AsciiLower(b[i]);
            // Compared unsigned, so bytes of non-ASCII UTF-8 text sort after ASCII whatever the
            // sign of char.
            if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        }
        return a.size() < b.size();
    }
};

bool HasControl(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// Splits "A\\B\\C"; false for an empty component or a control character.
bool SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
    // The parts are views into path, which must outlive them. An empty path gives no parts and
    // succeeds, meaning the root; methods that need a real key refuse it themselves.
    parts->clear();
    if (path.empty()) return true;
    size_t start = 0;
    while (true) {
        size_t end = path.find('\\', start);
        std::string_view part =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || HasControl(part)) return false;
        parts->push_back(part);
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Line breaks must be escaped because Parse splits the text at newlines before it looks at quotes.
void AppendQuoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", u);
                out += buf;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

// Reads a quoted string at line[pos]; pos moves past the closing quote.
bool ReadQuoted(std::string_view line, size_t& pos, std::string* out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    out->clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return true;
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (pos >= line.size()) return false;
        char e = line[pos++];
        switch (e) {
        case '\\': out->push_back('\\'); break;
        case '"': out->push_back('"'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'x': {
            if (pos + 2 > line.size()) return false;
            int h = HexDigitValue(line[pos]), l = HexDigitValue(line[pos + 1]);
            if (h < 0 || l < 0) return false;
            out->push_back(static_cast<char>(h * 16 + l));
            pos += 2;
            break;
        }
        default: return false;
        }
    }
    return false;
}

// Reads errno, so it has to be called before another call can change it.
std::string SystemText(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

void SetWhy(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

}  // namespace

struct CRegistryTree::Key {
    std::map<std::string, std::string, CaseLess> values;
    std::map<std::string, std::unique_ptr<Key>, CaseLess> subkeys;
};

CRegistryTree::CRegistryTree() : m_root(std::make_unique<Key>()) {}
// Defined here, where Key is complete, because destroying the root needs the full type.
CRegistryTree::~CRegistryTree() = default;

// An empty path returns the root. Null covers both a missing key and a malformed path.
CRegistryTree::Key* CRegistryTree::Find(std::string_view path) const {
    std::vector<std::string_view> parts;
    if (!SplitPath(path, &parts)) return nullptr;
    Key* k = m_root.get();
    for (std::string_view p : parts) {
        auto it = k->subkeys.find(p);
        if (it == k->subkeys.end()) return nullptr;
        k = it->second.get();
    }
    return k;
}

bool CRegistryTree::KeyExists(std::string_view path) const { return !path.empty() && Find(path); }

// The pointer refers into the tree: it sees later SetValue changes and ends with the value, its
// key or the tree.
const std::string* CRegistryTree::GetValue(std::string_view path, std::string_view name) const {
    Key* k = Find(path);
    if (!k) return nullptr;
    auto it = k->values.find(name);
    return it == k->values.end() ? nullptr : &it->second;
}

// Creates missing parents too and succeeds for an existing key, whose values and subkeys stay. The
// path is checked whole before anything is added.
HRESULT CRegistryTree::CreateKey(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.empty() || !SplitPath(path, &parts)) return E_INVALIDARG;
    Key* k = m_root.get();
    for (std::string_view p : parts) {
        auto it = k->subkeys.find(p);
        if (it == k->subkeys.end()) it = k->subkeys.emplace(std::string(p), std::make_unique<Key>()).first;
        k = it->second.get();
    }
    return S_OK;
}

HRESULT CRegistryTree::SetValue(std::string_view path, std::string_view name, std::string_view value) {
    // Checked before CreateKey so that a refused name leaves no new key behind. The value is not
    // checked, since control characters in it are escaped when written.
    if (HasControl(name)) return E_INVALIDARG;
    HRESULT hr = CreateKey(path);
    if (FAILED(hr)) return hr;
    Key* k = Find(path);
    auto it = k->values.find(name);
    if (it == k->values.end())
        k->values.emplace(std::string(name), std::string(value));
    else
        it->second.assign(value);
    return S_OK;
}

// Walks to the parent, because erasing the map entry there destroys the key with its whole
// subtree. False for an empty or malformed path, so the root cannot be deleted.
bool CRegistryTree::DeleteKey(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.empty() || !SplitPath(path, &parts)) return false;
    std::string_view last = parts.back();
    parts.pop_back();
    Key* parent = m_root.get();
    for (std::string_view p : parts) {
        auto it = parent->subkeys.find(p);
        if (it == parent->subkeys.end()) return false;
        parent = it->second.get();
    }
    auto it = parent->subkeys.find(last);
    if (it == parent->subkeys.end()) return false;
    parent->subkeys.erase(it);
    return true;
}

bool CRegistryTree::DeleteValue(std::string_view path, std::string_view name) {
    Key* k = Find(path);
    if (!k) return false;
    auto it = k->values.find(name);
    if (it == k->values.end()) return false;
    k->values.erase(it);
    return true;
}

std::vector<std::string> CRegistryTree::SubKeyNames(std::string_view path) const {
    std::vector<std::string> names;
    if (Key* k = Find(path))
        for (const auto& [n, _] : k->subkeys) names.push_back(n);
    return names;
}

std::vector<std::string> CRegistryTree::ValueNames(std::string_view path) const {
    std::vector<std::string> names;
    if (Key* k = Find(path))
        for (const auto& [n, _] : k->values) names.push_back(n);
    return names;
}

std::string CRegistryTree::Serialize() const {
    std::string out;
    out += "; Component registry (HKEY_CLASSES_ROOT), written by the registration tools.\n";
    out += kHeader;
    out += '\n';
    // The lambda calls itself, hence std::function. A key's line comes before its values and
    // subkeys, and a key without values is written too, so that Parse restores it.
    std::function<void(const Key&, const std::string&)> walk = [&](const Key& k, const std::string& path) {
        for (const auto& [name, sub] : k.subkeys) {
            std::string p = path.empty() ? name : path + "\\" + name;
            out += "[" + p + "]\n";
            for (const auto& [vn, vv] : sub->values) {
                // The empty name is the default value and is written as an unquoted @.
                if (vn.empty())
                    out += "@";
                else
                    AppendQuoted(out, vn);
                out += "=";
                AppendQuoted(out, vv);
                out += "\n";
            }
            walk(*sub, p);
        }
    };
    walk(*m_root, "");
    return out;
}

// Builds a separate tree and takes it over at the end, so a failure leaves this one unchanged.
// Empty text is accepted and gives an empty tree; other text needs the header as its first line
// that is neither blank nor a comment.
bool CRegistryTree::Parse(std::string_view text, std::string* why) {
    CRegistryTree fresh;
    bool sawHeader = false;
    std::string current;
    bool haveKey = false;
    size_t lineNo = 0;
    size_t pos = 0;
    auto fail = [&](const char* what) {
        SetWhy(why, "line " + std::to_string(lineNo) + ": " + what);
        return false;
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == ';') continue;
        if (!sawHeader) {
            if (line != kHeader) return fail("not a component registry file");
            sawHeader = true;
            continue;
        }
        if (line[0] == '[') {
            if (line.size() < 3 || line.back() != ']') return fail("malformed key line");
            current.assign(line.substr(1, line.size() - 2));
            if (FAILED(fresh.CreateKey(current))) return fail("malformed key path");
            haveKey = true;
            continue;
        }
        if (!haveKey) return fail("value before any key");
        std::string name, value;
        size_t p = 0;
        // For @="x" p becomes 1, the "=" is found there, and reading the quotes from 2 ends at 5,
        // the line's length. Quoted empty names are refused because @ is the one form of the
        // default value.
        if (line[0] == '@') {
            p = 1;
        } else if (!ReadQuoted(line, p, &name) || name.empty()) {
            return fail("malformed value name");
        }
        if (p >= line.size() || line[p] != '=') return fail("expected '='");
        ++p;
        if (!ReadQuoted(line, p, &value) || p != line.size()) return fail("malformed value");
        if (FAILED(fresh.SetValue(current, name, value))) return fail("malformed value name");
    }
    if (!sawHeader && !text.empty()) {
        lineNo = 1;
        return fail("not a component registry file");
    }
    m_root = std::move(fresh.m_root);
    fresh.m_root = std::make_unique<Key>();
    return true;
}

namespace Registry {

// KTCOM_REGISTRY is taken as it stands, even if relative; the two folder variables count only when
// absolute. The empty result means no location was found, and Read and Update refuse it.
std::string DefaultPath() {
    if (const char* p = std::getenv("KTCOM_REGISTRY"); p && *p) return p;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        base = std::string(h) + "/.config";
    else
        return {};
    return base + "/ktcom/classes.reg";
}

namespace {

class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    ~CFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Passes ownership to the caller; the destructor then has nothing to close.
    int release() {
        int f = m_fd;
        m_fd = -1;
        return f;
    }

private:
    int m_fd;
};

// Reads the registry file through an open descriptor after checking who may
// have written it. exists is false for a missing file.
HRESULT ReadChecked(const std::string& path, CRegistryTree& tree, bool* exists, uid_t* owner, std::string* why) {
    *exists = false;
    CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            tree.Parse({}, nullptr);  // an empty tree
            return S_OK;
        }
        SetWhy(why, SystemText("cannot open registry", path));
        return REGDB_E_READREGDB;
    }
    struct stat st {};
    // Examined through the descriptor, so the checks apply to the very file that is read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        SetWhy(why, SystemText("cannot examine registry", path));
        return REGDB_E_READREGDB;
    }
    if (!S_ISREG(st.st_mode)) {
        SetWhy(why, "registry " + path + " is not a regular file");
        return REGDB_E_READREGDB;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        SetWhy(why, "registry " + path + " belongs to another user");
        return REGDB_E_READREGDB;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        SetWhy(why, "registry " + path + " may be written by other users");
        return REGDB_E_READREGDB;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
        SetWhy(why, "registry " + path + " is too large");
        return REGDB_E_READREGDB;
    }
    std::string text;
    char buf[8192];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetWhy(why, SystemText("cannot read registry", path));
            return REGDB_E_READREGDB;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // Checked again because the file may grow after fstat.
        if (text.size() > kMaxFileBytes) {
            SetWhy(why, "registry " + path + " is too large");
            return REGDB_E_READREGDB;
        }
    }
    std::string parseWhy;
    if (!tree.Parse(text, &parseWhy)) {
        SetWhy(why, "registry " + path + ", " + parseWhy);
        return REGDB_E_READREGDB;
    }
    *exists = true;
    *owner = st.st_uid;
    return S_OK;
}

bool MakeParents(const std::string& path) {
    // Starts at 1 to pass over a leading slash: "/a/b/c.reg" makes "/a" and "/a/b". The last part,
    // the file name, is not created.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on from there.
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

HRESULT Read(const std::string& path, CRegistryTree& tree, std::string* why) {
    if (path.empty()) {
        SetWhy(why, "no registry path (set KTCOM_REGISTRY or HOME)");
        return REGDB_E_READREGDB;
    }
    bool exists = false;
    uid_t owner = 0;
    return ReadChecked(path, tree, &exists, &owner, why);
}

// change runs while the lock is held and must not call Update for the same path: the second
// descriptor would wait for the first without end. If change fails, the file is left as it was.
HRESULT Update(const std::string& path, const std::function<HRESULT(CRegistryTree&)>& change, std::string* why) {
    if (path.empty()) {
        SetWhy(why, "no registry path (set KTCOM_REGISTRY or HOME)");
        return REGDB_E_WRITEREGDB;
    }
    if (!MakeParents(path)) {
        SetWhy(why, SystemText("cannot create the folder of", path));
        return REGDB_E_WRITEREGDB;
    }
    // The lock is a separate file because rename replaces the registry file itself, and a lock on
    // the old file would not stop someone opening the new one.
    std::string lockPath = path + ".lock";
    CFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) {
        SetWhy(why, SystemText("cannot open", lockPath));
        return REGDB_E_WRITEREGDB;
    }
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            SetWhy(why, SystemText("cannot lock", lockPath));
            return REGDB_E_WRITEREGDB;
        }
    }

    CRegistryTree tree;
    bool exists = false;
    uid_t owner = 0;
    // Read under the lock, so changes of another updater that has just finished are included and
    // not overwritten.
    HRESULT hr = ReadChecked(path, tree, &exists, &owner, why);
    if (FAILED(hr)) return hr;
    // ReadChecked also accepts a file owned by root, which an ordinary user may read but must not
    // replace with one of their own.
    if (exists && owner != ::geteuid()) {
        SetWhy(why, "registry " + path + " belongs to another user and is not written");
        return REGDB_E_WRITEREGDB;
    }
    hr = change(tree);
    if (FAILED(hr)) return hr;

    std::string text = tree.Serialize();
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    // Created beside the target because rename works only within one file system.
    CFd tmp(::mkostemp(name.data(), O_CLOEXEC));
    if (tmp.get() < 0) {
        SetWhy(why, SystemText("cannot create a temporary file beside", path));
        return REGDB_E_WRITEREGDB;
    }
    std::string tmpPath(name.data());
    // mkostemp creates the file for its owner alone; 0644 opens it to readers and leaves out the
    // group and other write bits that ReadChecked refuses. fsync comes before rename so that after
    // a crash the new name does not point at unwritten data.
    bool ok = ::fchmod(tmp.get(), 0644) == 0 && WriteAll(tmp.get(), text) && ::fsync(tmp.get()) == 0;
    // Closed by hand to see its result; release keeps the destructor from closing the number
    // again.
    int closeResult = ::close(tmp.release());
    if (!ok || closeResult != 0 || ::rename(tmpPath.c_str(), path.c_str()) != 0) {
        SetWhy(why, SystemText("cannot write registry", path));
        ::unlink(tmpPath.c_str());
        return REGDB_E_WRITEREGDB;
    }
    size_t slash = path.rfind('/');
    // "c.reg" gives ".", "/c.reg" gives "/" and "/a/c.reg" gives "/a".
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    CFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Makes the rename itself durable. A failure is ignored because the new file is already in
    // place.
    if (dirFd.get() >= 0) ::fsync(dirFd.get());
    return S_OK;
}

}  // namespace Registry
