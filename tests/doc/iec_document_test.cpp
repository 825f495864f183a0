// IEC 870-5 documents from the installed protocol files: a new document
// takes the templates of 101, 103 and 104 without a problem, and its
// exchanges keep their IEC records through a saved and reopened document
// file.
#include <gtest/gtest.h>

#include "app/doc/parlo_vorn_doc.h"
#include "core/struct_stream.h"
#include "doc/doc_fixtures.h"
#include "protocols/iec60870/exchange_iec.h"
#include "protocols/iec60870/protocol_iec.h"

namespace {

using namespace kxtest;

// Turns each exchange into the record text that Save yields, so comparing two lists covers all
// saved fields and the order of the exchanges at once.
std::vector<std::string> Records(const CParloVornDoc& doc) {
    std::vector<std::string> out;
    for (const CKTExchange* e : doc.GetExchanges()) {
        CKTDict d;
        e->Save(d);
        out.push_back(CKTOutputStructStream::FormatRecord("exch_struct", d));
    }
    return out;
}

TEST(IecDocument, ExchangesKeepTheirIecRecordsThroughTheDocumentFile) {
    DocFolders folders;
    // The protocol files are put into the scratch program folder before a document exists, as
    // loading a protocol needs them there.
    for (const char* name : {"Protocol.prm", "Protocol.cfg"})
        std::filesystem::copy_file(std::filesystem::path(KX_BUILD_DIR) / name, folders.Program() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    for (int id : {CProtocolAsynchIEC_101::kProtocolId, CProtocolAsynchIEC_104::kProtocolId,
                   CProtocolAsynchIEC_103::kProtocolId}) {
        SCOPED_TRACE(id);
        FakeDocHost host;
        CParloVornDoc doc(host);
        ASSERT_TRUE(doc.OnNewDocument());
        ASSERT_TRUE(doc.LoadProtocol(id));
        doc.DeleteAllExchanges();
        doc.OnCreateDefaultExchangeList();
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(host.prompts.empty()) << host.Texts().front();
        ASSERT_GT(doc.GetExchanges().size(), 10u);

        // A command of the templates, changed as a user would.
        CKTExchangeIEC* command = nullptr;
        // The two names cover the templates of the different protocols. If several exchanges
        // match, the last one is used.
        for (CKTExchange* e : doc.GetExchanges())
            if (e->GetName() == "Single Command Select" || e->GetName() == "General Command")
                command = dynamic_cast<CKTExchangeIEC*>(e);
        ASSERT_NE(command, nullptr);
        // The two bytes differ, so a lost or swapped byte would show after reopening.
        command->SetCommonAddress(0x0203);
        command->SetValueAt(0, 17);
        // Addresses, values and increments are parallel lists and are all set to one entry, so
        // that they describe the same single object.
        command->ObjectAddresses() = {4000};
        CQorTypeData value(1, 32, TD_SIGNED);
        value.SetAttribute2(0x81);
        value.SetAttribute1(2);
        command->ObjectValues() = {value};
        command->ObjectIncrements() = {CQorTypeData(0, 32, TD_SIGNED)};
        // Applies to exchanges of the 104 class only; for the other protocols the cast gives null
        // and the step is skipped.
        if (auto* e104 = dynamic_cast<CKTExchangeIEC104*>(command)) e104->SetDL104Control(0);

        const CString path = folders.File(("iec" + std::to_string(id) + ".mon").c_str()).string();
        ASSERT_TRUE(doc.OnSaveDocument(path));
        FakeDocHost otherHost;
        // A second document with its own host can know the exchanges only from the file.
        CParloVornDoc opened(otherHost);
        ASSERT_TRUE(opened.OnOpenDocument(path));
        EXPECT_EQ(opened.GetProtocolId(), id);
        EXPECT_EQ(Records(opened), Records(doc));
        const auto& exchanges = opened.GetExchanges();
        const auto at = std::find_if(exchanges.begin(), exchanges.end(),
                                     [&](const CKTExchange* e) { return e->GetName() == command->GetName(); });
        ASSERT_NE(at, exchanges.end());
        const auto* back = dynamic_cast<const CKTExchangeIEC*>(*at);
        ASSERT_NE(back, nullptr);
        // The cast above also accepts a derived or sibling class. Comparing typeid shows that the
        // file brought back exactly the same class.
        EXPECT_EQ(typeid(*back), typeid(*command));
        EXPECT_EQ(back->GetCommonAddress(), 0x0203);
        EXPECT_EQ(back->GetValueAt(0), 17);
        ASSERT_EQ(back->ObjectValues().size(), 1u);
        EXPECT_EQ(back->ObjectValues()[0].GetAttribute2(), 0x81);
        EXPECT_EQ(back->ObjectValues()[0].GetAttribute1(), 2);
    }
}

}  // namespace
