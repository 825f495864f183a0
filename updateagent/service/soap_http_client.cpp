/*
 * Posts one SOAP request with libcurl and hands the reply body and HTTP status back to the caller.
 * Each call resets the reused curl handle, sets its options again, and lets OnReplyData collect
 * the reply into a ReplySink bounded by m_maxReplyBytes. Failures are recorded through
 * SetClientError before the HRESULT goes back, so a caller reads the kind and text after a failed
 * call. The handle is shared state of the object: it is created by the first call and kept until
 * the destructor.
 */
#include "updateagent/service/soap_http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "updateagent/service/service_settings.h"

namespace UpdateService {

namespace {

struct ReplySink {
    std::string* body;
    std::size_t limit;
    bool tooLarge = false;
};

// libcurl takes a return value other than size * count as a failed write and ends the transfer.
// With a limit of 524288, a body of 524000 bytes still accepts 288 more but not 289.
size_t OnReplyData(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    size_t n = size * count;
    if (sink->body->size() + n > sink->limit) {
        sink->tooLarge = true;
        return 0;  // ends the transfer
    }
    try {
        // The append may throw, and an exception must not travel through libcurl's C frames, so it
        // becomes a short count.
        sink->body->append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    // On failure libcurl leaves the old list as it was, so list keeps its value and the destructor
    // still frees it.
    bool Add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

CURL* Handle(void* p) { return static_cast<CURL*>(p); }

}  // namespace

CSoapHttpClient::CSoapHttpClient(const char* url)
    : m_url(url ? url : DefaultEndpointUrl()),
      m_connectTimeoutMs(kConnectTimeoutMs),
      m_callTimeoutMs(kCallTimeoutMs),
      m_maxReplyBytes(kMaxReplyBytes) {}

CSoapHttpClient::~CSoapHttpClient() {
    if (m_curl) curl_easy_cleanup(Handle(m_curl));
}

HRESULT CSoapHttpClient::SendRequest(const std::string& soapAction, const std::string& body, long* status,
                                     std::string* reply) {
    static std::once_flag once;
    static CURLcode globalInit = CURLE_OK;
    // The result is kept in a static: if the one global initialisation fails, later calls fail too
    // without trying again.
    std::call_once(once, [] { globalInit = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (globalInit != CURLE_OK) {
        SetClientError(SOAPCLIENT_INITIALIZE_ERROR, "the HTTP library cannot be initialised");
        return E_FAIL;
    }
    if (!m_curl) m_curl = curl_easy_init();
    if (!m_curl) {
        SetClientError(SOAPCLIENT_INITIALIZE_ERROR, "the HTTP client cannot be created");
        return E_FAIL;
    }
    CURL* c = Handle(m_curl);
    // Drops the options of the previous call but keeps live connections, so a further call can
    // reuse one.
    curl_easy_reset(c);

    HeaderList headers;
    // The empty "Expect:" removes the header libcurl may add to larger posts, which would make it
    // wait for an interim answer before sending the body.
    if (!headers.Add("Content-Type: text/xml; charset=utf-8") || !headers.Add("Accept: text/xml") ||
        !headers.Add("SOAPAction: \"" + soapAction + "\"") || !headers.Add("Expect:")) {
        SetClientError(SOAPCLIENT_OUTOFMEMORY, "out of memory");
        return E_OUTOFMEMORY;
    }
    reply->clear();
    ReplySink sink{reply, m_maxReplyBytes};
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes, so body must stay unchanged until the transfer is over.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "KTUpdate/1.0");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, m_connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, m_callTimeoutMs);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxReplyBytes));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, m_caFile.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnReplyData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);

    CURLcode rc = curl_easy_perform(c);
    // The handle outlives this call, while the error buffer and header list do not, so both are
    // detached here.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);

    if (rc != CURLE_OK) {
        reply->clear();
        // A transfer stopped by the sink comes back as a general write error; the flag tells it
        // apart.
        if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            SetClientError(SOAPCLIENT_READ_ERROR,
                           "the reply is larger than " + std::to_string(m_maxReplyBytes) + " bytes");
            return E_FAIL;
        }
        switch (rc) {
        case CURLE_OUT_OF_MEMORY: SetClientError(SOAPCLIENT_OUTOFMEMORY, "out of memory"); return E_OUTOFMEMORY;
        case CURLE_OPERATION_TIMEDOUT:
            SetClientError(SOAPCLIENT_SEND_ERROR, "no reply from " + m_url + " in time: " + detail);
            return E_FAIL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            SetClientError(SOAPCLIENT_CONNECT_ERROR, "cannot connect to " + m_url + ": " + detail);
            return E_FAIL;
        default:
            SetClientError(SOAPCLIENT_SEND_ERROR, "the exchange with " + m_url + " failed: " + detail);
            return E_FAIL;
        }
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    *status = code;
    // A 500 passes so that the caller can parse the fault in its body. A redirect, which is not
    // followed, ends here as a failure.
    if (code != 200 && code != 500) {
        reply->clear();
        SetClientError(SOAPCLIENT_SERVER_ERROR, "the service answered with HTTP status " + std::to_string(code));
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace UpdateService
