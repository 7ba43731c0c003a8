// The small decisions of a drive migration.
#include "runner/drive_settings.h"

#include "base/ascii.h"

namespace qp::runner {

namespace {

// The limit counts characters after encoding, where each blank has already grown from one to
// three.
constexpr std::size_t kMaxEncodedText = 4999;

// The text up to the first `mark` ("|", else "/"), and the rest after it;
// the whole text and an empty rest when it has neither.
void splitAtMark(std::string_view text, std::string &first, std::string_view &rest) {
    std::size_t at = text.find('|');
    // "/" counts only when the text holds no "|" at all, so "a/b|c" splits into "a/b" and "c".
    if (at == std::string_view::npos)
        at = text.find('/');
    if (at == std::string_view::npos) {
        first = std::string(text);
        rest = {};
        return;
    }
    first = std::string(text.substr(0, at));
    rest = text.substr(at + 1);
}

} // namespace

DriveKind driveKindOf(std::string_view tag) {
    if (tag == "DRIVE" || tag == "GAPPSA" || tag == "GOOGLE")
        return DriveKind::GoogleDrive;
    // Only the OneDrive tags ignore letter case; "drive" or "fs" in small letters falls through to
    // Other.
    if (equalsNoCase(tag, "ONEDRIVE") || equalsNoCase(tag, "M365") || startsWithNoCase(tag, "EWS"))
        return DriveKind::OneDrive;
    if (tag == "FS")
        return DriveKind::LocalFolder;
    return DriveKind::Other;
}

bool takesKeyFile(std::string_view tag) { return tag == "DRIVE" || tag == "GAPPSA"; }

std::string EncodeBlanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        std::string_view piece = c == ' ' ? std::string_view("=20") : std::string_view(&c, 1);
        // The test comes before the append, so a "=20" is never cut in half: with 4998 characters
        // written, a blank would make 5001, and the result ends at 4998.
        if (out.size() + piece.size() > kMaxEncodedText)
            break;
        out += piece;
    }
    return out;
}

int SplitClientCredentials(std::string_view text, std::string &tenant, std::string &clientId,
                           std::string &clientSecret) {
    std::string_view rest;
    splitAtMark(text, tenant, rest);
    std::string_view secret;
    // The mark is chosen afresh for the rest, so "t|id/s" still gives three parts. What follows
    // the second split is the secret as it stands, further marks included: "t|id|a/b" gives the
    // secret "a/b".
    splitAtMark(rest, clientId, secret);
    clientSecret = std::string(secret);
    return !tenant.empty() && !clientId.empty() && !clientSecret.empty() ? 1 : 0;
}

void CloudRegion(std::string_view database, std::string &region) {
    struct Cloud {
        std::string_view name, region;
    };
    static constexpr Cloud kClouds[] = {{"worldwide", "global"}, {"gcchigh", "us"}, {"dod", "dod"}, {"china", "cn"}};
    for (const Cloud &cloud : kClouds)
        if (equalsNoCase(database, cloud.name)) {
            region = std::string(cloud.region);
            return;
        }
}

std::vector<std::string> optionWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            // A quote alone starts a word, so "" yields an empty argument, while --a="b c" becomes
            // the single word --a=b c. A quote left open groups everything up to the end of the
            // text.
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(std::move(word));
            // The moved-from string has no guaranteed content, so it is cleared before the next
            // word builds up in it.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

bool holdsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string accountFolderName(std::string_view name) {
    std::string out(name);
    for (char &c : out)
        if (c == ' ' || c == '\\' || c == '/' || c == ':')
            c = '-';
    // Each pass removes two dots, so the loop ends; "a/../b" is "a-..-b" by now and becomes
    // "a----b". A single dot stays, as in "john.doe".
    for (std::size_t at; (at = out.find("..")) != std::string::npos;)
        out.replace(at, 2, "--");
    return out;
}

std::vector<std::string> metadataPermissionWords(DriveKind source, DriveKind target) {
    using K = DriveKind;
    // The options belong to a backend, not to a side, so when both sides are the same kind one
    // option has to carry both read and write. In mixed pairs the source's option reads and the
    // target's writes.
    if (source == K::GoogleDrive && target == K::GoogleDrive)
        return {"--drive-metadata-owner", "read", "--drive-metadata-permissions", "read,write,failok"};
    if (source == K::GoogleDrive && target == K::OneDrive)
        return {"--drive-metadata-owner",          "read",        "--drive-metadata-permissions", "read",
                "--onedrive-metadata-permissions", "write,failok"};
    if (source == K::OneDrive && target == K::GoogleDrive)
        return {"--onedrive-metadata-permissions", "read", "--drive-metadata-permissions", "write,failok"};
    if (source == K::OneDrive && target == K::OneDrive)
        return {"--onedrive-metadata-permissions", "read,write,failok"};
    return {};
}

} // namespace qp::runner
