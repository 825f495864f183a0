/*
 * Opens shared libraries that carry a static type description, serves that description through
 * reference-counted COM objects, and records or removes such libraries in the registry. Loading
 * checks the description's tables once; CTypeLib and CTypeInfo then index them by count without
 * testing for null again. A CTypeLib owns the dlopen handle and each CTypeInfo holds a reference
 * to its CTypeLib, so the tables stay mapped while either object lives. Registration, lookup and
 * removal build their keys with the same helpers, so a change to the key format cuts off entries
 * already stored.
 */
#include "updateagent/com/type_lib.h"

#include <dlfcn.h>

#include <cstdio>
#include <new>
#include <string_view>

#include "updateagent/com/bstr.h"
#include "updateagent/com/com_object.h"
#include "updateagent/com/guid.h"
#include "updateagent/com/registry.h"
#include "updateagent/com/text.h"

namespace {

bool SameNameNoCase(LPCOLESTR a, LPCOLESTR b) { return a && b && SameTextNoCase(a, b); }

// Both numbers are written in lower-case hexadecimal without padding, so major 1, minor 10 gives
// "1.a". The longest result, "ffff.ffff", fits the buffer.
std::string VersionKey(WORD major, WORD minor) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x.%x", major, minor);
    return buf;
}

// A null out means the caller does not want this text and counts as success. A null source yields
// a null string, also with S_OK, so E_OUTOFMEMORY is returned just when there was text to copy.
HRESULT GiveText(LPCOLESTR s, BSTR* out) {
    if (!out) return S_OK;
    *out = s ? SysAllocString(s) : nullptr;
    return (s && !*out) ? E_OUTOFMEMORY : S_OK;
}

// A zero count may come with a null table, a non-zero one may not. Parameter names are not checked
// here; SameNameNoCase treats a null name as no match.
bool ValidDescription(const KtTypeLibDesc* d) {
    if (!d || d->magic != KT_TYPELIB_MAGIC || !d->name || (d->cTypes && !d->types)) return false;
    for (WORD i = 0; i < d->cTypes; ++i) {
        const KtTypeDesc& t = d->types[i];
        if (!t.name || (t.cFuncs && !t.funcs) || (t.cImplTypes && !t.implTypes)) return false;
        for (WORD f = 0; f < t.cFuncs; ++f)
            if (!t.funcs[f].name || t.funcs[f].cParams < 0 || (t.funcs[f].cParams && !t.funcs[f].params)) return false;
    }
    return true;
}

class CTypeLib;

class CTypeInfo final : public CSimpleComObject<ITypeInfo, IID_ITypeInfo> {
public:
    CTypeInfo(CTypeLib* lib, UINT index);
    ~CTypeInfo() override;

