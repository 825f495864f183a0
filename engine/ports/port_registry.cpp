/*
 * Keeps one table of COM1 to COM64 for the process, guarded by one mutex, and lends out the line
 * devices opened from its rows. A listing clears the rows without an open device, gathers
 * candidates from the user's paths, the line adapters and the tty folders, and enters them in
 * three passes: fixed numbers, remembered numbers, then the lowest free ones. Lookups go through
 * Locked and the RowBy helpers, while opening, releasing and path changes take the same mutex
 * themselves. The first construction does the first listing, and later ones happen only in Rescan.
 */
#include "engine/ports/port_registry.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "platform/adapter_units.h"
#include "platform/serial.h"

namespace {

struct UserPath {
    CString path;
    int comNumber;  // asked for; 0 = any
    CString friendlyName;
};

// The one table of the process.
struct Table {
    std::mutex lock;
    bool listed = false;
    std::array<PortEntry, CQorPortRegistry::kMaxPorts> rows;
    // Outlives the rows: each listing enters these paths again, which is how they stay through a
    // rescan that clears their closed rows.
    std::vector<UserPath> userPaths;
    std::map<std::string, int> remembered;  // device path -> the number it had
    CString classDir = "/sys/class/tty";
    CString devDir = "/dev";
};

Table& TheTable() {
    static Table table;
    return table;
}

PortEntry* RowByName(Table& t, const CString& name) {
    // Names are compared as formatted text, so "COM05" does not find the row of COM5.
    for (auto& row : t.rows)
        if (row.comNumber != 0 && CQorPortRegistry::PortName(row.comNumber) == name) return &row;
    return nullptr;
}

const PortEntry* RowByDevice(const Table& t, const CQorLineDevice* device) {
    // Closed rows hold a null device, so without this test a null argument would match the first
    // of them.
    if (!device) return nullptr;
    for (const auto& row : t.rows)
        if (row.comNumber != 0 && row.device == device) return &row;
    return nullptr;
}

PortEntry* RowByPath(Table& t, const CString& path) {
    for (auto& row : t.rows)
        if (row.comNumber != 0 && row.path == path) return &row;
    return nullptr;
}

int LowestFree(const Table& t) {
    for (int i = 0; i < CQorPortRegistry::kMaxPorts; ++i)
        if (t.rows[i].comNumber == 0) return i + 1;
    return 0;
}

// The range test comes first because n - 1 indexes the array; 0, the request for any number,
// therefore never counts as free.
bool Free(const Table& t, int n) { return n >= 1 && n <= CQorPortRegistry::kMaxPorts && t.rows[n - 1].comNumber == 0; }

// The caller must have checked n with Free or got it from LowestFree, since the row is overwritten
// without a look at what it held. The number is also remembered under the path, which lets the
// device reclaim it after a rescan has cleared the row.
void Enter(Table& t, int n, const CString& path, const CString& friendlyName) {
    PortEntry& row = t.rows[n - 1];
    row = PortEntry{};
    row.comNumber = n;
    row.path = path;
    row.friendlyName = friendlyName;
    CQorPortRegistry::ClassifyFriendlyName(friendlyName, &row.adapter, &row.pcmcia, &row.usb);
    t.remembered[path.str()] = n;
}

CString UserFriendlyName(const UserPath& u) {
    return u.friendlyName.IsEmpty() ? "Serial Port (" + u.path + ")" : u.friendlyName;
}

bool IsDeviceNode(const CString& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Fills the empty rows from the devices found and the user's paths. Rows of
// open devices stay as they are, and their paths are not entered twice.
void EnumeratePorts(Table& t) {
    struct Candidate {
        CString path;
        CString friendlyName;
        int wanted;  // the number it asks for, 0 = any
    };
    // Candidates with a number of their own go in first, so that a device content with any number
    // cannot occupy, say, COM1 before ttyS0 asks for it. User paths lead each list, so their
    // friendly name wins over the same path found again within that list.
    std::vector<Candidate> fixed, others;
    for (const auto& u : t.userPaths)
        if (IsDeviceNode(u.path)) (u.comNumber ? fixed : others).push_back({u.path, UserFriendlyName(u), u.comNumber});
    // The ports of the line adapters without a driver of their own carry the
    // adapter's device name in their friendly names.
    for (const auto& p : CQorAdapterUnits::ListPorts()) others.push_back({p.path, p.friendlyName, 0});
    for (const auto& d : serial::EnumerateDevices(t.classDir, t.devDir)) {
        if (d.legacyIndex >= 0) {
            // ttySn is COM(n+1); a port beyond COM64 is not entered.
            if (d.legacyIndex + 1 <= CQorPortRegistry::kMaxPorts)
                fixed.push_back({d.path, d.friendlyName, d.legacyIndex + 1});
        } else {
            others.push_back({d.path, d.friendlyName, 0});
        }
    }
    auto taken = [&t](const CString& path) { return RowByPath(t, path) != nullptr; };
    std::vector<Candidate> rest;
    for (const auto& c : fixed) {
        if (taken(c.path)) continue;
        if (Free(t, c.wanted))
            Enter(t, c.wanted, c.path, c.friendlyName);
        else
            rest.push_back(c);
    }
    // A device seen before in this process gets its old number back when free.
    for (const auto& c : others) {
        if (taken(c.path)) continue;
        auto it = t.remembered.find(c.path.str());
        if (it != t.remembered.end() && Free(t, it->second))
            Enter(t, it->second, c.path, c.friendlyName);
        else
            rest.push_back(c);
    }
    // Newcomers wait until here so that they cannot take a remembered number: if a known device
    // had COM5 and COM1 to COM4 are in use, a new one listed before it gets COM6 when that is
    // free, not COM5.
    for (const auto& c : rest) {
        if (taken(c.path)) continue;
        int n = LowestFree(t);
        if (n == 0) break;
        Enter(t, n, c.path, c.friendlyName);
    }
}

// Runs f on the table under its lock.
template <typename F>
auto Locked(F f) {
    // The mutex is not recursive, so f must not call a method that locks the table. The result is
    // returned by value, copied before the lock is released.
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    return f(t);
}

BOOL FlagOf(const PortEntry* row, BOOL PortEntry::*flag) { return row ? row->*flag : FALSE; }

bool AnyRowWith(const Table& t, BOOL PortEntry::*flag) {
    return std::any_of(t.rows.begin(), t.rows.end(),
                       [flag](const PortEntry& r) { return r.comNumber != 0 && r.*flag; });
}

void ClearClosedRows(Table& t) {
    for (auto& row : t.rows)
        if (row.device == nullptr) row = PortEntry{};
}

}  // namespace

CQorPortRegistry::CQorPortRegistry() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    if (t.listed) return;
    t.listed = true;
    ClearClosedRows(t);
    EnumeratePorts(t);
}

