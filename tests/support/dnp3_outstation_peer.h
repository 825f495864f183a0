// Test support: the opendnp3 outstation (kx_dnp3_peer, built only in the
// test tree when it is configured with -DKX_PEERS_DIR) run in a child
// process. Its input takes cues ("events"), its output says what a master
// did to it. Without the peer (KX_DNP3_PEER undefined) nothing starts.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

// Starts a child process with pipes on its standard input and output, and collects what it says as
// whole lines. Cue writes one line to the child, while WaitFor is what reads the output and fills
// the stored lines, so Count and Lines see just what a WaitFor call has already taken in. The
// destructor ends the child.
class Outstation {
public:
    explicit Outstation(const std::vector<std::string>& args) {
#ifdef KX_DNP3_PEER
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::close(in[1]);
            ::close(out[0]);
            // execv takes the program path as the first argument and needs the null pointer at the
            // end of the list.
            std::vector<char*> argv{const_cast<char*>(KX_DNP3_PEER)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(KX_DNP3_PEER, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent has closed its copies of the child's ends, so reading reports end of file
        // once the child's output is closed.
        m_in = in[1];
        m_out = out[0];
#else
        (void)args;
#endif
    }
    ~Outstation() {
        // Closing the input first gives the child an end of file to exit on; the loop below allows
        // it about 2 s (40 polls of 50 ms) before the kill.
        if (m_in >= 0) ::close(m_in);
        if (m_pid > 0) {
            int status = 0;
            for (int i = 0; i < 40 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }
    void Cue(const char* line) {
        const std::string l = std::string(line) + "\n";
        if (::write(m_in, l.data(), l.size()) < 0) {
        }
    }
    // Waits until a line starting with `prefix` was said; the lines said so far.
    bool WaitFor(const std::string& prefix, int ms = 8000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // Stored lines are searched before reading and are not used up, so a prefix said
            // earlier matches at once; compare Count to detect a repeat.
            for (const std::string& l : m_lines)
                if (l.rfind(prefix, 0) == 0) return true;
            // Measured against a fixed end, so output that does not match cannot prolong the wait.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || m_out < 0) return false;
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[512];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0) return false;
            m_pending.append(buf, static_cast<size_t>(n));
            // A read may end inside a line: "ab\ncd" stores "ab" and keeps "cd" until its newline
            // arrives.
            for (size_t nl; (nl = m_pending.find('\n')) != std::string::npos;) {
                m_lines.push_back(m_pending.substr(0, nl));
                m_pending.erase(0, nl + 1);
            }
        }
    }
    size_t Count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& l : m_lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    const std::vector<std::string>& Lines() const { return m_lines; }
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_pending;
    std::vector<std::string> m_lines;
};

}  // namespace kxtest