    HRESULT GetTypeAttr(TYPEATTR* attr) override;
    HRESULT GetFuncDesc(UINT index, FUNCDESC* desc) override {
        if (!desc) return E_INVALIDARG;
        if (index >= Desc().cFuncs) return TYPE_E_ELEMENTNOTFOUND;
        *desc = Desc().funcs[index];
        return S_OK;
    }
    // names[0] is the function and the rest are its parameters, whose ids are their positions. For
    // a function with parameters a and b, asking for b alone after the function name gives {memid,
    // 1}. The first function with a matching name is used; if there is none, ids is left
    // untouched.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        if (!names || !ids) return E_INVALIDARG;
        if (count == 0) return S_OK;
        const FUNCDESC* fn = nullptr;
        for (WORD f = 0; f < Desc().cFuncs && !fn; ++f)
            if (SameNameNoCase(names[0], Desc().funcs[f].name)) fn = &Desc().funcs[f];
        if (!fn) return DISP_E_UNKNOWNNAME;
        ids[0] = fn->memid;
        HRESULT hr = S_OK;
        for (UINT i = 1; i < count; ++i) {
            // A parameter that is not found keeps this marker and the loop goes on, so the caller
            // gets the ids that did resolve along with DISP_E_UNKNOWNNAME.
            ids[i] = DISPID_UNKNOWN;
            for (SHORT p = 0; p < fn->cParams; ++p)
                if (SameNameNoCase(names[i], fn->params[p].name)) ids[i] = p;
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc) override {
        if (memid == MEMBERID_NIL) {
            HRESULT hr = GiveText(Desc().name, name);
            return SUCCEEDED(hr) ? GiveText(Desc().doc, doc) : hr;
        }
        for (WORD f = 0; f < Desc().cFuncs; ++f) {
            if (Desc().funcs[f].memid == memid) {
                // FUNCDESC has no documentation text, so a function reports a null doc.
                if (doc) *doc = nullptr;
                return GiveText(Desc().funcs[f].name, name);
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetImplTypeInfo(UINT index, ITypeInfo** info) override;
    HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;

private:
    const KtTypeDesc& Desc() const;

    // Counted reference, taken in the constructor and dropped in the destructor. Without it the
    // library could be unloaded while Desc() still refers to its memory.
    CTypeLib* m_lib;
    UINT m_index;
};

class CTypeLib final : public CSimpleComObject<ITypeLib, IID_ITypeLib> {
public:
    // Takes over the handle, which the destructor closes; desc points into that library's memory
    // and must not be used after that.
    CTypeLib(void* handle, const KtTypeLibDesc* desc) : m_handle(handle), m_desc(desc) {}
    ~CTypeLib() override {
        if (m_handle) dlclose(m_handle);
    }

    UINT GetTypeInfoCount() override { return m_desc->cTypes; }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        if (index >= m_desc->cTypes) return TYPE_E_ELEMENTNOTFOUND;
        *info = new (std::nothrow) CTypeInfo(this, index);
        return *info ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        for (WORD i = 0; i < m_desc->cTypes; ++i)
            if (m_desc->types[i].guid == guid) return GetTypeInfo(i, info);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetLibAttr(TLIBATTR* attr) override {
        if (!attr) return E_INVALIDARG;
        *attr = TLIBATTR{m_desc->libid, m_desc->lcid, m_desc->major, m_desc->minor, 0};
        return S_OK;
    }
    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc) override {
        if (index == -1) {
            HRESULT hr = GiveText(m_desc->name, name);
            return SUCCEEDED(hr) ? GiveText(m_desc->doc, doc) : hr;
        }
        if (index < 0 || index >= m_desc->cTypes) return TYPE_E_ELEMENTNOTFOUND;
        HRESULT hr = GiveText(m_desc->types[index].name, name);
        return SUCCEEDED(hr) ? GiveText(m_desc->types[index].doc, doc) : hr;
    }

    const KtTypeLibDesc& Desc() const { return *m_desc; }

private:
    void* m_handle;
    const KtTypeLibDesc* m_desc;
};

CTypeInfo::CTypeInfo(CTypeLib* lib, UINT index) : m_lib(lib), m_index(index) { m_lib->AddRef(); }
CTypeInfo::~CTypeInfo() { m_lib->Release(); }
const KtTypeDesc& CTypeInfo::Desc() const { return m_lib->Desc().types[m_index]; }

HRESULT CTypeInfo::GetTypeAttr(TYPEATTR* attr) {
    if (!attr) return E_INVALIDARG;
    const KtTypeDesc& d = Desc();
    *attr = TYPEATTR{
        d.guid, m_lib->Desc().lcid, d.kind, d.cFuncs, d.cImplTypes, d.flags, m_lib->Desc().major, m_lib->Desc().minor};
    return S_OK;
}

HRESULT CTypeInfo::GetImplTypeInfo(UINT index, ITypeInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (index >= Desc().cImplTypes) return TYPE_E_ELEMENTNOTFOUND;
    // The implemented interface is stored as a GUID and looked up in the same library, so one that
    // this library does not describe gives TYPE_E_ELEMENTNOTFOUND.
    return m_lib->GetTypeInfoOfGuid(Desc().implTypes[index], info);
}

HRESULT CTypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (lib) {
        *lib = m_lib;
        m_lib->AddRef();
    }
    if (index) *index = m_index;
    return S_OK;
}

std::string TypeLibKey(REFGUID libid) { return "TypeLib\\" + GuidToString(libid); }

}  // namespace

HRESULT LoadTypeLib(const std::string& path, ITypeLib** lib) {
    if (!lib) return E_POINTER;
    *lib = nullptr;
    // An absolute path is required because dlopen searches the system library directories for a
    // bare name and resolves other relative paths against the working directory.
    if (path.empty() || path[0] != '/') return TYPE_E_CANTLOADLIBRARY;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return TYPE_E_CANTLOADLIBRARY;
    auto fn = reinterpret_cast<KtComTypeLibraryFn>(dlsym(handle, kTypeLibrarySymbol));
    // A missing export leaves desc null, which ValidDescription rejects, so both cases share one
    // cleanup path.
    const KtTypeLibDesc* desc = fn ? fn() : nullptr;
    if (!ValidDescription(desc)) {
        dlclose(handle);
        return TYPE_E_CANTLOADLIBRARY;
    }
    auto* obj = new (std::nothrow) CTypeLib(handle, desc);
    if (!obj) {
        dlclose(handle);
        return E_OUTOFMEMORY;
    }
    *lib = obj;
    return S_OK;
}

