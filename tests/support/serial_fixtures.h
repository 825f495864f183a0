// Test helpers for serial lines: pseudo-terminal pairs and small sysfs tty
// trees.
#pragma once

#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cstring.h"
#include "platform/serial.h"

namespace kxtest {

// A pseudo-terminal pair. path is the terminal end, the one a serial program
// opens; the test talks to it through master.
struct PtyPair {
    int master = -1;
    int slave = -1;
    CString path;
    PtyPair() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    }
    ~PtyPair() {
        CloseMaster();
        if (slave >= 0) close(slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    void CloseMaster() {
        if (master >= 0) close(master);
        master = -1;
    }
};

// A descriptor closed at the end of the scope.
struct ScopedFd {
    int fd;
    explicit ScopedFd(int f) : fd(f) {}
    ~ScopedFd() {
        if (fd >= 0) close(fd);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
};

// A sysfs tree in a temporary folder: class/tty entries and the device
// folders their "device" links point to.
class FakeSysfsTree {
public:
    explicit FakeSysfsTree(const std::string& tag) {
        root = std::filesystem::temp_directory_path() / ("kx_sysfs_" + tag + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "class/tty");
        std::filesystem::create_directories(root / "devices");
    }
    ~FakeSysfsTree() { std::filesystem::remove_all(root); }

    void Write(const std::filesystem::path& p, const std::string& text) const {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text << "\n";
    }
    // A tty entry; device is a folder under devices/ (empty: no device link).
    std::filesystem::path Tty(const std::string& name, const std::string& device) const {
        auto entry = root / "class/tty" / name;
        std::filesystem::create_directories(entry);
        if (!device.empty()) {
            std::filesystem::create_directories(root / "devices" / device);
            std::filesystem::create_directory_symlink(root / "devices" / device, entry / "device");
        }
        return entry;
    }
    // A UART port entry with its "type" (0: no UART behind it).
    void Uart(const std::string& name, int type) const {
        Write(Tty(name, "port/" + name) / "type", std::to_string(type));
    }
    CString ClassDir() const { return CString((root / "class/tty").string()); }

    std::filesystem::path root;
};

// A sysfs tree of the test's own with a USB serial latency timer for the
// tty named, removed at the end.
class FakeUsbSerialTimer {
public:
    FakeUsbSerialTimer(const CString& ttyPath, const std::string& value) {
        m_root = std::filesystem::temp_directory_path() / ("kx_sysfs_" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_root);
        const std::filesystem::path device =
            m_root / "bus/usb-serial/devices" / std::filesystem::path(ttyPath.str()).filename();
        std::filesystem::create_directories(device);
        timer = device / "latency_timer";
        std::ofstream(timer) << value << "\n";
        serial::OverrideSysfsRoot(m_root.string());
    }
    ~FakeUsbSerialTimer() {
        serial::OverrideSysfsRoot("");
        std::filesystem::remove_all(m_root);
    }
    std::string Read() const {
        std::ifstream in(timer);
        std::string text;
        in >> text;
        return text;
    }
    std::filesystem::path timer;

private:
    std::filesystem::path m_root;
};

}  // namespace kxtest
