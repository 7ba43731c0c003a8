// The rewrite of the mail-rules file for the target.
#include "engine/job/mail_rules.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/ascii.h"
#include "engine/log/job_log.h"
#include "engine/utilities/string_utils.h"

namespace qp::engine {

namespace {

// The rest of the line after `marker` is one address (or several joined
// with "^", looked up as one text).
bool translateConditionValue(std::string &line, std::string_view marker, const TranslationTable &table,
                             const TranslationSettings &settings) {
    std::size_t at = findText(line, marker, false);
    if (at == std::string::npos)
        return false;
    // Everything after the marker is the value, so "to contains a^b" looks up "a^b" as one text; a
    // failed lookup leaves the line untouched.
    std::size_t start = at + marker.size();
    TranslationLookup lookup = lookupTranslation(table, std::string_view(line).substr(start), settings);
    if (!lookup.found())
        return false;
    line.replace(start, std::string::npos, lookup.value);
    return true;
}

// The whole text after the first blank is compared, so folder names with blanks work. With a row
// "/Old" to "/New", "Action=move /Old" becomes "Action=move /New", while "/Old/Sub" needs a row of
// its own.
bool mapActionFolder(std::string &line, const std::vector<FolderMapping> &folderMap) {
    if (!startsWithNoCase(line, "Action=move") && !startsWithNoCase(line, "Action=copy"))
        return false;
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    std::string_view folder = std::string_view(line).substr(blank + 1);
    for (const FolderMapping &row : folderMap) {
        if (equalsNoCase(row.oldFolder, folder)) {
            line.replace(blank + 1, std::string::npos, row.newFolder);
            return true;
        }
    }
    return false;
}

// Rebuilds the line token by token: with only x@old in the table, mapped to x@new, "Action=Forward
// a=x@old;junk;b=y@old" becomes "Action=Forward TO=x@new;TO=y@old;" and the result is true.
bool translateForwardAddresses(std::string &line, const TranslationTable &table, const TranslationSettings &settings) {
    if (!startsWithNoCase(line, "Action=SimpleForward") && !startsWithNoCase(line, "Action=Forward"))
        return false;
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    std::string rewritten = line.substr(0, blank + 1);
    bool translated = false;
    std::string_view rest = std::string_view(line).substr(blank + 1);
    while (true) {
        std::size_t end = rest.find(';');
        std::string_view token = rest.substr(0, end);
        // Splits at the first "=", so a value may hold further ones; whatever the key was, "TO"
        // takes its place.
        if (std::size_t equals = token.find('='); equals != std::string_view::npos) {
            std::string_view address = token.substr(equals + 1);
            rewritten += "TO=";
            TranslationLookup lookup = lookupTranslation(table, address, settings);
            if (lookup.found()) {
                rewritten += lookup.value;
                translated = true;
            } else {
                rewritten += address;
            }
            rewritten += ';';
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    // rest and the tokens are views into line, so line may be assigned only after the loop. It
    // takes the rebuilt form even when nothing was translated and false is returned.
    line = std::move(rewritten);
    return translated;
}

} // namespace

bool rewriteRuleLine(std::string &line, const std::vector<FolderMapping> &folderMap, const TranslationTable &table,
                     const TranslationSettings &settings) {
    // Each step works on the line the previous one left, and |= keeps all four running; a
    // short-circuiting || would skip the rest after the first hit.
    bool changed = translateConditionValue(line, "sender contains ", table, settings);
    changed |= translateConditionValue(line, "to contains ", table, settings);
    changed |= mapActionFolder(line, folderMap);
    changed |= translateForwardAddresses(line, table, settings);
    return changed;
}

std::error_code renameOver(const std::string &from, const std::string &to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
}

RulesRewrite translateMailRulesFile(const std::string &workDir, const std::vector<FolderMapping> &folderMap,
                                    const TranslationTable &table, const TranslationSettings &settings,
                                    FileReplacer replace) {
    const std::string rulesPath = workDir + kMailRulesFileName;
    const std::string newPath = workDir + kMailRulesNewFileName;

    std::ifstream in(rulesPath, std::ios::binary);
    if (!in)
        return RulesRewrite::NoRulesFile;
    std::FILE *out = std::fopen(newPath.c_str(), "wb");
    if (!out)
        return RulesRewrite::CannotCreate;

    bool changed = false;
    bool written = true;
    std::string line;
    while (std::getline(in, line)) {
        // getline removes the LF but leaves the CR of a CR LF ending, which would spoil the
        // comparison of whole folder names and double the CR written below.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        changed |= rewriteRuleLine(line, folderMap, table, settings);
        line += "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
            written = false;
            break;
        }
    }
    // errno is taken before fclose can overwrite it.
    int writeError = written ? 0 : errno;
    // The read loop ends the same way at the end of the file and on a read error; without this
    // test a half-read file could replace the rules.
    if (written && in.bad()) {
        written = false;
        writeError = EIO;
    }
    // Buffered text may reach the disk only here, so a full disk can show up first at the close;
    // an earlier error is kept.
    if (std::fclose(out) != 0 && written) {
        written = false;
        writeError = errno;
    }
    in.close();

    std::error_code error;
    if (!written) {
        std::filesystem::remove(newPath, error);
        logFormat("QP Warning: unable to rewrite the mail rules into %s, they stay untranslated: %s", newPath.c_str(),
                  std::strerror(writeError));
        return RulesRewrite::WriteFailed;
    }
    if (!changed) {
        std::filesystem::remove(newPath, error);
        return RulesRewrite::Unchanged;
    }
    // One rename replaces the rules file: a reader sees the old file or the
    // new one, and when the rename fails the old one is still there.
    error = replace(newPath, rulesPath);
    if (error) {
        // A second error object, because remove would overwrite the rename error that the log line
        // reports.
        std::error_code ignored;
        std::filesystem::remove(newPath, ignored);
        logFormat("QP Warning: unable to replace %s, the mail rules stay untranslated: %s", rulesPath.c_str(),
                  error.message().c_str());
        return RulesRewrite::ReplaceFailed;
    }
    return RulesRewrite::Replaced;
}

} // namespace qp::engine
