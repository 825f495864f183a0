// ktregsvr: registers and unregisters an in-process server library in the
// component registry, and calls the update agent's ShowNotifications through
// the registry by ProgID, the way a script would (late binding, string
// arguments converted by the agent).
//
//   ktregsvr register <library>
//   ktregsvr unregister <library>
//   ktregsvr call [--endpoint URL] <ProgID> <ProductCode> <Major> <Minor> <Mode>
//
// The registry is $KTCOM_REGISTRY, else ~/.config/ktcom/classes.reg.
// Exit status: 0 success, 1 the agent could not ask its service (S_FALSE),
// 2 failure, 64 usage.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "updateagent/agent/ktupdate_host.h"
#include "updateagent/com/activation.h"
#include "updateagent/com/bstr.h"
#include "updateagent/com/error_info.h"
#include "updateagent/com/registry.h"
#include "updateagent/com/variant.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFalse = 1;
constexpr int kExitFailure = 2;
constexpr int kExitUsage = 64;

// Returns the exit status, so callers can end with "return Usage()".
int Usage() {
    std::fprintf(stderr,
                 "usage: ktregsvr register <library>\n"
                 "       ktregsvr unregister <library>\n"
                 "       ktregsvr call [--endpoint URL] <ProgID> <ProductCode> <Major> <Minor> <Mode>\n");
    return kExitUsage;
}

// The cast prints the HRESULT as its unsigned bit pattern: E_FAIL becomes 0x80004005. The name is
// added only when HResultName knows one.
std::string HResultText(HRESULT hr) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    const char* name = HResultName(hr);
    return name ? std::string(buf) + " (" + name + ")" : std::string(buf);
}

int Fail(const std::string& what, HRESULT hr) {
    std::fprintf(stderr, "ktregsvr: %s: %s\n", what.c_str(), HResultText(hr).c_str());
    return kExitFailure;
}

// Loads the library, calls the one export that matches the command and unloads it again. The
// library does the actual registry work.
int Register(const char* library, bool registering) {
    char resolved[PATH_MAX];
    // dlopen searches the system's library path for a name without a slash. Resolving first makes
    // a bare file name mean the file in the current folder, and reports a missing file early.
    if (!realpath(library, resolved)) {
        std::fprintf(stderr, "ktregsvr: %s: %s\n", library, std::strerror(errno));
        return kExitFailure;
    }
    // RTLD_NOW makes unresolved symbols fail here, with a message, rather than in the middle of
    // registration.
    void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "ktregsvr: cannot load %s: %s\n", resolved, dlerror());
        return kExitFailure;
    }
    const char* entry = registering ? "DllRegisterServer" : "DllUnregisterServer";
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
    if (!fn) {
        std::fprintf(stderr, "ktregsvr: %s has no %s\n", resolved, entry);
        dlclose(handle);
        return kExitFailure;
    }
    HRESULT hr = fn();
    dlclose(handle);
    if (FAILED(hr)) return Fail(std::string(entry) + " of " + resolved, hr);
    std::printf("%s %s in %s\n", registering ? "registered" : "unregistered", resolved,
                Registry::DefaultPath().c_str());
    return kExitOk;
}

// Text of the current error object, or an empty string when there is none.
std::string ErrorObjectText() {
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) return {};
    CComBSTR description;
    info->GetDescription(&description);
    return description.Utf8();
}

