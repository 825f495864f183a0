// Files and paths that are not the program's own: a pipe or a device where a
// file is read, and a document from someone else naming the files a run writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/doc/event_log.h"
#include "app/doc/parlo_vorn_doc.h"
#include "core/capture_store.h"
#include "core/keys.h"
#include "core/struct_stream.h"
#include "doc/doc_fixtures.h"
#include "platform/file.h"
#include "platform/nic_capture.h"

namespace {

using namespace kxtest;
namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Unblocks a reader that opened the pipe and waits on it, after a few seconds:
// such a reader fails the test instead of holding it for ever.
class PipeWatchdog {
public:
    explicit PipeWatchdog(fs::path pipe) : m_pipe(std::move(pipe)) {
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> hold(m_lock);
            if (m_wake.wait_for(hold, std::chrono::seconds(3), [this] { return m_done; })) return;
            // Opening the writing end without waiting succeeds only while a
            // reader holds the pipe open; closing it gives that reader its end.
            const int fd = ::open(m_pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_blocked = true;
                ::close(fd);
            }
        });
    }
    ~PipeWatchdog() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Whether something was found waiting on the pipe.
    bool Blocked() const { return m_blocked; }

private:
    fs::path m_pipe;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_blocked{false};
    std::thread m_thread;
};

class UntrustedFilesTest : public testing::Test {
protected:
    CString Path(const char* name) const { return folders.File(name).string(); }

    DocFolders folders;
    FakeDocHost host;
    CParloVornDoc doc{host};
};

// Every reader of the program's files, pointed at a non-regular file, gives up
// at once and says what the file is.
TEST_F(UntrustedFilesTest, PipesAndDevicesAreRefusedAtEveryReaderWithoutWaiting) {
    const fs::path pipe = folders.File("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        const char* what;
        fs::path path;
        const char* reason;
    } files[] = {
        {"pipe", pipe, "it is a pipe, not a regular file"},
        {"device", "/dev/zero", "it is a device, not a regular file"},
        {"folder", folders.Root(), "it is a folder, not a regular file"},
    };
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        const CString path = f.path.string();
        PipeWatchdog watchdog(pipe);

        // A document: File Open, the recent files, the shell and automation
        // all come here.
        host.prompts.clear();
        EXPECT_FALSE(doc.OnOpenDocument(path));
        ASSERT_EQ(host.Texts().size(), 1u);
        EXPECT_TRUE(Contains(host.Texts()[0], path.str() + " : cannot open: " + f.reason)) << host.Texts()[0];
        EXPECT_EQ(doc.LastRefusal(), CParloVornDoc::Refusal::FileUnreadable);

        // A capture, to view and to write.
        CKTCaptureStore store{CaptureStoreOwner()};
        EXPECT_FALSE(store.OpenForView(path));
        EXPECT_TRUE(Contains(store.GetProblem().str(), f.reason)) << store.GetProblem().str();
        EXPECT_FALSE(store.Create(path, 1 << 20));
        EXPECT_TRUE(Contains(store.GetProblem().str(), f.reason)) << store.GetProblem().str();

        // An event log, appended to and emptied.
        CKTEventLog log;
        log.Configure(path, CKTEventLog::kDefaultLimit);
        CString error;
        EXPECT_FALSE(log.Open(&error));
        EXPECT_TRUE(Contains(error.str(), f.reason)) << error.str();
        EXPECT_FALSE(log.Reset(&error));
        EXPECT_FALSE(log.Write("[time]", "event"));

        // A protocol file, an options file, a network capture.
        CKTStructStream records;
        EXPECT_FALSE(records.open(path));
        CQorNicCapture capture;
        EXPECT_FALSE(capture.OpenOffline(path));
        EXPECT_TRUE(Contains(capture.GetLastError().str(), f.reason)) << capture.GetLastError().str();

        EXPECT_FALSE(watchdog.Blocked()) << "a reader waited on the pipe";
    }
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(UntrustedFilesTest, ProtocolFileThatIsAPipeFailsTheLoadAtOnce) {
    const fs::path prm = folders.Program() / "Protocol.prm";
    fs::remove(prm);
    ASSERT_EQ(::mkfifo(prm.c_str(), 0600), 0);
    PipeWatchdog watchdog(prm);
    EXPECT_FALSE(doc.LoadProtocol(kBinary));
    EXPECT_EQ(host.Texts(), std::vector<std::string>{"Unable to open file: " + prm.string()});
    EXPECT_FALSE(watchdog.Blocked());
}

// ---- a document names the files a run writes

