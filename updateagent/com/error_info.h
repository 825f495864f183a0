// Error objects of the calling thread, and the thread locale.
//
// The per-thread state lives behind KtComGetThreadState(), an exported,
// interposable function: when a client program and an in-process server each
// carry this layer, the client exports its copy (link option
// -Wl,--export-dynamic-symbol=KtComGetThreadState) and the server's calls bind
// to it, so an error object set inside the server is the one the client reads.
// The state holds plain data, never an object of a library that may unload.
#pragma once

#include <string>

#include "updateagent/com/com_base.h"

struct KtComThreadState {
    bool hasError = false;
    GUID errorGuid{};
    std::u16string source;
    std::u16string description;
    std::u16string helpFile;
    DWORD helpContext = 0;
    LCID locale = LOCALE_USER_DEFAULT;
};

extern "C" __attribute__((visibility("default"))) KtComThreadState* KtComGetThreadState();

HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Sets (or with null clears) the thread's error object; the object's fields are
// read at once.
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
// Hands the thread's error object to the caller and clears it; S_FALSE and a
// null object when there is none.
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);

// Sets the thread's error object from UTF-8 texts.
HRESULT SetErrorText(REFGUID guid, const std::string& source, const std::string& description);

LCID GetThreadLocale();
BOOL SetThreadLocale(LCID lcid);
