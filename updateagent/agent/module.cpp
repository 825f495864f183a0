/*
 * Serves one COM-style class from a shared library: it registers and unregisters the library,
 * hands out the class factory and holds the settings a host can make. The exported functions work
 * through a single module object, created at the latest when the library loads. Registration runs
 * scripts whose %NAME% placeholders are filled in here, then registers the type library;
 * unregistration removes the AppID last. The notice sink, the endpoint and the cached type
 * information share one mutex.
 */
#include "updateagent/agent/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <new>

#include "updateagent/agent/notice.h"
#include "updateagent/agent/qor_agent.h"
#include "updateagent/agent/qor_agent_ids.h"
#include "updateagent/com/error_info.h"
#include "updateagent/com/guid.h"
#include "updateagent/com/registrar.h"
#include "updateagent/com/registry.h"

#define KT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

// Registry script of the server's AppID (never removes the "AppID" root).
std::vector<RegScriptKey> AppIdScript() {
    RegScriptKey appIdKey{"%APPID%", std::string(kKTUpdateProjectName), RegScriptKey::None, {}, {}};
    RegScriptKey dllKey{"KTUpdate.DLL", std::nullopt, RegScriptKey::None, {{"AppID", "%APPID%"}}, {}};
    return {RegScriptKey{"AppID", std::nullopt, RegScriptKey::NoRemove, {}, {appIdKey, dllKey}}};
}

// Registry script of the class: both ProgIDs and the CLSID key (replaced whole
// on registration; the "CLSID" root is never removed).
std::vector<RegScriptKey> ClassScript() {
    std::string clsid = GuidToString(CLSID_QorAgent);
    RegScriptKey progId{kQorAgentProgId, "%FRIENDLYNAME%", RegScriptKey::None, {}, {{"CLSID", clsid, 0, {}, {}}}};
    RegScriptKey indepProgId{kQorAgentIndependentProgId,
                             "%FRIENDLYNAME%",
                             RegScriptKey::None,
                             {},
                             {{"CLSID", clsid, 0, {}, {}}, {"CurVer", std::string(kQorAgentProgId), 0, {}, {}}}};
    RegScriptKey classKey{clsid,
                          "%FRIENDLYNAME%",
                          RegScriptKey::ForceRemove,
                          {{"AppID", "%APPID%"}},
                          {
                              {"ProgID", std::string(kQorAgentProgId), 0, {}, {}},
                              {"VersionIndependentProgID", std::string(kQorAgentIndependentProgId), 0, {}, {}},
                              {"Programmable", std::nullopt, 0, {}, {}},
                              {"%MODULETYPE%", "%MODULE%", 0, {{"ThreadingModel", "apartment"}}, {}},
                              {"TypeLib", "%LIBID%", 0, {}, {}},
                          }};
    return {progId, indepProgId, RegScriptKey{"CLSID", std::nullopt, RegScriptKey::NoRemove, {}, {classKey}}};
}

// Switches the thread locale to the system default for the life of the object.
class CSystemLocaleScope {
public:
    CSystemLocaleScope() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    // Restores the saved locale on every way out of the scope, including early returns and
    // exceptions.
    ~CSystemLocaleScope() { SetThreadLocale(m_saved); }

private:
    LCID m_saved;
};

}  // namespace

CKTUpdateModule& Module() {
    static CKTUpdateModule module;
    return module;
}

CKTUpdateModule::CKTUpdateModule() : m_libid(LIBID_KTUpdateLib) {}

CKTUpdateModule::~CKTUpdateModule() {
    if (m_classInfo) m_classInfo->Release();
}

std::string CKTUpdateModule::ModulePath() const {
    // dladdr finds the library that contains Module(), whatever program loaded it, and realpath
    // makes the name absolute and free of symbolic links. A failure of either gives an empty
    // string.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&Module), &info) || !info.dli_fname || !*info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return {};
    return resolved;
}

HRESULT CKTUpdateModule::UpdateRegistryFromScripts(bool registering, bool classScript) {
    std::string modulePath = ModulePath();
    // Only the class script writes the path, so the AppID script can run without it. The class
    // script stops here when registering and when unregistering.
    if (classScript && modulePath.empty()) return E_FAIL;
    RegReplacements repl{{"APPID", GuidToString(APPID_KTUpdate)}};
    if (classScript) {
        repl.push_back({"FRIENDLYNAME", kQorAgentFriendlyName});
        repl.push_back({"MODULE", modulePath});
        repl.push_back({"MODULETYPE", "InprocServer32"});
        repl.push_back({"LIBID", GuidToString(m_libid)});
    }
    std::vector<RegScriptKey> script = classScript ? ClassScript() : AppIdScript();
    return Registry::Update([&](CRegistryTree& tree) { return RunRegistryScript(tree, script, repl, registering); });
}

