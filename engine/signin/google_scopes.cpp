// Scope letters and scope texts of the Google sign-ins.
#include "engine/signin/google_scopes.h"

namespace qp::engine {

namespace {

constexpr const char *kScopePrefix = "https://www.googleapis.com/auth/";
constexpr const char *kFullGmailScope = "https://mail.google.com/";

struct LetterScopes {
    char letter;
    const char *names; // blank-separated names after the prefix; "" for full Gmail
};

// The fixed order of the scope text.
constexpr LetterScopes kLetterScopes[] = {
    {'M', ""},
    {'D', "drive"},
    {'F', "drive.file"},
    {'A', "contacts"},
    {'C', "calendar"},
    {'T', "tasks"},
    {'R', "gmail.settings.basic"},
    {'G', "apps.groups.migration"},
    {'E', "admin.directory.resource.calendar"},
    {'V', "ediscovery cloud-platform.read-only"},
};

void addLetter(std::string &letters, char letter) {
    if (letters.find(letter) == std::string::npos)
        letters.push_back(letter);
}

void addSwitchLetters(std::string &letters, const GoogleScopeChoice &choice) {
    if (choice.d287)
        addLetter(letters, 'E');
    if (choice.d256)
        addLetter(letters, 'G');
}

void appendScope(std::string &text, std::string_view scope) {
    if (!text.empty())
        text.push_back(' ');
    text.append(scope);
}

} // namespace

void prepareUserSignInLetters(std::string &letters, const GoogleScopeChoice &choice) {
    addSwitchLetters(letters, choice);
    if (choice.vaultMode) {
        addLetter(letters, 'V');
        addLetter(letters, 'M');
    }
}

void prepareServiceAccountLetters(std::string &letters, const std::string &resetCopy, const GoogleScopeChoice &choice) {
    letters = resetCopy;
    addSwitchLetters(letters, choice);
    if (choice.vaultMode)
        letters = "VM";
}

std::string googleScopeText(std::string_view letters, bool vaultMode) {
    std::string text;
    if (!vaultMode) {
        appendScope(text, std::string(kScopePrefix) + "gmail.labels");
        appendScope(text, std::string(kScopePrefix) + "userinfo.profile");
    }
    for (const LetterScopes &entry : kLetterScopes) {
        if (letters.find(entry.letter) == std::string_view::npos)
            continue;
        if (entry.names[0] == '\0') {
            appendScope(text, kFullGmailScope);
            continue;
        }
        std::string_view names = entry.names;
        while (!names.empty()) {
            std::size_t blank = names.find(' ');
            appendScope(text, std::string(kScopePrefix) + std::string(names.substr(0, blank)));
            names = blank == std::string_view::npos ? std::string_view() : names.substr(blank + 1);
        }
    }
    return text;
}

} // namespace qp::engine
