// The library's module object: lock count, registration, the host settings
// (notice sink, endpoint) and the cached class description.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "updateagent/agent/ktupdate_host.h"
#include "updateagent/com/com_base.h"
#include "updateagent/com/type_lib.h"

class CKTUpdateModule {
public:
    CKTUpdateModule();
    ~CKTUpdateModule();
    CKTUpdateModule(const CKTUpdateModule&) = delete;
    CKTUpdateModule& operator=(const CKTUpdateModule&) = delete;

    LONG Lock() { return ++m_lockCount; }
    LONG Unlock() { return --m_lockCount; }
    LONG GetLockCount() const { return m_lockCount; }

    const GUID& Libid() const { return m_libid; }
    // Absolute path of this library file; empty when it cannot be found.
    std::string ModulePath() const;

    HRESULT RegisterServer();
    HRESULT UnregisterServer();

    // The class's description from the registered type library, loaded once.
    HRESULT GetClassTypeInfo(ITypeInfo** info);

    void SetNoticeSink(KTUpdateNoticeFn fn, void* context);
    void ShowNotice(const char* caption, const char* text);
    HRESULT SetEndpoint(const char* url);
    std::string Endpoint();  // empty: the built-in one

private:
    HRESULT UpdateRegistryFromScripts(bool registering, bool classScript);

    std::atomic<LONG> m_lockCount{0};
    std::mutex m_cs;
    GUID m_libid;
    ITypeInfo* m_classInfo = nullptr;
    KTUpdateNoticeFn m_sink = nullptr;
    void* m_sinkContext = nullptr;
    std::string m_endpoint;
};

CKTUpdateModule& Module();
