#include <gtest/gtest.h>

#include <algorithm>

#include "app/doc/parlo_vorn_doc.h"
#include "core/keys.h"
#include "core/point_key.h"
#include "core/struct_stream.h"
#include "doc/doc_fixtures.h"

namespace {

using namespace kxtest;

class DocumentTest : public testing::Test {
protected:
    DocFolders folders;
    FakeDocHost host;
    CParloVornDoc doc{host};
};

TEST_F(DocumentTest, LoadProtocolTakesItsSectionWithTheOptionsLaidOver) {
    std::filesystem::copy_file(DocFolders::Data("BINARY.opt"), folders.Settings() / "BINARY.opt");
    ASSERT_TRUE(doc.LoadProtocol(kBinary));

    std::vector<CString> names;
    doc.GetComponentNames(names);
    EXPECT_EQ(names, (std::vector<CString>{"RTU", "Group", "Point"}));
    ASSERT_EQ(doc.GetForcedErrors().size(), 1u);
    EXPECT_EQ(doc.GetForcedErrors()[0].m_name.str(), "Fill");
    EXPECT_EQ(doc.GetSettings().GetLongVector(keys::spcl_def), LongVector(3, NOT_SET));
    EXPECT_EQ(doc.GetSettings().GetInt(keys::force_error), 0);
    EXPECT_EQ(doc.GetSettings().GetInt(keys::protocol), kBinary);

    // The options file changes the keys it holds, in both dictionaries, and
    // adds its own; every other key keeps its "Protocol.prm" value.
    for (const CKTDict* dict : {&doc.GetProtocolDefaults(), &doc.GetProtocolOptions()}) {
        EXPECT_EQ(dict->GetInt("flags"), 0x2000);
        EXPECT_EQ(dict->GetInt("resp_extra"), 7);
        EXPECT_EQ(dict->GetInt("data_bits"), 8);
        EXPECT_EQ(dict->GetInt("value_spcl"), 2);
        EXPECT_EQ(dict->GetInt("len_loc"), -1);
    }
    EXPECT_EQ(doc.GetPointInfo().GetInt("per_ai"), 16);
    EXPECT_EQ(doc.GetPointInfo().GetInt("per_di"), 8);
    EXPECT_EQ(doc.GetPointInfo().GetInt("analog_high"), 2047);
    EXPECT_EQ(doc.GetValueSpcl(), 2);

    // The protocol object is configured from what was loaded.
    CProtocol* protocol = doc.GetProtocol();
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(protocol->m_flags, 0x2000u);
    EXPECT_EQ(protocol->m_perAi, 16);
    EXPECT_EQ(protocol->m_specialDefaults, ValueList(3, NOT_SET));
    EXPECT_EQ(protocol->GetExchangeList(), &doc.GetExchanges());

    // A protocol without exchange parameters and without an options file
    // replaces everything the first one brought.
    ASSERT_TRUE(doc.LoadProtocol(kGeneric));
    EXPECT_TRUE(doc.GetSpecialComponents().empty());
    EXPECT_TRUE(doc.GetForcedErrors().empty());
    EXPECT_EQ(doc.GetSettings().GetLongVector(keys::spcl_def), LongVector{});
    EXPECT_TRUE(doc.GetSettings().Has(keys::spcl_def));
    EXPECT_EQ(Record(doc.GetProtocolDefaults()), "r\r\n  data_bits = 7\r\n  parity = 2\r\nEND\r\n");
    EXPECT_EQ(Record(doc.GetProtocolOptions()), Record(doc.GetProtocolDefaults()));
    EXPECT_EQ(Record(doc.GetPointInfo()), "r\r\n  per_ai = 16\r\nEND\r\n");
    EXPECT_EQ(doc.GetProtocolId(), kGeneric);
    EXPECT_EQ(doc.GetProtocol()->m_dataBits, 7);
    EXPECT_TRUE(host.prompts.empty());
}

TEST_F(DocumentTest, ProtocolThatCannotBeLoadedLeavesThePreviousOne) {
    const std::string prm = ReadText(folders.Program() / "Protocol.prm");
    const std::string withoutGeneric = prm.substr(0, prm.find("[GENERIC]"));
    const std::string prmPath = (folders.Program() / "Protocol.prm").string();
    const struct {
        const char* what;
        int id;
        bool removePrm;
        std::vector<std::string> messages;
    } cases[] = {
        {"section missing", kGeneric, false, {"Requested protocol is not in the PRM file."}},
        {"protocol file missing", kGeneric, true, {"Unable to open file: " + prmPath}},
        {"id of no protocol", 9999, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(prmPath, prm);
        FakeDocHost h;
        CParloVornDoc d(h);
        ASSERT_TRUE(d.LoadProtocol(kBinary));
        d.GetProtocolOptions().SetInt("edited", 1);
        const CProtocol* before = d.GetProtocol();
        const std::string defaults = Record(d.GetProtocolDefaults());
        const std::string options = Record(d.GetProtocolOptions());
        const std::string pointInfo = Record(d.GetPointInfo());
        const std::string settings = Record(d.GetSettings());

        if (c.removePrm)
            std::filesystem::remove(prmPath);
        else
            WriteText(prmPath, withoutGeneric);
        EXPECT_FALSE(d.LoadProtocol(c.id));

        EXPECT_EQ(h.Texts(), c.messages);
        EXPECT_EQ(d.GetProtocol(), before);
        EXPECT_EQ(d.GetProtocolId(), kBinary);
        EXPECT_EQ(d.GetProtocolHolder().GetProtocolId(), kBinary);
        EXPECT_EQ(d.GetSpecialComponents().size(), 3u);
        EXPECT_EQ(Record(d.GetProtocolDefaults()), defaults);
        EXPECT_EQ(Record(d.GetProtocolOptions()), options);
        EXPECT_EQ(Record(d.GetPointInfo()), pointInfo);
        EXPECT_EQ(Record(d.GetSettings()), settings);
    }
}

TEST_F(DocumentTest, NewDocumentStartsOnBinaryWithItsTemplates) {
    RecordingObserver view;
    doc.AddObserver(&view);
    ASSERT_TRUE(doc.OnNewDocument());

    EXPECT_EQ(doc.GetProtocolId(), kBinary);
    EXPECT_EQ(doc.GetProtocolDisplayName().str(), "Binary");
    ASSERT_EQ(Names(doc.GetExchanges()), (std::vector<std::string>{"Poll", "Status"}));
    const CKTExchange& poll = *doc.GetExchanges()[0];
    EXPECT_EQ(poll.GetValues(), (std::vector<LONG>{1, NOT_SET, NOT_SET}));
    EXPECT_EQ(poll.GetPeriod(), 2000);
    ASSERT_EQ(poll.GetElementCount(), 3);
    // MASK_LEN is the bit of the last of the three parameters.
    EXPECT_EQ(poll.GetElementPtr(1)->GetAddl().GetValue(), 4);
    EXPECT_EQ(poll.GetElementPtr(2)->GetLinkPtr(), doc.GetExchanges()[1]);
    EXPECT_EQ(doc.GetExchanges()[1]->GetElementCount(), 1);

    // The point list is reloaded last (hint 14).
    EXPECT_EQ(view.hints, (std::vector<int>{HINT_EXCHANGES_CLEARED, HINT_EXCHANGES_LOADED, HINT_REFRESH}));
    EXPECT_TRUE(host.prompts.empty());
    EXPECT_FALSE(doc.IsModified());
    EXPECT_TRUE(host.current);
    EXPECT_EQ(host.waitDepth, 0);
    EXPECT_GE(host.titleUpdates, 1);
}

TEST_F(DocumentTest, NewDocumentStartsOnTheProtocolUsedLast) {
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(doc.GetProtocolId(), kBinary);
    ASSERT_TRUE(doc.LoadProtocol(kGeneric));
    EXPECT_EQ(host.profile["Settings/LastProtocol"], kGeneric);

    // The next document, in a later run of the program: the profile decides.
    {
        FakeDocHost later;
        later.profile = host.profile;
        CParloVornDoc next(later);
        ASSERT_TRUE(next.OnNewDocument());
        EXPECT_EQ(next.GetProtocolId(), kGeneric);
        EXPECT_EQ(Names(next.GetExchanges()), std::vector<std::string>{"Ask"});
    }
    // A protocol the program no longer has, or none, starts on Binary.
    for (int stale : {9999, -1}) {
        SCOPED_TRACE(stale);
        FakeDocHost later;
        later.profile["Settings/LastProtocol"] = stale;
        CParloVornDoc next(later);
        ASSERT_TRUE(next.OnNewDocument());
        EXPECT_EQ(next.GetProtocolId(), kBinary);
        EXPECT_TRUE(later.prompts.empty());
    }
}

TEST_F(DocumentTest, TemplatesOfAProtocolWithoutParameters) {
    ASSERT_TRUE(doc.LoadProtocol(kGeneric));
    doc.OnCreateDefaultExchangeList();
    ASSERT_EQ(Names(doc.GetExchanges()), (std::vector<std::string>{"Ask"}));
    const CKTExchange& ask = *doc.GetExchanges()[0];
    EXPECT_EQ(static_cast<DWORD>(ask.GetElementPtr(0)->GetAddl().GetValue()), 0x80000000u);
    EXPECT_EQ(ask.GetElementPtr(0)->GetValue().GetValue(), 0x41);
    EXPECT_TRUE(ask.GetValues().empty());
    EXPECT_TRUE(doc.IsModified());
}

TEST_F(DocumentTest, DefaultExchangeListAsksBeforeErasing) {
    const struct {
        const char* what;
        BOOL boxes;
        MsgAnswer answer;
        bool asked;
        bool replaced;
    } cases[] = {
        {"answered OK", TRUE, MsgAnswer::Ok, true, true},
        {"cancelled", TRUE, MsgAnswer::Cancel, true, false},
        {"boxes switched off", FALSE, MsgAnswer::Cancel, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDocHost h;
        CParloVornDoc d(h);
        RecordingObserver view;
        d.AddObserver(&view);
        ASSERT_TRUE(d.LoadProtocol(kBinary));
        auto mine = std::make_unique<CKTExchange>(3);
        mine->SetName("Mine");
        d.AppendExchange(std::move(mine));
        d.EnableMessageBoxes(c.boxes);
        h.answers.push_back(c.answer);

        d.OnCreateDefaultExchangeList();

        ASSERT_EQ(h.prompts.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(h.prompts[0].id, 10004u);
            EXPECT_EQ(h.prompts[0].buttons, MsgButtons::OkCancel);
            EXPECT_EQ(h.Texts()[0], "This will erase all existing changes.");
        }
        const std::vector<std::string> expected =
            c.replaced ? std::vector<std::string>{"Poll", "Status"} : std::vector<std::string>{"Mine"};
        EXPECT_EQ(Names(d.GetExchanges()), expected);
        EXPECT_EQ(view.hints.size(), c.replaced ? 2u : 0u);
    }
}

TEST_F(DocumentTest, ExchangeTemplateIsACopyOfTheChosenOne) {
    ASSERT_TRUE(doc.OnNewDocument());
    std::vector<CString> offered;
    CString preselected;
    auto choose = [&](const char* answer) {
        return [&offered, &preselected, answer](const std::vector<CString>& names,
                                                const CString& first) -> std::optional<CString> {
            offered = names;
            preselected = first;
            if (!answer) return std::nullopt;
            return CString(answer);
        };
    };
    std::unique_ptr<CKTExchange> copy = doc.OnCreateExchangeTemplate(choose("Poll"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(offered, (std::vector<CString>{"Poll", "Status"}));
    EXPECT_EQ(preselected.str(), "Poll");
    EXPECT_EQ(copy->GetName().str(), "Poll");
    ASSERT_EQ(copy->GetElementCount(), 3);
    EXPECT_EQ(copy->GetElementPtr(2)->GetLink().str(), "Status");
    EXPECT_EQ(copy->GetElementPtr(2)->GetLinkPtr(), nullptr);
    for (const CKTExchange* e : doc.GetExchanges()) EXPECT_NE(e, copy.get());

    EXPECT_EQ(doc.OnCreateExchangeTemplate(choose(nullptr)), nullptr);
    EXPECT_EQ(doc.OnCreateExchangeTemplate(choose("Nothing")), nullptr);
    EXPECT_TRUE(host.prompts.empty());
}

TEST_F(DocumentTest, MissingTemplatesAreReported) {
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    const std::filesystem::path cfg = folders.Program() / "Protocol.cfg";
    WriteText(cfg, "[OTHER]\r\n\"X\" 0\r\n[P-END]\r\n");
    doc.OnCreateDefaultExchangeList();
    std::filesystem::remove(cfg);
    doc.OnCreateDefaultExchangeList();
    EXPECT_EQ(host.Texts(), (std::vector<std::string>{"Requested protocol is not in the CFG file.",
                                                      "Unable to open file: " + cfg.string()}));
    EXPECT_TRUE(doc.GetExchanges().empty());
}

TEST_F(DocumentTest, LinksFollowNamesAndNeverOutliveTheirExchange) {
    ASSERT_TRUE(doc.OnNewDocument());
    CKTExchange* poll = doc.GetExchanges()[0];
    CKTExchange* status = doc.GetExchanges()[1];
    CKTExchangeElement& link = poll->GetElements()[2];
    ASSERT_EQ(link.GetLinkPtr(), status);

    // Renamed: the link keeps its exchange while that stays in the list.
    status->SetName("Renamed");
    doc.LinkExchanges();
    EXPECT_EQ(link.GetLinkPtr(), status);

    // Gone from the list: the link lets go of it.
    ExchangeList& list = doc.GetExchanges();
    list.erase(list.begin() + 1);
    std::unique_ptr<CKTExchange> removed(status);
    doc.LinkExchanges();
    EXPECT_EQ(link.GetLinkPtr(), nullptr);
}

TEST_F(DocumentTest, OptionsFileIsWrittenAndReadBack) {
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    doc.GetProtocolOptions().SetInt("baud", 9600);
    doc.GetPointInfo().SetInt("per_ai", 14);
    ASSERT_TRUE(doc.WriteOptionsFile());
    EXPECT_EQ(ReadText(folders.Settings() / "BINARY.opt").substr(0, 30), "protocol_options\r\n  baud = 960");

    FakeDocHost h;
    CParloVornDoc other(h);
    ASSERT_TRUE(other.LoadProtocol(kBinary));
    EXPECT_EQ(other.GetProtocolDefaults().GetInt("baud"), 9600);
    EXPECT_EQ(other.GetProtocolOptions().GetInt("baud"), 9600);
    EXPECT_EQ(other.GetPointInfo().GetInt("per_ai"), 14);

    // A settings folder that is missing is made; one that cannot be made
    // fails the write and keeps nothing half written.
    OverrideSettingsFolder((folders.Root() / "new" / "deeper").string());
    EXPECT_TRUE(doc.WriteOptionsFile());
    EXPECT_TRUE(std::filesystem::exists(folders.Root() / "new" / "deeper" / "BINARY.opt"));
    WriteText(folders.Root() / "blocked", "a file, not a folder");
    OverrideSettingsFolder((folders.Root() / "blocked").string());
    EXPECT_FALSE(doc.WriteOptionsFile());
    EXPECT_EQ(ReadText(folders.Root() / "blocked"), "a file, not a folder");
    EXPECT_TRUE(host.prompts.empty());
}

TEST_F(DocumentTest, ResetKeepsSettingsAndOptions) {
    ASSERT_TRUE(doc.OnNewDocument());
    doc.SetPortA("COM1");
    doc.SetAdapterPortsOnly(FALSE);
    doc.GetSettings().SetInt("baud", 4800);
    CKTCaptureStore& store = doc.GetMessageStore();
    {
        CQorCriticalSectionLock lock(store.GetLock());
        store.InsertByTime(new CKTMessage);
        ASSERT_EQ(store.GetRecordCount(), 1);
    }
    const std::string options = Record(doc.GetProtocolOptions());
    ASSERT_TRUE(doc.ResetContents());
    EXPECT_EQ(store.GetRecordCount(), 0);
    EXPECT_TRUE(doc.GetExchanges().empty());
    EXPECT_TRUE(doc.GetSpecialComponents().empty());
    EXPECT_TRUE(doc.GetPointInfo().IsEmpty());
    EXPECT_TRUE(doc.GetProtocolDefaults().IsEmpty());
    EXPECT_TRUE(doc.GetPortA().IsEmpty());
    EXPECT_TRUE(doc.GetAdapterPortsOnly());
    EXPECT_EQ(doc.GetSettings().GetInt("baud"), 4800);
    EXPECT_EQ(Record(doc.GetProtocolOptions()), options);
    EXPECT_EQ(host.posted.back(), HINT_REFRESH);  // the palette was rebuilt
}

TEST_F(DocumentTest, CloseStopsAndEmpties) {
    ASSERT_TRUE(doc.OnNewDocument());
    RecordingObserver view;
    doc.AddObserver(&view);
    doc.OnCloseDocument();
    EXPECT_EQ(view.hints, std::vector<int>{HINT_RUN_STOPPED});
    EXPECT_TRUE(doc.GetExchanges().empty());
    EXPECT_TRUE(doc.GetSettings().IsEmpty());
    EXPECT_TRUE(doc.GetSpecialComponents().empty());
    EXPECT_FALSE(host.current);
    EXPECT_EQ(host.sheetHides, 1);
}

TEST_F(DocumentTest, NewDocumentDefaults) {
    const CKTDict& s = doc.GetSettings();
    EXPECT_EQ(s.GetCount(), 23);
    EXPECT_EQ(s.GetInt("baud"), 1200);
    EXPECT_EQ(s.GetInt("resp_time"), 2000);
    EXPECT_EQ(s.GetInt("rtu_year"), -1);
    EXPECT_EQ(s.GetInt("slider_pos"), 27);
    EXPECT_EQ(s.GetInt("raw_format"), 3);
    EXPECT_EQ(s.GetValue("show_message").GetType(), TD_SIGNED);
    EXPECT_EQ(s.GetLongVector("spcl_def"), LongVector(9, NOT_SET));
    EXPECT_EQ(Record(doc.GetPointInfo()),
              "r\r\n  analog_high = 2047\r\n  analog_low = -2048\r\n  pa_wrap = 65536\r\n  per_ai = 12\r\n"
              "  per_di = 8\r\n  per_pi = 16\r\nEND\r\n");
    EXPECT_EQ(doc.GetProtocolId(), -1);
    EXPECT_EQ(doc.GetHiliteDuration(), 5);
    EXPECT_EQ(doc.GetValueSpcl(), 4);
    EXPECT_EQ(doc.GetCaptureFile().str(), "Capture.cpt");
    EXPECT_TRUE(doc.GetCaptureReset());
}

TEST_F(DocumentTest, EventSettingsKeepWhatIsAbsent) {
    CKTDict& s = doc.GetSettings();
    s.SetInt("hilite_duration", 5012);
    s.SetInt("dievent", 3);
    s.SetInt("stopevent", 1);
    doc.ReadEventSettings();
    EXPECT_EQ(doc.GetHiliteDuration(), 12);
    EXPECT_EQ(doc.GetEventActions(), (std::array<int, 5>{0, 3, 0, 0, 1}));
    s.Remove("hilite_duration");
    s.Remove("dievent");
    doc.ReadEventSettings();
    EXPECT_EQ(doc.GetHiliteDuration(), 12);
    EXPECT_EQ(doc.GetEventActions()[1], 3);
}

class SystemColorsScope {
public:
    explicit SystemColorsScope(const SystemColors& c) : m_saved(CParloVornDoc::GetSystemColors()) {
        CParloVornDoc::SetSystemColors(c);
    }
    ~SystemColorsScope() { CParloVornDoc::SetSystemColors(m_saved); }

private:
    SystemColors m_saved;
};

TEST_F(DocumentTest, DefaultColoursFollowTheDesktop) {
    const struct {
        const char* what;
        SystemColors sys;                // active caption, caption text, inactive caption, highlight
        std::array<COLORREF, 4> colors;  // request back, request text, response back, response text
    } cases[] = {
        {"highlight of its own", {0x800000, 0xFFFFFE, 0x808080, 0x00FF00}, {0x800000, 0xFFFFFE, 0x808080, 0xFFFFFE}},
        {"highlight as the title bar", {0x6A240A, 0xEEEEEE, 0x808080, 0x6A240A}, {0, 0xFFFFFF, 0x808080, 0xEEEEEE}},
        {"highlight as the caption text",
         {0x800000, 0x123456, 0x808080, 0x123456},
         {0x800000, 0x123456, 0x808080, 0xFFFFFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemColorsScope scope(c.sys);
        doc.SetRequestBackColor(1);
        doc.SetDefaultColorsAndFont();
        EXPECT_EQ((std::array<COLORREF, 4>{doc.GetRequestBackColor(), doc.GetRequestTextColor(),
                                           doc.GetResponseBackColor(), doc.GetResponseTextColor()}),
                  c.colors);
        EXPECT_FALSE(doc.GetSettings().Has("colorreqbg"));
    }
    EXPECT_EQ(doc.GetMessageFont().lfFaceName.str(), "Courier New");
    EXPECT_EQ(doc.GetMessageFont().lfHeight, 10);
    EXPECT_EQ(doc.GetMessageFont().lfWeight, 400);
}

TEST_F(DocumentTest, ColourAndFontSettersWriteTheirKeys) {
    doc.SetRequestBackColor(0x010203);
    doc.SetRequestTextColor(0x040506);
    doc.SetResponseBackColor(0x070809);
    doc.SetResponseTextColor(0xFFFFFF);
    LogFont font;
    font.lfFaceName = "DejaVu Sans Mono";
    font.lfWeight = 700;
    font.lfHeight = -13;
    font.lfItalic = 1;
    doc.SetMessageFont(font);
    const CKTDict& s = doc.GetSettings();
    EXPECT_EQ(s.GetInt("colorreqbg"), 0x010203);
    EXPECT_EQ(s.GetInt("colorreqtx"), 0x040506);
    EXPECT_EQ(s.GetInt("colorrspbg"), 0x070809);
    EXPECT_EQ(s.GetInt("colorrsptx"), 0xFFFFFF);
    EXPECT_EQ(s.GetString("fontname").str(), "DejaVu Sans Mono");
    EXPECT_EQ(s.GetInt("fontweight"), 700);
    EXPECT_EQ(s.GetInt("fontheight"), -13);
    EXPECT_EQ(doc.GetMessageFont(), font);

    host.posted.clear();
    doc.RebuildPalette();
    EXPECT_EQ(doc.GetPalette(), (std::array<COLORREF, 4>{0x010203, 0x070809, 0x040506, 0xFFFFFF}));
    EXPECT_EQ(host.posted, std::vector<int>{HINT_REFRESH});
}

}  // namespace

namespace {

// The protocol files installed beside the program, as a new document reads them.
TEST(InstalledProtocolFiles, LoadWithTheirTemplates) {
    DocFolders folders;
    OverrideProgramFolder("");  // the program's own folder
    for (int id : {kBinary, kGeneric}) {
        SCOPED_TRACE(id);
        FakeDocHost host;
        CParloVornDoc doc(host);
        ASSERT_TRUE(doc.LoadProtocol(id));
        doc.OnCreateDefaultExchangeList();
        EXPECT_TRUE(host.prompts.empty()) << host.Texts().front();
        EXPECT_FALSE(doc.GetExchanges().empty());
        EXPECT_EQ(doc.GetSettings().GetLongVector(keys::spcl_def).size(), doc.GetSpecialComponents().size());
        for (const CKTExchange* e : doc.GetExchanges())
            EXPECT_EQ(e->GetValueCount(), static_cast<int>(doc.GetSpecialComponents().size())) << e->GetName().str();
    }
}

}  // namespace

namespace {

// What a protocol file holds that cannot be read is said, with the file and
// the line, and the rest of the file is still read.
TEST_F(DocumentTest, ProtocolFileProblemsAreReportedWithTheirLine) {
    const std::filesystem::path prm = folders.Program() / "Protocol.prm";
    std::string text = ReadText(prm);
    const auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("  value_spcl = 2\n", "  value_spcl = 2Q\n");
    replace("ferr\n", "fer\n");  // a garbled record name
    WriteText(prm, text);
    const auto lineOf = [&](const std::string& piece) {
        const size_t at = text.find(piece);
        return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    };

    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    ASSERT_EQ(host.Texts().size(), 1u);
    EXPECT_EQ(host.Texts()[0], prm.string() + ", line " + std::to_string(lineOf("  value_spcl = 2Q")) +
                                   ": the value of \"value_spcl\" is malformed; the rest of the file was read. "
                                   "1 more lines could not be read.");
    // The event log keeps the report with its time, also for a client that
    // has message boxes off.
    const std::filesystem::path log = folders.RunFiles() / "EventLog.evl";
    const auto logged = [&] { return std::filesystem::exists(log) ? ReadText(log) : std::string(); };
    EXPECT_NE(logged().find("] " + host.Texts()[0] + "\r\n"), std::string::npos) << logged();
    EXPECT_FALSE(doc.GetProtocolDefaults().Has("value_spcl"));
    EXPECT_EQ(doc.GetProtocolDefaults().GetInt("data_bits"), 8);
    EXPECT_EQ(doc.GetPointInfo().GetInt("per_di"), 8) << "what follows a problem is still read";

    // An options file is reported under its own path, each problem once
    // although its record is read into two dictionaries.
    host.prompts.clear();
    const std::filesystem::path options = folders.Settings() / "BINARY.opt";
    WriteText(options, "protocol_options\r\n  baud = 96OO\r\n  parity = 2\r\nEND\r\n");
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    ASSERT_EQ(host.Texts().size(), 2u);
    EXPECT_EQ(host.Texts()[1],
              options.string() + ", line 2: the value of \"baud\" is malformed; the rest of the file was read.");
    EXPECT_EQ(doc.GetProtocolOptions().GetInt("parity"), 2);

    // Templates: a garbled exchange line is not passed over in silence.
    host.prompts.clear();
    std::filesystem::remove(options);
    WriteText(prm, ReadText(DocFolders::Data("Protocol.prm")));
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    const std::filesystem::path cfg = folders.Program() / "Protocol.cfg";
    std::string templates = ReadText(cfg);
    const size_t first = templates.find("\n\"", templates.find("[BINARY]")) + 1;
    templates.erase(first, 1);  // the exchange line loses its opening quote
    WriteText(cfg, templates);
    doc.OnCreateDefaultExchangeList();
    ASSERT_EQ(host.Texts().size(), 1u);
    EXPECT_NE(host.Texts()[0].find(cfg.string() + ", line "), std::string::npos) << host.Texts()[0];
    EXPECT_NE(host.Texts()[0].find("no exchange line"), std::string::npos) << host.Texts()[0];
    EXPECT_NE(logged().find("] " + host.Texts()[0] + "\r\n"), std::string::npos) << logged();
}

// The protocol files the program installs read without a single problem,
// for every protocol the program has.
TEST_F(DocumentTest, InstalledProtocolFilesReadWithoutProblems) {
    for (const char* name : {"Protocol.prm", "Protocol.cfg"})
        std::filesystem::copy_file(std::filesystem::path(KX_BUILD_DIR) / name, folders.Program() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    std::vector<CString> names;
    CProtocolHolder::ListDisplayNames(names);
    ASSERT_FALSE(names.empty());
    for (const CString& name : names) {
        SCOPED_TRACE(name.str());
        const int id = CProtocolHolder::IdFromDisplayName(name);
        host.prompts.clear();
        ASSERT_TRUE(doc.LoadProtocol(id));
        doc.DeleteAllExchanges();
        doc.OnCreateDefaultExchangeList();
        EXPECT_EQ(host.Texts(), std::vector<std::string>{});
        EXPECT_FALSE(doc.GetExchanges().empty());
    }
}

}  // namespace
