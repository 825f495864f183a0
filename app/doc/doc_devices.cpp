// The devices a user added as serial ports, kept in the settings profile,
// and the check of a run's serial ports before it starts.
#include <sys/stat.h>

#include <algorithm>

#include "app/doc/parlo_vorn_doc.h"
#include "engine/ports/port_registry.h"

namespace {

// Keeps the added device paths as one profile string, a path to a line, and turns them into named
// ports of the port registry. AddDevice and RemoveDevice read the list from the profile, edit it
// and write it back whole. RegisterAddedDevices lists the remembered devices that are present.
// CheckRunPorts sends a name that is a path through AddDevice and looks the others up in the
// registry.
enum class PathState { Missing, Device, Other };

// stat follows links, so a link to a character device counts as Device. Any failure of stat counts
// as Missing, a denied folder included.
PathState StateOf(const CString& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathState::Missing;
    return S_ISCHR(st.st_mode) ? PathState::Device : PathState::Other;
}

const char* const kWhatToDo =
    "plug the device in, or choose another port on the Channel page of the Communication settings.";

}  // namespace

std::vector<CString> CParloVornDoc::GetAddedDevices() {
    std::vector<CString> paths;
    const std::string text = m_host.GetProfileString(kProfileDevices, kProfileAddedDevices).str();
    size_t start = 0;
    // For "a\nb" (size 3) the ends are 1 and 3; start then becomes 4 and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const CString path(text.substr(start, end - start));
        // Entries that are no device path, and repeats, are dropped here, so they also vanish from
        // the profile at its next write.
        if (IsDevicePath(path) && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
        start = end + 1;
    }
    return paths;
}

namespace {

CString JoinLines(const std::vector<CString>& paths) {
    CString text;
    for (const CString& p : paths) {
        if (!text.IsEmpty()) text += "\n";
        text += p;
    }
    return text;
}

}  // namespace

CString CParloVornDoc::AddDevice(const CString& path, CString* error) {
    auto fail = [error](const CString& why) {
        if (error) *error = why;
        return CString();
    };
    // A line break separates the entries in the profile, so a path holding one would come back as
    // two.
    if (!IsDevicePath(path) || path.Find('\n') >= 0) return fail(path + ": not a device path");
    const PathState state = StateOf(path);
    if (state == PathState::Other) return fail(path + ": not a device");
    std::vector<CString> paths = GetAddedDevices();
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
        paths.push_back(path);
        // Stored before the test for Missing: an absent device is remembered although this call
        // fails, and RegisterAddedDevices can list it once it is there.
        m_host.WriteProfileString(kProfileDevices, kProfileAddedDevices, JoinLines(paths));
    }
    if (state == PathState::Missing) return fail(path + " is not there now");
    CString why;
    const int number = CQorPortRegistry().AddPortPath(path, 0, CString(), &why);
    if (number == 0) return fail(why);
    return CQorPortRegistry::PortName(number);
}

BOOL CParloVornDoc::RemoveDevice(const CString& path) {
    std::vector<CString> paths = GetAddedDevices();
    const auto it = std::find(paths.begin(), paths.end(), path);
    const bool remembered = it != paths.end();
    if (remembered) {
        paths.erase(it);
        m_host.WriteProfileString(kProfileDevices, kProfileAddedDevices, JoinLines(paths));
    }
    const BOOL listed = CQorPortRegistry().RemovePortPath(path);
    return remembered || listed ? TRUE : FALSE;
}

void CParloVornDoc::RegisterAddedDevices() {
    CQorPortRegistry registry;
    for (const CString& path : GetAddedDevices())
        if (StateOf(path) == PathState::Device) registry.AddPortPath(path);
}

// Stops at the first name that fails; paths before it have already been replaced by port names in
// the caller's strings. Empty names are skipped.
bool CParloVornDoc::CheckRunPorts(const std::vector<CString*>& names) {
    CQorPortRegistry registry;
    bool rescanned = false;
    for (CString* name : names) {
        if (name->IsEmpty()) continue;
        CString reason;
        if (IsDevicePath(*name)) {
            // Named by its path (over automation): a port from the moment it
            // is there.
            const CString port = AddDevice(*name, &reason);
            if (!port.IsEmpty()) {
                *name = port;
                continue;
            }
            if (StateOf(*name) == PathState::Missing) reason = *name + " is not there: " + kWhatToDo;
        } else {
            if (registry.PortExists(*name)) continue;
            if (!rescanned) {  // a device may have come since the list was made
                registry.Rescan();
                // One rescan serves the whole call; later names are looked up in the refreshed
                // list.
                rescanned = true;
                if (registry.PortExists(*name)) continue;
            }
            reason = "No serial port is named " + *name + " on this computer now: " + kWhatToDo;
        }
        // As a start that failed: the views that wait for the run (a
        // control sweep) hear that none runs.
        m_lastRefusal = Refusal::PortNotOpened;
        UpdateAllViews(nullptr, HINT_RUN_STOPPED);
        DocPrompt prompt;
        prompt.text = "Unable to Open Port " + *name + "\n" + reason;
        prompt.icon = MsgIcon::Warning;
        Ask(prompt);
        return false;
    }
    return true;
}
