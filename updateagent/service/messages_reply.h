// Reader of the GetMessages reply: a SAX pass over the SOAP envelope that
// collects the MessageResults items in document order, or the SOAP fault.
// Document type declarations (and with them entity declarations) are refused.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace UpdateService {

// One notice as read; a missing or nil field stays empty (std::nullopt).
struct MessageItem {
    std::optional<std::u16string> title;
    std::optional<std::u16string> description;
    std::optional<std::u16string> details;
};

class CMessagesReplyReader {
public:
    CMessagesReplyReader();
    ~CMessagesReplyReader();
    CMessagesReplyReader(const CMessagesReplyReader&) = delete;
    CMessagesReplyReader& operator=(const CMessagesReplyReader&) = delete;

    // False when the XML parser could not be created.
    bool IsReady() const { return m_parser != nullptr; }

    // Parses one reply. True when it holds a GetMessagesResponse in the service
    // namespace; false for a SOAP fault (IsFault) or anything else (Error says why).
    bool Parse(std::string_view serviceNamespace, std::string_view reply);

    const std::vector<MessageItem>& Items() const { return m_items; }
    // False when GetMessagesResult was nil or missing.
    bool HasArray() const { return m_hasArray; }
    bool IsFault() const { return m_fault; }
    const std::string& Error() const { return m_error; }

    // Releases everything the last parse collected.
    void Reset();

private:
    enum class Ctx { Envelope, Body, Response, Result, Item, Field, Fault, FaultText, Nil, Skip };
    struct Frame {
        Ctx ctx;
        int slot;  // field index in an item, or 0 = faultcode / 1 = faultstring
    };

    static void OnStart(void* self, const char* name, const char** atts);
    static void OnEnd(void* self, const char* name);
    static void OnText(void* self, const char* s, int len);
    static void OnDoctype(void* self, const char* name, const char* sysid, const char* pubid, int internal);
    static void OnEntity(void* self, const char* name, int isParam, const char* value, int len, const char* base,
                         const char* sysid, const char* pubid, const char* notation);

    void Start(std::string_view ns, std::string_view local, const char** atts);
    void End();
    void Fail(std::string why);
    // True when local is name; fails when it is in a namespace other than the service's.
    bool IsServiceElement(std::string_view ns, std::string_view local, std::string_view name);
    void InstallHandlers();

    void* m_parser = nullptr;  // XML_Parser
    bool m_used = false;
    std::string m_ns;
    std::vector<Frame> m_stack;
    std::vector<MessageItem> m_items;
    std::vector<std::array<bool, 3>> m_seen;
    std::string m_text;
    std::string m_faultCode, m_faultString;
    bool m_sawEnvelope = false, m_sawBody = false, m_sawResponse = false, m_sawResult = false;
    bool m_hasArray = false, m_fault = false, m_failed = false;
    std::string m_error;
};

}  // namespace UpdateService
