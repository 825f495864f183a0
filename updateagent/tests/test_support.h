// Helpers of the update agent tests: a temporary registry, a local HTTP server
// that records SOAP requests and answers with canned replies, a small XML tree
// reader for checking requests, and access to the built library.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "updateagent/com/com_base.h"
#include "updateagent/com/variant.h"

namespace kttest {

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Points KTCOM_REGISTRY at a registry file in a temporary folder.
class TempRegistry {
public:
    TempRegistry();
    ~TempRegistry();
    const std::string& path() const { return m_file; }

private:
    TempDir m_dir;
    std::string m_file;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

struct HttpRequest {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Value of the header (case-insensitive name); empty when missing.
    std::string Header(const std::string& name) const;
    int HeaderCount(const std::string& name) const;
};

struct HttpReply {
    enum class Kind { Respond, Stall };
    Kind kind = Kind::Respond;
    int status = 200;
    std::string body;
    std::string contentType = "text/xml; charset=utf-8";
    bool chunked = false;
};

// Serves HTTP/1.1 on 127.0.0.1 at an ephemeral port from its own thread, one
// connection at a time, answering every request with the current reply.
class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void SetReply(HttpReply reply);
    std::string Url(const std::string& path = "/UpdateService/UpdateService.asmx") const;
    std::vector<HttpRequest> Requests() const;
    int Connections() const { return m_connections; }

private:
    void Run();
    void Serve(int fd);
    bool WaitReadable(int fd, int timeoutMs) const;

    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    HttpReply m_reply;
    std::vector<HttpRequest> m_requests;
    std::atomic<int> m_connections{0};
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

// Small namespace-aware XML tree, for reading what the client sent.
struct XmlNode {
    std::string ns, name, text;
    std::map<std::string, std::string> attributes;  // "namespace|local" or "local"
    std::vector<XmlNode> children;
};
std::optional<XmlNode> ParseXml(const std::string& text);

// SOAP reply bodies in the build's service namespace.
std::string SoapEnvelope(const std::string& bodyContent);
std::string MessagesResponse(const std::string& resultElement);
std::string Item(const std::optional<std::string>& title, const std::optional<std::string>& description,
                 const std::optional<std::string>& details);

// The KTUpdate library loaded into this process (kept loaded), and its exports.
void* AgentLibrary();
template <typename T>
T AgentExport(const char* name);

// Result of running a program.
struct RunResult {
    int exitCode = -1;
    std::string out, err;
};
// Runs argv[0] with the environment of this process (less the display
// variables), feeding nothing to its standard input.
RunResult RunProgram(const std::vector<std::string>& argv);

std::u16string U16(const std::string& utf8);

// Argument variants; a string is freed with VariantClear.
VARIANT Var(VARTYPE vt);
VARIANT I2(SHORT x);
VARIANT I4(LONG x);
VARIANT UI4(ULONG x);
VARIANT R8(double x);
VARIANT Bool(bool b);
VARIANT Cy(LONGLONG tenThousandths);
VARIANT Str(const char* utf8);  // null: a null string
VARIANT RefI2(SHORT* p);

}  // namespace kttest

#include <dlfcn.h>

template <typename T>
T kttest::AgentExport(const char* name) {
    return reinterpret_cast<T>(dlsym(AgentLibrary(), name));
}
