// Login requests and answers.
#include "connectors/groupwise-ws/login_request.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "qp/com_encoding.h"

namespace qp::gws {

namespace {

// Builds the login request and reads its answer. loginBody picks the auth element by the
// credentials' form and passes each credential through this function, and so through escapedXml.
// readLoginAnswer opens the answer and leaves the parsing to readLoginAnswerIn, where a known
// start tag on one line chooses the field that the next line fills. A field whose tag does not
// occur keeps what it held, so callers pass a fresh LoginAnswer.
std::string element(const char *name, std::string_view value) {
    return std::string("<t:") + name + ">" + escapedXml(value) + "</t:" + name + ">\n";
}

} // namespace

std::string escapedXml(std::string_view text) {
    // The longest entity ("&quot;", "&apos;") is six bytes for one.
    std::vector<char> buffer(text.size() * 6 + 1, '\0');
    // com_Escape works in place, so the buffer has to hold the largest growth from the start:
    // three quotes need 3 * 6 + 1 = 19 bytes. Its zero fill ends the copied text.
    std::copy(text.begin(), text.end(), buffer.begin());
    (void)com_Escape(buffer.data(), 1);
    return buffer.data();
}

std::string loginBody(const LoginCredentials &c) {
    std::string body = "<m:loginRequest>\n";
    // A trusted login sends no password, and only the proxy form names the owner. Each case leaves
    // its auth element open; the end tag after the switch closes it for all three.
    switch (c.form) {
    case LoginForm::Trusted:
        body += "<m:auth type=\"t:TrustedApplication\">\n" + element("username", c.user) + element("name", c.appName) +
                element("key", c.appKey);
        break;
    case LoginForm::Proxy:
        body += "<m:auth type=\"t:Proxy\">\n" + element("username", c.user) + element("password", c.password) +
                element("proxy", c.owner);
        break;
    case LoginForm::Plain:
        body += "<m:auth type=\"t:PlainText\">\n" + element("username", c.user) + element("password", c.password);
        break;
    }
    body += "</m:auth>\n";
    body += std::string("<m:version>") + kProtocolVersion + "</m:version>\n";
    body += std::string("<m:application>") + kApplicationName + "</m:application>\n";
    body += "</m:loginRequest>\n";
    return body;
}

bool readLoginAnswer(const std::string &path, LoginAnswer &answer) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    readLoginAnswerIn(file, answer);
    std::fclose(file);
    return true;
}

void readLoginAnswerIn(std::FILE *file, LoginAnswer &answer) {
    std::string line, next;
    while (readAnswerLine(file, line)) {
        std::string *target = nullptr;
        bool isCode = false;
        // The whole line must equal the tag, so a start tag with attributes is not recognised.
        if (equalsNoCase(line, "<gwm:session>"))
            target = &answer.SessionId;
        else if (equalsNoCase(line, "<gwt:name>"))
            target = &answer.UserName;
        else if (equalsNoCase(line, "<gwt:recipType>"))
            target = &answer.UserRecipType;
        else if (equalsNoCase(line, "<gwt:email>"))
            target = &answer.UserEmail;
        else if (equalsNoCase(line, "<gwm:gwVersion>"))
            target = &answer.ServerVersion;
        else if (equalsNoCase(line, "<gwt:description>"))
            target = &answer.description;
        else if (equalsNoCase(line, "<gwt:code>"))
            target = &next, isCode = true;
        if (!target)
            continue;
        // A value line that the file does not hold reads as empty, and so
        // does an end tag: an empty element stands on two lines, start and
        // end tag, and its end tag is no value.
        if (!readAnswerLine(file, *target) || target->starts_with("</"))
            target->clear();
        if (isCode) {
            // Text without a number gives 0, which Logon takes as no error. The clamp matters
            // where long is wider than int: 3000000000 becomes 2147483647.
            const long code = std::strtol(next.c_str(), nullptr, 10);
            answer.code = static_cast<int>(std::clamp<long>(code, INT_MIN, INT_MAX));
        }
    }
}

int versionNumber(std::string_view version) {
    int number = 0;
    for (char c : version) {
        // The limit is tested before the next digit is added, so the number stays within int:
        // "123456789012" stops at 123456789.
        if (c < '0' || c > '9' || number > 100'000'000)
            break;
        number = number * 10 + (c - '0');
    }
    return number;
}

} // namespace qp::gws
