/*
 * Builds the GetMessages envelope as UTF-8 text by plain string appending. The namespace and both
 * strings pass through AppendEscaped, which either escapes a character or refuses the whole text.
 * The envelope grows in a local string and reaches the caller only when complete, so a refusal
 * leaves the output untouched.
 */
#include "updateagent/service/messages_request.h"

#include <cstdio>

#include "updateagent/com/bstr.h"

namespace UpdateService {

namespace {

bool AppendEscaped(std::string& out, std::u16string_view s, std::string* why) {
    for (size_t i = 0; i < s.size();) {
        // The loop has no step of its own; DecodeUtf16 moves i past the character it reads.
        char32_t c = DecodeUtf16(s, i);
        if (IsSurrogate(c)) {
            if (why) *why = "the text holds an unpaired surrogate";
            return false;
        }
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&apos;"; continue;
        // A raw carriage return would be turned into a line feed by the receiving parser, so it is
        // sent as a character reference.
        case '\r': out += "&#xD;"; continue;
        case '\t':
        case '\n': out.push_back(static_cast<char>(c)); continue;
        default: break;
        }
        // Tab, line feed and carriage return were handled above, so only forbidden controls
        // remain: U+0001 is reported as "U+0001".
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "the text holds U+%04X, which XML cannot carry", static_cast<unsigned>(c));
            if (why) *why = buf;
            return false;
        }
        AppendUtf8(out, c);
    }
    return true;
}

}  // namespace

bool WriteGetMessagesRequest(std::string_view ns, BSTR productCode, SHORT majorVersion, SHORT minorVersion,
                             BSTR afterDate, std::string* out, std::string* why) {
    std::string x;
    x += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    x += "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
         " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
    x += "<soap:Body><GetMessages xmlns=\"";
    if (!AppendEscaped(x, Utf8ToUtf16(ns), why)) return false;
    x += "\">";
    // Null and empty stay distinct: null is sent as nil, an empty string as an empty element.
    if (!productCode) {
        x += "<productCode xsi:nil=\"1\"/>";
    } else {
        x += "<productCode>";
        if (!AppendEscaped(x, BstrView(productCode), why)) return false;
        x += "</productCode>";
    }
    x += "<majorVersion>" + std::to_string(majorVersion) + "</majorVersion>";
    x += "<minorVersion>" + std::to_string(minorVersion) + "</minorVersion>";
    x += "<afterDate>";
    if (!AppendEscaped(x, BstrView(afterDate), why)) return false;
    x += "</afterDate>";
    x += "</GetMessages></soap:Body></soap:Envelope>";
    *out = std::move(x);
    return true;
}

}  // namespace UpdateService