BOOL CQorPortRegistry::Rescan() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    ClearClosedRows(t);
    EnumeratePorts(t);
    return TRUE;
}

// PCMCIA and USB count only next to the adapter's device name: "FTDI FT232R USB UART (ttyUSB0)"
// contains USB but leaves all three flags FALSE.
void CQorPortRegistry::ClassifyFriendlyName(const CString& name, BOOL* adapter, BOOL* pcmcia, BOOL* usb) {
    *adapter = name.Find("QOR Tarn") >= 0;
    *pcmcia = *adapter && name.Find("PCMCIA") >= 0;
    *usb = *adapter && name.Find("USB") >= 0;
}

BOOL CQorPortRegistry::IsAdapterPort(const CString& name) const {
    return Locked([&](Table& t) { return FlagOf(RowByName(t, name), &PortEntry::adapter); });
}

BOOL CQorPortRegistry::IsUsbPort(const CString& name) const {
    return Locked([&](Table& t) { return FlagOf(RowByName(t, name), &PortEntry::usb); });
}

BOOL CQorPortRegistry::IsAdapterDevice(const CQorLineDevice* device) const {
    return Locked([&](Table& t) { return FlagOf(RowByDevice(t, device), &PortEntry::adapter); });
}

BOOL CQorPortRegistry::IsPcmciaDevice(const CQorLineDevice* device) const {
    return Locked([&](Table& t) { return FlagOf(RowByDevice(t, device), &PortEntry::pcmcia); });
}

BOOL CQorPortRegistry::IsUsbDevice(const CQorLineDevice* device) const {
    return Locked([&](Table& t) { return FlagOf(RowByDevice(t, device), &PortEntry::usb); });
}

BOOL CQorPortRegistry::PortExists(const CString& name) const {
    return Locked([&](Table& t) { return BOOL(RowByName(t, name) != nullptr); });
}

BOOL CQorPortRegistry::HasAdapterPort() const {
    return Locked([](Table& t) { return BOOL(AnyRowWith(t, &PortEntry::adapter)); });
}

BOOL CQorPortRegistry::HasPcmciaPort() const {
    return Locked([](Table& t) { return BOOL(AnyRowWith(t, &PortEntry::pcmcia)); });
}

