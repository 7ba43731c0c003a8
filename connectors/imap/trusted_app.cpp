// The GroupWise trusted-application token.
#include "connectors/imap/trusted_app.h"

#include <cerrno>
#include <fstream>
#include <vector>

#include "base/base64_group.h"
#include "qp/com_encoding.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::imap {

namespace {

// Gets an application name and key from a long logon password or from a two-line key file, joins
// them with a NUL and leaves their Base64 text in gTrustedAppToken. buildTrustedAppToken chooses
// the source by length alone: 81 characters or more are decoded as the application, 80 or fewer
// mean the key file. When that file cannot be opened, gTrustedApp is switched off and the token
// keeps its former value.
constexpr std::size_t kLongPassword = 80;
constexpr std::size_t kDecodedLimit = 1000;
constexpr std::size_t kKeyLimit = 500;
constexpr std::size_t kKeyFileLineLimit = 249;

// A missing line reads as empty text, so a file with only a name still counts as read and gives an
// empty key.
std::string keyFileLine(std::istream &in) {
    std::string line;
    if (!std::getline(in, line))
        return {};
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > kKeyFileLineLimit)
        line.resize(kKeyFileLineLimit);
    return line;
}

std::string programFolder() {
    char text[1024] = "";
    (void)com_GetGlobal(1, text);
    return text;
}

} // namespace

void Base64AppendToSessionBuffer(std::string &token, std::string_view bytes) {
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    std::size_t at = 0;
    char group[4];
    for (; at + 3 <= bytes.size(); at += 3) {
        encodeBase64Group(data + at, 3, group);
        token.append(group, 4);
    }
    // The leftover group is written even when nothing is left, so n bytes give (n / 3 + 1) * 4
    // characters: 7 bytes give 12, and 6 bytes also give 12.
    std::uint8_t rest[3] = {0, 0, 0};
    for (std::size_t i = 0; at + i < bytes.size(); ++i)
        rest[i] = data[at + i];
    encodeBase64Group(rest, 3, group);
    token.append(group, 4);
}

TrustedApplication trustedApplicationFromPassword(const std::string &password) {
    // The decoder works in place on NUL-terminated text, so it gets a copy; a negative result is
    // treated as empty.
    std::vector<char> buffer(password.begin(), password.end());
    buffer.push_back('\0');
    int length = com_Decode_MimeLine(buffer.data());
    std::string decoded(buffer.data(), static_cast<std::size_t>(length < 0 ? 0 : length));
    if (decoded.size() > kDecodedLimit)
        decoded.resize(kDecodedLimit);
    TrustedApplication application;
    // Without a CR the whole text becomes the name and the key stays empty.
    std::size_t cr = decoded.find('\r');
    application.name = decoded.substr(0, cr);
    if (cr != std::string::npos) {
        std::size_t keyStart = cr + 1;
        if (keyStart < decoded.size() && decoded[keyStart] == '\n')
            ++keyStart;
        std::size_t keyEnd = decoded.find('\r', keyStart);
        application.key = decoded.substr(keyStart, keyEnd == std::string::npos ? keyEnd : keyEnd - keyStart);
        if (application.key.size() > kKeyLimit)
            application.key.resize(kKeyLimit);
    }
    return application;
}

bool readTrustedAppKeyFile(const std::string &path, TrustedApplication &application, int &error) {
    // Cleared first so that `error` cannot report an older failure.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = errno;
        return false;
    }
    application.name = keyFileLine(in);
    application.key = keyFileLine(in);
    return true;
}

void buildTrustedAppToken(ImapState &state, std::string &password) {
    ImapSettings &s = state.settings;
    TrustedApplication application;
    if (password.size() > kLongPassword) {
        application = trustedApplicationFromPassword(password);
        password.clear();
        com_Log("GWTrustedApp=%s, GWAppKey=%s", application.name.c_str(), "*****");
        com_Log("Attempting to run as trusted application");
    } else {
        // The folder and the file name are joined as they are, so the folder must end with its own
        // separator.
        const std::string path = s.gAppKeyPath.empty() ? programFolder() + "gwappkey.dat" : s.gAppKeyPath;
        com_Log("Attempting to run as trusted application with key file %s", path.c_str());
        int error = 0;
        if (!readTrustedAppKeyFile(path, application, error)) {
            com_Log("QP Warning: Cannot open trusted app key file %s, error=%d", path.c_str(), error);
            s.gTrustedApp = false;
            return;
        }
    }
    std::string &token = state.logon.gTrustedAppToken;
    token.clear();
    std::string joined = application.name;
    // Appends a real NUL character: "app" and "k1" make 6 bytes.
    joined += '\0';
    joined += application.key;
    Base64AppendToSessionBuffer(token, joined);
}

} // namespace qp::imap
