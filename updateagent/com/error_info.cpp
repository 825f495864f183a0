/*
 * Passes error details between components through state kept per thread. CErrorObject is written
 * through ICreateErrorInfo and read through IErrorInfo; SetErrorInfo copies such an object's
 * fields into the calling thread's KtComThreadState and keeps no reference to it. GetErrorInfo
 * builds a new object from that state and then clears it, so an error can be fetched once. The
 * same state holds the thread locale, which setting or clearing an error leaves unchanged.
 */
#include "updateagent/com/error_info.h"

#include <atomic>
#include <new>

#include "updateagent/com/bstr.h"

// Each thread gets its own state, created on its first call, so no lock is needed; the pointer
// must not outlive the thread or be used from another.
extern "C" KtComThreadState* KtComGetThreadState() {
    thread_local KtComThreadState state;
    return &state;
}

namespace {

class CErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // The cast names one base because IUnknown is inherited twice and a direct conversion
        // would be ambiguous. IUnknown requests get the IErrorInfo side whichever interface was
        // asked, so identity comparisons of the object work.
        if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
            *ppv = static_cast<IErrorInfo*>(this);
        } else if (riid == IID_ICreateErrorInfo) {
            *ppv = static_cast<ICreateErrorInfo*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_ref; }
    ULONG Release() override {
        // The count is kept in a local because the member is gone after delete.
        ULONG n = --m_ref;
        if (n == 0) delete this;
        return n;
    }

    HRESULT GetGUID(GUID* guid) override {
        if (!guid) return E_INVALIDARG;
        *guid = m_guid;
        return S_OK;
    }
    HRESULT GetSource(BSTR* s) override { return Give(m_source, s); }
    HRESULT GetDescription(BSTR* s) override { return Give(m_description, s); }
    HRESULT GetHelpFile(BSTR* s) override { return Give(m_helpFile, s); }
    HRESULT GetHelpContext(DWORD* c) override {
        if (!c) return E_INVALIDARG;
        *c = m_helpContext;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID guid) override {
        m_guid = guid;
        return S_OK;
    }
    HRESULT SetSource(LPCOLESTR s) override { return Take(s, m_source); }
    HRESULT SetDescription(LPCOLESTR s) override { return Take(s, m_description); }
    HRESULT SetHelpFile(LPCOLESTR s) override { return Take(s, m_helpFile); }
    HRESULT SetHelpContext(DWORD c) override {
        m_helpContext = c;
        return S_OK;
    }

private:
    // Returns a fresh copy that the caller frees. An empty text still gives a non-null BSTR, so
    // null here means the allocation failed.
    static HRESULT Give(const std::u16string& v, BSTR* out) {
        if (!out) return E_INVALIDARG;
        *out = BstrFromUtf16(v);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    // Null stores an empty text. The exception is turned into a result code so that it does not
    // cross the interface.
    static HRESULT Take(LPCOLESTR s, std::u16string& v) {
        try {
            v = s ? std::u16string(s) : std::u16string();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // Starts at 1 for the creator, which is why CreateErrorInfo hands the object out without
    // AddRef.
    std::atomic<ULONG> m_ref{1};
    GUID m_guid{};
    std::u16string m_source, m_description, m_helpFile;
    DWORD m_helpContext = 0;
};

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
    if (!out) return E_INVALIDARG;
    auto* obj = new (std::nothrow) CErrorObject();
    *out = obj ? static_cast<ICreateErrorInfo*>(obj) : nullptr;
    return obj ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(DWORD, IErrorInfo* info) {
    KtComThreadState* st = KtComGetThreadState();
    if (!info) {
        st->hasError = false;
        st->source.clear();
        st->description.clear();
        st->helpFile.clear();
        st->helpContext = 0;
        st->errorGuid = GUID_NULL;
        return S_OK;
    }
    CComBSTR source, description, helpFile;
    // Collected aside first, so running out of memory leaves the thread's previous error in place.
    KtComThreadState next;
    info->GetGUID(&next.errorGuid);
    info->GetSource(&source);
    info->GetDescription(&description);
    info->GetHelpFile(&helpFile);
    info->GetHelpContext(&next.helpContext);
    try {
        next.source = BstrView(source);
        next.description = BstrView(description);
        next.helpFile = BstrView(helpFile);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    next.hasError = true;
    // The whole state is replaced below, so the locale has to be carried over.
    next.locale = st->locale;
    *st = std::move(next);
    return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    KtComThreadState* st = KtComGetThreadState();
    if (!st->hasError) return S_FALSE;
    CComPtr<ICreateErrorInfo> create;
    HRESULT hr = CreateErrorInfo(&create);
    if (FAILED(hr)) return hr;
    create->SetGUID(st->errorGuid);
    create->SetSource(st->source.c_str());
    create->SetDescription(st->description.c_str());
    create->SetHelpFile(st->helpFile.c_str());
    create->SetHelpContext(st->helpContext);
    hr = create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info));
    // Cleared only once the caller holds the object; after a failure the error can still be
    // fetched.
    if (SUCCEEDED(hr)) SetErrorInfo(0, nullptr);
    return hr;
}

HRESULT SetErrorText(REFGUID guid, const std::string& source, const std::string& description) {
    CComPtr<ICreateErrorInfo> create;
    HRESULT hr = CreateErrorInfo(&create);
    if (FAILED(hr)) return hr;
    try {
        create->SetGUID(guid);
        create->SetSource(Utf8ToUtf16(source).c_str());
        create->SetDescription(Utf8ToUtf16(description).c_str());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    CComPtr<IErrorInfo> info;
    hr = create->QueryInterface(IID_IErrorInfo, info.ppv());
    if (FAILED(hr)) return hr;
    return SetErrorInfo(0, info);
}

LCID GetThreadLocale() { return KtComGetThreadState()->locale; }

BOOL SetThreadLocale(LCID lcid) {
    KtComThreadState* st = KtComGetThreadState();
    st->locale = lcid;
    return TRUE;
}
