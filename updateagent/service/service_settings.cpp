/*
 * Hands out two strings fixed at compile time; a build that leaves either macro undefined stops at
 * the #error lines.
 */
#include "updateagent/service/service_settings.h"

#ifndef KTUPDATE_SERVICE_NAMESPACE
#error "KTUPDATE_SERVICE_NAMESPACE is set by the build"
#endif
#ifndef KTUPDATE_SERVICE_URL
#error "KTUPDATE_SERVICE_URL is set by the build"
#endif

namespace UpdateService {

const char* ServiceNamespace() { return KTUPDATE_SERVICE_NAMESPACE; }
const char* DefaultEndpointUrl() { return KTUPDATE_SERVICE_URL; }

}  // namespace UpdateService
