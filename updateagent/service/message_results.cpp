/*
 * Turns parsed notices into a C-style array of BSTR records and frees such an array again. The
 * caller owns the array and must return it with the same count.
 */
#include <cstdlib>

#include "updateagent/service/update_service.h"

namespace UpdateService {

void FreeMessageResults(MessageResults* results, int count) {
    if (!results) return;
    for (int i = 0; i < count; ++i) {
        SysFreeString(results[i].Title);
        SysFreeString(results[i].Description);
        SysFreeString(results[i].Details);
    }
    std::free(results);
}

namespace {
bool CopyField(const std::optional<std::u16string>& from, BSTR* to) {
    *to = nullptr;
    // A missing field stays null and counts as success; false means the allocation failed.
    if (!from) return true;
    *to = BstrFromUtf16(*from);
    return *to != nullptr;
}
}  // namespace

HRESULT CopyMessageResults(const std::vector<MessageItem>& items, MessageResults** results, int* count) {
    *results = nullptr;
    *count = 0;
    if (items.empty()) return S_OK;
    // calloc starts all strings as null, so a partly filled row can be freed.
    auto* array = static_cast<MessageResults*>(std::calloc(items.size(), sizeof(MessageResults)));
    if (!array) return E_OUTOFMEMORY;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!CopyField(items[i].title, &array[i].Title) || !CopyField(items[i].description, &array[i].Description) ||
            !CopyField(items[i].details, &array[i].Details)) {
            // Includes the failing row: a failure at index 2 frees three rows.
            FreeMessageResults(array, static_cast<int>(i) + 1);
            return E_OUTOFMEMORY;
        }
    }
    *results = array;
    *count = static_cast<int>(items.size());
    return S_OK;
}

}  // namespace UpdateService