// The version must match exactly, and the locale is ignored: the path is read from the fixed "0"
// subkey that RegisterTypeLib writes.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID, ITypeLib** lib) {
    if (!lib) return E_POINTER;
    *lib = nullptr;
    CRegistryTree tree;
    HRESULT hr = Registry::Read(tree);
    if (FAILED(hr)) return hr;
    const std::string* path = tree.GetValue(TypeLibKey(libid) + "\\" + VersionKey(major, minor) + "\\0\\linux");
    if (!path) return TYPE_E_LIBNOTREGISTERED;
    return LoadTypeLib(*path, lib);
}

HRESULT RegisterTypeLib(ITypeLib* lib, const std::string& fullPath, const std::string& helpDir) {
    if (!lib) return E_INVALIDARG;
    TLIBATTR attr{};
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    CComBSTR name, doc;
    lib->GetDocumentation(-1, &name, &doc);
    std::string libid = GuidToString(attr.guid);
    std::string version = VersionKey(attr.wMajorVerNum, attr.wMinorVerNum);
    std::string versionKey = TypeLibKey(attr.guid) + "\\" + version;

    struct Iface {
        std::string iid, name;
    };
    // Gathered before Registry::Update, so the type library is not queried while the registry lock
    // is held.
    std::vector<Iface> ifaces;
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        CComPtr<ITypeInfo> ti;
        TYPEATTR ta{};
        if (FAILED(lib->GetTypeInfo(i, &ti)) || FAILED(ti->GetTypeAttr(&ta))) continue;
        // Pure dispatch interfaces qualify by kind, ordinary ones need the dual or automation
        // flag, and classes, enums and the like are left out.
        bool automation =
            ta.typekind == TKIND_DISPATCH ||
            (ta.typekind == TKIND_INTERFACE && (ta.wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)));
        if (!automation) continue;
        CComBSTR tn;
        ti->GetDocumentation(MEMBERID_NIL, &tn, nullptr);
        ifaces.push_back({GuidToString(ta.guid), tn.Utf8()});
    }

    return Registry::Update([&](CRegistryTree& tree) -> HRESULT {
        HRESULT r = S_OK;
        // The first failure sticks in r and turns later calls into no-ops; returning it makes
        // Update write nothing.
        auto set = [&](const std::string& key, const std::string& value_name, const std::string& value) {
            if (SUCCEEDED(r)) r = tree.SetValue(key, value_name, value);
        };
        set(versionKey, "", doc.Length() ? doc.Utf8() : name.Utf8());
        set(versionKey + "\\FLAGS", "", "0");
        set(versionKey + "\\0\\linux", "", fullPath);
        set(versionKey + "\\HELPDIR", "", helpDir);
        for (const Iface& i : ifaces) {
            std::string key = "Interface\\" + i.iid;
            set(key, "", i.name);
            set(key + "\\TypeLib", "", libid);
            set(key + "\\TypeLib", "Version", version);
        }
        return r;
    });
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID) {
    // The interfaces to drop are the ones registered for this library version.
    return Registry::Update([&](CRegistryTree& tree) -> HRESULT {
        std::string libKey = TypeLibKey(libid);
        std::string version = VersionKey(major, minor);
        if (!tree.KeyExists(libKey + "\\" + version)) return TYPE_E_LIBNOTREGISTERED;
        // SubKeyNames returns a separate list of names, so deleting keys inside the loop does not
        // disturb the iteration.
        for (const std::string& iid : tree.SubKeyNames("Interface")) {
            std::string key = "Interface\\" + iid + "\\TypeLib";
            const std::string* owner = tree.GetValue(key);
            const std::string* ver = tree.GetValue(key, "Version");
            GUID ownerId{};
            // The owner is compared as a parsed GUID, so its spelling does not matter, while the
            // version is compared as text. An interface since claimed by another library or
            // version is kept.
            if (owner && ver && GuidFromString(*owner, &ownerId) && ownerId == libid && *ver == version)
                tree.DeleteKey("Interface\\" + iid);
        }
        tree.DeleteKey(libKey + "\\" + version);
        if (tree.SubKeyNames(libKey).empty()) tree.DeleteKey(libKey);
        return S_OK;
    });
}
