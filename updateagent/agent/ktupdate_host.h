// Settings a host program (or a test) can make in a loaded KTUpdate library
// through its exported functions, found with dlsym.
#pragma once

#include "updateagent/com/com_base.h"

extern "C" {

// Receives each notice in place of the desktop dialog. caption is null when the
// notice has no title; both texts are UTF-8 and already cleaned for display.
typedef void (*KTUpdateNoticeFn)(void* context, const char* caption, const char* text);

// "KTUpdateSetNoticeSink": fn null restores the default (a desktop dialog when
// a display and a dialog helper are there, else standard error).
typedef void (*KTUpdateSetNoticeSinkFn)(KTUpdateNoticeFn fn, void* context);

// "KTUpdateSetServiceEndpoint": the URL the agent asks (http or https); null
// restores the built-in endpoint. E_INVALIDARG for any other scheme.
typedef HRESULT (*KTUpdateSetServiceEndpointFn)(const char* url);
}