class HostileDocumentTest : public UntrustedFilesTest {
protected:
    // Opens a document file whose settings name the capture file and the
    // event log as given, the log to be emptied at each start.
    void OpenDocumentNaming(const std::string& capture, const std::string& log) {
        WriteText(folders.File("hostile.mon"), "FileVersion = 2\r\nentry\r\n  protocol = 0\r\n  capture_file = \"" +
                                                   capture + "\"\r\n  event_logfile = \"" + log +
                                                   "\"\r\n  event_reset = 1\r\n  capture_filesize = 100000\r\nEND\r\n");
        ASSERT_TRUE(doc.OnOpenDocument(Path("hostile.mon")));
        host.prompts.clear();
    }
    fs::path Data(const char* name) const { return folders.RunFiles() / name; }
};

TEST_F(HostileDocumentTest, NamesOutsideTheDataFolderAreRefusedAndTheFilesStayAsTheyWere) {
    const std::string notes = "somebody's notes\n";
    WriteText(folders.File("notes.txt"), notes);
    WriteText(folders.File("other.txt"), notes);
    fs::create_directories(folders.RunFiles());
    const struct {
        const char* what;
        std::string capture, log;
    } cases[] = {
        {"absolute paths", folders.File("notes.txt").string(), folders.File("other.txt").string()},
        {"climbing out of the data folder", "../notes.txt", "sub/../../other.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDocumentNaming(c.capture, c.log);

        EXPECT_FALSE(doc.StartCapture());
        ASSERT_EQ(host.Texts().size(), 1u);
        EXPECT_TRUE(Contains(host.Texts()[0],
                             "The document names the file \"" + c.capture + "\", outside the data folder"))
            << host.Texts()[0];

        host.prompts.clear();
        host.answers = {MsgAnswer::Cancel};
        EXPECT_FALSE(doc.OpenEventLog());
        ASSERT_EQ(host.Texts().size(), 1u);
        EXPECT_TRUE(Contains(host.Texts()[0], "The document names the file \"" + c.log + "\", outside the data folder"))
            << host.Texts()[0];

        EXPECT_EQ(ReadText(folders.File("notes.txt")), notes);
        EXPECT_EQ(ReadText(folders.File("other.txt")), notes);
    }
}

TEST_F(HostileDocumentTest, FilesInsideTheDataFolderAreWrittenOnlyWhenTheyAreOfTheirKind) {
    const std::string notes = "somebody's notes\n";
    fs::create_directories(folders.RunFiles());
    WriteText(Data("notes.cpt"), notes);
    WriteText(Data("notes.evl"), notes);
    OpenDocumentNaming("notes.cpt", "notes.evl");

    EXPECT_FALSE(doc.StartCapture());
    ASSERT_EQ(host.Texts().size(), 1u);
    EXPECT_EQ(host.Texts()[0], "Unable to open file: " + Data("notes.cpt").string() +
                                   "\nthe file is no capture file and is not overwritten");
    host.prompts.clear();
    host.answers = {MsgAnswer::Cancel};
    EXPECT_FALSE(doc.OpenEventLog());
    ASSERT_EQ(host.Texts().size(), 1u);
    EXPECT_EQ(host.Texts()[0], "Unable to open file:  " + Data("notes.evl").string() +
                                   "\nthe file is no event log and is left as it is");
    EXPECT_EQ(ReadText(Data("notes.cpt")), notes);
    EXPECT_EQ(ReadText(Data("notes.evl")), notes);

    // Files of their own kind are written over as the settings say.
    fs::remove(Data("notes.cpt"));
    WriteText(Data("notes.evl"), "[12:00:00] an event of the last run\r\n");
    host.prompts.clear();
    ASSERT_TRUE(doc.StartCapture());
    EXPECT_TRUE(doc.StopCapture());
    ASSERT_TRUE(doc.OpenEventLog());
    EXPECT_TRUE(host.prompts.empty());
    EXPECT_EQ(ReadText(Data("notes.evl")), "");
    doc.CloseEventLog();
    ASSERT_TRUE(doc.StartCapture());  // over its own capture of before
    EXPECT_TRUE(doc.StopCapture());
}

TEST_F(HostileDocumentTest, APathChosenHereIsUsedAsItStands) {
    OpenDocumentNaming("/somewhere/else.cpt", "/somewhere/else.evl");
    // The user picks a file in the settings: it is theirs to choose.
    const CString chosen = Path("chosen.cpt");
    doc.GetSettings().SetString(CString(keys::capture_file), chosen);
    doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    ASSERT_TRUE(doc.StartCapture()) << (host.Texts().empty() ? "" : host.Texts()[0]);
    EXPECT_TRUE(doc.StopCapture());
    EXPECT_TRUE(fs::is_regular_file(chosen.str()));
}

}  // namespace
