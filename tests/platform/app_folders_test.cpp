/*
 * Checks which folders are chosen for settings, run files and the program itself, and when they
 * are created. EnvScope changes variables for one pass of a loop and then puts the earlier values
 * back, while TempRoot gives a path under which the tested code has to make the folders itself.
 * Environment and folder overrides belong to the whole process, so a change left behind would
 * reach later tests. The program folder test starts a copy of this executable, which the s_probe
 * initializer ends before main.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "platform/app_folders.h"

namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for the scope.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : m_name(name) {
        // The old value is copied into a string because setenv and unsetenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvScope() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Kept as a pointer, not copied, so the name must outlive the scope; the callers here pass
    // literals.
    const char* m_name;
    // Empty when the variable was not set, which the destructor must tell apart from a variable
    // set to an empty string.
    std::optional<std::string> m_old;
};

// The process id keeps simultaneous runs apart. Leftovers are removed and the folder is not
// created, so one found later was made by the code under test.
fs::path TempRoot(const char* name) {
    fs::path p = fs::temp_directory_path() / ("kx_folders_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(p);
    return p;
}

TEST(AppFolders, SettingsFolderUnderTheUsersConfigurationFolder) {
    const fs::path root = TempRoot("config");
    // These strings must live as long as the cases, which hold c_str() pointers into them.
    const std::string xdgDir = (root / "xdg").string(), homeDir = (root / "home").string();
    const struct {
        const char* what;
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"XDG_CONFIG_HOME", xdgDir.c_str(), "/nonexistent-home", xdgDir + "/"},
        {"relative XDG_CONFIG_HOME is ignored", "relative/dir", homeDir.c_str(), homeDir + "/.config/"},
        {"no XDG_CONFIG_HOME", nullptr, homeDir.c_str(), homeDir + "/.config/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EnvScope xdg("XDG_CONFIG_HOME", c.xdg);
        EnvScope home("HOME", c.home);
        EXPECT_EQ(UserConfigFolder().str(), c.expected);
        const std::string settings = c.expected + "Veltrona/Kestrix/1.0.0.0/";
        EXPECT_EQ(SettingsFolder().str(), settings);
        EXPECT_TRUE(fs::is_directory(settings));
        EXPECT_EQ(GetSettingsPath("BINARY.opt").str(), settings + "BINARY.opt");
    }
    fs::remove_all(root);
}

TEST(AppFolders, RunFilesGoToTheUsersDataFolderNeverTheCurrentDirectory) {
    const fs::path root = TempRoot("data");
    const std::string xdgDir = (root / "xdg").string(), homeDir = (root / "home").string();
    const struct {
        const char* what;
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"XDG_DATA_HOME", xdgDir.c_str(), "/nonexistent-home", xdgDir + "/Kestrix/"},
        {"relative XDG_DATA_HOME is ignored", "relative/dir", homeDir.c_str(), homeDir + "/.local/share/Kestrix/"},
        {"no XDG_DATA_HOME", nullptr, homeDir.c_str(), homeDir + "/.local/share/Kestrix/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EnvScope xdg("XDG_DATA_HOME", c.xdg);
        EnvScope home("HOME", c.home);
        // The last two cases resolve to the same folder, so without this the one made by the
        // second case would fail the check in the third that resolving alone creates nothing.
        fs::remove_all(root);
        // Resolving alone makes no folder; the first use does.
        EXPECT_EQ(ResolveDataPath("Capture.cpt", false).str(), c.expected + "Capture.cpt");
        EXPECT_FALSE(fs::exists(c.expected));
        EXPECT_EQ(ResolveDataPath("EventLog.evl", true).str(), c.expected + "EventLog.evl");
        EXPECT_TRUE(fs::is_directory(c.expected));
        // The mask keeps the nine permission bits, which must be exactly 0700: full access for the
        // owner, none for group or others.
        EXPECT_EQ(fs::status(c.expected).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(DataFolder().str(), c.expected);
    }
    // A folder the user chose stays; no name stays no name.
    EXPECT_EQ(ResolveDataPath("/srv/line/Capture.cpt", true).str(), "/srv/line/Capture.cpt");
    EXPECT_EQ(ResolveDataPath("", true).str(), "");

    // An override is used as it stands: a.cpt goes directly into it, with no Kestrix subfolder
    // added.
    OverrideDataFolder((root / "override").string());
    EXPECT_EQ(ResolveDataPath("a.cpt", true).str(), (root / "override" / "a.cpt").string());
    EXPECT_TRUE(fs::is_directory(root / "override"));
    OverrideDataFolder("");
    fs::remove_all(root);
}

// A copy of this program started by ProgramFolderIsTheExecutablesFolder
// writes its program folder to the file named by KX_PROBE_PROGRAM_FOLDER and
// ends before any test runs.
[[maybe_unused]] const bool s_probe = [] {
    // Runs during static initialization, so ProgramFolder() cannot count on globals of other
    // source files being constructed yet. The temporary ofstream is closed at the end of its
    // statement; that matters because _Exit flushes no streams and runs no destructors.
    const char* out = std::getenv("KX_PROBE_PROGRAM_FOLDER");
    if (!out) return false;
    std::ofstream(out) << ProgramFolder().str();
    std::_Exit(0);
}();

TEST(AppFolders, ProgramFolderIsTheExecutablesFolder) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(ProgramFolder().str(), self.parent_path().string() + "/");

    // A folder whose name holds ":" is kept whole.
    const fs::path folder = self.parent_path() / ("kx:program folder " + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path copy = folder / "probe";
    std::error_code linkError;
    // A symbolic link would not do, since /proc/self/exe would resolve it back to the original
    // folder; a hard link has a path of its own. Where linking fails, for instance across file
    // systems, the error code leads to a real copy instead of an exception.
    fs::create_hard_link(self, copy, linkError);
    if (linkError) fs::copy_file(self, copy);
    const fs::path result = folder / "result.txt";
    // The assignment in front of the command sets the variable for the child alone, so this
    // process never sees it. The single quotes keep the space in the folder name from splitting
    // the path.
    const std::string command =
        "KX_PROBE_PROGRAM_FOLDER='" + result.string() + "' '" + copy.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(result);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, folder.string() + "/");
    fs::remove_all(folder);

    // The override is given without a closing slash and comes back with one, its colon intact.
    OverrideProgramFolder("/opt/kx:1");
    EXPECT_EQ(ProgramFolder().str(), "/opt/kx:1/");
    OverrideProgramFolder("");
    EXPECT_EQ(ProgramFolder().str(), self.parent_path().string() + "/");
}

}  // namespace