CQorLineDevice* CQorPortRegistry::OpenPort(const CString& name, CString* error) {
    Table& t = TheTable();
    // Held across the opening too, so two threads asking for one closed port cannot create two
    // devices; other calls on the table wait meanwhile.
    std::lock_guard<std::mutex> lock(t.lock);
    PortEntry* row = RowByName(t, name);
    if (!row) {
        if (error) *error = "no port named " + name;
        return nullptr;
    }
    if (row->device) {
        ++row->openCount;
        return row->device;
    }
    auto* device = new CQorLineDevice(row->comNumber, row->adapter, row->pcmcia, row->usb);
    if (!device->OpenPath(row->path)) {
        // The text is read before the delete, and the row is still untouched, so a later call can
        // try again.
        if (error) *error = name + ": " + device->GetErrorText();
        delete device;
        return nullptr;
    }
    row->device = device;
    row->openCount = 1;
    return device;
}

void CQorPortRegistry::ReleasePort(CQorLineDevice* device) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto* row = const_cast<PortEntry*>(RowByDevice(t, device));
    if (!row) return;
    // With two users the count goes from 2 to 1 and the device stays open; the next release
    // reaches 0 and deletes it, while the row keeps its number and can be opened again.
    if (--row->openCount > 0) return;
    delete row->device;
    row->device = nullptr;
    row->openCount = 0;
}

void CQorPortRegistry::GetAdapterPortNames(std::vector<CString>& list) const {
    Locked([&](Table& t) {
        for (const auto& row : t.rows)
            if (row.comNumber != 0 && row.adapter) list.push_back(PortName(row.comNumber));
    });
}

void CQorPortRegistry::GetPortNames(std::vector<CString>& list) const {
    Locked([&](Table& t) {
        for (const auto& row : t.rows)
            if (row.comNumber != 0) list.push_back(PortName(row.comNumber));
    });
}

CString CQorPortRegistry::GetPortPath(const CString& name) const {
    return Locked([&](Table& t) {
        const PortEntry* row = RowByName(t, name);
        return row ? row->path : CString();
    });
}

CString CQorPortRegistry::GetFriendlyName(const CString& name) const {
    return Locked([&](Table& t) {
        const PortEntry* row = RowByName(t, name);
        return row ? row->friendlyName : CString();
    });
}

int CQorPortRegistry::GetOpenCount(const CString& name) const {
    return Locked([&](Table& t) {
        const PortEntry* row = RowByName(t, name);
        return row ? row->openCount : 0;
    });
}

int CQorPortRegistry::AddPortPath(const CString& path, int comNumber, const CString& friendlyName, CString* error) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    // An existing port wins over the request: a path listed as COM3 returns 3 even when 7 is asked
    // for, and nothing is recorded.
    if (const PortEntry* row = RowByPath(t, path)) return row->comNumber;
    auto fail = [error](const CString& text) {
        if (error) *error = text;
        return 0;
    };
    if (!IsDeviceNode(path)) return fail(path + ": not a device");
    if (comNumber < 0 || comNumber > kMaxPorts)
        return fail(CString::Formatted("COM%d is out of range (1 to 64)", comNumber));
    if (comNumber != 0 && !Free(t, comNumber)) return fail(PortName(comNumber) + " is taken");
    int n = comNumber;
    if (n == 0) {
        auto it = t.remembered.find(path.str());
        n = it != t.remembered.end() && Free(t, it->second) ? it->second : LowestFree(t);
    }
    if (n == 0) return fail("all 64 port names are taken");
    // Keeps the number as asked, not n: a 0 stays 0, so later listings treat the path as one
    // without a fixed number.
    UserPath u{path, comNumber, friendlyName};
    t.userPaths.push_back(u);
    Enter(t, n, path, UserFriendlyName(u));
    return n;
}

BOOL CQorPortRegistry::RemovePortPath(const CString& path) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto it = std::find_if(t.userPaths.begin(), t.userPaths.end(), [&](const UserPath& u) { return u.path == path; });
    if (it == t.userPaths.end()) return FALSE;
    t.userPaths.erase(it);
    // An open row has to stay because ReleasePort finds the device through it. The path may also
    // have no row at all, when its device was gone at the last listing.
    if (PortEntry* row = RowByPath(t, path); row && !row->device) *row = PortEntry{};
    return TRUE;
}

void CQorPortRegistry::SetDeviceFolders(const CString& classDir, const CString& devDir) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    t.classDir = classDir;
    t.devDir = devDir;
    t.remembered.clear();  // numbers seen in another device tree mean nothing here
}
