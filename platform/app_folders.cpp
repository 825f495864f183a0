/*
 * Finds the program, settings and data folders anew on each call: an override text wins, otherwise
 * the path comes from /proc, the environment or the password entry. One mutex guards the three
 * override texts and is held only while one is copied or set, not during file system calls. The
 * settings and data folders are created on request, so a caller can open a file there at once.
 */
#include "platform/app_folders.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSettingsSubfolder = "Veltrona/Kestrix/1.0.0.0/";
constexpr const char* kDataSubfolder = "Kestrix/";

std::mutex& FolderLock() {
    static std::mutex m;
    return m;
}
CString& ProgramOverride() {
    static CString s;
    return s;
}
CString& SettingsOverride() {
    static CString s;
    return s;
}
CString& DataOverride() {
    static CString s;
    return s;
}

// An empty text must stay empty, because it means "no override"; a slash added to it would name
// the root folder.
CString WithSlash(CString folder) {
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != '/') folder += '/';
    return folder;
}

// mkdir -p; existing folders are fine.
void MakeFolders(const std::string& path) {
    // Starting at 1 skips the leading slash of an absolute path. "/a/b/" tries "/a", "/a/b" and
    // then "/a/b/", which exists by then.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

}  // namespace

CString ProgramFolder() {
    {
        std::lock_guard<std::mutex> lock(FolderLock());
        if (!ProgramOverride().IsEmpty()) return ProgramOverride();
    }
    // readlink adds no terminator; the count it returns sets the length of the text.
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    buf.resize(static_cast<size_t>(n));
    const size_t slash = buf.rfind('/');
    if (slash == std::string::npos) return "./";
    return CString(buf.substr(0, slash + 1));
}

void OverrideProgramFolder(const CString& folder) {
    std::lock_guard<std::mutex> lock(FolderLock());
    ProgramOverride() = WithSlash(folder);
}

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback below the home folder.
CString XdgBaseFolder(const char* variable, const char* belowHome) {
    const char* xdg = std::getenv(variable);
    // A relative value is ignored, as if the variable were not set.
    if (xdg && xdg[0] == '/') return WithSlash(xdg);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return WithSlash(home) + belowHome;
    // Reached when HOME is missing or not absolute, as it can be for a process started without a
    // login environment.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return WithSlash(pw->pw_dir) + belowHome;
    return CString("./") + belowHome;
}

}  // namespace

CString UserConfigFolder() { return XdgBaseFolder("XDG_CONFIG_HOME", ".config/"); }

CString UserDataFolder() { return XdgBaseFolder("XDG_DATA_HOME", ".local/share/"); }

CString SettingsFolder() {
    CString folder;
    {
        std::lock_guard<std::mutex> lock(FolderLock());
        folder = SettingsOverride();
    }
    if (folder.IsEmpty()) folder = UserConfigFolder() + kSettingsSubfolder;
    MakeFolders(folder.str());
    return folder;
}

void OverrideSettingsFolder(const CString& folder) {
    std::lock_guard<std::mutex> lock(FolderLock());
    SettingsOverride() = WithSlash(folder);
}

CString GetSettingsPath(const CString& fileName) { return SettingsFolder() + fileName; }

namespace {

// Gives the path without touching the disk, so a name can be resolved without leaving an empty
// folder behind.
CString DataFolderPath() {
    CString folder;
    {
        std::lock_guard<std::mutex> lock(FolderLock());
        folder = DataOverride();
    }
    return folder.IsEmpty() ? UserDataFolder() + kDataSubfolder : folder;
}

}  // namespace

CString DataFolder() {
    const CString folder = DataFolderPath();
    MakeFolders(folder.str());
    return folder;
}

void OverrideDataFolder(const CString& folder) {
    std::lock_guard<std::mutex> lock(FolderLock());
    DataOverride() = WithSlash(folder);
}

CString ResolveDataPath(const CString& name, bool createFolder) {
    // Empty and absolute names return before either folder call, so they create nothing even with
    // createFolder set.
    if (name.IsEmpty() || name[0] == '/') return name;
    return (createFolder ? DataFolder() : DataFolderPath()) + name;
}
