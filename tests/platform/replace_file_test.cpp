/*
 * Checks that ReplaceFileContents either puts the whole new text in place or fails with a reason
 * and leaves what was there. Each test works in a fresh folder made by the fixture, calls the
 * function on a path in it or on a device, and then inspects the file system itself. Counting the
 * folder's entries shows whether a temporary file was left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/replace_file.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary so that line ends come back unchanged. A file that cannot be opened gives an
// empty string, just like an empty file.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process id keeps test programs running at the same time apart. The folder is cleared before
// use as well as after, since an ended run with the same id may have left one.
class ReplaceFileTest : public testing::Test {
protected:
    ReplaceFileTest() : root(fs::temp_directory_path() / ("kx_replace_" + std::to_string(::getpid()))) {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~ReplaceFileTest() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(ReplaceFileTest, NewAndExistingFilesGetTheWholeText) {
    const fs::path file = root / "a.txt";
    ASSERT_TRUE(ReplaceFileContents(file.string(), "first\r\n"));
    EXPECT_EQ(Read(file), "first\r\n");
    ::chmod(file.c_str(), 0640);
    // The mode set just above must survive the replacement, along with the new text.
    ASSERT_TRUE(ReplaceFileContents(file.string(), "second, longer\r\n"));
    EXPECT_EQ(Read(file), "second, longer\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);  // no temporary left
}

TEST_F(ReplaceFileTest, ALinkKeepsPointingAtItsFile) {
    const fs::path target = root / "target.mon";
    const fs::path link = root / "link.mon";
    // The unnamed stream closes at the end of this statement, so "old" is on file before the link
    // is used.
    std::ofstream(target) << "old";
    fs::create_symlink(target, link);
    ASSERT_TRUE(ReplaceFileContents(link.string(), "new"));
    // Renaming a new file onto the link's path would turn the link into a regular file and leave
    // the target old.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(target), "new");
}

TEST_F(ReplaceFileTest, FailureLeavesTheFileAndSaysWhy) {
    CString error;
    EXPECT_FALSE(ReplaceFileContents((root / "missing" / "a.txt").string(), "x", &error));
    EXPECT_EQ(error.str(), "No such file or directory");
    // `error` is reused, so the exact match below also shows that a new message replaces the
    // earlier one.
    EXPECT_FALSE(ReplaceFileContents(root.string(), "x", &error));
    EXPECT_EQ(error.str(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(ReplaceFileTest, DeviceOrPipeInPlaceOfTheFileIsNamedAsSuchAndLeftThere) {
    const fs::path pipe = root / "pipe.mon";
    // Opening a pipe for writing normally waits for a reader, and there is none here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char* reason;
    } cases[] = {
        {"/dev/full", "it is a device, not a regular file"},
        {pipe, "it is a pipe, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        CString error;
        EXPECT_FALSE(ReplaceFileContents(c.path.string(), "text", &error));
        EXPECT_EQ(error.str(), c.reason);
    }
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_TRUE(fs::is_fifo(pipe));
    // The one entry is the pipe itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);  // no temporary left
}

}  // namespace
