// The sign-in tool's command routine.
#include "runner/oauthdesk_command.h"

#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "base/consumer_microsoft.h"
#include "base/switch_token.h"
#include "platform/folders.h"
#include "platform/private_file.h"
#include "qp/com_job.h"
#include "qp/com_signin.h"
#include "qp/com_utils.h"

namespace qp::runner {

namespace {

// Writes `key` and a line end to `path`; false when it cannot.
bool writeCodeFile(const std::string &path, const std::string &key) {
    std::FILE *file = platform::createPrivateFile(path);
    if (!file) {
        // errno is read here, before another library call can replace the reason for the failure.
        std::fprintf(stderr, "oauthdesk: cannot create the code file %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fputs(key.c_str(), file) >= 0 && std::fputc('\n', file) != EOF;
    // Closed whatever the writes returned, so the handle is not leaked. The result counts as well:
    // buffered output may reach the disk only now, and a full disk can first show up here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "oauthdesk: cannot write the code file %s\n", path.c_str());
        // A partly written key is removed, so whoever waits for the file does not pick up half of
        // it.
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// A NUL-terminated buffer of `size` bytes (at least the text and its NUL)
// holding `text`.
std::vector<char> bufferWith(const std::string &text, std::size_t size) {
    std::vector<char> buffer(std::max(size, text.size() + 1), '\0');
    // std::string::copy adds no NUL; the zero fill and the extra byte above provide it.
    text.copy(buffer.data(), text.size());
    return buffer;
}

} // namespace

// The order settles conflicting switches: /m365imap wins over /ews, and /ews over /yahoo. With
// none of them the flow is Google.
DeskFlow DeskCommand::flow() const {
    if (m365imap)
        return DeskFlow::MicrosoftImap;
    if (ews)
        return DeskFlow::Microsoft;
    if (yahoo)
        return DeskFlow::Yahoo;
    return DeskFlow::Google;
}

std::string DeskCommand::microsoftAddress() const {
    // The suffix is for the plain Microsoft flow only. With /m365imap the same consumer address is
    // passed on unchanged.
    if (flow() == DeskFlow::Microsoft && containsConsumerMicrosoftSuffix(address))
        return address + "/graph";
    return address;
}

std::string DeskCommand::microsoftWords() const {
    // /debug hides /D318 when both are given. The IMAP word is added independently, so /debug with
    // /m365imap gives ";DEBUG;IMAP".
    std::string words = debug ? ";DEBUG" : noBrowser ? ";D318" : "";
    if (m365imap)
        words += ";IMAP";
    return words;
}

std::string DeskCommand::googleWords() const {
    return debug ? "GENERATE-DEBUG" : noBrowser ? "GENERATE-D318" : "GENERATE";
}

std::string DeskCommand::yahooWords() const { return debug ? "DEBUG" : noBrowser ? "D318" : ""; }

// Switches may stand before, between or after the values. Unknown switches and values beyond the
// second are ignored without a message.
std::optional<DeskCommand> parseDeskCommand(const std::vector<std::string> &arguments) {
    DeskCommand command;
    std::vector<std::string> values;
    for (const std::string &argument : arguments) {
        if (!isSwitchToken(argument)) {
            values.push_back(argument);
            continue;
        }
        const std::string_view name = std::string_view(argument).substr(1);
        if (equalsNoCase(name, "ews"))
            command.ews = true;
        else if (equalsNoCase(name, "m365imap"))
            command.m365imap = true;
        else if (equalsNoCase(name, "yahoo"))
            command.yahoo = true;
        else if (equalsNoCase(name, "debug"))
            command.debug = true;
        else if (equalsNoCase(name, "D318"))
            command.noBrowser = true;
    }
    // An empty argument still takes up a position, so it is refused here instead of letting the
    // next value move into its place.
    if (values.size() < 2 || values[0].empty() || values[1].empty())
        return std::nullopt;
    command.address = values[0];
    command.codeFile = values[1];
    return command;
}

int runDeskCommand(const DeskCommand &command) {
    // Clears the result of an earlier run first, for Yahoo too, so a code file found afterwards
    // belongs to this sign-in. A file that does not exist is no error.
    std::remove(command.codeFile.c_str());
    std::string key;
    int result = 0;
    switch (command.flow()) {
    case DeskFlow::Microsoft:
    case DeskFlow::MicrosoftImap: {
        std::vector<char> address = bufferWith(command.microsoftAddress(), SignInNameBufferSize);
        std::vector<char> words = bufferWith(command.microsoftWords(), SignInBufferSize);
        std::vector<char> code(SignInBufferSize, '\0');
        // `words` works in both directions: it carries the option words in and is read back as the
        // key, hence the full sign-in buffer size for a short text.
        result = com_EWSAuthenticate(address.data(), words.data(), code.data());
        key = words.data();
        break;
    }
    case DeskFlow::Google: {
        std::vector<char> address = bufferWith(command.address, SignInNameBufferSize);
        std::vector<char> token(SignInBufferSize, '\0');
        std::vector<char> words = bufferWith(command.googleWords(), SignInBufferSize);
        // Here the words are the third argument, not the second as in the Microsoft call; the key
        // is again read back from them.
        result = com_GoogleAuthenticate(address.data(), token.data(), words.data());
        key = words.data();
        break;
    }
    case DeskFlow::Yahoo:
        // Yahoo's page gives no key: no code file is written.
        return com_YahooAuthenticate(command.address.c_str(), command.yahooWords().c_str(), "");
    }
    // The key is written only after a sign-in that returned 0. An empty key leaves no file and
    // still returns 0, while a file that cannot be written turns success into 4.
    if (result == 0 && !key.empty() && !writeCodeFile(command.codeFile, key))
        return 4;
    return result;
}

std::string signInLogFolder() { return platform::withTrailingSlash(platform::folders().dataFolder()) + "logs/"; }

int oauthdeskMain(const std::vector<std::string> &arguments) {
    std::optional<DeskCommand> command = parseDeskCommand(arguments);
    if (!command) {
        std::fprintf(stderr, "oauthdesk: an address and a code file are needed\n"
                             "usage: oauthdesk <address> <code file> [/ews | /m365imap | /yahoo] [/debug] [/D318]\n");
        return 1;
    }
    // The sign-in's log goes to the data folder, never where the tool was
    // started from.
    const std::string folder = signInLogFolder();
    (void)com_mkdir(folder.c_str());
    (void)com_Reconfigure(kReconfigureLogName, 0, kSignInLogName);
    (void)com_Reconfigure(kReconfigureLogFolder, 1, folder.c_str());
    // Runs after the log name and folder are set, so the sign-in already logs there. The results
    // of those calls are ignored: a log folder that cannot be made does not stop the sign-in.
    return runDeskCommand(*command);
}

} // namespace qp::runner
