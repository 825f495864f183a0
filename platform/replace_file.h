// Writing a whole file so that a failure never leaves it half written: the
// new contents go to a temporary file beside it, which then takes the file's
// place in one step. An existing file keeps its permission bits; a symbolic
// link keeps pointing where it did and its target is replaced.
#pragma once

#include <string_view>

#include "platform/cstring.h"

// TRUE when the file holds exactly `bytes`. On failure the file is as it
// was and *error (when given) holds the system's reason.
bool ReplaceFileContents(const CString& path, std::string_view bytes, CString* error = nullptr);
