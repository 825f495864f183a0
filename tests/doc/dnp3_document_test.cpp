// A DNP 3.0 document from the installed protocol files: its exchanges keep
// their DNP records through a saved and reopened document file.
#include <gtest/gtest.h>

#include "app/doc/parlo_vorn_doc.h"
#include "core/struct_stream.h"
#include "doc/doc_fixtures.h"
#include "protocols/dnp3/exchange_dnp3.h"
#include "protocols/dnp3/protocol_dnp3.h"

namespace {

using namespace kxtest;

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
    for (const char* name : {"Protocol.prm", "Protocol.cfg"})
        std::filesystem::copy_file(std::filesystem::path(KX_BUILD_DIR) / name, folders.Program() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    for (int id : {CProtocolAsynchDNP::kProtocolId, CProtocolAsynchDNP_LANWAN::kProtocolId}) {
        SCOPED_TRACE(id);
        FakeDocHost host;
        CParloVornDoc doc(host);
        ASSERT_TRUE(doc.OnNewDocument());
        ASSERT_TRUE(doc.LoadProtocol(id));
        doc.DeleteAllExchanges();
        doc.OnCreateDefaultExchangeList();
        EXPECT_TRUE(host.prompts.empty()) << host.Texts().front();
        ASSERT_FALSE(doc.GetExchanges().empty());

        // One exchange with rows, values, qualities and a control block of
        // its own.
        auto* operate = dynamic_cast<CKTExchangeDNP*>(doc.GetExchanges().front());
        ASSERT_NE(operate, nullptr);
        operate->Objects() = {12, 30};
        operate->Variations() = {1, 5};
        operate->Qualifiers() = {0x28, 0x01};
        operate->Ranges1() = {1, 0};
        operate->Ranges2() = {0, 9};
        operate->Values() = {{CQorTypeData(-3, 32, TD_SIGNED)}, {CQorTypeData(CString("text"))}};
        operate->Values()[0][0].SetAttribute2(0x41);
        operate->Indexes() = {{5}};
        operate->Control() = {dnp3::kBreakerRelay, 0x81, 1, 100, 200, 0};
        operate->SetValueAt(0, 1024);

        const CString path = folders.File(id == CProtocolAsynchDNP::kProtocolId ? "dnp.mon" : "lan.mon").string();
        ASSERT_TRUE(doc.OnSaveDocument(path));
        FakeDocHost otherHost;
        CParloVornDoc opened(otherHost);
        ASSERT_TRUE(opened.OnOpenDocument(path));
        EXPECT_EQ(opened.GetProtocolId(), id);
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
        for (const CKTExchange* e : doc.GetExchanges())
            if (e->GetName() == select) found = e;
        ASSERT_NE(found, nullptr);
        const CKTExchangeElement* link = found->GetElementPtr(static_cast<UINT>(found->GetElementCount() - 1));
        ASSERT_EQ(link->GetType(), ET_LINK);
        ASSERT_NE(link->GetLinkPtr(), nullptr);
        EXPECT_EQ(link->GetLinkPtr()->GetName(), operate);
    }
}

}  // namespace
