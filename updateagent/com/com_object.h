// Reference counting and QueryInterface for a heap object that offers one
// interface; the object deletes itself at the last Release.
#pragma once

#include <atomic>

#include "updateagent/com/com_base.h"

template <typename Itf, const IID& kIid>
class CSimpleComObject : public Itf {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == kIid) {
            *ppv = static_cast<Itf*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_ref; }
    ULONG Release() override {
        ULONG n = --m_ref;
        if (n == 0) delete this;
        return n;
    }

protected:
    CSimpleComObject() = default;
    virtual ~CSimpleComObject() = default;

private:
    std::atomic<ULONG> m_ref{1};
};
