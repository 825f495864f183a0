/*
 * Checks how the two default ports are chosen from the protocol's kind, the ports and adapters
 * present and the names already set. A table row holds one set of inputs and the choice it should
 * give; the test copies the row into a DefaultPortInputs, calls ChooseDefaultPorts and compares
 * the three fields of the answer. The rows share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "app/doc/parlo_vorn_doc.h"

namespace {

using Names = std::vector<CString>;

// Rows are initialized by position, so a new member belongs at the end; put elsewhere, it shifts
// the values of the rows.
struct PortCase {
    const char* what;
    bool network;
    Names nics;
    Names adapterPorts;
    Names allPorts;
    bool asynchronous;
    // Names set before the choice. They can outlive the port list: "COM7" stays in B although only
    // COM1 and COM2 are present.
    const char* currentA;
    const char* currentB;
    DefaultPortChoice expected;
    // With adapter ports present, TRUE makes "COM1" give way to "COM5", while FALSE lets it stay.
    BOOL adapterPortsOnly = TRUE;  // as the Channel page shows the list
    // An adapter listed in nics wins over currentA: "eth1" replaces "lo". One that is not listed,
    // such as "eth8", is passed over.
    const char* savedNic = "";
};

// clang-format off
const PortCase kPortCases[] = {
    {"two adapter ports fill both", false, {}, {"COM3", "COM4"}, {"COM1", "COM3", "COM4"}, false, "", "",
     {"COM3", "COM4", TRUE}},
    {"one adapter port fills A only", false, {}, {"COM3"}, {"COM1", "COM3"}, false, "", "", {"COM3", "", TRUE}},
    {"synchronous without adapter drops serial names", false, {}, {}, {"COM1", "COM2"}, false, "COM1", "COM2",
     {"", "", TRUE}},
    {"asynchronous without adapter takes any port", false, {}, {}, {"COM1", "COM2"}, true, "", "",
     {"COM1", "COM2", FALSE}},
    {"asynchronous without adapter keeps chosen names", false, {}, {}, {"COM1", "COM2"}, true, "COM2", "COM7",
     {"COM2", "COM7", FALSE}},
    {"asynchronous with adapter drops a serial name", false, {}, {"COM5", "COM6"}, {"COM1", "COM5", "COM6"}, true,
     "COM1", "COM6", {"COM5", "COM6", TRUE}},
    {"asynchronous with adapter keeps a serial name chosen from all ports", false, {}, {"COM5"}, {"COM1", "COM5"},
     true, "COM1", "", {"COM1", "COM5", FALSE}, FALSE},
    {"B never repeats A while another candidate is left", false, {}, {"COM5", "COM6"}, {"COM5", "COM6"}, false,
     "COM5", "", {"COM5", "COM6", TRUE}},
    {"B may repeat A when it is the only candidate", false, {}, {"COM5"}, {"COM5"}, false, "COM5", "",
     {"COM5", "COM5", TRUE}},
    {"no ports at all", false, {}, {}, {}, true, "", "", {"", "", FALSE}},
    {"network takes the first adapter for both", true, {"eth0 (LAN)", "wlan0"}, {"COM3"}, {"COM3"}, false, "COM3",
     "", {"eth0 (LAN)", "eth0 (LAN)", TRUE}},
    {"network without adapters empties both", true, {}, {"COM3"}, {"COM3"}, false, "COM3", "COM4", {"", "", TRUE}},
    {"network keeps the adapter chosen before a change of protocol", true, {"eth0 (LAN)", "lo"}, {}, {}, false, "lo",
     "lo", {"lo", "lo", TRUE}},
    {"network takes the document's adapter over the one before", true, {"eth0 (LAN)", "lo", "eth1"}, {}, {}, false,
     "lo", "lo", {"eth1", "eth1", TRUE}, TRUE, "eth1"},
    {"an adapter that is gone gives way to the first", true, {"eth0 (LAN)", "lo"}, {}, {}, false, "eth9", "eth9",
     {"eth0 (LAN)", "eth0 (LAN)", TRUE}, TRUE, "eth8"},
};
// clang-format on

TEST(DefaultPorts, ChoiceFollowsProtocolKindAndPorts) {
    for (const PortCase& c : kPortCases) {
        // Names the row in a failure; the checks are EXPECTs, so the remaining rows still run.
        SCOPED_TRACE(c.what);
        DefaultPortInputs in;
        in.network = c.network;
        in.nicDescriptions = c.nics;
        in.adapterPorts = c.adapterPorts;
        in.allPorts = c.allPorts;
        in.asynchronous = c.asynchronous;
        in.portA = c.currentA;
        in.portB = c.currentB;
        in.adapterPortsOnly = c.adapterPortsOnly;
        in.savedNic = c.savedNic;
        const DefaultPortChoice got = ChooseDefaultPorts(in);
        EXPECT_EQ(got.portA.str(), c.expected.portA.str());
        EXPECT_EQ(got.portB.str(), c.expected.portB.str());
        EXPECT_EQ(got.adapterPortsOnly, c.expected.adapterPortsOnly);
    }
}

}  // namespace
