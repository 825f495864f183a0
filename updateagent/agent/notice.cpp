/*
 * Turns a service notice into display text and puts it before the user, in a desktop dialog or on
 * standard error. ComposeBox passes each field of the message through CleanText, so control and
 * bidirectional characters from the network are dropped before the text goes further. ShowDefault
 * looks for a dialog helper along PATH, runs it without a shell and waits for it to exit. No
 * display, no helper or a status other than 0 sends the same text to standard error.
 */
#include "updateagent/agent/notice.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "updateagent/com/bstr.h"

extern char** environ;

namespace Notice {

namespace {

bool IsBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The first executable called name in an absolute folder of PATH.
std::optional<std::string> FindInPath(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty or relative entry would depend on the host's current directory, so such entries
        // are skipped.
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = std::string(dir) + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// Runs the helper with an argument vector (no shell) and waits for it; input,
// when given, is written to its standard input. Exit status, or -1 when it
// could not be run.
int RunHelper(const std::vector<std::string>& args, const std::string* input) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until posix_spawn
    // returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        // A socket pair rather than a pipe: writing with MSG_NOSIGNAL cannot
        // raise SIGPIPE in the host process when the helper exits early.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        // The duplicate on standard input loses the close-on-exec flag; both original ends keep it
        // and close when the helper starts.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy of the helper's end still open, send could block on a full buffer after the
    // helper has gone, instead of failing.
    if (input) ::close(fds[1]);
    if (rc != 0) {
        if (input) ::close(fds[0]);
        return -1;
    }
    // The socket is closed before waitpid so that the helper sees end of file; otherwise each
    // process could wait for the other.
    if (input) {
        size_t done = 0;
        while (done < input->size()) {
            ssize_t n = ::send(fds[0], input->data() + done, input->size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A helper killed by a signal counts as -1, like one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HasValue(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace

std::string CleanText(std::u16string_view text, std::size_t maxChars, bool singleLine) {
    std::u32string kept;
    for (size_t i = 0; i < text.size();) {
        // DecodeUtf16 moves i past the character, so in the CR test below text[i] is already the
        // one that follows.
        char32_t c = DecodeUtf16(text, i);
        if (IsSurrogate(c)) c = 0xFFFD;
        if (c == '\r') {
            if (i < text.size() && text[i] == '\n') continue;  // CR LF -> LF
            c = '\n';
        }
        if (c == '\n' || c == '\t') {
            kept.push_back(singleLine ? U' ' : c);
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || IsBidiControl(c)) continue;
        kept.push_back(c);
    }
    bool cut = kept.size() > maxChars;
    // One place is left for the ellipsis: with maxChars 128, 200 kept characters become 127 plus
    // the ellipsis. Cutting code points before encoding cannot split a UTF-8 sequence.
    if (cut) kept.resize(maxChars > 0 ? maxChars - 1 : 0);
    std::string out;
    for (char32_t c : kept) AppendUtf8(out, c);
    if (cut && maxChars > 0) AppendUtf8(out, 0x2026);
    return out;
}

Box ComposeBox(const UpdateService::MessageResults& m) {
    Box box;
    box.text = CleanText(BstrView(m.Description), kMaxFieldChars, false);
    box.text += kMoreInformation;
    box.text += CleanText(BstrView(m.Details), kMaxFieldChars, false);
    // A null Title leaves hasCaption false, and the default caption can apply; an empty but
    // non-null one gives an empty caption.
    if (m.Title) {
        box.hasCaption = true;
        box.caption = CleanText(BstrView(m.Title), kMaxCaptionChars, true);
    }
    return box;
}

void ShowDefault(const char* caption, const char* text) {
    std::string title = caption ? caption : kDefaultCaption;
    std::string body = text ? text : "";
    if (HasValue("DISPLAY") || HasValue("WAYLAND_DISPLAY")) {
        int status = -1;
        if (auto zenity = FindInPath("zenity")) {
            // Joining option and value in one argument keeps text that begins with a dash from
            // being read as an option. Without --no-markup, characters such as & and < would be
            // parsed as markup.
            status = RunHelper({*zenity, "--info", "--no-markup", "--title=" + title, "--text=" + body}, nullptr);
        } else if (auto xmessage = FindInPath("xmessage")) {
            // The body goes through standard input, and the OK button is given exit code 0, the
            // status tested below.
            status =
                RunHelper({*xmessage, "-buttons", "OK:0", "-default", "OK", "-center", "-title", title, "-file", "-"},
                          &body);
        }
        if (status == 0) return;
    }
    std::fprintf(stderr, "%s\n%s\n\n", title.c_str(), body.c_str());
    std::fflush(stderr);
}

}  // namespace Notice
