/*
 * Implements a COM class that late-bound clients call by name, together with its class factory and
 * its support for aggregation. Invoke sorts the caller's arguments into places, converts them and
 * calls ShowNotifications, which asks the notice service for messages and hands them to the module
 * for display. When the service cannot be asked, the reason is left in the thread's error object.
 * Live objects and outside references to the factory hold locks on the module, so each lock taken
 * here needs its matching unlock.
 */
#include "updateagent/agent/qor_agent.h"

#include <algorithm>
#include <new>

#include "updateagent/agent/module.h"
#include "updateagent/agent/notice.h"
#include "updateagent/com/bstr.h"
#include "updateagent/com/error_info.h"
#include "updateagent/com/text.h"
#include "updateagent/com/variant.h"
#include "updateagent/service/update_service.h"

namespace {

struct NameRow {
    const char16_t* name;
    DISPID id;
};
// Searched in this order; an argument's id is its position, so "Major" and the
// method share id 1.
constexpr NameRow kNames[] = {
    {u"ProductCode", 0}, {u"Major", 1}, {u"Minor", 2}, {u"Mode", 3}, {u"ShowNotifications", DISPID_ShowNotifications},
};

constexpr UINT kArgCount = 4;
constexpr const char16_t* kAfterDate = u"2009-01-01";

// The class object; references beyond its own one keep the module loaded.
class CQorAgentFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override {
        ULONG n = ++m_ref;
        // The count starts at 1 for the static object itself, so reaching 2 means the first
        // outside reference and takes one module lock. Release gives that lock back when the count
        // returns to 1; references in between do not touch it.
        if (n == 2) Module().Lock();
        return n;
    }
    ULONG Release() override {
        ULONG n = --m_ref;
        if (n == 1) Module().Unlock();
        return n;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return CQorAgent::CreateInstance(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            Module().Lock();
        else
            Module().Unlock();
        return S_OK;
    }

private:
    std::atomic<ULONG> m_ref{1};
};

}  // namespace

// The factory is built on the first call and is not heap-allocated, so Release has no delete. The
// returned pointer carries no added reference; a caller that keeps it must call AddRef.
IClassFactory* QorAgentClassFactory() {
    static CQorAgentFactory factory;
    return &factory;
}

// Without an outer object the instance is its own controlling unknown, and the delegating IUnknown
// methods end in m_inner. An outer object is stored without AddRef, because it owns this one and a
// counted reference back would keep both alive for good.
CQorAgent::CQorAgent(IUnknown* outer) : m_outer(outer ? outer : &m_inner) {
    m_inner.owner = this;
    Module().Lock();
}

CQorAgent::~CQorAgent() { Module().Unlock(); }

HRESULT CQorAgent::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object hands its outer object the inner unknown only.
    if (outer && !(riid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    auto* obj = new (std::nothrow) CQorAgent(outer);
    if (!obj) return E_OUTOFMEMORY;
    // m_ref starts at 0, so this temporary reference keeps the object alive during QueryInterface.
    // On success the count goes 1, 2, 1 and the caller owns what remains.
    obj->m_inner.AddRef();
    HRESULT hr = obj->m_inner.QueryInterface(riid, ppv);
    obj->m_inner.Release();  // deletes the object when the interface was refused
    return hr;
}

HRESULT CQorAgent::InnerQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IUnknown is answered with m_inner, whether aggregated or not. An outer object needs this
    // non-delegating pointer to control the lifetime, and a standalone object gives one stable
    // identity for pointer comparison.
    if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(&m_inner);
        m_inner.AddRef();
        return S_OK;
    }
    if (riid == IID_IQorAgent || riid == IID_IDispatch)
        *ppv = static_cast<IQorAgent*>(this);
    else if (riid == IID_IProvideClassInfo)
        *ppv = static_cast<IProvideClassInfo*>(this);
    else if (riid == IID_ISupportErrorInfo)
        *ppv = static_cast<ISupportErrorInfo*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();  // through the controlling unknown
    return S_OK;
}

