// Client proxy of the notice service: builds the GetMessages request, posts it
// and reads the notices of the reply into an array the caller owns.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "updateagent/com/bstr.h"
#include "updateagent/com/com_base.h"
#include "updateagent/service/messages_reply.h"
#include "updateagent/service/messages_request.h"
#include "updateagent/service/service_settings.h"
#include "updateagent/service/soap_http_client.h"

namespace UpdateService {

// One notice. Each string may be null (absent or nil in the reply).
struct MessageResults {
    BSTR Title;
    BSTR Description;
    BSTR Details;
};

// Item of the update operations of the service (not called by the agent).
struct UpdateResults {
    BSTR Title;
    BSTR Description;
    BSTR DownloadUrl;
    BSTR Details;
};

// Releases every string of the array and then the array.
void FreeMessageResults(MessageResults* results, int count);

// Copies the items into a newly allocated array; null (and no failure) for no
// items. E_OUTOFMEMORY leaves nothing allocated.
HRESULT CopyMessageResults(const std::vector<MessageItem>& items, MessageResults** results, int* count);

template <typename TClient = CSoapHttpClient>
class CUpdateServiceT : public TClient {
public:
    // url null: the default endpoint.
    explicit CUpdateServiceT(const char* url = nullptr) : TClient(url) {}

    // productCode may be null. On success *results (null when the reply holds no
    // notices) and *count belong to the caller, who frees them with
    // FreeMessageResults; on failure they are left untouched.
    HRESULT GetMessages(BSTR productCode, SHORT majorVersion, SHORT minorVersion, BSTR afterDate,
                        MessageResults** results, int* count) {
        if (!results || !count) return E_POINTER;
        this->SetClientError(SOAPCLIENT_SUCCESS, {});

        if (!m_reader) {
            m_reader.reset(new (std::nothrow) CMessagesReplyReader());
            if (!m_reader || !m_reader->IsReady()) {
                m_reader.reset();
                this->SetClientError(SOAPCLIENT_INITIALIZE_ERROR, "the XML reader cannot be created");
                return E_FAIL;
            }
        }
        // Whatever happens below, the parse state and the parameters go.
        struct Cleanup {
            CUpdateServiceT* self;
            ~Cleanup() {
                self->m_reader->Reset();
                self->m_params = Params{};
            }
        } cleanup{this};

        try {
            m_params.productCode = productCode ? CComBSTR(BstrView(productCode)) : CComBSTR();
            m_params.afterDate = afterDate ? CComBSTR(BstrView(afterDate)) : CComBSTR();
            m_params.major = majorVersion;
            m_params.minor = minorVersion;
            if ((productCode && !m_params.productCode) || (afterDate && !m_params.afterDate)) throw std::bad_alloc();

            std::string request, why;
            if (!WriteGetMessagesRequest(ServiceNamespace(), m_params.productCode, m_params.major, m_params.minor,
                                         m_params.afterDate, &request, &why)) {
                this->SetClientError(SOAPCLIENT_GENERATE_ERROR, "the request cannot be written: " + why);
                return E_FAIL;
            }

            long status = 0;
            std::string reply;
            HRESULT hr = this->SendRequest(std::string(ServiceNamespace()) + "GetMessages", request, &status, &reply);
            if (FAILED(hr)) return hr;

            if (!m_reader->Parse(ServiceNamespace(), reply)) {
                if (m_reader->IsFault())
                    this->SetClientError(SOAPCLIENT_SOAPFAULT, m_reader->Error());
                else if (status != 200)
                    this->SetClientError(SOAPCLIENT_SERVER_ERROR,
                                         "the service answered with HTTP status " + std::to_string(status));
                else
                    this->SetClientError(SOAPCLIENT_PARSE_ERROR, "the reply cannot be read: " + m_reader->Error());
                return E_FAIL;
            }
            if (status != 200) {
                this->SetClientError(SOAPCLIENT_SERVER_ERROR,
                                     "the service answered with HTTP status " + std::to_string(status));
                return E_FAIL;
            }
            MessageResults* array = nullptr;
            int n = 0;
            hr = CopyMessageResults(m_reader->Items(), &array, &n);
            if (FAILED(hr)) {
                this->SetClientError(SOAPCLIENT_OUTOFMEMORY, "out of memory");
                return hr;
            }
            *results = array;
            *count = n;
            return S_OK;
        } catch (const std::bad_alloc&) {
            this->SetClientError(SOAPCLIENT_OUTOFMEMORY, "out of memory");
            return E_OUTOFMEMORY;
        }
    }

private:
    struct Params {
        CComBSTR productCode;
        SHORT major = 0;
        SHORT minor = 0;
        CComBSTR afterDate;
    };

    std::unique_ptr<CMessagesReplyReader> m_reader;
    Params m_params;
};

using CUpdateService = CUpdateServiceT<>;

}  // namespace UpdateService
