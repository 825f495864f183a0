// Build settings of the notice service client.
#pragma once

#include <cstddef>

namespace UpdateService {

// The service namespace (an absolute URI ending in "/"): it qualifies the
// operation and response elements and prefixes every SOAPAction value.
const char* ServiceNamespace();
// The endpoint the agent uses: scheme and host are build settings, the path
// is "/UpdateService/UpdateService.asmx".
const char* DefaultEndpointUrl();

// Limits of one call.
constexpr long kConnectTimeoutMs = 10000;
constexpr long kCallTimeoutMs = 30000;
constexpr std::size_t kMaxReplyBytes = 512 * 1024;
constexpr std::size_t kMaxReplyItems = 10000;

}  // namespace UpdateService
