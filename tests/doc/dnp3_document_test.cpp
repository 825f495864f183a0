// A DNP 3.0 document from the installed protocol files: its exchanges keep
// their DNP records through a saved and reopened document file, and its
// control exchanges reach the opendnp3 outstation from Send Once and from
// the master simulation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/doc/parlo_vorn_doc.h"
#include "core/keys.h"
#include "core/struct_stream.h"
#include "doc/doc_fixtures.h"
#include "protocols/dnp3/exchange_dnp3.h"
#include "protocols/dnp3/protocol_dnp3.h"
#include "tests/support/dnp3_outstation_peer.h"
#include "tests/support/socket_peer.h"

namespace {

using namespace kxtest;

// Renders the exchanges in their saved form, in list order, so that two documents can be compared
// as text without naming the fields. Only what Save puts in the dictionary takes part in the
// comparison.
std::vector<std::string> Records(const CParloVornDoc& doc) {
    std::vector<std::string> out;
    for (const CKTExchange* e : doc.GetExchanges()) {
        CKTDict d;
        e->Save(d);
        out.push_back(CKTOutputStructStream::FormatRecord("exch_struct", d));
    }
    return out;
}

TEST(Dnp3Document, ExchangesKeepTheirDnpRecordsThroughTheDocumentFile) {
    DocFolders folders;
    // DocFolders has already put test protocol files of the same names in the program folder, so
    // the copy has to overwrite them, and it has to happen before a document loads a protocol.
    for (const char* name : {"Protocol.prm", "Protocol.cfg"})
        std::filesystem::copy_file(std::filesystem::path(KX_BUILD_DIR) / name, folders.Program() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    for (int id : {CProtocolAsynchDNP::kProtocolId, CProtocolAsynchDNP_LANWAN::kProtocolId}) {
        SCOPED_TRACE(id);
        FakeDocHost host;
        CParloVornDoc doc(host);
        ASSERT_TRUE(doc.OnNewDocument());
        ASSERT_TRUE(doc.LoadProtocol(id));
        // Emptied first, so that the defaults created next are the whole list.
        doc.DeleteAllExchanges();
        doc.OnCreateDefaultExchangeList();
        // The streamed text is evaluated only when the expectation fails, which is when there is a
        // prompt for front() to return.
        EXPECT_TRUE(host.prompts.empty()) << host.Texts().front();
        ASSERT_FALSE(doc.GetExchanges().empty());

        // One exchange with rows, values, qualities and a control block of
        // its own.
        auto* operate = dynamic_cast<CKTExchangeDNP*>(doc.GetExchanges().front());
        ASSERT_NE(operate, nullptr);
        // The lists are read side by side, one entry to a row: row 0 is object 12, variation 1,
        // with the value -3, and row 1 is object 30, variation 5, with a text.
        operate->Objects() = {12, 30};
        operate->Variations() = {1, 5};
        operate->Qualifiers() = {0x28, 0x01};
        operate->Ranges1() = {1, 0};
        operate->Ranges2() = {0, 9};
        operate->Values() = {{CQorTypeData(-3, 32, TD_SIGNED)}, {CQorTypeData(CString("text"))}};
        // Set after the values are assigned, because the assignment replaces the whole list and
        // the attribute with it.
        operate->Values()[0][0].SetAttribute2(0x41);
        operate->Indexes() = {{5}};
        operate->Control() = {dnp3::kBreakerRelay, 0x81, 1, 100, 200, 0};
        operate->SetValueAt(0, 1024);

        const CString path = folders.File(id == CProtocolAsynchDNP::kProtocolId ? "dnp.mon" : "lan.mon").string();
        ASSERT_TRUE(doc.OnSaveDocument(path));
        // A host and document of their own, so that what is compared below can only have come from
        // the file.
        FakeDocHost otherHost;
        CParloVornDoc opened(otherHost);
        ASSERT_TRUE(opened.OnOpenDocument(path));
        EXPECT_EQ(opened.GetProtocolId(), id);
        // Equal records do not show that a field was saved: one that Save left out would be absent
        // from both texts. The checks on the control block, the attribute and the text below read
        // the reopened exchange directly for that reason.
        EXPECT_EQ(Records(opened), Records(doc));
        auto* back = dynamic_cast<CKTExchangeDNP*>(opened.GetExchanges().front());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->Control(), operate->Control());
        EXPECT_EQ(back->Values()[0][0].GetAttribute2(), 0x41);
        EXPECT_EQ(back->Values()[1][0].GetText(), "text");
    }
}

// A new document's select-before-operate exchanges find their Operate.
TEST(Dnp3Document, SelectBeforeOperateLinksItsOperate) {
    DocFolders folders;
    for (const char* name : {"Protocol.prm", "Protocol.cfg"})
        std::filesystem::copy_file(std::filesystem::path(KX_BUILD_DIR) / name, folders.Program() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    FakeDocHost host;
    CParloVornDoc doc(host);
    ASSERT_TRUE(doc.OnNewDocument());
    ASSERT_TRUE(doc.LoadProtocol(CProtocolAsynchDNP_LANWAN::kProtocolId));
    doc.DeleteAllExchanges();
    doc.OnCreateDefaultExchangeList();
    for (const auto& [select, operate] : {std::pair<const char*, const char*>{"Select Before Operate", "Operate"},
                                          {"Select Before Operate Analog Output", "Operate Analog Output"}}) {
        SCOPED_TRACE(select);
        const CKTExchange* found = nullptr;
        // The loop runs to the end of the list, so the last exchange of that name is the one
        // checked.
        for (const CKTExchange* e : doc.GetExchanges())
            if (e->GetName() == select) found = e;
        ASSERT_NE(found, nullptr);
        // The link is expected as the last element of the select exchange, hence the count less
        // one.
        const CKTExchangeElement* link = found->GetElementPtr(static_cast<UINT>(found->GetElementCount() - 1));
        ASSERT_EQ(link->GetType(), ET_LINK);
        // A link holds a name and a pointer; the pointer is null when no exchange has that name,
        // so this shows that the name was resolved.
        ASSERT_NE(link->GetLinkPtr(), nullptr);
        EXPECT_EQ(link->GetLinkPtr()->GetName(), operate);
    }
}

// Every relay output and analog output exchange of a new document, with the
// point set as the user sets it, is sent to the opendnp3 outstation by Send
// Once and by the master simulation, and the outstation operates it.
TEST(Dnp3Document, EveryControlExchangeReachesTheOutstation) {
#ifndef KX_DNP3_PEER
    // GTEST_SKIP returns from the test, so the code below is compiled in both builds but runs only
    // with the peer.
    GTEST_SKIP() << "the opendnp3 peer was not built (configure with -DKX_PEERS_DIR=$(scripts/peers.sh))";
#endif
    DocFolders folders;
    for (const char* name : {"Protocol.prm", "Protocol.cfg"})
        std::filesystem::copy_file(std::filesystem::path(KX_BUILD_DIR) / name, folders.Program() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    const int port = FreePort();
    Outstation outstation({"--outstation", "tcp", std::to_string(port)});
    // The outstation must be listening before the document first connects to it.
    ASSERT_TRUE(outstation.WaitFor("ready"));
    FakeDocHost host;
    CParloVornDoc doc(host);
    ASSERT_TRUE(doc.OnNewDocument());
    ASSERT_TRUE(doc.LoadProtocol(CProtocolAsynchDNP_LANWAN::kProtocolId));
    doc.DeleteAllExchanges();
    doc.OnCreateDefaultExchangeList();
    // The host address lives in the document's settings but the port in the protocol's options, so
    // both dictionaries have to be set.
    doc.GetSettings().SetString(CString(keys::host_name), "127.0.0.1");
    doc.GetProtocolOptions().SetInt(CString(keys::connection_port), port);
    LongVector defaults = doc.GetSettings().GetLongVector(keys::spcl_def);
    ASSERT_GE(defaults.size(), 2u);
    // This vector is a copy, so the changes count only once it is written back, and that has to
    // come before ConfigureProtocol.
    defaults[0] = 10;
    defaults[1] = 1;
    doc.GetSettings().SetLongVector(keys::spcl_def, defaults);
    doc.ConfigureProtocol();
    CProtocol& protocol = *doc.GetProtocol();

    // Name, point, value (analog outputs), and what the outstation says
    // when it operates (an Operate alone it refuses: no Select came first).
    struct Control {
        const char* name;
        LONG point;
        // NOT_SET marks a relay exchange, for which no value is set or read back.
        LONG value;
        // An empty text means that no line is awaited for the exchange.
        std::string operated;
    };
    // Points differ within the relay rows and within the analog rows, so a line names one
    // exchange: "operate ao 2 -12" can only come from point 2 with the value -12.
    const std::vector<Control> controls = {
        {"Operate", 1, NOT_SET, ""},
        {"Direct Operate", 2, NOT_SET, "operate crob 2"},
        {"Direct Operate No Ack", 3, NOT_SET, "operate crob 3"},
        {"Select Before Operate", 4, NOT_SET, "operate crob 4"},
        {"Operate Analog Output", 1, 11, ""},
        {"Direct Operate Analog Output", 2, -12, "operate ao 2 -12"},
        {"Direct Operate No Ack Analog Output", 3, 13, "operate ao 3 13"},
        {"Select Before Operate Analog Output", 0, 14, "operate ao 0 14"},
    };
    // Gives null for an unknown name. The names are checked once while the points are set, and the
    // later calls rely on that.
    auto find = [&](const char* name) -> CKTExchange* {
        for (CKTExchange* e : doc.GetExchanges())
            if (e->GetName() == name) return e;
        return nullptr;
    };
    for (const Control& c : controls) {
        CKTExchange* e = find(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        protocol.SetPointParam(*e, c.point);
        if (c.value != NOT_SET) protocol.SetValueParam(*e, c.value);
        EXPECT_EQ(protocol.GetPointParam(*e), c.point) << c.name;
        if (c.value != NOT_SET) {
            EXPECT_EQ(protocol.GetValueParam(*e), c.value) << c.name;
        }
    }
    // A Select alone selects: the outstation says so.
    for (const char* name : {"Select", "Select Analog Output"}) {
        CKTExchange* e = find(name);
        ASSERT_NE(e, nullptr) << name;
        protocol.SetPointParam(*e, 5);
        if (std::string(name) == "Select Analog Output") protocol.SetValueParam(*e, 15);
    }
    // Polls until the line has been seen the given number of times. No awaited line ends in "#",
    // so the inner WaitFor is there to pass its limit of 50 between counts; after 200 rounds the
    // loop gives up. The count is taken once more at the end, so a line arriving in the last round
    // still counts.
    auto waitFor = [&](const std::string& line, size_t times) {
        for (int i = 0; i < 200 && outstation.Count(line) < times; ++i) outstation.WaitFor(line + "#", 50);
        return outstation.Count(line) >= times;
    };

    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doc.StartSendOnce(find(c.name), FALSE)) << (host.Texts().empty() ? "" : host.Texts().back());
        if (!c.operated.empty()) {
            EXPECT_TRUE(waitFor(c.operated, 1));
        }
        // Gives the exchange time to run before OnStop ends it. For the rows with an empty text
        // this is the only wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        doc.OnStop();
    }
    ASSERT_TRUE(doc.StartSendOnce(find("Select"), FALSE));
    EXPECT_TRUE(waitFor("select crob 5", 1));
    doc.OnStop();
    ASSERT_TRUE(doc.StartSendOnce(find("Select Analog Output"), FALSE));
    EXPECT_TRUE(waitFor("select ao 5 15", 1));
    doc.OnStop();

    // The master simulation sends them all, each on its period.
    for (const Control& c : controls) {
        CKTExchange* e = find(c.name);
        e->SetTransmit(TRUE);
        e->SetPeriod(400);
    }
    ASSERT_TRUE(doc.OnSimulateMaster()) << (host.Texts().empty() ? "" : host.Texts().back());
    for (const Control& c : controls) {
        if (!c.operated.empty()) {
            // Send Once has already produced one such line for the exchange, so it takes a second
            // one to show that the simulation sent it too.
            EXPECT_TRUE(waitFor(c.operated, 2)) << c.name;
        }
    }
    doc.OnStop();
    // The simulation asked once before it sent controls, and nothing else.
    EXPECT_EQ(host.Texts(),
              std::vector<std::string>{"A control operation will be attempted. Do you wish to continue?"});
}

}  // namespace
