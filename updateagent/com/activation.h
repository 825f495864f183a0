// Finding and creating classes through the registry: ProgID to CLSID, and an
// in-process server loaded from the library named by the class's
// InprocServer32 key, asked for its class object through DllGetClassObject.
#pragma once

#include <string>

#include "updateagent/com/com_base.h"

// "{...}" text or a ProgID (HKCR\<ProgID>\CLSID). CO_E_CLASSSTRING when neither.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// The library path registered for the class; REGDB_E_CLASSNOTREG when none.
HRESULT CoGetInprocServerPath(REFCLSID clsid, std::string* path);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* reserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv);
// Unloads the loaded servers whose DllCanUnloadNow says S_OK.
void CoFreeUnusedLibraries();
