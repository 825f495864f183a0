/*
 * Keeps one process-wide map from id to text behind a shared mutex, so lookups run side by side
 * while Add takes the lock alone. Each public method reaches the map through TheTable, then locks
 * it. Entries are only ever added, which is what lets View hand out a pointer into the map after
 * its lock is released.
 */
#include "platform/string_table.h"

#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace {

struct Table {
    std::shared_mutex lock;
    // Node-based, so a rehash during Add moves no stored string and earlier views keep pointing at
    // their text.
    std::unordered_map<UINT, std::string> texts;
    std::set<UINT> conflicts;
};

// Built on first use, so blocks of any source file may enter texts during
// static initialisation in whatever order it runs.
Table& TheTable() {
    static Table table;
    return table;
}

}  // namespace

CString CStringTable::Load(UINT id) {
    Table& t = TheTable();
    std::shared_lock hold(t.lock);
    auto it = t.texts.find(id);
    return it == t.texts.end() ? CString() : CString(it->second);
}

std::string_view CStringTable::View(UINT id) {
    Table& t = TheTable();
    std::shared_lock hold(t.lock);
    auto it = t.texts.find(id);
    return it == t.texts.end() ? std::string_view() : std::string_view(it->second);
}

bool CStringTable::Contains(UINT id) {
    Table& t = TheTable();
    std::shared_lock hold(t.lock);
    return t.texts.count(id) != 0;
}

void CStringTable::Add(std::span<const StringTableEntry> entries) {
    Table& t = TheTable();
    std::unique_lock hold(t.lock);
    for (const StringTableEntry& e : entries) {
        // A null text is entered as an empty one, since std::string must not be built from null.
        const char* text = e.text ? e.text : "";
        auto [it, inserted] = t.texts.try_emplace(e.id, text);
        if (!inserted && it->second != text) t.conflicts.insert(e.id);
    }
}

std::vector<UINT> CStringTable::Conflicts() {
    Table& t = TheTable();
    std::shared_lock hold(t.lock);
    return std::vector<UINT>(t.conflicts.begin(), t.conflicts.end());
}
