// The GetMessages request envelope (SOAP 1.1, document/literal, wrapped).
#pragma once

#include <string>
#include <string_view>

#include "updateagent/com/com_base.h"

namespace UpdateService {

// Writes the request; productCode null gives an empty element with xsi:nil="1",
// a null afterDate an empty element. False, with why, when a text holds a
// character XML cannot carry (most control characters, unpaired surrogates).
bool WriteGetMessagesRequest(std::string_view serviceNamespace, BSTR productCode, SHORT majorVersion,
                             SHORT minorVersion, BSTR afterDate, std::string* out, std::string* why);

}  // namespace UpdateService
