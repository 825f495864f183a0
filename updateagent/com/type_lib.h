// Type libraries: a read-only description of a library's interfaces and
// classes, built into the server library as static data and reached through
// the exported function KtComTypeLibrary(). LoadTypeLib opens a library file
// and reads that description; registration records where the file is.
#pragma once

#include <string>

#include "updateagent/com/com_base.h"

enum TYPEKIND { TKIND_ENUM = 0, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS };
enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };

// Type flags.
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

struct PARAMDESC {
    LPCOLESTR name;
    VARTYPE vt;
};

struct FUNCDESC {
    LPCOLESTR name;
    MEMBERID memid;
    INVOKEKIND invkind;
    VARTYPE vtReturn;
    SHORT cParams;
    const PARAMDESC* params;
};

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cImplTypes;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

struct ITypeLib;

// One described type. Descriptions handed out point into the type library and
// stay valid while the type information is held.
struct ITypeInfo : IUnknown {
    virtual HRESULT GetTypeAttr(TYPEATTR* attr) = 0;
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC* desc) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
    // MEMBERID_NIL documents the type itself.
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc) = 0;
    // The index-th interface a class implements.
    virtual HRESULT GetImplTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
};

struct ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR* attr) = 0;
    // index -1 documents the library itself.
    virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc) = 0;
};

// The static description a server library exports.
struct KtTypeDesc {
    LPCOLESTR name;
    LPCOLESTR doc;
    GUID guid;
    TYPEKIND kind;
    WORD flags;
    const FUNCDESC* funcs;
    WORD cFuncs;
    const GUID* implTypes;
    WORD cImplTypes;
};

constexpr DWORD KT_TYPELIB_MAGIC = 0x4B54544C;  // "KTTL", version 1 of this layout

struct KtTypeLibDesc {
    DWORD magic;
    LPCOLESTR name;
    LPCOLESTR doc;
    GUID libid;
    WORD major;
    WORD minor;
    LCID lcid;
    const KtTypeDesc* types;
    WORD cTypes;
};

using KtComTypeLibraryFn = const KtTypeLibDesc* (*)();
constexpr const char* kTypeLibrarySymbol = "KtComTypeLibrary";

// Opens the library file and reads its description. TYPE_E_CANTLOADLIBRARY
// when the file cannot be loaded or carries no valid description.
HRESULT LoadTypeLib(const std::string& path, ITypeLib** lib);
// Through the registry: the file registered for libid at major.minor.
// TYPE_E_LIBNOTREGISTERED when there is none.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
// Records the library (TypeLib\{libid}\major.minor) and its dispatchable
// interfaces (Interface\{iid}) in the registry.
HRESULT RegisterTypeLib(ITypeLib* lib, const std::string& fullPath, const std::string& helpDir);
// Removes those keys again; the libid key goes when no version is left.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid);
