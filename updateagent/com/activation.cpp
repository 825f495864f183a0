/*
 * Takes a class from its registered name to a live object inside the calling process. The registry
 * gives the CLSID for a ProgID and the library path for a CLSID; the library is then loaded and
 * asked for its class factory, which creates the object. Loaded libraries are kept in one map by
 * path, guarded by one mutex, so later requests reuse them until CoFreeUnusedLibraries removes
 * them.
 */
#include "updateagent/com/activation.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "updateagent/com/bstr.h"
#include "updateagent/com/guid.h"
#include "updateagent/com/registry.h"

namespace {

struct LoadedServer {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

std::mutex& ServersLock() {
    static std::mutex m;
    return m;
}

std::map<std::string, LoadedServer>& Servers() {
    static std::map<std::string, LoadedServer> servers;
    return servers;
}

HRESULT LoadServer(const std::string& path, LoadedServer* out) {
    // Held across dlopen as well, so two threads asking for the same path cannot both load and
    // record it.
    std::lock_guard<std::mutex> lock(ServersLock());
    auto it = Servers().find(path);
    if (it != Servers().end()) {
        *out = it->second;
        return S_OK;
    }
    // Only absolute paths: a bare name would be looked up along the library
    // search path instead of naming one file.
    if (path.empty() || path[0] != '/') return CO_E_DLLNOTFOUND;
    LoadedServer s;
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL
    // keeps the server's symbols from satisfying other libraries.
    s.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!s.handle) return CO_E_DLLNOTFOUND;
    s.getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(s.handle, "DllGetClassObject"));
    s.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(s.handle, "DllCanUnloadNow"));
    // Only DllGetClassObject is required. A server without DllCanUnloadNow is accepted, but
    // CoFreeUnusedLibraries then leaves it loaded.
    if (!s.getClassObject) {
        dlclose(s.handle);
        return CO_E_ERRORINDLL;
    }
    Servers()[path] = s;
    *out = s;
    return S_OK;
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!clsid) return E_POINTER;
    if (!progId || !*progId) return CO_E_CLASSSTRING;
    std::string name = Utf16ToUtf8(progId);
    // CLSID text is settled here without reading the registry.
    if (GuidFromString(name, clsid)) return S_OK;
    CRegistryTree tree;
    HRESULT hr = Registry::Read(tree);
    if (FAILED(hr)) return hr;
    // A backslash would turn the name into a deeper key path, so the lookup could reach a key that
    // is no ProgID.
    if (name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    const std::string* text = tree.GetValue(name + "\\CLSID");
    if (!text || !GuidFromString(*text, clsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT CoGetInprocServerPath(REFCLSID clsid, std::string* path) {
    if (!path) return E_POINTER;
    CRegistryTree tree;
    HRESULT hr = Registry::Read(tree);
    if (FAILED(hr)) return hr;
    const std::string* p = tree.GetValue("CLSID\\" + GuidToString(clsid) + "\\InprocServer32");
    if (!p || p->empty()) return REGDB_E_CLASSNOTREG;
    *path = *p;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(clsctx & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::string path;
    HRESULT hr = CoGetInprocServerPath(clsid, &path);
    if (FAILED(hr)) return hr;
    LoadedServer server;
    hr = LoadServer(path, &server);
    if (FAILED(hr)) return hr;
    return server.getClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // This reference to the factory ends on return; the created object lives by its own count.
    CComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, factory.ppv());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, riid, ppv);
}

void CoFreeUnusedLibraries() {
    std::lock_guard<std::mutex> lock(ServersLock());
    for (auto it = Servers().begin(); it != Servers().end();) {
        // The server is asked while the lock is held, so LoadServer cannot hand out this entry
        // between the answer and dlclose.
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            dlclose(it->second.handle);
            it = Servers().erase(it);
        } else {
            ++it;
        }
    }
}
