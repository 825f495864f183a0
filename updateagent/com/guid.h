// GUID text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex).
#pragma once

#include <string>
#include <string_view>

#include "updateagent/com/com_base.h"

std::string GuidToString(REFGUID guid);
// Parses the braced text form; case of the hex digits does not matter.
bool GuidFromString(std::string_view text, GUID* guid);

// Writes the braced form with its terminating NUL into buffer; returns the
// number of characters written including the NUL, or 0 when cchMax is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
// CO_E_CLASSSTRING for text that is not a braced GUID.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