// Creates the agent by ProgID, optionally redirects its service endpoint, invokes
// ShowNotifications through IDispatch and turns the outcome into an exit status.
int Call(int argc, char** argv) {
    const char* endpoint = nullptr;
    std::vector<const char*> rest;
    for (int i = 0; i < argc; ++i) {
        // The option may stand anywhere, and the last one wins. Without a following value it is
        // kept as an ordinary argument.
        if (std::strcmp(argv[i], "--endpoint") == 0 && i + 1 < argc)
            endpoint = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    if (rest.size() != 5) return Usage();

    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(Utf8ToUtf16(rest[0]).c_str(), &clsid);
    if (FAILED(hr)) return Fail(std::string("class of ") + rest[0], hr);
    CComPtr<IDispatch> agent;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, agent.ppv());
    if (FAILED(hr)) return Fail(std::string("cannot create ") + rest[0], hr);

    if (endpoint) {
        // The server is loaded now; reach its host settings through its exports.
        std::string path;
        hr = CoGetInprocServerPath(clsid, &path);
        if (FAILED(hr)) return Fail("library of the class", hr);
        // RTLD_NOLOAD succeeds only if the library is already in the process, so the endpoint is
        // set in the very copy that serves the agent object.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto set = handle ? reinterpret_cast<KTUpdateSetServiceEndpointFn>(dlsym(handle, "KTUpdateSetServiceEndpoint"))
                          : nullptr;
        // A library that isn't found loaded and one without the export are both reported as
        // E_NOTIMPL.
        hr = set ? set(endpoint) : E_NOTIMPL;
        if (handle) dlclose(handle);
        if (FAILED(hr)) return Fail("cannot set the endpoint", hr);
    }

    std::u16string method = u"ShowNotifications";
    LPOLESTR names[1] = {method.data()};
    DISPID id = 0;
    hr = agent->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return Fail("ShowNotifications not found", hr);

    // Arguments go last first, all as strings; the agent converts them.
    VARIANT args[4];
    // args[0] takes rest[4], the mode, and args[3] takes rest[1], the product code. rest[0] is the
    // ProgID and is not passed.
    for (int i = 0; i < 4; ++i) {
        VariantInit(&args[i]);
        args[i].vt = VT_BSTR;
        args[i].bstrVal = BstrFromUtf8(rest[4 - i]);
    }
    DISPPARAMS params{args, nullptr, 4, 0};
    VARIANT result;
    VariantInit(&result);
    // Zeroed so that the strings are null, and freeing them does nothing, if Invoke leaves them
    // unset.
    EXCEPINFO excep{};
    UINT argErr = 0;
    hr = agent->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &excep, &argErr);
    // The caller owns the argument strings, whether or not Invoke succeeded.
    for (VARIANT& a : args) VariantClear(&a);
    VariantClear(&result);
    std::string excepText = BstrToUtf8(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);

    int status = kExitOk;
    // S_FALSE counts as a success code, so it must be tested before FAILED; otherwise it would end
    // in the success branch with status 0.
    if (hr == S_FALSE) {
        std::string why = ErrorObjectText();
        std::fprintf(stderr, "ktregsvr: ShowNotifications: %s%s%s\n", HResultText(hr).c_str(), why.empty() ? "" : ": ",
                     why.c_str());
        status = kExitFalse;
    } else if (FAILED(hr)) {
        // Same reversed order as args, because argErr is an index into that array. A major version
        // of "abc" that can't be converted gives index 2, "Major".
        static const char* argNames[4] = {"Mode", "Minor", "Major", "ProductCode"};
        std::string what = "ShowNotifications";
        // argErr says something only for these two codes; for others it may just be the initial 0
        // and would blame Mode.
        if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && argErr < 4)
            what += std::string(" (argument ") + argNames[argErr] + ")";
        if (!excepText.empty()) what += ": " + excepText;
        status = Fail(what, hr);
    } else {
        std::printf("ShowNotifications: %s\n", HResultText(hr).c_str());
    }
    // Released by hand, since the smart pointer would otherwise let go only on return, after the
    // library had been checked for remaining objects.
    agent.Release();
    CoFreeUnusedLibraries();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string command = argv[1];
    if ((command == "register" || command == "unregister") && argc == 3)
        return Register(argv[2], command == "register");
    // Skips the program name and the command, so Call counts its arguments from 0.
    if (command == "call") return Call(argc - 2, argv + 2);
    return Usage();
}
