/*
 * Runs the update service client against a local HTTP server and checks both directions: what goes
 * out on the wire, and what comes back to the caller. A test sets a canned reply, builds a client
 * on the server's address, makes a call, then compares the HRESULT, the client's error kind and
 * text, and the notices. Out-parameters are preloaded with marker values, so a failed call can be
 * shown to have left them alone. Most replies come from one table that a single test walks, while
 * requests, time-outs, reuse of a client and TLS have tests of their own.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "test_support.h"
#include "updateagent/com/bstr.h"
#include "updateagent/service/update_service.h"

using namespace kttest;
using namespace UpdateService;

extern char** environ;

namespace {

using Field = std::optional<std::string>;
// Plain copy of one result, so that expected values can be written as literals and compared after
// the client's memory is freed.
struct Notice {
    Field title, description, details;
    // Compares the optionals themselves, so a null field and an empty one are different: {"",
    // null, ""} does not equal {null, null, null}.
    bool operator==(const Notice&) const = default;
};

// Keeps the difference between a null BSTR and an empty one, which a plain conversion to
// std::string would lose.
Field FieldOf(BSTR s) { return s ? Field(BstrToUtf8(s)) : std::nullopt; }

// Reads exactly n entries and copies their text, so r may be null when n is 0 and may be freed
// once this returns.
std::vector<Notice> ToNotices(MessageResults* r, int n) {
    std::vector<Notice> out;
    for (int i = 0; i < n; ++i) out.push_back({FieldOf(r[i].Title), FieldOf(r[i].Description), FieldOf(r[i].Details)});
    return out;
}

// Lets gtest print notices in failure messages; it is found because it sits in the same namespace
// as Notice. Null prints without quotes, so it can't be mistaken for the text "null".
std::ostream& operator<<(std::ostream& os, const Notice& n) {
    auto f = [](const Field& x) { return x ? "\"" + *x + "\"" : std::string("null"); };
    return os << "{" << f(n.title) << ", " << f(n.description) << ", " << f(n.details) << "}";
}

// Sentinels that show the out-parameters were not touched.
MessageResults* const kUntouched = reinterpret_cast<MessageResults*>(0x1);

// gtest builds a new fixture for each test, so recorded requests, the connection count and the
// reply start afresh every time.
class ServiceTest : public ::testing::Test {
protected:
    // The variables stay unset for the rest of the process, which also covers the programs that
    // later tests start.
    void SetUp() override {
        // The test server is local; a proxy from the environment must not be asked.
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            unsetenv(v);
    }

    // Everything a test may want to know about one call, gathered before the result array is
    // freed.
    struct Outcome {
        HRESULT hr;
        int kind;
        std::string error;
        std::vector<Notice> notices;
        bool arrayNull;
        bool untouched;
    };

    // Makes one call with fixed versions and date. The markers in results and count are what lets
    // a test tell "set to null and 0" from "not written at all".
    Outcome Call(CUpdateService& client, BSTR productCode = nullptr) {
        CComBSTR date(std::string_view("2009-01-01"));
        MessageResults* results = kUntouched;
        int count = -7;
        HRESULT hr = client.GetMessages(productCode, 5, 2, date, &results, &count);
        // Both markers must survive for untouched to be true; a client that wrote only the count
        // would be caught. arrayNull is a different state: the client did write the pointer, and
        // wrote null.
        Outcome o{hr, client.GetClientError(), client.GetClientErrorText(),
                  {}, results == nullptr,      results == kUntouched && count == -7};
        // On failure results may still hold the marker address 0x1, which must be neither read nor
        // freed.
        if (SUCCEEDED(hr)) {
            o.notices = ToNotices(results, count);
            FreeMessageResults(results, count);
        }
        return o;
    }

    // Being a fixture member, the server outlives the clients, which are locals of the test
    // bodies.
    TestHttpServer server;
};

// Sends three argument sets and takes each recorded request apart: request line, headers,
// envelope, then the four parameters by position, namespace and text.
TEST_F(ServiceTest, RequestCarriesTheHeadersAndTheElementsInOrder) {
    struct Case {
        const char* name;
        std::optional<std::u16string> productCode;
        SHORT major, minor;
        std::u16string date;
    };
    // The versions include both ends of SHORT, -32768 and 32767. The third product code mixes
    // markup characters, quotes, control white space, a two-byte UTF-8 character and one that
    // needs a surrogate pair in UTF-16. The date "a<b" shows that the client passes the date on as
    // text, without checking that it is one.
    const Case cases[] = {
        {"null product code", std::nullopt, 1, 2, u"2009-01-01"},
        {"empty product code", u"", -1, 0, u"2009-01-01"},
        {"text needing escapes", U16("A&B<C>\"'\r\n\t \xC3\xBC\xF0\x9F\x98\x80"), -32768, 32767, u"a<b"},
    };
    server.SetReply({HttpReply::Kind::Respond, 200, MessagesResponse("<GetMessagesResult/>")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUpdateService client(server.Url().c_str());
        CComBSTR product;
        // Without a value the CComBSTR stays null; u"" makes an empty, non-null string. The nil
        // check below depends on that difference.
        if (c.productCode) product = CComBSTR(std::u16string_view(*c.productCode));
        CComBSTR date{std::u16string_view(c.date)};
        MessageResults* results = nullptr;
        int count = -1;
        ASSERT_EQ(client.GetMessages(product, c.major, c.minor, date, &results, &count), S_OK)
            << client.GetClientErrorText();
        EXPECT_EQ(count, 0);

        // The server collects requests across the whole loop, so the last one belongs to this
        // case.
        HttpRequest req = server.Requests().back();
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.target, "/UpdateService/UpdateService.asmx");
        EXPECT_EQ(req.version, "HTTP/1.1");
        EXPECT_EQ(req.Header("Content-Type"), "text/xml; charset=utf-8");
        EXPECT_EQ(req.Header("Accept"), "text/xml");
        // Header() gives a single value and would hide a repeated header, hence the separate
        // count.
        EXPECT_EQ(req.HeaderCount("SOAPAction"), 1);
        // The quotes are part of the header value, and the namespace is joined to the method name
        // with nothing in between.
        EXPECT_EQ(req.Header("SOAPAction"), std::string("\"") + ServiceNamespace() + "GetMessages\"");

        std::optional<XmlNode> env = ParseXml(req.body);
        ASSERT_TRUE(env) << req.body;
        EXPECT_EQ(env->ns, "http://schemas.xmlsoap.org/soap/envelope/");
        EXPECT_EQ(env->name, "Envelope");
        ASSERT_EQ(env->children.size(), 1u);
        const XmlNode& body = env->children[0];
        EXPECT_EQ(body.name, "Body");
        ASSERT_EQ(body.children.size(), 1u);
        const XmlNode& op = body.children[0];
        EXPECT_EQ(op.ns, ServiceNamespace());
        EXPECT_EQ(op.name, "GetMessages");
        // An ASSERT rather than an EXPECT, because the loop and the checks below index all four
        // children.
        ASSERT_EQ(op.children.size(), 4u);
        const char* order[] = {"productCode", "majorVersion", "minorVersion", "afterDate"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(op.children[i].name, order[i]);
            EXPECT_EQ(op.children[i].ns, ServiceNamespace());
        }
        const XmlNode& pc = op.children[0];
        // ParseXml stores a qualified attribute as "namespace|local", so the match does not depend
        // on the prefix the client chose.
        auto nil = pc.attributes.find("http://www.w3.org/2001/XMLSchema-instance|nil");
        // A null product code must travel as an empty element with xsi:nil="1"; an empty one as an
        // element without the attribute. The server could not tell them apart otherwise.
        if (c.productCode) {
            EXPECT_EQ(nil, pc.attributes.end());
            // The text contains a carriage return followed by a line feed. XML parsers turn a raw
            // pair into a single line feed, so equality here needs the carriage return to be sent
            // as a character reference.
            EXPECT_EQ(U16(pc.text), *c.productCode);
        } else {
            ASSERT_NE(nil, pc.attributes.end());
            EXPECT_EQ(nil->second, "1");
            EXPECT_EQ(pc.text, "");
        }
        EXPECT_EQ(op.children[1].text, std::to_string(c.major));
        EXPECT_EQ(op.children[2].text, std::to_string(c.minor));
        EXPECT_EQ(U16(op.children[3].text), c.date);
    }
}

// XML 1.0 has no way to write U+0001, not even as a character reference, so the client must fail
// while building the request and name the character.
TEST_F(ServiceTest, TextThatXmlCannotCarryIsNotSent) {
    CUpdateService client(server.Url().c_str());
    // The final 0 ends the string: the view is built from a pointer and stops there, giving two
    // characters, 'a' and U+0001.
    const char16_t bad[] = {u'a', 0x0001, 0};
    CComBSTR product{std::u16string_view(bad)};
    Outcome o = Call(client, product);
    EXPECT_EQ(o.hr, E_FAIL);
    EXPECT_EQ(o.kind, SOAPCLIENT_GENERATE_ERROR);
    EXPECT_NE(o.error.find("U+0001"), std::string::npos) << o.error;
    EXPECT_TRUE(o.untouched);
    EXPECT_TRUE(server.Requests().empty());
}

// Each out-pointer is left null in turn while the other is valid, so one check can't stand in for
// the other.
TEST_F(ServiceTest, NullOutPointersAreRefusedBeforeAnythingIsSent) {
    CUpdateService client(server.Url().c_str());
    MessageResults* results = nullptr;
    int count = 0;
    EXPECT_EQ(client.GetMessages(nullptr, 1, 0, nullptr, nullptr, &count), E_POINTER);
    EXPECT_EQ(client.GetMessages(nullptr, 1, 0, nullptr, &results, nullptr), E_POINTER);
    // Counts connections, not requests, so even opening a socket before the argument check would
    // fail the test.
    EXPECT_EQ(server.Connections(), 0);
}

// One row of the reply table: what the server answers and what the call must then report.
struct ReplyCase {
    const char* name;
    HttpReply reply;
    HRESULT hr;
    int kind;
    // Part of the expected error text. Success rows use "", which is found in any string, so they
    // need no special treatment.
    const char* errorPart;
    std::vector<Notice> notices;
};

// Gives a std::string, so that the literals in the table can be joined to it with +.
std::string Ns() { return ServiceNamespace(); }

// Success rows come first, then failures. In the partial items row an absent element and xsi:nil
// both give null, while <Title/> and <Details></Details> give empty strings. The order row uses
// prefixed names and puts unknown elements between and inside the notices. The malformed row cuts
// a good reply after 200 characters.
std::vector<ReplyCase> ReplyCases() {
    // Nested entities: a is 10 characters and each level multiplies by ten, so e is 100,000 and
    // the title would grow to 300,000. The source itself is far below the 64 KiB reply limit, so
    // the size check can't stop it; the client has to refuse the document type declaration.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<GetMessagesResponse xmlns=\"" +
        Ns() +
        "\"><GetMessagesResult><MessageResults><Title>&e;&e;&e;</Title>"
        "</MessageResults></GetMessagesResult></GetMessagesResponse></soap:Body></soap:Envelope>";
    // Served with status 500 and with status 200. One row looks for the fault string and the other
    // for the fault code, so the error text must carry both, whatever the status.
    const std::string fault = SoapEnvelope(
        "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Product unknown</faultstring>"
        "<detail><x>1</x></detail></soap:Fault>");
    std::string many;
    // Each item has at least 32 characters of text, so 4000 of them exceed 128,000 bytes before
    // any markup, about twice the limit the test sets.
    for (int i = 0; i < 4000; ++i) many += Item("t" + std::to_string(i), "some description text", "http://x/");
    const std::string big = MessagesResponse("<GetMessagesResult>" + many + "</GetMessagesResult>");

    // clang-format off
    return {
        {"empty result", {HttpReply::Kind::Respond, 200, MessagesResponse("<GetMessagesResult/>")}, S_OK, 0, "", {}},
        {"nil result",
         {HttpReply::Kind::Respond, 200, MessagesResponse("<GetMessagesResult xsi:nil=\"true\"/>")}, S_OK, 0, "", {}},
        {"no result element", {HttpReply::Kind::Respond, 200, MessagesResponse("")}, S_OK, 0, "", {}},
        {"partial items",
         {HttpReply::Kind::Respond, 200,
          MessagesResponse("<GetMessagesResult>" + Item("Only title", std::nullopt, std::nullopt) +
                           "<MessageResults><Title/><Description xsi:nil=\"1\"/><Details></Details></MessageResults>"
                           "</GetMessagesResult>")},
         S_OK, 0, "",
         {{"Only title", std::nullopt, std::nullopt}, {"", std::nullopt, ""}}},
        {"order kept, unknown elements skipped",
         {HttpReply::Kind::Respond, 200,
          std::string("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header><h/></soap:Header>"
              "<soap:Body><r:GetMessagesResponse xmlns:r=\"" + Ns() + "\"><r:GetMessagesResult>"
              "<r:MessageResults><r:Title>A</r:Title><r:Severity>3</r:Severity></r:MessageResults>"
              "<r:Extra/><r:MessageResults><r:Title>B</r:Title></r:MessageResults>"
              "<r:MessageResults><r:Title>C</r:Title></r:MessageResults>"
              "</r:GetMessagesResult></r:GetMessagesResponse></soap:Body></soap:Envelope>")},
         S_OK, 0, "",
         {{"A", std::nullopt, std::nullopt}, {"B", std::nullopt, std::nullopt}, {"C", std::nullopt, std::nullopt}}},
        {"non-ASCII text and markup in text",
         {HttpReply::Kind::Respond, 200,
          MessagesResponse("<GetMessagesResult>" +
                           Item("Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xF0\x9F\x98\x80 \xE6\x97\xA5",
                                "a &amp; b <![CDATA[<c>]]>", "&#x263A;") +
                           "</GetMessagesResult>")},
         S_OK, 0, "",
         {{"Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xF0\x9F\x98\x80 \xE6\x97\xA5", "a & b <c>", "\xE2\x98\xBA"}}},
        {"SOAP fault", {HttpReply::Kind::Respond, 500, fault}, E_FAIL, SOAPCLIENT_SOAPFAULT, "Product unknown", {}},
        {"SOAP fault with status 200", {HttpReply::Kind::Respond, 200, fault}, E_FAIL, SOAPCLIENT_SOAPFAULT,
         "soap:Server", {}},
        {"status 500 without a fault",
         {HttpReply::Kind::Respond, 500, "<html>oops</html>", "text/html"}, E_FAIL, SOAPCLIENT_SERVER_ERROR, "500", {}},
        {"404", {HttpReply::Kind::Respond, 404, "not here", "text/plain"}, E_FAIL, SOAPCLIENT_SERVER_ERROR, "404", {}},
        {"malformed XML",
         {HttpReply::Kind::Respond, 200, MessagesResponse("<GetMessagesResult>").substr(0, 200)}, E_FAIL,
         SOAPCLIENT_PARSE_ERROR, "XML error", {}},
        {"not a SOAP envelope", {HttpReply::Kind::Respond, 200, "<html><body/></html>"}, E_FAIL,
         SOAPCLIENT_PARSE_ERROR, "not a SOAP 1.1 envelope", {}},
        {"wrong namespace",
         {HttpReply::Kind::Respond, 200,
          SoapEnvelope("<GetMessagesResponse xmlns=\"http://elsewhere.example/\"><GetMessagesResult/>"
                       "</GetMessagesResponse>")},
         E_FAIL, SOAPCLIENT_PARSE_ERROR, "not the service namespace", {}},
        {"item in the wrong namespace",
         {HttpReply::Kind::Respond, 200,
          MessagesResponse("<GetMessagesResult><MessageResults xmlns=\"\"><Title>x</Title></MessageResults>"
                           "</GetMessagesResult>")},
         E_FAIL, SOAPCLIENT_PARSE_ERROR, "<MessageResults>", {}},
        {"entity bomb", {HttpReply::Kind::Respond, 200, bomb}, E_FAIL, SOAPCLIENT_PARSE_ERROR,
         "document type declaration", {}},
        {"two titles in one notice",
         {HttpReply::Kind::Respond, 200,
          MessagesResponse("<GetMessagesResult><MessageResults><Title>a</Title><Title>b</Title></MessageResults>"
                           "</GetMessagesResult>")},
         E_FAIL, SOAPCLIENT_PARSE_ERROR, "two <Title>", {}},
        {"element inside a text field",
         {HttpReply::Kind::Respond, 200,
          MessagesResponse("<GetMessagesResult><MessageResults><Title><b>x</b></Title></MessageResults>"
                           "</GetMessagesResult>")},
         E_FAIL, SOAPCLIENT_PARSE_ERROR, "holds text only", {}},
        {"oversized reply", {HttpReply::Kind::Respond, 200, big}, E_FAIL, SOAPCLIENT_READ_ERROR, "larger than", {}},
        {"oversized chunked reply", {HttpReply::Kind::Respond, 200, big, "text/xml", true}, E_FAIL,
         SOAPCLIENT_READ_ERROR, "larger than", {}},
    };
    // clang-format on
}

TEST_F(ServiceTest, RepliesAreReadOrRefusedAndFailuresHandBackNothing) {
    for (const ReplyCase& c : ReplyCases()) {
        SCOPED_TRACE(c.name);
        server.SetReply(c.reply);
        CUpdateService client(server.Url().c_str());
        // Makes the two oversized rows fail. The chunked one announces no total length, so the
        // limit has to hold while the body is being read.
        client.SetMaxReplyBytes(64 * 1024);
        Outcome o = Call(client);
        EXPECT_EQ(o.hr, c.hr) << o.error;
        EXPECT_EQ(o.kind, c.kind) << o.error;
        EXPECT_NE(o.error.find(c.errorPart), std::string::npos) << o.error;
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(o.notices, c.notices);
            // An empty result must hand back a null array, not a zero-length allocation and not
            // the marker.
            EXPECT_EQ(o.arrayNull, c.notices.empty());
        } else {
            EXPECT_TRUE(o.untouched) << "out-parameters changed on failure";
        }
    }
}

// The error kind and text live in the client between calls, so a good call after a failed one must
// reset them and still read its reply correctly.
TEST_F(ServiceTest, OneClientServesCallsAfterAFailedOne) {
    CUpdateService client(server.Url().c_str());
    server.SetReply({HttpReply::Kind::Respond, 200, "<broken"});
    EXPECT_EQ(Call(client).kind, SOAPCLIENT_PARSE_ERROR);
    server.SetReply({HttpReply::Kind::Respond, 200,
                     MessagesResponse("<GetMessagesResult>" + Item("again", "d", "u") + "</GetMessagesResult>")});
    Outcome o = Call(client);
    ASSERT_EQ(o.hr, S_OK) << o.error;
    EXPECT_EQ(o.kind, SOAPCLIENT_SUCCESS);
    EXPECT_EQ(o.notices, (std::vector<Notice>{{"again", "d", "u"}}));
}

// Covers three ways to get no answer: a server that goes silent, a port where nobody listens, and
// a scheme the client does not accept. The first is reported as a send error, the other two as
// connect errors.
TEST_F(ServiceTest, AStalledServerOrNoServerEndsTheCall) {
    HttpReply stall;
    stall.kind = HttpReply::Kind::Stall;
    server.SetReply(stall);
    CUpdateService stalled(server.Url().c_str());
    stalled.SetTimeouts(500, 700);
    auto start = std::chrono::steady_clock::now();
    Outcome o = Call(stalled);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(o.hr, E_FAIL);
    EXPECT_EQ(o.kind, SOAPCLIENT_SEND_ERROR);
    EXPECT_NE(o.error.find("in time"), std::string::npos) << o.error;
    // The bound is deliberately loose, so that a slow machine does not fail the test while a call
    // that hangs still does.
    EXPECT_LT(seconds, 20.0) << "the call time-out did not end the call";
    EXPECT_TRUE(o.untouched);

    std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/UpdateService/UpdateService.asmx";
    CUpdateService nobody(closed.c_str());
    o = Call(nobody);
    EXPECT_EQ(o.kind, SOAPCLIENT_CONNECT_ERROR) << o.error;
    EXPECT_TRUE(o.untouched);

    // The constructor gives no error for the scheme; it shows up as the result of the call.
    CUpdateService wrongScheme("ftp://127.0.0.1/UpdateService/UpdateService.asmx");
    o = Call(wrongScheme);
    EXPECT_EQ(o.hr, E_FAIL);
    EXPECT_EQ(o.kind, SOAPCLIENT_CONNECT_ERROR) << o.error;
}

// An https endpoint: a local TLS server with a self-signed certificate for
// 127.0.0.1 is refused under the system's trust anchors and accepted when its
// certificate is the trust anchor.
TEST_F(ServiceTest, HttpsEndpointChecksTheServerCertificate) {
    // Checks the same two paths that are run below, so a machine without them skips the test
    // instead of failing it.
    if (access("/usr/bin/openssl", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "openssl or python3 missing";
    TempDir dir;
    std::string cert = dir.File("cert.pem"), key = dir.File("key.pem"), reply = dir.File("reply.xml");
    // -nodes leaves the key without a passphrase, so the server can load it unattended. The
    // subjectAltName entry is needed because the URL names an IP address, which is matched against
    // that extension.
    RunResult gen =
        RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    WriteFile(reply, MessagesResponse("<GetMessagesResult>" + Item("secure", "d", "u") + "</GetMessagesResult>"));

    // The server prints its port, then answers every POST with the reply file.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which is how the port number
    // gets back here.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = std::string(KTUPDATE_TEST_DATA) + "/tls_soap_server.py";
    std::vector<std::string> args{"/usr/bin/python3", script, cert, key, reply};
    // These pointers refer into the strings of args, which must therefore stay unchanged until the
    // spawn is done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end. Otherwise a child that died before printing would
    // leave fscanf waiting forever instead of seeing end of file.
    close(out[1]);
    // The stream takes over the read end, so fclose below closes the descriptor too.
    FILE* f = fdopen(out[0], "r");
    int port = 0;
    bool gotPort = fscanf(f, "%d", &port) == 1;
    fclose(f);
    // Ends and reaps the server on every way out, including a failed ASSERT, which returns from
    // the test. It is declared before gotPort is checked for that reason, and after dir, so the
    // process is gone before its files are removed.
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    ASSERT_TRUE(gotPort);
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/UpdateService/UpdateService.asmx";

    CUpdateService untrusted(url.c_str());
    Outcome o = Call(untrusted);
    EXPECT_EQ(o.hr, E_FAIL);
    EXPECT_EQ(o.kind, SOAPCLIENT_CONNECT_ERROR);
    EXPECT_NE(o.error.find("certificate"), std::string::npos) << o.error;

    // Same server and URL as before; only the CA file differs, so the change from refusal to
    // success comes from the trust anchor alone.
    CUpdateService trusted(url.c_str());
    trusted.SetCaFile(cert);
    o = Call(trusted);
    ASSERT_EQ(o.hr, S_OK) << o.error;
    EXPECT_EQ(o.notices, (std::vector<Notice>{{"secure", "d", "u"}}));
}

}  // namespace
