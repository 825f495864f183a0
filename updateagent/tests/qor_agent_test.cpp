/*
 * Drives the agent library from outside: through its exports, through COM activation and through
 * the command-line tool, with a local HTTP server playing the notice service. AgentTest registers
 * the agent, routes notices into the shown list, points the endpoint at the server and creates the
 * agent from its ProgID; its tests then set a reply, call the agent and compare the result, the
 * requests received and the notices shown. RegistrationTest starts without an agent and looks at
 * the registry contents and at what activation makes of them. Sink and endpoint are settings of
 * the loaded library, not of one agent, so TearDown resets them between tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "test_support.h"
#include "updateagent/agent/ktupdate_host.h"
#include "updateagent/agent/qor_agent_ids.h"
#include "updateagent/com/activation.h"
#include "updateagent/com/bstr.h"
#include "updateagent/com/error_info.h"
#include "updateagent/com/guid.h"
#include "updateagent/com/registry.h"
#include "updateagent/com/type_lib.h"
#include "updateagent/com/variant.h"
#include "updateagent/service/service_settings.h"

using namespace kttest;
using ::testing::HasSubstr;

namespace {

// Joins the description and the details of a notice. The agent adds it even when either of them is
// missing, so the expected texts below carry it too.
constexpr const char* kMore = "\n\nMore Information is available at: ";

// libcurl reads these variables, and a proxy set in the environment would draw the requests away
// from the local server.
void UnsetProxies() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(v);
}

HRESULT RegisterAgent() { return AgentExport<DllRegisterServerFn>("DllRegisterServer")(); }
// Both exports take no arguments and return an HRESULT, so one function type serves for the two.
HRESULT UnregisterAgent() { return AgentExport<DllRegisterServerFn>("DllUnregisterServer")(); }
void SetSink(KTUpdateNoticeFn fn, void* ctx) { AgentExport<KTUpdateSetNoticeSinkFn>("KTUpdateSetNoticeSink")(fn, ctx); }
HRESULT SetEndpoint(const char* url) {
    return AgentExport<KTUpdateSetServiceEndpointFn>("KTUpdateSetServiceEndpoint")(url);
}
HRESULT CanUnloadNow() { return AgentExport<DllCanUnloadNowFn>("DllCanUnloadNow")(); }

VARIANT S(const char* s) { return Str(s); }
// The caller of Invoke keeps ownership of its arguments, so a test that builds string variants has
// to clear them after the call.
void ClearArgs(std::vector<VARIANT>& args) {
    for (VARIANT& v : args) VariantClear(&v);
}
// Arguments in the order they travel: last argument first.
std::vector<VARIANT> Pos(VARIANT productCode, VARIANT major, VARIANT minor, VARIANT mode) {
    // In this order Mode has index 0, Minor 1, Major 2 and ProductCode 3, which are the numbers
    // the argErr expectations below use.
    return {mode, minor, major, productCode};
}

// One notice as the sink received it. A null caption stays distinct from an empty one; the
// comparison and the stream operator let whole lists be compared and printed.
struct Shown {
    std::optional<std::string> caption;
    std::string text;
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{" << (s.caption ? "\"" + *s.caption + "\"" : std::string("null")) << ", \"" << s.text << "\"}";
}

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        UnsetProxies();
        // The ProgID lookup further down reads the registry, so registration has to come before
        // it.
        ASSERT_EQ(RegisterAgent(), S_OK);
        SetSink(&AgentTest::Collect, this);
        ASSERT_EQ(SetEndpoint(server.Url().c_str()), S_OK);
        // The default reply holds no notices, so a test that sets no reply of its own can reach
        // the service and still show nothing.
        server.SetReply({HttpReply::Kind::Respond, 200, MessagesResponse("<GetMessagesResult/>")});
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"KTUpdate.QorAgent.1", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, agent.ppv()), S_OK);
    }
    void TearDown() override {
        // The agent goes first, because a live object keeps its module in use and
        // CoFreeUnusedLibraries would have to leave it loaded.
        agent.Release();
        // The sink holds a pointer to this fixture, which is destroyed after the test, so it must
        // not stay installed.
        SetSink(nullptr, nullptr);
        SetEndpoint(nullptr);
        // Clears the error object of this thread, so that one test's failure cannot be read by the
        // next.
        SetErrorInfo(0, nullptr);
        CoFreeUnusedLibraries();
    }

    // Static, because the sink is a plain function pointer; ctx brings the fixture back. Both
    // texts are copied into strings, so nothing depends on the pointers after the return.
    static void Collect(void* ctx, const char* caption, const char* text) {
        static_cast<AgentTest*>(ctx)->shown.push_back({caption ? std::optional<std::string>(caption) : std::nullopt,
                                                       text});
    }

    // The named ids belong to the first entries of args, in the same order; the entries after them
    // are positional, last one first. args stays with the caller, who clears it.
    HRESULT Invoke(DISPID member, std::vector<VARIANT>& args, std::vector<DISPID> named = {}, UINT* argErr = nullptr,
                   VARIANT* result = nullptr, EXCEPINFO* excep = nullptr) {
        DISPPARAMS params{args.data(), named.empty() ? nullptr : named.data(), static_cast<UINT>(args.size()),
                          static_cast<UINT>(named.size())};
        return agent->Invoke(member, GUID_NULL, 0, DISPATCH_METHOD, &params, result, excep, argErr);
    }

    void ReplyWith(const std::string& items) {
        server.SetReply({HttpReply::Kind::Respond, 200,
                         MessagesResponse("<GetMessagesResult>" + items + "</GetMessagesResult>")});
    }

    TempRegistry registry;
    TestHttpServer server;
    CComPtr<IDispatch> agent;
    std::vector<Shown> shown;
};

TEST_F(AgentTest, GetIDsOfNamesFollowsTheNameTable) {
    struct Case {
        std::vector<std::u16string> names;
        HRESULT hr;
        // Slots start at -99, so a slot the lookup does not write can be told from one set to an
        // id.
        std::vector<DISPID> ids;  // -99: left alone
    };
    // The member has id 1 and its parameters 0 to 3, with case ignored. The lookup stops at the
    // first unknown name: for ProductCode, Bogus, Mode the first slot gets 0 and the other two
    // keep -99.
    const Case cases[] = {
        {{u"ShowNotifications"}, S_OK, {1}},
        {{u"sHOWnOTIFICATIONS"}, S_OK, {1}},
        {{u"showNotifications", u"productcode", u"MAJOR", u"Minor", u"mode"}, S_OK, {1, 0, 1, 2, 3}},
        {{u"ProductCode", u"Bogus", u"Mode"}, DISP_E_UNKNOWNNAME, {0, -99, -99}},
        {{u"ShowNotificationsX"}, DISP_E_UNKNOWNNAME, {-99}},
        {{u""}, DISP_E_UNKNOWNNAME, {-99}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> names = c.names;
        std::vector<LPOLESTR> ptrs;
        // The pointers refer to the characters inside names, so names must not change size until
        // the call is over.
        for (auto& n : names) ptrs.push_back(n.data());
        std::vector<DISPID> ids(names.size(), -99);
        EXPECT_EQ(agent->GetIDsOfNames(IID_IDispatch, ptrs.data(), static_cast<UINT>(ptrs.size()), 0, ids.data()), c.hr)
            << Utf16ToUtf8(names[0]);
        EXPECT_EQ(ids, c.ids) << Utf16ToUtf8(names[0]);
    }
}

TEST_F(AgentTest, InvokeChecksArgumentsMapsNamedArgumentsAndConverts) {
    // No argument index here comes near 77, so finding it afterwards shows that Invoke did not
    // write argErr.
    constexpr UINT kUntouched = 77;
    SHORT zero = 0;
    struct Case {
        const char* name;
        // The argument count is checked before the member id: five arguments for member 2 report
        // the count, while four arguments report the unknown member.
        DISPID member;
        std::vector<VARIANT> args;
        // Ids of the leading arguments. With {2, 3} the text "x" becomes Minor and 0 becomes Mode.
        // With {0, 3} the named arguments fill ProductCode and Mode and the positional ones
        // ProductCode and Major, so Minor stays empty and the call is refused. DISPID_PROPERTYPUT
        // stands for the last parameter, Mode.
        std::vector<DISPID> named;
        HRESULT hr;
        // For a bad named id this is its index in the named list: {3, 4} gives 1. For a bad or
        // absent value it is the parameter's place in the order Mode, Minor, Major, ProductCode:
        // "x" travels at index 0 but is reported as 1, because it was placed as Minor. A value out
        // of range, such as 40000, is reported as a type mismatch like any other failed
        // conversion.
        UINT argErr;
        // Mode is judged after conversion and rounding: 0.5 becomes 0 and sends nothing, while 1.5
        // becomes 2 and -1 stays, and each of those sends one request.
        size_t requests;
    };
    // clang-format off
    std::vector<Case> cases = {
        {"positional, Mode 0", 1, Pos(S("KT"), I2(1), I2(2), I2(0)), {}, S_OK, kUntouched, 0},
        {"three arguments", 1, {I2(0), I2(2), I2(1)}, {}, DISP_E_BADPARAMCOUNT, kUntouched, 0},
        {"five arguments, before the member", 2, {I2(0), I2(0), I2(2), I2(1), S("KT")}, {}, DISP_E_BADPARAMCOUNT,
         kUntouched, 0},
        {"member 2", 2, Pos(S("KT"), I2(1), I2(2), I2(0)), {}, DISP_E_MEMBERNOTFOUND, kUntouched, 0},
        {"member 0", 0, Pos(S("KT"), I2(1), I2(2), I2(0)), {}, DISP_E_MEMBERNOTFOUND, kUntouched, 0},
        {"named id 4 of 4", 1, Pos(S("KT"), I2(1), I2(2), I2(0)), {4}, DISP_E_PARAMNOTFOUND, 0, 0},
        {"second named id 4", 1, Pos(S("KT"), I2(1), I2(2), I2(0)), {3, 4}, DISP_E_PARAMNOTFOUND, 1, 0},
        {"named id -1", 1, Pos(S("KT"), I2(1), I2(2), I2(0)), {-1}, DISP_E_PARAMNOTFOUND, 0, 0},
        {"named Mode", 1, {I2(0), I2(2), I2(1), S("KT")}, {3}, S_OK, kUntouched, 0},
        {"named Minor and Mode place by id", 1, {S("x"), I2(0), I2(1), S("KT")}, {2, 3}, DISP_E_TYPEMISMATCH, 1, 0},
        {"named ids leaving a position empty", 1, {S("KT"), I2(0), I2(1), S("KT")}, {0, 3}, DISP_E_PARAMNOTFOUND, 1,
         0},
        {"property put value is Mode", 1, {I2(0), I2(2), I2(1), S("KT")}, {DISPID_PROPERTYPUT}, S_OK, kUntouched, 0},
        {"property put value converted as Mode", 1, {S("none"), I2(2), I2(1), S("KT")}, {DISPID_PROPERTYPUT},
         DISP_E_TYPEMISMATCH, 0, 0},
        {"Mode as the text 0", 1, Pos(S("KT"), I2(1), I2(2), S("0")), {}, S_OK, kUntouched, 0},
        {"Major not a number", 1, Pos(S("KT"), S("abc"), I2(2), I2(0)), {}, DISP_E_TYPEMISMATCH, 2, 0},
        {"ProductCode null", 1, Pos(Var(VT_NULL), I2(1), I2(2), I2(0)), {}, DISP_E_TYPEMISMATCH, 3, 0},
        {"Minor out of range", 1, Pos(S("KT"), I2(1), I4(40000), I2(0)), {}, DISP_E_TYPEMISMATCH, 1, 0},
        {"Mode by reference", 1, Pos(S("KT"), I2(1), I2(2), RefI2(&zero)), {}, S_OK, kUntouched, 0},
        {"Mode 0.5 rounds to 0", 1, Pos(S("KT"), I2(1), I2(2), R8(0.5)), {}, S_OK, kUntouched, 0},
        {"Mode 1.5 rounds to 2 and asks", 1, Pos(S("KT"), I2(1), I2(2), R8(1.5)), {}, S_OK, kUntouched, 1},
        {"Mode -1 asks", 1, Pos(S("KT"), I2(1), I2(2), I2(-1)), {}, S_OK, kUntouched, 1},
    };
    // clang-format on
    for (Case& c : cases) {
        // The server keeps its requests across the cases, so the difference is compared, not the
        // total.
        size_t before = server.Requests().size();
        UINT argErr = kUntouched;
        EXPECT_EQ(Invoke(c.member, c.args, c.named, &argErr), c.hr) << c.name;
        EXPECT_EQ(argErr, c.argErr) << c.name;
        EXPECT_EQ(server.Requests().size() - before, c.requests) << c.name;
        ClearArgs(c.args);
    }
    // Holds even for the cases that ask the service, since the default reply carries no notices.
    EXPECT_TRUE(shown.empty());
}

TEST_F(AgentTest, InvokeEmptiesTheResultAndRefusesAMissingParameterBlock) {
    // Preset to a number, so that VT_EMPTY afterwards shows that Invoke emptied the result
    // although the method returns no value.
    VARIANT result = I4(5);
    std::vector<VARIANT> args = Pos(S("KT"), I2(1), I2(2), I2(0));
    EXPECT_EQ(Invoke(1, args, {}, nullptr, &result), S_OK);
    EXPECT_EQ(result.vt, VT_EMPTY);
    ClearArgs(args);

    result = I4(5);
    EXPECT_EQ(agent->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr), DISP_E_BADVARTYPE);
    // Claims four arguments but has no array; Invoke has to refuse this before it reads the first
    // one.
    DISPPARAMS lying{nullptr, nullptr, 4, 0};
    EXPECT_EQ(agent->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &lying, nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(AgentTest, ConvertedArgumentsReachTheServiceAndNoticesAreShownInOrder) {
    // The items cover the combinations of missing parts. A missing title arrives as a null
    // caption, and a missing description or details leaves its side of the joining text empty.
    ReplyWith(Item("First", "Read this.", "http://x.example/1") + Item(std::nullopt, "No title", std::nullopt) +
              Item("Third", std::nullopt, "http://x.example/3") + Item("Fourth", std::nullopt, std::nullopt));
    // Text "3" and a 32-bit -1 have to reach the request as the numbers 3 and -1. The product code
    // holds a two-byte character and two characters that XML must escape, and it has to come back
    // whole from the parsed request.
    std::vector<VARIANT> args = Pos(S("KT-\xC3\x9F&<"), S("3"), I4(-1), I2(1));
    ASSERT_EQ(Invoke(1, args), S_OK);
    ClearArgs(args);

    EXPECT_EQ(shown, (std::vector<Shown>{
                         {"First", std::string("Read this.") + kMore + "http://x.example/1"},
                         {std::nullopt, std::string("No title") + kMore},
                         {"Third", kMore + std::string("http://x.example/3")},
                         {"Fourth", kMore},
                     }));

    ASSERT_EQ(server.Requests().size(), 1u);
    std::optional<XmlNode> env = ParseXml(server.Requests()[0].body);
    ASSERT_TRUE(env);
    // The first child of the envelope is the body, and the first child of that is the operation
    // with its four parameters in order.
    const XmlNode& op = env->children.at(0).children.at(0);
    ASSERT_EQ(op.children.size(), 4u);
    EXPECT_EQ(op.children[0].text, "KT-\xC3\x9F&<");
    EXPECT_EQ(op.children[1].text, "3");
    EXPECT_EQ(op.children[2].text, "-1");
    // Invoke passes no date; the agent supplies this one itself as the fourth parameter of the
    // operation.
    EXPECT_EQ(op.children[3].text, "2009-01-01");

    // A string argument holding null is a null product code: sent as nil.
    CComPtr<IQorAgent> direct;
    // Invoke refuses a VT_NULL product code, as the table above shows, so the interface is called
    // directly here.
    ASSERT_EQ(agent->QueryInterface(IID_IQorAgent, direct.ppv()), S_OK);
    EXPECT_EQ(direct->ShowNotifications(nullptr, 1, 0, 1), S_OK);
    env = ParseXml(server.Requests().back().body);
    ASSERT_TRUE(env);
    const XmlNode& pc = env->children.at(0).children.at(0).children.at(0);
    // Attributes are looked up as namespace, bar and local name; "1" is one of the two XML Schema
    // spellings of true.
    EXPECT_EQ(pc.attributes.at("http://www.w3.org/2001/XMLSchema-instance|nil"), "1");
}

TEST_F(AgentTest, ModeZeroNeverTouchesTheNetworkAndZeroNoticesShowNothing) {
    CComPtr<IQorAgent> direct;
    ASSERT_EQ(agent->QueryInterface(IID_IQorAgent, direct.ppv()), S_OK);
    EXPECT_EQ(direct->ShowNotifications(nullptr, 1, 0, 0), S_OK);
    // Counts connections, not requests, so even a connection that sent nothing would fail the
    // test.
    EXPECT_EQ(server.Connections(), 0);

    EXPECT_EQ(direct->ShowNotifications(nullptr, 1, 0, 1), S_OK);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_TRUE(shown.empty());
}

TEST_F(AgentTest, FailedServiceCallGivesSFalseAndAnErrorObjectSayingWhy) {
    // A loopback address with a port on which nothing listens, so the connection attempt is
    // refused at once instead of running into the time-out.
    std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/UpdateService/UpdateService.asmx";
    struct Case {
        const char* name;
        // Without a value the row uses the test server. The row that sets one never reaches that
        // server, so its reply is left empty.
        std::optional<std::string> endpoint;
        HttpReply reply;
        // A part of the text that the client recorded: SendRequest words the HTTP status and
        // connection failures, and GetMessages words the fault and the unreadable reply. The agent
        // has to pass it on in the description.
        const char* why;
    };
    const Case cases[] = {
        {"404", std::nullopt, {HttpReply::Kind::Respond, 404, "gone", "text/plain"}, "HTTP status 404"},
        {"SOAP fault",
         std::nullopt,
         {HttpReply::Kind::Respond, 500,
          SoapEnvelope("<soap:Fault><faultcode>soap:Client</faultcode><faultstring>No such product</faultstring>"
                       "</soap:Fault>")},
         "No such product"},
        {"malformed", std::nullopt, {HttpReply::Kind::Respond, 200, "<soap:Envelope"}, "cannot be read"},
        {"nobody listening", closed, {}, "cannot connect"},
    };
    CComPtr<ISupportErrorInfo> support;
    // COM clients ask this interface whether an error object belongs to the interface they called
    // before they rely on it.
    ASSERT_EQ(agent->QueryInterface(IID_ISupportErrorInfo, support.ppv()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IQorAgent), S_OK);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetReply(c.reply);
        // Set anew in each round, so no row depends on the endpoint that the row before it left
        // behind.
        SetEndpoint(c.endpoint ? c.endpoint->c_str() : server.Url().c_str());
        std::vector<VARIANT> args = Pos(S("KT"), I2(1), I2(0), I2(1));
        EXCEPINFO excep{};
        EXPECT_EQ(Invoke(1, args, {}, nullptr, nullptr, &excep), S_FALSE);
        EXPECT_EQ(excep.scode, 0) << "S_FALSE is no failure: the exception record stays empty";
        ClearArgs(args);

        CComPtr<IErrorInfo> info;
        // By the COM contract this takes the object out of the thread's slot, so each round reads
        // the one that its own call left.
        ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
        CComBSTR source, description;
        GUID guid{};
        info->GetSource(&source);
        info->GetDescription(&description);
        info->GetGUID(&guid);
        EXPECT_EQ(source.Utf8(), "KTUpdate.QorAgent.1");
        EXPECT_THAT(description.Utf8(), HasSubstr(c.why));
        EXPECT_EQ(guid, IID_IQorAgent);
    }
    EXPECT_TRUE(shown.empty());

    // The next call starts without the old error object.
    SetEndpoint(closed.c_str());
    // This call leaves an error object that is deliberately not fetched. The Mode 0 call after it
    // succeeds without asking the service, and the slot is empty only if that call cleared it on
    // its way in.
    std::vector<VARIANT> args = Pos(S("KT"), I2(1), I2(0), I2(1));
    EXPECT_EQ(Invoke(1, args), S_FALSE);
    ClearArgs(args);
    args = Pos(S("KT"), I2(1), I2(0), I2(0));
    EXPECT_EQ(Invoke(1, args), S_OK);
    ClearArgs(args);
    CComPtr<IErrorInfo> none;
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
}

TEST_F(AgentTest, NetworkTextIsCleanedAndBoundedAndTheBoxCountIsCapped) {
    // Longer than the description limit, so the second notice shows where the agent cuts.
    std::string longText(5000, 'x');
    // XML carries no C0 controls but tab, CR and LF; DEL, C1 controls and the
    // bidirectional controls it does carry.
    std::string items = Item(
                            "Red\xE2\x80\xAE"
                            "evil\nline\x7F\t!",
                            "Line 1&#13;\nLine 2\xC2\x85\xE2\x81\xA6!&#13;x",
                            "http://a.example/\xC2\x9B\xE2\x80\x8F"
                            "b") +
                        Item(std::string(300, 'T'), longText, std::nullopt);
    // Together with the two items above this makes 22 notices, well beyond the cap of 10.
    for (int i = 0; i < 20; ++i) items += Item("n" + std::to_string(i), std::nullopt, std::nullopt);
    ReplyWith(items);
    std::vector<VARIANT> args = Pos(S("KT"), I2(1), I2(0), I2(1));
    ASSERT_EQ(Invoke(1, args), S_OK);
    ClearArgs(args);

    ASSERT_EQ(shown.size(), 10u) << "boxes of one call are capped";
    // In a caption the line feed and the tab each become a space, while the bidirectional override
    // and DEL vanish, which joins "Red" and "evil".
    EXPECT_EQ(shown[0].caption, "Redevil line !");
    // The description keeps its line breaks in one form: CR LF becomes a single line feed and so
    // does the lone CR. The C1 control and the bidirectional isolate before "!" vanish, as do the
    // two control characters in the details.
    EXPECT_EQ(shown[0].text, std::string("Line 1\nLine 2!\nx") + kMore + "http://a.example/b");
    const std::string ellipsis = "\xE2\x80\xA6";
    // 300 letters are cut to 127 plus the ellipsis, 128 characters in all.
    EXPECT_EQ(shown[1].caption, std::string(127, 'T') + ellipsis);
    // The limit of 2000 characters, 1999 and the ellipsis, applies to the description alone; the
    // joining text follows after the cut.
    EXPECT_EQ(shown[1].text, std::string(1999, 'x') + ellipsis + kMore);
    // Boxes 0 and 1 are the two long items, so box 9 is the eighth of the numbered ones, n7.
    EXPECT_EQ(shown[9].caption, "n7");
}

TEST_F(AgentTest, WithoutADisplayTheDefaultNoticeGoesToStandardError) {
    // With no sink installed the agent uses its own way of showing a notice, and with both display
    // variables gone that is standard error.
    SetSink(nullptr, nullptr);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ReplyWith(Item(std::nullopt, "Plain notice", "http://x.example/"));
    ::testing::internal::CaptureStderr();
    std::vector<VARIANT> args = Pos(S("KT"), I2(1), I2(0), I2(1));
    HRESULT hr = Invoke(1, args);
    std::string err = ::testing::internal::GetCapturedStderr();
    ClearArgs(args);
    EXPECT_EQ(hr, S_OK);
    // The item has no title, so the agent prints "Error" as the heading; a blank line closes the
    // notice.
    EXPECT_EQ(err, std::string("Error\nPlain notice") + kMore + "http://x.example/\n\n");
}

TEST_F(AgentTest, TheDesktopDialogHelperGetsTheTextAsArgumentsNeverThroughAShell) {
    TempDir dir;
    std::string log = dir.File("args"), marker = dir.File("pwned");
    std::string helper = dir.File("zenity");
    WriteFile(helper, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$KT_HELPER_LOG\"\n");
    ::chmod(helper.c_str(), 0755);
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The test's directory comes first, so its zenity is found ahead of an installed one.
    setenv("PATH", (dir.path() + ":relative/dir:" + oldPath).c_str(), 1);
    setenv("DISPLAY", ":99", 1);
    setenv("KT_HELPER_LOG", log.c_str(), 1);
    SetSink(nullptr, nullptr);

    // If a shell ever expanded this title, either form of command substitution would create the
    // marker file. The reply is XML, so "&amp;" has to arrive as a plain "&".
    std::string title = "$(touch " + marker + "); `touch " + marker + "` | a&amp;b";
    ReplyWith(Item(title, "it's \"quoted\" &lt;b&gt;", std::nullopt));
    std::vector<VARIANT> args = Pos(S("KT"), I2(1), I2(0), I2(1));
    HRESULT hr = Invoke(1, args);
    ClearArgs(args);
    // The environment is put back before the first expectation, so a failing assertion cannot
    // leave it changed for later tests.
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("KT_HELPER_LOG");

    EXPECT_EQ(hr, S_OK);
    // Read straight after the call, so the test also needs Invoke to return only once the helper
    // has written its log.
    std::string recorded = ReadFile(log);
    std::vector<std::string> argv;
    // Each argument ends with a zero byte, so the text up to each zero is one argument and nothing
    // is left after the last.
    for (size_t start = 0, end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1)
        argv.push_back(recorded.substr(start, end - start));
    std::string unescapedTitle = "$(touch " + marker + "); `touch " + marker + "` | a&b";
    // "--no-markup" makes the dialog show "<b>" literally instead of reading it as formatting. The
    // item has no details, so the text ends with the joining phrase.
    EXPECT_EQ(argv, (std::vector<std::string>{"--info", "--no-markup", "--title=" + unescapedTitle,
                                              std::string("--text=it's \"quoted\" <b>") + kMore}));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the text reached a shell";
}

TEST_F(AgentTest, ClassObjectAndObjectsKeepTheModuleLoaded) {
    EXPECT_EQ(CanUnloadNow(), S_FALSE) << "the agent is alive";
    // Releases the fixture's agent early, so that the checks below start from a module with
    // nothing alive in it.
    agent.Release();
    EXPECT_EQ(CanUnloadNow(), S_OK);

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_QorAgent, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.ppv()), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a held class object";
    // The lock belongs to the module, not to this class object: it holds after the factory is
    // released, and a class object fetched later can undo it.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Release();
    EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a server lock";

    ASSERT_EQ(CoGetClassObject(CLSID_QorAgent, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.ppv()), S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    CComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.ppv()), S_OK);
    factory.Release();
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    object.Release();
    EXPECT_EQ(CanUnloadNow(), S_OK);

    // Calls the export directly, because CoGetClassObject looks the class up in the registry first
    // and would not reach the library with an unknown id.
    void* get = dlsym(AgentLibrary(), "DllGetClassObject");
    ASSERT_NE(get, nullptr);
    CComPtr<IUnknown> other;
    EXPECT_EQ(reinterpret_cast<DllGetClassObjectFn>(get)(IID_IQorAgent, IID_IClassFactory, other.ppv()),
              CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(AgentTest, AnAggregatedAgentDelegatesToItsOuterObject) {
    // An outer object for aggregation. It answers IUnknown itself and hands other interfaces to
    // the inner object. It lives on the stack, so Release only counts.
    struct Outer : IUnknown {
        ULONG refs = 1;
        IUnknown* inner = nullptr;
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (riid == IID_IUnknown) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            return inner->QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
    } outer;

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_QorAgent, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.ppv()), S_OK);
    // Starts as a non-null value, so that the check below shows that a refused creation sets the
    // pointer to null.
    void* refused = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IQorAgent, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);

    // An aggregated object may only be created through IUnknown. The pointer received is the inner
    // object's own IUnknown, the one that does not forward to the outer object and controls the
    // inner lifetime.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    EXPECT_EQ(outer.refs, 1u) << "creating the inner object does not reference the outer one";

    IQorAgent* agentPart = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IQorAgent, reinterpret_cast<void**>(&agentPart)), S_OK);
    EXPECT_EQ(outer.refs, 2u) << "an interface of the inner object references the outer one";
    IUnknown* identity = nullptr;
    // The outer count goes from 2 to 3 here and back to 2 with the release of identity; releasing
    // agentPart then brings it to 1.
    ASSERT_EQ(agentPart->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer) << "identity is the outer object's";
    identity->Release();
    EXPECT_EQ(agentPart->ShowNotifications(nullptr, 1, 0, 0), S_OK);
    agentPart->Release();
    EXPECT_EQ(outer.refs, 1u);

    // Ends the inner object. The module stays in use until the class object and the fixture's own
    // agent are released too.
    outer.inner->Release();
    EXPECT_EQ(CanUnloadNow(), S_FALSE) << "the class object is still held";
    factory.Release();
    agent.Release();
    EXPECT_EQ(CanUnloadNow(), S_OK) << "the inner object is gone";
}

TEST_F(AgentTest, TypeInformationDescribesTheInterfaceAndTheClass) {
    // Preset to a value that cannot be right, so the count must have been written.
    UINT count = 9;
    ASSERT_EQ(agent->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(agent->GetTypeInfoCount(nullptr), E_POINTER);
    CComPtr<ITypeInfo> info;
    EXPECT_EQ(agent->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(agent->GetTypeInfo(0, 0, nullptr), E_POINTER);

    ASSERT_EQ(agent->GetTypeInfo(0, 0, &info), S_OK);
    TYPEATTR attr{};
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, IID_IQorAgent);
    EXPECT_EQ(attr.cFuncs, 1);
    EXPECT_EQ(attr.wMajorVerNum, 1);
    EXPECT_EQ(attr.wMinorVerNum, 0);
    FUNCDESC fn{};
    ASSERT_EQ(info->GetFuncDesc(0, &fn), S_OK);
    EXPECT_EQ(fn.memid, 1);
    // An assertion that ends the test, because the loop below indexes params up to 3.
    ASSERT_EQ(fn.cParams, 4);
    const VARTYPE types[] = {VT_BSTR, VT_I2, VT_I2, VT_I2};
    const char16_t* names[] = {u"ProductCode", u"Major", u"Minor", u"Mode"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fn.params[i].vt, types[i]);
        EXPECT_EQ(std::u16string(fn.params[i].name), names[i]);
    }

    // The second way in: from the object to the description of its class, and from there back to
    // the interface. GetTypeAttr fills the caller's structure, so one attr serves for the three
    // descriptions in turn.
    CComPtr<IProvideClassInfo> provide;
    ASSERT_EQ(agent->QueryInterface(IID_IProvideClassInfo, provide.ppv()), S_OK);
    CComPtr<ITypeInfo> classInfo;
    ASSERT_EQ(provide->GetClassInfo(&classInfo), S_OK);
    ASSERT_EQ(classInfo->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, CLSID_QorAgent);
    EXPECT_EQ(attr.typekind, TKIND_COCLASS);
    CComPtr<ITypeInfo> implemented;
    ASSERT_EQ(classInfo->GetImplTypeInfo(0, &implemented), S_OK);
    ASSERT_EQ(implemented->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, IID_IQorAgent);
}

// Works on the registry file without creating an agent first. Value and Exists read the file again
// on each call, so they see what the library last wrote.
class RegistrationTest : public ::testing::Test {
protected:
    std::string Value(const std::string& key, const std::string& name = "") {
        CRegistryTree tree;
        EXPECT_EQ(Registry::Read(tree), S_OK);
        const std::string* v = tree.GetValue(key, name);
        // A missing value gets a text of its own, so it cannot pass for an empty one.
        return v ? *v : "<missing>";
    }
    // Neither the ProgID nor the CLSID leads to an object.
    void ExpectNoActivation(HRESULT byProgId, HRESULT byClsid) {
        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(u"KTUpdate.QorAgent", &found), byProgId);
        CComPtr<IUnknown> obj;
        EXPECT_EQ(CoCreateInstance(CLSID_QorAgent, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.ppv()), byClsid);
    }
    bool Exists(const std::string& key) {
        CRegistryTree tree;
        EXPECT_EQ(Registry::Read(tree), S_OK);
        return tree.KeyExists(key);
    }
    TempRegistry registry;
};

TEST_F(RegistrationTest, RegistrationWritesEveryKeyAndTheClassIsFoundByEitherProgId) {
    // Sets a known locale for this thread, so that a change made and not undone by registration
    // would show in the next check.
    SetThreadLocale(0x0409);
    ASSERT_EQ(RegisterAgent(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x0409u) << "the thread locale is restored";

    const std::string appId = "{5A4A92B8-7D42-46B9-840F-98EE34B78F7F}";
    const std::string clsid = "CLSID\\{44E82072-B3E8-4DC4-8E2A-352D788154AF}";
    char resolved[PATH_MAX];
    // The registry holds the library's path with links resolved, so the expected path has to be
    // resolved the same way.
    ASSERT_NE(realpath(KTUPDATE_LIBRARY, resolved), nullptr);
    struct Row {
        // An empty name means the key's default value.
        std::string key, name, value;
    };
    const Row rows[] = {
        {"AppID\\" + appId, "", "KTUpdate"},
        {"AppID\\KTUpdate.DLL", "AppID", appId},
        {"KTUpdate.QorAgent.1", "", "CQorAgent Object"},
        {"KTUpdate.QorAgent.1\\CLSID", "", "{44E82072-B3E8-4DC4-8E2A-352D788154AF}"},
        {"KTUpdate.QorAgent", "", "CQorAgent Object"},
        {"KTUpdate.QorAgent\\CLSID", "", "{44E82072-B3E8-4DC4-8E2A-352D788154AF}"},
        {"KTUpdate.QorAgent\\CurVer", "", "KTUpdate.QorAgent.1"},
        {clsid, "", "CQorAgent Object"},
        {clsid, "AppID", appId},
        {clsid + "\\ProgID", "", "KTUpdate.QorAgent.1"},
        {clsid + "\\VersionIndependentProgID", "", "KTUpdate.QorAgent"},
        {clsid + "\\InprocServer32", "", resolved},
        {clsid + "\\InprocServer32", "ThreadingModel", "apartment"},
        {clsid + "\\TypeLib", "", appId},
        {"TypeLib\\" + appId + "\\1.0\\0\\linux", "", resolved},
        {"Interface\\{4221F8DD-228A-4B6E-9BFC-73E7167733F6}", "", "IQorAgent"},
        {"Interface\\{4221F8DD-228A-4B6E-9BFC-73E7167733F6}\\TypeLib", "", appId},
    };
    for (const Row& r : rows) EXPECT_EQ(Value(r.key, r.name), r.value) << r.key << " " << r.name;
    // This key has no value to compare, so only its presence is checked.
    EXPECT_TRUE(Exists(clsid + "\\Programmable"));

    // The versioned and the version-independent name have to lead to the same class, and the class
    // found has to give an object.
    for (const char16_t* progId : {u"KTUpdate.QorAgent.1", u"KTUpdate.QorAgent"}) {
        CLSID found{};
        ASSERT_EQ(CLSIDFromProgID(progId, &found), S_OK);
        EXPECT_EQ(found, CLSID_QorAgent);
        CComPtr<IDispatch> obj;
        EXPECT_EQ(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, obj.ppv()), S_OK);
    }
    CLSID none{};
    EXPECT_EQ(CLSIDFromProgID(u"KTUpdate.Nothing", &none), CO_E_CLASSSTRING);
}

TEST_F(RegistrationTest, ReRegistrationReplacesTheClassKeyAndUnregistrationKeepsRootsAndOtherEntries) {
    const std::string clsid = "CLSID\\{44E82072-B3E8-4DC4-8E2A-352D788154AF}";
    // Puts in entries of another product next to the agent's own, and a leftover inside the
    // agent's class key. Registration has to remove the leftover, and unregistration must not
    // touch the neighbours.
    ASSERT_EQ(Registry::Update([&](CRegistryTree& t) {
                  t.SetValue("CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "", "/other.so");
                  t.SetValue("AppID\\{11111111-2222-3333-4444-555555555555}", "", "Other");
                  t.SetValue("TypeLib\\{11111111-2222-3333-4444-555555555555}\\1.0", "", "Other lib");
                  return t.SetValue(clsid + "\\Stale", "", "from an older version");
              }),
              S_OK);
    ASSERT_EQ(RegisterAgent(), S_OK);
    EXPECT_FALSE(Exists(clsid + "\\Stale")) << "the class key is replaced whole";
    ASSERT_EQ(RegisterAgent(), S_OK) << "registering twice";

    ASSERT_EQ(UnregisterAgent(), S_OK);
    for (const char* gone :
         {"KTUpdate.QorAgent", "KTUpdate.QorAgent.1", "CLSID\\{44E82072-B3E8-4DC4-8E2A-352D788154AF}",
          "AppID\\{5A4A92B8-7D42-46B9-840F-98EE34B78F7F}", "AppID\\KTUpdate.DLL",
          "TypeLib\\{5A4A92B8-7D42-46B9-840F-98EE34B78F7F}", "Interface\\{4221F8DD-228A-4B6E-9BFC-73E7167733F6}"})
        EXPECT_FALSE(Exists(gone)) << gone;
    // The shared roots stay because other products' entries live below them; deleting a root would
    // take those along.
    for (const char* kept :
         {"CLSID", "AppID", "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32",
          "AppID\\{11111111-2222-3333-4444-555555555555}", "TypeLib\\{11111111-2222-3333-4444-555555555555}\\1.0"})
        EXPECT_TRUE(Exists(kept)) << kept;
    EXPECT_EQ(UnregisterAgent(), S_OK) << "unregistering twice";
    // The two lookups fail differently: an unknown ProgID is an invalid class string, while an
    // unknown CLSID is a class that is not registered.
    ExpectNoActivation(CO_E_CLASSSTRING, REGDB_E_CLASSNOTREG);
}

TEST_F(RegistrationTest, AnUntrustedRegistryIsNotWrittenAndActivationRefusesIt) {
    ASSERT_EQ(RegisterAgent(), S_OK);
    std::string before = ReadFile(registry.path());
    ::chmod(registry.path().c_str(), 0666);
    // The file can now be written by others, so registration must not even rewrite it with correct
    // contents: both calls fail and the bytes stay as they were.
    EXPECT_EQ(RegisterAgent(), REGDB_E_READREGDB);
    EXPECT_EQ(UnregisterAgent(), REGDB_E_READREGDB);
    EXPECT_EQ(ReadFile(registry.path()), before);
    // Activation reports that the registry cannot be read, not that the class is missing, although
    // the entries are still in the file.
    ExpectNoActivation(REGDB_E_READREGDB, REGDB_E_READREGDB);
}

TEST(RegistrationTool, RegistersCallsAndUnregistersFromTheCommandLine) {
    TempRegistry registry;
    TestHttpServer server;
    // The tool runs as a process of its own and inherits this environment, so the proxies have to
    // go here as well.
    UnsetProxies();
    server.SetReply({HttpReply::Kind::Respond, 200,
                     MessagesResponse("<GetMessagesResult>" + Item("Tool notice", "Shown from the tool", "u") +
                                      "</GetMessagesResult>")});
    // The exit codes checked below: 0 for S_OK, 1 for S_FALSE, 2 for a call that fails or cannot
    // be made, and 64 for an unknown command.
    const std::string tool = KTREGSVR_PROGRAM;

    RunResult r = RunProgram({tool, "register", KTUPDATE_LIBRARY});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("registered"));

    // Needs no endpoint: Mode 0 does not ask the service, and the connection count confirms it.
    r = RunProgram({tool, "call", "KTUpdate.QorAgent", "KT", "1", "2", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("S_OK"));
    EXPECT_EQ(server.Connections(), 0);

    r = RunProgram({tool, "call", "--endpoint", server.Url(), "KTUpdate.QorAgent.1", "KT", "1", "2", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The tool's notice appears on standard error, with the title on a line of its own above the
    // text.
    EXPECT_THAT(r.err, HasSubstr(std::string("Tool notice\nShown from the tool") + kMore + "u"));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_THAT(server.Requests()[0].body, HasSubstr("<productCode>KT</productCode>"));

    std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    r = RunProgram({tool, "call", "--endpoint", closed, "KTUpdate.QorAgent", "KT", "1", "2", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("S_FALSE"));
    EXPECT_THAT(r.err, HasSubstr("could not be asked"));

    // "one" travels as text and fails to convert; the tool has to turn the reported argument index
    // into the parameter name Major.
    r = RunProgram({tool, "call", "KTUpdate.QorAgent", "KT", "one", "2", "0"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("argument Major"));
    EXPECT_THAT(r.err, HasSubstr("DISP_E_TYPEMISMATCH"));

    r = RunProgram({tool, "unregister", KTUPDATE_LIBRARY});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The same command that succeeded before unregistration now stops at the ProgID lookup.
    r = RunProgram({tool, "call", "KTUpdate.QorAgent", "KT", "1", "2", "0"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("CO_E_CLASSSTRING"));

    r = RunProgram({tool, "frobnicate"});
    EXPECT_EQ(r.exitCode, 64);
}

}  // namespace
