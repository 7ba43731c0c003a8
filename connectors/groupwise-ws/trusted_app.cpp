// The trusted application's name and key.
#include "connectors/groupwise-ws/trusted_app.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "qp/com_encoding.h"

namespace qp::gws {

namespace {

constexpr std::size_t kDecodedNameLimit = 1000;
constexpr std::size_t kDecodedKeyLimit = 500;
constexpr std::size_t kKeyFileLineLimit = 249;

// One line of the key file without its line end; false at the end of the
// file. Reads at most one character past the limit, so a file of any size
// is read in bounded memory; `tooLong` tells that the line went past it.
bool keyFileLine(std::FILE *file, std::string &line, bool &tooLong) {
    line.clear();
    tooLong = false;
    int c = std::fgetc(file);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(file)) {
        if (line.size() <= kKeyFileLineLimit)
            line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    tooLong = line.size() > kKeyFileLineLimit;
    return true;
}

} // namespace

TrustedApp trustedAppFromPassword(const std::string &password) {
    std::vector<char> buffer(password.begin(), password.end());
    buffer.push_back('\0');
    const int length = com_Decode_MimeLine(buffer.data());
    const std::string decoded(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    TrustedApp app;
    const std::size_t cr = decoded.find('\r');
    app.name = decoded.substr(0, std::min(cr, kDecodedNameLimit));
    if (cr != std::string::npos) {
        std::size_t keyStart = cr + 1;
        if (keyStart < decoded.size() && decoded[keyStart] == '\n')
            ++keyStart;
        const std::size_t keyEnd = decoded.find('\r', keyStart);
        app.key = decoded.substr(
            keyStart,
            std::min(keyEnd == std::string::npos ? decoded.size() - keyStart : keyEnd - keyStart, kDecodedKeyLimit));
    }
    return app;
}

KeyFileResult readTrustedAppKeyFile(const std::string &path, TrustedApp &app, int &detail) {
    app = TrustedApp{};
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        detail = errno;
        return KeyFileResult::CannotOpen;
    }
    KeyFileResult result = KeyFileResult::Read;
    std::string *lines[] = {&app.name, &app.key};
    for (int number = 1; number <= 2; ++number) {
        bool tooLong = false;
        if (!keyFileLine(file, *lines[number - 1], tooLong))
            break;
        if (tooLong) {
            detail = number;
            result = KeyFileResult::LineTooLong;
            app = TrustedApp{};
            break;
        }
    }
    std::fclose(file);
    return result;
}

} // namespace qp::gws
