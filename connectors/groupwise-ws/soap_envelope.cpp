// The SOAP envelope of a request.
#include "connectors/groupwise-ws/soap_envelope.h"

#include "base/secret_text.h"

namespace qp::gws {

// Builds the text that goes to the server and a masked copy of it for the log. The session id goes
// in as given, and the masking looks for literal tags, so the session tag must be spelled alike in
// both methods.
std::string soapEnvelope(std::string_view body, std::string_view sessionId) {
    std::string envelope;
    envelope.reserve(body.size() + 4096);
    envelope += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    envelope += "<soap:Envelope xmlns:soap=\"";
    envelope += kSoapNamespace;
    envelope += "\"\nxmlns:t=\"";
    envelope += kTypesNamespace;
    envelope += "\"\nxmlns:m=\"";
    envelope += kMethodsNamespace;
    envelope += "\">\n";
    if (!sessionId.empty()) {
        envelope += "<soap:Header soap:encodingStyle=\"\">\n<session>";
        envelope += sessionId;
        envelope += "</session>\n</soap:Header>\n";
    }
    envelope += "<soap:Body>\n";
    envelope += body;
    envelope += "</soap:Body>\n</soap:Envelope>\n";
    return envelope;
}

std::string shownEnvelope(std::string_view envelope) {
    std::string shown(envelope);
    for (std::string_view name : {"t:password", "t:key", "session"}) {
        const std::string open = "<" + std::string(name) + ">";
        const std::string close = "</" + std::string(name) + ">";
        for (std::size_t at = shown.find(open); at != std::string::npos;) {
            const std::size_t value = at + open.size();
            std::size_t end = shown.find(close, value);
            // A value without its end tag is masked to the end of the text.
            if (end == std::string::npos)
                end = shown.size();
            // The mask may be longer or shorter than the value, so end no longer fits afterwards.
            // The search goes on from value plus the mask's size, which is where the end tag now
            // begins.
            shown.replace(value, end - value, kSecretMask);
            at = shown.find(open, value + kSecretMask.size());
        }
    }
    return shown;
}

} // namespace qp::gws
