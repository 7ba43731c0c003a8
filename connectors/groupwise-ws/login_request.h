// The loginRequest the connector sends, in its three forms, and what it
// reads back from the answer.
//
// Every value (user names, password, application name and key) goes into
// the XML escaped by the engine's com_Escape, apostrophes included, so a
// "<" or "&" in a password reaches the server as the user typed it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qp::gws {

// The protocol version every login names.
inline constexpr const char *kProtocolVersion = "1.09";
// The application name every login gives.
inline constexpr const char *kApplicationName = "Quorvane";

enum class LoginForm { Plain, Trusted, Proxy };

struct LoginCredentials {
    LoginForm form = LoginForm::Plain;
    std::string user;     // plain and trusted: the mailbox owner; proxy: the user who logs in
    std::string password; // plain and proxy
    std::string owner;    // proxy: the mailbox owner
    std::string appName;  // trusted
    std::string appKey;   // trusted
};

// `text` with "&", "<", ">", '"' and "'" written as XML entities.
std::string escapedXml(std::string_view text);

// The loginRequest element, one element a line.
std::string loginBody(const LoginCredentials &credentials);

// What the connector reads from a login answer.
struct LoginAnswer {
    std::string SessionId, UserName, UserRecipType, UserEmail, ServerVersion;
    int code = 0;
    std::string description;
};

// Reads the answer at `path` into `answer` (a later occurrence of a value
// replaces an earlier one). False when the file cannot be opened.
bool readLoginAnswer(const std::string &path, LoginAnswer &answer);
// The same on an answer open for reading, from where it stands.
void readLoginAnswerIn(std::FILE *file, LoginAnswer &answer);

// The leading number of a version text ("8.0.2" gives 8; 0 when none).
int versionNumber(std::string_view version);

} // namespace qp::gws
