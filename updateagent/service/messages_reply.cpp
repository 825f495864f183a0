/*
 * Reads a SOAP reply with Expat in one pass and keeps the notices or the fault text. Parse hands
 * the reply to the parser, whose static callbacks recover the reader from the user data and
 * forward to Start and End. A stack of frames records where in the document the reader stands, and
 * its top decides what an element or a piece of text means. The first call to Fail fixes the error
 * and stops the parser. One parser serves successive calls, so Parse resets both it and the
 * collected state before reading.
 */
#include "updateagent/service/messages_reply.h"

#include <expat.h>

#include <climits>

#include "updateagent/com/bstr.h"
#include "updateagent/service/service_settings.h"

namespace UpdateService {

namespace {

// U+0001 is not a legal XML 1.0 character, so it cannot occur in a namespace or a name and the
// split is unambiguous.
constexpr char kSeparator = '\x01';
constexpr std::string_view kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
// Spelled the way Expat reports a qualified attribute name: namespace, separator, local name. The
// hex escape ends before "nil" because n is not a hex digit.
constexpr std::string_view kXsiNil = "http://www.w3.org/2001/XMLSchema-instance\x01nil";
// The order matters: the index becomes the slot of a frame, and End uses it to pick the member of
// the item.
constexpr const char* kFieldNames[3] = {"Title", "Description", "Details"};

XML_Parser P(void* p) { return static_cast<XML_Parser>(p); }

void SplitName(const char* name, std::string_view* ns, std::string_view* local) {
    std::string_view n(name);
    size_t sep = n.find(kSeparator);
    // Expat adds the separator only to names that have a namespace, so an unqualified name arrives
    // bare and ns stays empty.
    if (sep == std::string_view::npos) {
        *ns = {};
        *local = n;
    } else {
        *ns = n.substr(0, sep);
        *local = n.substr(sep + 1);
    }
}

bool IsNil(const char** atts) {
    // Expat passes attributes as alternating names and values ended by a null, hence the step of
    // two. Both spellings of a true XML Schema boolean count.
    for (const char** a = atts; a && a[0]; a += 2) {
        if (kXsiNil == a[0]) {
            std::string_view v(a[1]);
            return v == "true" || v == "1";
        }
    }
    return false;
}

}  // namespace

CMessagesReplyReader::CMessagesReplyReader() {
    XML_Char sep = kSeparator;
    m_parser = XML_ParserCreateNS(nullptr, sep);
}

CMessagesReplyReader::~CMessagesReplyReader() {
    if (m_parser) XML_ParserFree(P(m_parser));
}

void CMessagesReplyReader::Reset() {
    // Swap with empty containers so the memory goes back, not just the sizes.
    std::vector<Frame>().swap(m_stack);
    std::vector<MessageItem>().swap(m_items);
    std::vector<std::array<bool, 3>>().swap(m_seen);
    std::string().swap(m_text);
    m_faultCode.clear();
    m_faultString.clear();
    m_sawEnvelope = m_sawBody = m_sawResponse = m_sawResult = false;
    m_hasArray = m_fault = m_failed = false;
    m_error.clear();
}

void CMessagesReplyReader::InstallHandlers() {
    XML_Parser p = P(m_parser);
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &CMessagesReplyReader::OnStart, &CMessagesReplyReader::OnEnd);
    XML_SetCharacterDataHandler(p, &CMessagesReplyReader::OnText);
    XML_SetStartDoctypeDeclHandler(p, &CMessagesReplyReader::OnDoctype);
    XML_SetEntityDeclHandler(p, &CMessagesReplyReader::OnEntity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
}

bool CMessagesReplyReader::Parse(std::string_view serviceNamespace, std::string_view reply) {
    Reset();
    // The error is set directly because Fail would call XML_StopParser on a parser that does not
    // exist.
    if (!m_parser) {
        m_error = "no XML parser";
        m_failed = true;
        return false;
    }
    if (m_used && XML_ParserReset(P(m_parser), nullptr) != XML_TRUE) {
        m_error = "the XML parser cannot be reset";
        m_failed = true;
        return false;
    }
    m_used = true;
    m_ns.assign(serviceNamespace);
    // Needed on each call, since XML_ParserReset drops the handlers and the user data.
    InstallHandlers();
    // XML_Parse takes an int length, so a larger size would be cut by the cast below.
    if (reply.size() > static_cast<size_t>(INT_MAX)) {
        Fail("the reply is too large");
        return false;
    }
    XML_Status status = XML_Parse(P(m_parser), reply.data(), static_cast<int>(reply.size()), XML_TRUE);
    // A stop requested by Fail also ends in an error status; the test of m_failed keeps the
    // original reason from being replaced by Expat's general one.
    if (status != XML_STATUS_OK && !m_failed) {
        Fail("XML error at line " + std::to_string(XML_GetCurrentLineNumber(P(m_parser))) + ": " +
             XML_ErrorString(XML_GetErrorCode(P(m_parser))));
    }
    // Well-formed XML can still lack the expected elements, so presence is checked once the whole
    // document has been read.
    if (!m_failed && !m_sawBody) Fail("the reply has no SOAP body");
    if (!m_failed && !m_fault && !m_sawResponse) Fail("the reply holds no GetMessagesResponse");
    // A fault is a valid reply and does not set m_failed, but Parse still returns false. Code
    // "soap:Server" with text "Busy" gives "SOAP fault soap:Server: Busy".
    if (!m_failed && m_fault) {
        m_error = "SOAP fault";
        if (!m_faultCode.empty()) m_error += " " + m_faultCode;
        if (!m_faultString.empty()) m_error += ": " + m_faultString;
    }
    bool ok = !m_failed && !m_fault;
    if (!ok) {
        // A failed parse hands back nothing.
        std::vector<MessageItem>().swap(m_items);
        m_hasArray = false;
    }
    std::vector<Frame>().swap(m_stack);
    std::vector<std::array<bool, 3>>().swap(m_seen);
    std::string().swap(m_text);
    return ok;
}

void CMessagesReplyReader::Fail(std::string why) {
    // Only the first reason is kept. Expat may still deliver a callback after the stop, which is
    // why the element and text callbacks test m_failed themselves.
    if (m_failed) return;
    m_failed = true;
    m_error = std::move(why);
    XML_StopParser(P(m_parser), XML_FALSE);
}

bool CMessagesReplyReader::IsServiceElement(std::string_view ns, std::string_view local, std::string_view name) {
    // False has two meanings: another name, or the right name in a wrong namespace, which has also
    // failed the parse. Callers look at m_failed to tell them apart.
    if (local != name) return false;
    if (ns != m_ns) {
        Fail("<" + std::string(name) + "> is in namespace \"" + std::string(ns) + "\", not the service namespace \"" +
             m_ns + "\"");
        return false;
    }
    return true;
}

// Unless it fails, a call pushes exactly one frame, even for ignored elements, so that End can pop
// one for each closing tag.
void CMessagesReplyReader::Start(std::string_view ns, std::string_view local, const char** atts) {
    if (m_stack.empty()) {
        if (m_sawEnvelope || ns != kSoapEnvelopeNs || local != "Envelope")
            return Fail("the reply is not a SOAP 1.1 envelope");
        m_sawEnvelope = true;
        m_stack.push_back({Ctx::Envelope, 0});
        return;
    }
    switch (m_stack.back().ctx) {
    case Ctx::Envelope:
        if (ns == kSoapEnvelopeNs && local == "Body") {
            if (m_sawBody) return Fail("the reply has two SOAP bodies");
            m_sawBody = true;
            m_stack.push_back({Ctx::Body, 0});
        } else {
            m_stack.push_back({Ctx::Skip, 0});  // the header and extensions
        }
        return;
    case Ctx::Body:
        if (ns == kSoapEnvelopeNs && local == "Fault") {
            m_fault = true;
            m_stack.push_back({Ctx::Fault, 0});
        } else if (IsServiceElement(ns, local, "GetMessagesResponse")) {
            if (m_sawResponse) return Fail("the reply has two GetMessagesResponse elements");
            m_sawResponse = true;
            m_stack.push_back({Ctx::Response, 0});
        } else if (!m_failed) {
            Fail("unexpected element <" + std::string(local) + "> in the SOAP body");
        }
        return;
    case Ctx::Response:
        if (IsServiceElement(ns, local, "GetMessagesResult")) {
            if (m_sawResult) return Fail("the reply has two GetMessagesResult elements");
            m_sawResult = true;
            // A nil result gives no array, whereas an empty but present element gives an array
            // with no items.
            m_hasArray = !IsNil(atts);
            m_stack.push_back({m_hasArray ? Ctx::Result : Ctx::Nil, 0});
        } else if (!m_failed) {
            m_stack.push_back({Ctx::Skip, 0});
        }
        return;
    case Ctx::Result:
        if (IsServiceElement(ns, local, "MessageResults")) {
            if (m_items.size() >= kMaxReplyItems) return Fail("the reply holds too many notices");
            m_items.emplace_back();
            // m_seen grows in step with m_items. It is needed because a nil field leaves its
            // optional unset, so the item alone cannot show that the element already occurred. A
            // nil notice still takes its place in the list, with all fields unset.
            m_seen.push_back({false, false, false});
            m_stack.push_back({IsNil(atts) ? Ctx::Nil : Ctx::Item, 0});
        } else if (!m_failed) {
            m_stack.push_back({Ctx::Skip, 0});
        }
        return;
    case Ctx::Item:
        for (int f = 0; f < 3; ++f) {
            if (IsServiceElement(ns, local, kFieldNames[f])) {
                if (m_seen.back()[f]) return Fail("a notice has two <" + std::string(local) + "> elements");
                m_seen.back()[f] = true;
                m_text.clear();
                // A nil field gets no Field frame, so End stores nothing and it stays unset; an
                // empty element does get one and becomes an empty string.
                m_stack.push_back({IsNil(atts) ? Ctx::Nil : Ctx::Field, f});
                return;
            }
            if (m_failed) return;
        }
        m_stack.push_back({Ctx::Skip, 0});
        return;
    case Ctx::Field:
        return Fail("element <" + std::string(local) + "> inside <" + kFieldNames[m_stack.back().slot] +
                    ">, which holds text only");
    case Ctx::Nil: return Fail("element <" + std::string(local) + "> inside a nil element");
    case Ctx::Fault:
        // SOAP 1.1 leaves the children of Fault unqualified, hence the test for an empty
        // namespace.
        if (ns.empty() && (local == "faultcode" || local == "faultstring")) {
            m_text.clear();
            m_stack.push_back({Ctx::FaultText, local == "faultcode" ? 0 : 1});
        } else {
            m_stack.push_back({Ctx::Skip, 0});
        }
        return;
    case Ctx::FaultText:
    // Whatever lies below a skipped element is skipped as well, so names that match a notice or a
    // field have no effect there.
    case Ctx::Skip: m_stack.push_back({Ctx::Skip, 0}); return;
    }
}

void CMessagesReplyReader::End() {
    if (m_stack.empty()) return;
    // Copied, not referenced, because the pop below destroys the element.
    Frame f = m_stack.back();
    m_stack.pop_back();
    if (f.ctx == Ctx::Field) {
        MessageItem& item = m_items.back();
        std::optional<std::u16string>* slots[3] = {&item.title, &item.description, &item.details};
        *slots[f.slot] = Utf8ToUtf16(m_text);
        m_text.clear();
    } else if (f.ctx == Ctx::FaultText) {
        (f.slot == 0 ? m_faultCode : m_faultString) = m_text;
        m_text.clear();
    }
}

void CMessagesReplyReader::OnStart(void* self, const char* name, const char** atts) {
    auto* r = static_cast<CMessagesReplyReader*>(self);
    if (r->m_failed) return;
    std::string_view ns, local;
    SplitName(name, &ns, &local);
    r->Start(ns, local, atts);
}

void CMessagesReplyReader::OnEnd(void* self, const char*) {
    auto* r = static_cast<CMessagesReplyReader*>(self);
    if (!r->m_failed) r->End();
}

void CMessagesReplyReader::OnText(void* self, const char* s, int len) {
    auto* r = static_cast<CMessagesReplyReader*>(self);
    if (r->m_failed || r->m_stack.empty() || len <= 0) return;
    Ctx c = r->m_stack.back().ctx;
    // Expat may deliver one text in several pieces, so they are appended and converted only when
    // the element closes. Text in other places, such as whitespace between elements, is dropped.
    if (c == Ctx::Field || c == Ctx::FaultText) r->m_text.append(s, static_cast<size_t>(len));
}

void CMessagesReplyReader::OnDoctype(void* self, const char*, const char*, const char*, int) {
    static_cast<CMessagesReplyReader*>(self)->Fail("the reply carries a document type declaration, which is refused");
}

void CMessagesReplyReader::OnEntity(void* self, const char*, int, const char*, int, const char*, const char*,
                                    const char*, const char*) {
    static_cast<CMessagesReplyReader*>(self)->Fail("the reply declares entities, which is refused");
}

}  // namespace UpdateService
