// CQorAgent: the update agent's one class, called by late binding through
// IDispatch (or directly through IQorAgent); it may be aggregated.
#pragma once

#include <atomic>

#include "updateagent/agent/qor_agent_ids.h"
#include "updateagent/com/type_lib.h"

class CQorAgent final : public IQorAgent, public IProvideClassInfo, public ISupportErrorInfo {
public:
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    // IUnknown, delegated to the controlling unknown.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_outer->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return m_outer->AddRef(); }
    ULONG Release() override { return m_outer->Release(); }

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispids) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override;

    // IQorAgent
    HRESULT ShowNotifications(BSTR ProductCode, SHORT Major, SHORT Minor, SHORT Mode) override;

    // IProvideClassInfo
    HRESULT GetClassInfo(ITypeInfo** ppTI) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // The object's own, non-delegating unknown.
    struct CInnerUnknown final : IUnknown {
        CQorAgent* owner;
        HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner->InnerQueryInterface(riid, ppv); }
        ULONG AddRef() override { return ++owner->m_ref; }
        ULONG Release() override {
            ULONG n = --owner->m_ref;
            if (n == 0) delete owner;
            return n;
        }
    };

    explicit CQorAgent(IUnknown* outer);
    ~CQorAgent();
    HRESULT InnerQueryInterface(REFIID riid, void** ppv);
    HRESULT LoadAgentTypeInfo(ITypeInfo** info);

    CInnerUnknown m_inner;
    IUnknown* m_outer;
    std::atomic<ULONG> m_ref{0};
};

// The class object handed out by DllGetClassObject.
IClassFactory* QorAgentClassFactory();