HRESULT CQorAgent::LoadAgentTypeInfo(ITypeInfo** info) {
    // Starts from the path of this library file, whereas GetClassInfo uses the module's cached
    // class description. The library is opened again on each call, and the caller owns the
    // returned type info.
    std::string path = Module().ModulePath();
    if (path.empty()) return E_FAIL;
    CComPtr<ITypeLib> lib;
    HRESULT hr = LoadTypeLib(path, &lib);
    if (FAILED(hr)) return hr;
    return lib->GetTypeInfoOfGuid(IID_IQorAgent, info);
}

HRESULT CQorAgent::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    // A trial load decides the count, so a client is told 0 when the type information cannot be
    // had.
    CComPtr<ITypeInfo> info;
    *pctinfo = SUCCEEDED(LoadAgentTypeInfo(&info)) ? 1 : 0;
    return S_OK;
}

HRESULT CQorAgent::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
    if (iTInfo != 0) return DISP_E_BADINDEX;
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    return LoadAgentTypeInfo(ppTInfo);
}

HRESULT CQorAgent::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* dispids) {
    if (count == 0) return S_OK;
    if (!names || !dispids) return E_INVALIDARG;
    // Case is ignored, and method and argument names share one table: "ShowNotifications" with
    // "Mode" gives 1 and 3. The first unknown name ends the search, with the ids before it already
    // written.
    for (UINT i = 0; i < count; ++i) {
        const NameRow* row = nullptr;
        if (names[i])
            for (const NameRow& r : kNames)
                if (SameTextNoCase(names[i], r.name)) {
                    row = &r;
                    break;
                }
        if (!row) return DISP_E_UNKNOWNNAME;
        dispids[i] = row->id;
    }
    return S_OK;
}

