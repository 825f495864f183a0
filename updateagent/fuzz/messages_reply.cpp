// Fuzz target: the reader of the notice service's reply, reused across inputs
// the way one client reuses it across calls.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updateagent/service/update_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static UpdateService::CMessagesReplyReader reader;
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    if (reader.Parse(UpdateService::ServiceNamespace(), reply)) {
        UpdateService::MessageResults* results = nullptr;
        int count = 0;
        if (SUCCEEDED(UpdateService::CopyMessageResults(reader.Items(), &results, &count)))
            UpdateService::FreeMessageResults(results, count);
    }
    reader.Reset();
    return 0;
}
