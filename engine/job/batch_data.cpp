// com_NextData's iteration over wildcard matches and delimited data files.
#include "engine/job/batch_data.h"

#include <algorithm>
#include <filesystem>

#include "base/ascii.h"
#include "engine/log/job_log.h"

namespace qp::engine {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view trimBlanks(std::string_view text) {
    text = skipBlanks(text);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

void endIteration(BatchDataState &state) {
    state.kind = BatchDataState::Kind::None;
    state.matches.clear();
    state.nextMatch = 0;
    state.data.reset();
}

// The field index of "$var1" ... "$var10" at the start of `text` (up to a
// blank), or -1.
int targetFieldOf(std::string_view text) {
    std::string_view name = text.substr(0, text.find_first_of(" \t"));
    if (!startsWithNoCase(name, "$var") || name.size() < 5 || name.size() > 6)
        return -1;
    int number = 0;
    for (char c : name.substr(4)) {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= kBatchFieldCount ? number - 1 : -1;
}

// The files that match the pattern's last element in its folder, by name.
std::vector<std::string> findMatches(std::string_view pattern) {
    std::size_t slash = pattern.rfind('/');
    std::string folder = slash == std::string_view::npos ? "." : std::string(pattern.substr(0, slash + 1));
    std::string_view filePattern = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        std::string name = it->path().filename().string();
        if (matchesWildcard(name, filePattern))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

int deliverMatch(BatchDataState &state, BatchFields &fields) {
    if (state.nextMatch >= state.matches.size()) {
        endIteration(state);
        return BatchSourceEnded;
    }
    std::string name = state.matches[state.nextMatch++];
    // The extension is cut at the last "." after the first character, so
    // ".profile" keeps its name.
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    fields[static_cast<std::size_t>(state.targetField)] = std::move(name);
    return BatchRecordDelivered;
}

// One line of the data file without its line end; false at the end of the
// file. Characters beyond kBatchLineLimit are read and dropped.
bool readDataLine(std::FILE *file, std::string &line) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < kBatchLineLimit)
            line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

int deliverLine(BatchDataState &state, BatchFields &fields, long long &position) {
    std::string line;
    if (!readDataLine(state.data.get(), line) || line.empty()) {
        endIteration(state);
        return BatchSourceEnded;
    }
    std::size_t field = 0;
    std::string_view rest = line;
    while (!rest.empty() && field < fields.size()) {
        std::size_t cut = rest.find(state.delimiter);
        std::string_view value = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (value.empty())
            continue; // a run of delimiters, or one at either end
        fields[field++] = std::string(skipBlanks(value));
    }
    position = static_cast<long long>(std::ftell(state.data.get()));
    return BatchRecordDelivered;
}

int startWildcard(BatchDataState &state, std::string_view rest, BatchFields &fields) {
    std::string_view pattern = rest;
    if (std::size_t dollar = rest.find('$'); dollar != std::string_view::npos) {
        int target = targetFieldOf(rest.substr(dollar));
        if (target >= 0)
            state.targetField = target;
        // The character before the "$" (the blank) ends the pattern.
        pattern = rest.substr(0, dollar == 0 ? 0 : dollar - 1);
    }
    state.matches = findMatches(pattern);
    if (state.matches.empty()) {
        endIteration(state);
        return BatchDataError;
    }
    state.kind = BatchDataState::Kind::Wildcard;
    return deliverMatch(state, fields);
}

int startReadFile(BatchDataState &state, std::string_view rest, BatchFields &fields, long long start,
                  long long &position, int lineCount) {
    // The keywords are read without regard to case; the path keeps its own.
    std::string upper = upperAscii(rest);
    std::size_t keyword = upper.find("DELIMITER");
    if (keyword == std::string::npos)
        return BatchDataError;
    std::size_t quote = upper.find('"', keyword);
    if (quote == std::string::npos)
        return BatchDataError;
    std::string path(rest.substr(0, keyword == 0 ? 0 : keyword - 1));
    char delimiter = quote + 1 < rest.size() ? rest[quote + 1] : '\0';
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return BatchDataError;
    if (start > 0 && std::fseek(file.get(), static_cast<long>(start), SEEK_SET) != 0)
        return BatchDataError;
    std::string skipped;
    for (int i = 0; i < lineCount; ++i)
        if (!readDataLine(file.get(), skipped))
            break;
    state.data = std::move(file);
    state.delimiter = delimiter;
    state.kind = BatchDataState::Kind::ReadFile;
    return deliverLine(state, fields, position);
}

} // namespace

bool matchesWildcard(std::string_view name, std::string_view pattern) {
    // Iterative matching with one remembered "*" (linear back-tracking).
    std::size_t n = 0, p = 0, starName = std::string_view::npos, starPattern = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (starName != std::string_view::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

int nextData(BatchDataState &state, std::string_view prototype, BatchFields &fields, long long &position,
             int lineCount) {
    for (std::string &field : fields)
        field.clear();
    if (prototype.empty()) {
        switch (state.kind) {
        case BatchDataState::Kind::Wildcard: return deliverMatch(state, fields);
        case BatchDataState::Kind::ReadFile: return deliverLine(state, fields, position);
        default: return BatchDataError;
        }
    }

    logFormat("ProtoType: %.*s", static_cast<int>(prototype.size()), prototype.data());
    // A new first call ends any iteration that is still running.
    endIteration(state);
    std::size_t equals = prototype.find('=');
    if (equals == std::string_view::npos)
        return BatchDataError;
    std::string_view keyword = trimBlanks(prototype.substr(0, equals));
    std::string_view rest = skipBlanks(prototype.substr(equals + 1));
    if (equalsNoCase(keyword, "wildcard"))
        return startWildcard(state, rest, fields);
    // Any other prototype sets the position to 0; a read file starts where
    // the position stood on entry.
    long long start = position;
    position = 0;
    if (equalsNoCase(keyword, "readfile"))
        return startReadFile(state, rest, fields, start, position, lineCount);
    return BatchDataError;
}

} // namespace qp::engine