HRESULT CKTUpdateModule::RegisterServer() {
    try {
        CSystemLocaleScope locale;
        // The AppID is written before the class key that refers to it, and the first failure ends
        // the sequence.
        HRESULT hr = UpdateRegistryFromScripts(true, false);
        if (FAILED(hr)) return hr;
        hr = UpdateRegistryFromScripts(true, true);
        if (FAILED(hr)) return hr;
        std::string path = ModulePath();
        if (path.empty()) return E_FAIL;
        CComPtr<ITypeLib> lib;
        hr = LoadTypeLib(path, &lib);
        if (FAILED(hr)) return hr;
        // The last argument is the library's directory: /opt/kt/lib.so gives /opt/kt. The path
        // comes from realpath and is absolute, so a slash is always found.
        return RegisterTypeLib(lib, path, path.substr(0, path.rfind('/')));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CKTUpdateModule::UnregisterServer() {
    try {
        CSystemLocaleScope locale;
        // The class goes first and the AppID last, so no remaining class key names a removed
        // AppID.
        HRESULT hr = UpdateRegistryFromScripts(false, true);
        if (FAILED(hr)) return hr;
        hr = UnRegisterTypeLib(m_libid, kKTUpdateLibMajor, kKTUpdateLibMinor, 0);
        // A type library that is not registered counts as removed, so the AppID step still runs.
        if (FAILED(hr) && hr != TYPE_E_LIBNOTREGISTERED) return hr;
        return UpdateRegistryFromScripts(false, false);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CKTUpdateModule::GetClassTypeInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    // The lock covers both the check and the load, so two threads cannot both fill the cache. A
    // failed library load leaves it empty, and the next call tries again.
    std::lock_guard<std::mutex> lock(m_cs);
    if (!m_classInfo) {
        CComPtr<ITypeLib> lib;
        HRESULT hr = LoadRegTypeLib(m_libid, kKTUpdateLibMajor, kKTUpdateLibMinor, 0, &lib);
        if (FAILED(hr)) return hr;
        hr = lib->GetTypeInfoOfGuid(CLSID_QorAgent, &m_classInfo);
        if (FAILED(hr)) return hr;
    }
    // The module keeps its own reference until its destructor; this one belongs to the caller, who
    // has to release it.
    m_classInfo->AddRef();
    *info = m_classInfo;
    return S_OK;
}

void CKTUpdateModule::SetNoticeSink(KTUpdateNoticeFn fn, void* context) {
    std::lock_guard<std::mutex> lock(m_cs);
    // Both members change under one lock, so a notice never pairs a new function with an old
    // context.
    m_sink = fn;
    m_sinkContext = fn ? context : nullptr;
}

void CKTUpdateModule::ShowNotice(const char* caption, const char* text) {
    KTUpdateNoticeFn fn;
    void* context;
    {
        // The pair is copied here and the sink called without the lock, because a sink that sets a
        // new one would otherwise deadlock on m_cs. A notice past this point uses the pair it
        // took, even if the sink changes meanwhile.
        std::lock_guard<std::mutex> lock(m_cs);
        fn = m_sink;
        context = m_sinkContext;
    }
    if (fn)
        fn(context, caption, text);
    else
        Notice::ShowDefault(caption, text);
}

HRESULT CKTUpdateModule::SetEndpoint(const char* url) {
    std::string u = url ? url : "";
    // Null has become an empty string and skips the scheme check. The comparison is
    // case-sensitive, so a scheme in capitals gives E_INVALIDARG, and a rejected URL leaves the
    // current endpoint unchanged.
    if (!u.empty() && u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_cs);
    m_endpoint = std::move(u);
    return S_OK;
}

std::string CKTUpdateModule::Endpoint() {
    std::lock_guard<std::mutex> lock(m_cs);
    return m_endpoint;
}

// ---- exports ----

KT_EXPORT BOOL DllMain(void*, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) Module();  // constructs the module object
    return TRUE;
}

// Runs when the dynamic loader loads the library, since no system loader calls DllMain here.
__attribute__((constructor)) static void OnLoad() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) static void OnUnload() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }

KT_EXPORT HRESULT DllCanUnloadNow() { return Module().GetLockCount() == 0 ? S_OK : S_FALSE; }

KT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(clsid == CLSID_QorAgent)) return CLASS_E_CLASSNOTAVAILABLE;
    return QorAgentClassFactory()->QueryInterface(riid, ppv);
}

KT_EXPORT HRESULT DllRegisterServer() { return Module().RegisterServer(); }

KT_EXPORT HRESULT DllUnregisterServer() { return Module().UnregisterServer(); }

KT_EXPORT void KTUpdateSetNoticeSink(KTUpdateNoticeFn fn, void* context) { Module().SetNoticeSink(fn, context); }

KT_EXPORT HRESULT KTUpdateSetServiceEndpoint(const char* url) {
    // An exception must not cross the C interface, so running out of memory becomes a result code.
    try {
        return Module().SetEndpoint(url);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