HRESULT CQorAgent::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excepInfo, UINT* argErr) {
    if (!params) return DISP_E_BADVARTYPE;
    if (params->cArgs > kArgCount) return DISP_E_BADPARAMCOUNT;
    // A caller's block that does not hold what its counts say is refused
    // rather than read past.
    if ((params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
        (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    if (result) VariantInit(result);

    // Places in reverse order of the argument positions: 0 = Mode ... 3 = ProductCode.
    VARIANT* places[kArgCount] = {};
    const UINT cArgs = params->cArgs;
    UINT firstNamed = 0;
    // DISPID_PROPERTYPUT is negative and would be refused as a position by the loop below, so the
    // value it marks goes straight to place 0.
    if (params->cNamedArgs > 0 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT) {
        places[0] = &params->rgvarg[0];
        firstNamed = 1;
    }
    for (UINT k = firstNamed; k < params->cNamedArgs; ++k) {
        DISPID id = params->rgdispidNamedArgs[k];
        if (id < 0 || static_cast<UINT>(id) >= cArgs) {
            if (argErr) *argErr = k;
            return DISP_E_PARAMNOTFOUND;
        }
        // Arguments are stored last first, so with four of them Major, id 1, lands in place 4 - 1
        // - 1 = 2. The range check above keeps this index inside the array.
        places[cArgs - 1 - static_cast<UINT>(id)] = &params->rgvarg[k];
    }
    // Unnamed arguments follow the named ones and are already in reverse order, so index and place
    // agree. With only Mode named, rgvarg[0] goes to place 0 and entries 1 to 3 keep their index.
    for (UINT k = params->cNamedArgs; k < cArgs; ++k) places[k] = &params->rgvarg[k];

    // The member is tested only after the arguments are placed, so a bad named argument is
    // reported ahead of an unknown member.
    if (dispIdMember != DISPID_ShowNotifications) return DISP_E_MEMBERNOTFOUND;
    if (cArgs != kArgCount) return DISP_E_BADPARAMCOUNT;
    // Two named arguments for one position leave another position empty.
    for (UINT p = 0; p < kArgCount; ++p) {
        if (!places[p]) {
            if (argErr) *argErr = p;
            return DISP_E_PARAMNOTFOUND;
        }
    }

    // Conversions: place 3 to a string, places 2, 1, 0 to 16-bit integers.
    CComVariant converted[kArgCount];
    const VARIANT* values[kArgCount] = {};
    for (int p = kArgCount - 1; p >= 0; --p) {
        VARTYPE want = p == 3 ? VT_BSTR : VT_I2;
        // A matching argument is used where it lies. Others are converted into converted, which
        // must outlive the call below because values only points to it.
        if (places[p]->vt == want) {
            values[p] = places[p];
            continue;
        }
        if (FAILED(VariantChangeType(&converted[p], places[p], 0, want))) {
            if (argErr) *argErr = static_cast<UINT>(p);
            return DISP_E_TYPEMISMATCH;
        }
        values[p] = &converted[p];
    }

    HRESULT hr = ShowNotifications(values[3]->bstrVal, values[2]->iVal, values[1]->iVal, values[0]->iVal);
    // S_FALSE is a success code, so an unreachable service leaves excepInfo untouched and its
    // reason stays in the thread's error object. GetErrorInfo takes that object off the thread,
    // and the strings copied out of it belong to the caller.
    if (FAILED(hr) && excepInfo) {
        *excepInfo = EXCEPINFO{};
        excepInfo->pfnDeferredFillIn = nullptr;
        excepInfo->scode = hr;
        CComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, &info) == S_OK && info) {
            info->GetSource(&excepInfo->bstrSource);
            info->GetDescription(&excepInfo->bstrDescription);
            info->GetHelpFile(&excepInfo->bstrHelpFile);
            info->GetHelpContext(&excepInfo->dwHelpContext);
        }
    }
    return hr;
}

HRESULT CQorAgent::ShowNotifications(BSTR ProductCode, SHORT Major, SHORT Minor, SHORT Mode) {
    // Drops an error left by an earlier call, even for Mode 0, so that one found afterwards comes
    // from this call.
    SetErrorInfo(0, nullptr);
    if (Mode == 0) return S_OK;
    try {
        std::string endpoint = Module().Endpoint();
        // An empty endpoint setting becomes null, which selects the built-in address.
        UpdateService::CUpdateService client(endpoint.empty() ? nullptr : endpoint.c_str());
        CComBSTR date(std::u16string_view{kAfterDate});
        if (!date) return E_OUTOFMEMORY;
        UpdateService::MessageResults* notices = nullptr;
        int count = 0;
        HRESULT hr = client.GetMessages(ProductCode, Major, Minor, date, &notices, &count);
        if (FAILED(hr)) {
            // The caller sees success without notices; the error object says why.
            SetErrorText(IID_IQorAgent, kQorAgentProgId,
                         "The notice service at " + client.GetUrl() +
                             " could not be asked: " + client.GetClientErrorText());
            return S_FALSE;
        }
        // This guard frees the array on each way out from here, including a bad_alloc thrown while
        // a box is composed.
        struct Release {
            UpdateService::MessageResults* notices;
            int count;
            ~Release() { UpdateService::FreeMessageResults(notices, count); }
        } release{notices, count};

        // With 25 notices the first 10 are shown; the guard still gets the full count and frees
        // all 25.
        int shown = std::min(count, Notice::kMaxNoticesPerCall);
        for (int i = 0; i < shown; ++i) {
            Notice::Box box = Notice::ComposeBox(notices[i]);
            Module().ShowNotice(box.hasCaption ? box.caption.c_str() : nullptr, box.text.c_str());
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CQorAgent::GetClassInfo(ITypeInfo** ppTI) { return Module().GetClassTypeInfo(ppTI); }

// Clients ask this before relying on the thread's error object. The interface named here is the
// one ShowNotifications passes to SetErrorText.
HRESULT CQorAgent::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_IQorAgent ? S_OK : S_FALSE; }
