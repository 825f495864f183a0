// Test support for the line adapter's engine side: an emulated line adapter
// listed in the port registry as two ports (its port A and port B), driven by
// adapter scripts on its manual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/ports/port_registry.h"
#include "platform/adapter_emulated.h"
#include "platform/adapter_script.h"
#include "platform/adapter_units.h"

namespace kxtest {

inline EmulatedAdapterConfig AdapterOfKind(AdapterKind kind, DWORD timerPeriod = kAdapterDefaultTimerPeriod) {
    EmulatedAdapterConfig config;
    config.kind = kind;
    config.timerPeriod = timerPeriod;
    return config;
}

class ListedAdapter {
public:
    explicit ListedAdapter(const EmulatedAdapterConfig& config = {}) : unit(CQorEmulatedAdapter::Create(config)) {
        number = CQorAdapterUnits::Add(unit);
        CQorPortRegistry().Rescan();
        nameA = NameOf(CQorAdapterUnits::PortPath(number, CQorEmulatedAdapter::kPortA));
        nameB = NameOf(CQorAdapterUnits::PortPath(number, CQorEmulatedAdapter::kPortB));
    }
    ~ListedAdapter() {
        CQorAdapterUnits::Remove(number);
        CQorPortRegistry().Rescan();
    }
    ListedAdapter(const ListedAdapter&) = delete;
    ListedAdapter& operator=(const ListedAdapter&) = delete;

    // The registry's name of a device path; empty when it is not listed.
    static CString NameOf(const CString& path) {
        CQorPortRegistry registry;
        std::vector<CString> names;
        registry.GetPortNames(names);
        for (const auto& name : names)
            if (registry.GetPortPath(name) == path) return name;
        return CString();
    }

    // Runs an adapter script on the manual clock.
    void Run(const CString& script) {
        CString error;
        ASSERT_TRUE(RunAdapterScript(*unit, script, &error)) << error.c_str();
    }

    std::shared_ptr<CQorEmulatedAdapter> unit;
    int number = 0;
    CString nameA, nameB;
};

}  // namespace kxtest
