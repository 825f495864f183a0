/*
 * Gives tests a disposable setting: scratch directories, a registry path in the environment, a
 * loopback HTTP server, XML parsing, SOAP text, a child process runner and VARIANT makers. The
 * server runs on its own thread, takes connections one at a time, records each complete request
 * and answers with the reply set at that moment. The test thread and the server thread share the
 * reply and the request list under one mutex, and a pipe tells the server thread to stop. A test
 * therefore sets the reply first, sends its client to the URL, then reads the recorded requests.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <expat.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "updateagent/com/bstr.h"
#include "updateagent/service/service_settings.h"

extern char** environ;

namespace kttest {

TempDir::TempDir() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/ktupdate_test_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports file system errors through ec, so they don't throw out of
    // the destructor.
    std::filesystem::remove_all(m_path, ec);
}

// m_file is built from m_dir, so m_dir must be declared first in the class. The variable is
// process-wide, so keep only one instance alive at a time.
TempRegistry::TempRegistry() : m_file(m_dir.File("classes.reg")) { setenv("KTCOM_REGISTRY", m_file.c_str(), 1); }
TempRegistry::~TempRegistry() { unsetenv("KTCOM_REGISTRY"); }

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

namespace {
bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts matter because tolower is undefined for negative char values.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// send may accept only part of the data, so the loop resumes at done. MSG_NOSIGNAL turns a client
// that hung up into a false result instead of a SIGPIPE that would kill the test process.
bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}
}  // namespace

// The first match wins. A missing header and an empty one both give an empty string; HeaderCount
// tells them apart.
std::string HttpRequest::Header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (SameNoCase(k, name)) return v;
    return {};
}

int HttpRequest::HeaderCount(const std::string& name) const {
    int n = 0;
    for (const auto& [k, v] : headers)
        if (SameNoCase(k, name)) ++n;
    return n;
}

TestHttpServer::TestHttpServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 8) != 0)
        throw std::runtime_error("test server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    if (::pipe2(m_stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The thread starts last because Run polls both the listening socket and the stop pipe at
    // once.
    m_thread = std::thread([this] { Run(); });
}

// The byte is never read, so the pipe stays readable and every later WaitReadable returns false,
// even inside a stalled reply. The descriptors are closed only after the join, when the thread can
// no longer use them.
TestHttpServer::~TestHttpServer() {
    char c = 1;
    (void)!::write(m_stop[1], &c, 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
}

void TestHttpServer::SetReply(HttpReply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reply = std::move(reply);
}

std::string TestHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<HttpRequest> TestHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// A stop request wins over ready data, and timeout, error and stop all give false. Hang-up and
// error count as readable so that the caller's next recv reports them. A timeout of -1 waits
// without limit.
bool TestHttpServer::WaitReadable(int fd, int timeoutMs) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    int n = ::poll(p, 2, timeoutMs);
    return n > 0 && !(p[1].revents & POLLIN) && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
}

void TestHttpServer::Run() {
    while (true) {
        if (!WaitReadable(m_listen, -1)) return;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counts accepted connections, including those that never deliver a full request.
        ++m_connections;
        Serve(fd);
        ::close(fd);
    }
}

void TestHttpServer::Serve(int fd) {
    std::string data;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    // The blank line may be split across two reads, so the whole buffer is searched again each
    // time.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!WaitReadable(fd, 5000)) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<size_t>(n));
    }
    HttpRequest req;
    std::istringstream head(data.substr(0, headerEnd));
    std::string line;
    std::getline(head, line);
    // getline splits at the newline only and leaves the carriage return behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream first(line);
    first >> req.method >> req.target >> req.version;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // An all-blank value makes the search return npos, which erases everything and leaves it
        // empty.
        value.erase(0, value.find_first_not_of(' '));
        req.headers.emplace_back(line.substr(0, colon), value);
    }
    // Without the header strtoul sees an empty string and gives 0, so no further body is awaited.
    size_t length = std::strtoul(req.Header("Content-Length").c_str(), nullptr, 10);
    // The reads above may already have taken part of the body. With a length of 10 and 6 bytes
    // here, the loop waits for 4 more.
    req.body = data.substr(headerEnd + 4);
    while (req.body.size() < length) {
        if (!WaitReadable(fd, 5000)) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        req.body.append(buf, static_cast<size_t>(n));
    }
    HttpReply reply;
    {
        // Recording before sending means a client that has its answer will find its request in
        // Requests(). The reply is copied so that the lock is free during a slow send or a stall.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(req);
        reply = m_reply;
    }
    if (reply.kind == HttpReply::Kind::Stall) {
        // Holds the connection without answering until the client gives up.
        while (WaitReadable(fd, -1)) {
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\nConnection: close\r\n";
    if (reply.chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        if (!SendAll(fd, out)) return;
        // A body of 20000 bytes goes out as chunks sized 4000 and e20 in hex, 16384 and 3616
        // bytes. An empty body skips the loop, leaving just the closing zero chunk.
        for (size_t pos = 0; pos < reply.body.size(); pos += 16384) {
            std::string piece = reply.body.substr(pos, 16384);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            if (!SendAll(fd, size + piece + "\r\n")) return;
        }
        SendAll(fd, "0\r\n\r\n");
    } else {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
        SendAll(fd, out + reply.body);
    }
    ::shutdown(fd, SHUT_WR);
}

// Nothing reserves the port after the return, so call this shortly before using it.
int ClosedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);  // bound but never listening, then released
    return ntohs(addr.sin_port);
}

namespace {
// The stack holds the path from the root to the innermost open element. A node's children grow
// only while that node is on top, when its earlier children are already popped, so reallocation
// never moves a node the stack points to.
struct TreeBuilder {
    std::vector<XmlNode*> stack;
    XmlNode root;
    bool haveRoot = false;

    // Splits expat's joined name: "urn:a|Body" gives "urn:a" and "Body", and a name without a bar
    // has no namespace.
    static void Split(const char* name, std::string* ns, std::string* local) {
        std::string n(name);
        size_t bar = n.find('|');
        if (bar == std::string::npos) {
            ns->clear();
            *local = n;
        } else {
            *ns = n.substr(0, bar);
            *local = n.substr(bar + 1);
        }
    }
    static void Start(void* self, const char* name, const char** atts) {
        auto* b = static_cast<TreeBuilder*>(self);
        XmlNode node;
        Split(name, &node.ns, &node.name);
        // Attribute keys keep expat's joined form, so a namespaced attribute is looked up as
        // namespace, bar, name.
        for (const char** a = atts; a[0]; a += 2) node.attributes[a[0]] = a[1];
        if (b->stack.empty()) {
            b->root = std::move(node);
            b->haveRoot = true;
            b->stack.push_back(&b->root);
        } else {
            b->stack.back()->children.push_back(std::move(node));
            b->stack.push_back(&b->stack.back()->children.back());
        }
    }
    static void End(void* self, const char*) { static_cast<TreeBuilder*>(self)->stack.pop_back(); }
    // Expat may deliver one run of text in several calls, hence the append. Text on either side of
    // a child element is joined in the parent.
    static void Text(void* self, const char* s, int len) {
        auto* b = static_cast<TreeBuilder*>(self);
        if (!b->stack.empty()) b->stack.back()->text.append(s, static_cast<size_t>(len));
    }
};
}  // namespace

std::optional<XmlNode> ParseXml(const std::string& text) {
    // The separator must match the one Split looks for.
    XML_Parser p = XML_ParserCreateNS(nullptr, '|');
    TreeBuilder b;
    XML_SetUserData(p, &b);
    XML_SetElementHandler(p, &TreeBuilder::Start, &TreeBuilder::End);
    XML_SetCharacterDataHandler(p, &TreeBuilder::Text);
    // XML_TRUE marks the text as complete, so a truncated document fails.
    bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    if (!ok || !b.haveRoot) return std::nullopt;
    return b.root;
}

std::string SoapEnvelope(const std::string& bodyContent) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>" +
           bodyContent + "</soap:Body></soap:Envelope>";
}

// The default namespace set here also covers unprefixed elements inside resultElement, such as
// those from Item.
std::string MessagesResponse(const std::string& resultElement) {
    return SoapEnvelope(std::string("<GetMessagesResponse xmlns=\"") + UpdateService::ServiceNamespace() + "\">" +
                        resultElement + "</GetMessagesResponse>");
}

// nullopt leaves the element out, while an empty string writes an empty element. Text is inserted
// unescaped, so callers must pass valid XML content.
std::string Item(const std::optional<std::string>& title, const std::optional<std::string>& description,
                 const std::optional<std::string>& details) {
    std::string x = "<MessageResults>";
    if (title) x += "<Title>" + *title + "</Title>";
    if (description) x += "<Description>" + *description + "</Description>";
    if (details) x += "<Details>" + *details + "</Details>";
    return x + "</MessageResults>";
}

void* AgentLibrary() {
    static void* handle = dlopen(KTUPDATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("cannot load KTUpdate: ") + dlerror());
    return handle;
}

// posix_spawn does no PATH search, so args must start with a usable program path. The child gets
// the current environment minus the display variables.
RunResult RunProgram(const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v(*e);
        if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
        env.push_back(v);
    }
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // These pointers borrow from env, which must be complete by now, since growing it could move
    // the strings.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Output goes to files because a child filling a pipe would block while this function sits in
    // waitpid. The files vanish with dir, so they are read before returning.
    TempDir dir;
    std::string outPath = dir.File("out"), errPath = dir.File("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    RunResult r;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and reports -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

std::u16string U16(const std::string& utf8) { return Utf8ToUtf16(utf8); }

VARIANT Var(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}
// clang-format off
VARIANT I2(SHORT x) { VARIANT v = Var(VT_I2); v.iVal = x; return v; }
VARIANT I4(LONG x) { VARIANT v = Var(VT_I4); v.lVal = x; return v; }
VARIANT UI4(ULONG x) { VARIANT v = Var(VT_UI4); v.ulVal = x; return v; }
VARIANT R8(double x) { VARIANT v = Var(VT_R8); v.dblVal = x; return v; }
// COM's true is -1, not 1, so the bool is mapped rather than assigned.
VARIANT Bool(bool b) { VARIANT v = Var(VT_BOOL); v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return v; }
// Stores x unscaled; COM currency counts ten-thousandths, so 15000 means 1.5.
VARIANT Cy(LONGLONG x) { VARIANT v = Var(VT_CY); v.cyVal = x; return v; }
// A null s gives a null BSTR, distinct from an allocated empty one. The variant carries the new
// string, which its holder must release.
VARIANT Str(const char* s) { VARIANT v = Var(VT_BSTR); v.bstrVal = s ? BstrFromUtf8(s) : nullptr; return v; }
// Only the pointer is stored, so the target must outlive the variant.
VARIANT RefI2(SHORT* p) { VARIANT v = Var(VT_BYREF | VT_I2); v.piVal = p; return v; }
// clang-format on

}  // namespace kttest
