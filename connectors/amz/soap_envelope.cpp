// The SOAP envelope of the WorkMail connector's EWS requests.
#include "connectors/amz/soap_envelope.h"

#include "base/html_text.h"

namespace qp::amz {

namespace {

constexpr std::string_view kSoapNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kTypesNamespace = "http://schemas.microsoft.com/exchange/services/2006/types";
constexpr std::string_view kMessagesNamespace = "http://schemas.microsoft.com/exchange/services/2006/messages";

// Server version 14 or above is enough for a header, even if soapEnvelopeHead then finds nothing
// to put in it and writes the element empty.
bool headerDue(const SessionValues &s) {
    return s.gPublicFolders || s.gSendServerVersion || s.gArchive || s.gServerVersion >= 14 ||
           !s.gImpersonatedUser.empty();
}

} // namespace

std::string delegateMailboxElement(std::string_view user) {
    return "<t:Mailbox><t:EmailAddress>" + htmlEscaped(user) + "</t:EmailAddress></t:Mailbox>";
}

// An empty `delegateMailbox` simply deletes the marker. Text without a marker comes back
// unchanged.
std::string replaceDelegateMarker(std::string_view body, std::string_view delegateMailbox) {
    std::string out(body);
    const std::size_t at = out.find(kDelegateMarker);
    if (at != std::string::npos)
        out.replace(at, kDelegateMarker.size(), delegateMailbox);
    return out;
}

// Leaves the operation's element open, so the caller must close it with soapEnvelopeTail and the
// same operation name. `attributes` is inserted unescaped and must be ready name="value" text.
std::string soapEnvelopeHead(const SessionValues &s, std::string_view operation, std::string_view attributes) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<soap:Envelope xmlns:soap=\"" + std::string(kSoapNamespace) + "\"\n";
    out += " xmlns:t=\"" + std::string(kTypesNamespace) + "\">\n";
    if (headerDue(s)) {
        out += "<soap:Header>\n";
        // Version 14 asks for "Exchange2010_SP1", version 8 for "Exchange2007_SP1".
        if (s.gArchive || s.gPublicFolders || s.gSendServerVersion)
            out += std::string("<t:RequestServerVersion Version=\"") +
                   (s.gServerVersion > 8 ? "Exchange2010_SP1" : "Exchange2007_SP1") + "\"/>\n";
        // gImpersonatedUser decides whether the block is sent; the address in it is gEWSUser.
        if (!s.gImpersonatedUser.empty())
            out += "<t:ExchangeImpersonation>\n<t:ConnectingSID>\n<t:PrimarySmtpAddress>" + htmlEscaped(s.gEWSUser) +
                   "</t:PrimarySmtpAddress>\n</t:ConnectingSID>\n</t:ExchangeImpersonation>\n";
        out += "</soap:Header>\n";
    }
    out += "<soap:Body>\n<";
    out += operation;
    out += ' ';
    if (!attributes.empty()) {
        out += attributes;
        out += ' ';
    }
    // Messages is the default namespace here, so unprefixed inner elements belong to it, while
    // elements of the types namespace need the t: prefix.
    out += "xmlns=\"" + std::string(kMessagesNamespace) + "\"\n";
    out += " xmlns:t=\"" + std::string(kTypesNamespace) + "\">\n";
    return out;
}

std::string soapEnvelopeTail(std::string_view operation) {
    return "</" + std::string(operation) + ">\n</soap:Body>\n</soap:Envelope>\n";
}

} // namespace qp::amz
