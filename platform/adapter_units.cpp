/*
 * Keeps the process's numbered adapters in one mutex-guarded map and turns path texts into opened
 * ports. Opening parses the path, fetches the adapter under the lock and calls it after the lock
 * is released, so the list stays usable meanwhile. The map and its callers share ownership, so an
 * adapter taken off the list lives on as long as someone holds it.
 */
#include "platform/adapter_units.h"

#include <map>
#include <mutex>

#include "platform/adapter_emulated.h"

namespace {

constexpr const char* kPrefix = "adapter:";

struct Units {
    std::mutex lock;
    std::map<int, std::shared_ptr<CQorEmulatedAdapter>> list;
};

// Built on first use, so adapters can be added during the static initialisation of other units.
Units& TheUnits() {
    static Units units;
    return units;
}

}  // namespace

int CQorAdapterUnits::Add(const std::shared_ptr<CQorEmulatedAdapter>& unit) {
    if (!unit) return 0;
    Units& u = TheUnits();
    std::lock_guard<std::mutex> lock(u.lock);
    // The comparison is by identity: two adapters with equal settings are listed separately.
    for (const auto& [n, listed] : u.list)
        if (listed == unit) return 0;
    // With 1 and 3 listed the search stops at 2, so a removed adapter's number is given out again.
    int number = 1;
    while (u.list.count(number)) ++number;
    unit->SetNumber(number);
    u.list[number] = unit;
    return number;
}

int CQorAdapterUnits::AddEmulated(const CString& settings, CString* error) {
    EmulatedAdapterConfig config;
    if (!EmulatedAdapterConfig::Parse(settings, &config, error)) return 0;
    return Add(CQorEmulatedAdapter::Create(config));
}

bool CQorAdapterUnits::Remove(int number) {
    Units& u = TheUnits();
    std::lock_guard<std::mutex> lock(u.lock);
    return u.list.erase(number) > 0;
}

std::shared_ptr<CQorEmulatedAdapter> CQorAdapterUnits::Get(int number) {
    Units& u = TheUnits();
    std::lock_guard<std::mutex> lock(u.lock);
    auto it = u.list.find(number);
    return it == u.list.end() ? nullptr : it->second;
}

std::vector<AdapterPortInfo> CQorAdapterUnits::ListPorts() {
    Units& u = TheUnits();
    std::lock_guard<std::mutex> lock(u.lock);
    std::vector<AdapterPortInfo> ports;
    for (const auto& [number, unit] : u.list)
        for (int port : {CQorEmulatedAdapter::kPortA, CQorEmulatedAdapter::kPortB})
            ports.push_back({PortPath(number, port), unit->FriendlyName(port), unit->Config().kind});
    return ports;
}

CString CQorAdapterUnits::PortPath(int number, int port) {
    return CString::Formatted("%s%d/%c", kPrefix, number, port == CQorEmulatedAdapter::kPortB ? 'B' : 'A');
}

bool CQorAdapterUnits::ParsePath(const CString& path, int* number, int* port) {
    const CString prefix(kPrefix);
    if (path.Left(prefix.GetLength()) != prefix) return false;
    const CString rest = path.Mid(prefix.GetLength());
    const int slash = rest.Find('/');
    // One to six digits, then "/" and exactly one letter: "12/B" has its slash at 2 and a length
    // of 4. Six digits also keep n within an int.
    if (slash <= 0 || slash > 6 || rest.GetLength() != slash + 2) return false;
    int n = 0;
    for (int i = 0; i < slash; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return false;
        n = n * 10 + (rest[i] - '0');
    }
    const char letter = rest[slash + 1];
    // The outputs are written only after this last check, so a refused path leaves them untouched.
    if (n == 0 || (letter != 'A' && letter != 'B')) return false;
    *number = n;
    *port = letter == 'A' ? CQorEmulatedAdapter::kPortA : CQorEmulatedAdapter::kPortB;
    return true;
}

bool CQorAdapterUnits::IsAdapterPath(const CString& path) {
    int number, port;
    return ParsePath(path, &number, &port);
}

std::shared_ptr<CQorAdapterPort> CQorAdapterUnits::OpenPort(const CString& path, CString* error) {
    int number, port;
    if (!ParsePath(path, &number, &port)) {
        if (error) *error = path + ": not a line adapter port";
        return nullptr;
    }
    // This shared pointer keeps the adapter alive if another thread removes it before the port is
    // opened.
    auto unit = Get(number);
    if (!unit) {
        if (error) *error = CString::Formatted("%s: line adapter %d is not there", path.c_str(), number);
        return nullptr;
    }
    return unit->OpenPort(port, error);
}
