// The HTTP side of the notice service client: one SOAP request posted to the
// endpoint with libcurl, with time-outs, a bounded reply and, for https, the
// server certificate checked against the system's trust anchors.
#pragma once

#include <cstddef>
#include <string>

#include "updateagent/com/com_base.h"

namespace UpdateService {

// Client error kinds, recorded by the last call.
enum SoapClientError : int {
    SOAPCLIENT_SUCCESS = 0,
    SOAPCLIENT_INITIALIZE_ERROR = 1,
    SOAPCLIENT_OUTOFMEMORY = 2,
    SOAPCLIENT_GENERATE_ERROR = 3,
    SOAPCLIENT_CONNECT_ERROR = 4,
    SOAPCLIENT_SEND_ERROR = 5,
    SOAPCLIENT_SERVER_ERROR = 6,
    SOAPCLIENT_SOAPFAULT = 7,
    SOAPCLIENT_READ_ERROR = 9,
    SOAPCLIENT_PARSE_ERROR = 10,
};

class CSoapHttpClient {
public:
    // url null: the default endpoint.
    explicit CSoapHttpClient(const char* url = nullptr);
    ~CSoapHttpClient();
    CSoapHttpClient(const CSoapHttpClient&) = delete;
    CSoapHttpClient& operator=(const CSoapHttpClient&) = delete;

    const std::string& GetUrl() const { return m_url; }
    void SetTimeouts(long connectMs, long callMs) {
        m_connectTimeoutMs = connectMs;
        m_callTimeoutMs = callMs;
    }
    void SetMaxReplyBytes(std::size_t bytes) { m_maxReplyBytes = bytes; }
    // Trust anchors for https in place of the system's (a PEM file).
    void SetCaFile(std::string path) { m_caFile = std::move(path); }

    int GetClientError() const { return m_error; }
    const std::string& GetClientErrorText() const { return m_errorText; }
    void SetClientError(int kind, std::string text) {
        m_error = kind;
        m_errorText = std::move(text);
    }

protected:
    // Posts body with the SOAPAction header. A 200 reply, and a 500 reply (the
    // status of a SOAP fault), hand back the body and the status; any other
    // outcome fails with the error kind recorded.
    HRESULT SendRequest(const std::string& soapAction, const std::string& body, long* status, std::string* reply);

private:
    std::string m_url;
    long m_connectTimeoutMs;
    long m_callTimeoutMs;
    std::size_t m_maxReplyBytes;
    std::string m_caFile;
    void* m_curl = nullptr;  // CURL*, created on first use
    int m_error = SOAPCLIENT_SUCCESS;
    std::string m_errorText;
};

}  // namespace UpdateService
