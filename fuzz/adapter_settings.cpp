// Reads the emulated line adapter's settings text from arbitrary bytes: a
// text that is taken must write itself out as a text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/adapter_emulated.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    EmulatedAdapterConfig config;
    CString error;
    if (!EmulatedAdapterConfig::Parse(text, &config, &error)) {
        if (error.IsEmpty()) std::abort();  // a refusal always says why
        return 0;
    }
    EmulatedAdapterConfig again;
    if (!EmulatedAdapterConfig::Parse(config.ToString(), &again, &error) || again.ToString() != config.ToString())
        std::abort();
    return 0;
}
