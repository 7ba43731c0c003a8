// MatchMessage: the field conditions, then the text searches in the parts.
#include "connectors/trf/search_match.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/trf/detach_note.h"
#include "connectors/trf/search_fields.h"
#include "platform/codepage.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::trf {

namespace {

// Part data is read in pieces of this many bytes.
constexpr std::size_t PieceSize = 65536;

std::string_view wordAt(std::string_view line, const std::vector<WordSpan> &words, std::size_t index) {
    return index < words.size() ? line.substr(words[index].begin, words[index].end - words[index].begin)
                                : std::string_view();
}

// The text of an 8-bit search line: "=" and two hexadecimal digits stand
// for that byte.
std::string withHexEscapes(std::string_view text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    com_dehex(buffer.data(), '=');
    return std::string(buffer.data());
}

// The forms in which a UTF-16 line's text is sought. A text that starts
// with a character beyond Latin-1 stays UTF-16 and is compared with regard
// to case; any other is narrowed to its low bytes. A text holding any
// character beyond ASCII is sought in its UTF-8 form too: that is how this
// system stores text bodies, and an HTML body's numeric references are
// decoded to UTF-8 for it.
std::vector<SearchForm> utf16Forms(std::u16string_view text, bool caseSensitive) {
    std::vector<SearchForm> forms;
    if (text.empty())
        return forms;
    if ((text.front() >> 8) != 0) {
        std::string bytes;
        for (char16_t unit : text) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        forms.push_back({StreamPattern(bytes, true), ReferenceForm::Utf16});
    } else {
        std::string narrowed;
        for (char16_t unit : text)
            narrowed += static_cast<char>(unit & 0xFF);
        forms.push_back({StreamPattern(narrowed, caseSensitive), ReferenceForm::Utf16});
    }
    if (std::any_of(text.begin(), text.end(), [](char16_t unit) { return unit > 0x7F; }))
        forms.push_back({StreamPattern(platform::utf16ToUtf8(text), caseSensitive), ReferenceForm::Utf8});
    return forms;
}

TextSearch prepareTextSearch(const FilterLine &line, bool utf16, bool caseSensitive) {
    TextSearch search;
    search.attachments = line.role == FilterLineRole::AttachmentSearch;
    const auto words = filterWords(line.text);
    const std::string_view op = wordAt(line.text, words, 1);
    search.operatorMissing = op.empty();
    search.contains = equalsNoCase(op, "contains") || equalsNoCase(op, "includes");
    if (utf16) {
        const auto unitWords = filterWords(line.units);
        search.forms = utf16Forms(fromWord(line.units, unitWords, 2), caseSensitive);
    } else {
        std::string text = withHexEscapes(fromWord(line.text, words, 2));
        if (!text.empty())
            search.forms.push_back({StreamPattern(text, caseSensitive), std::nullopt});
    }
    return search;
}

// Whether `search` looks into parts of `kind`.
bool appliesTo(const TextSearch &search, int kind) {
    return search.attachments ? kind == PartAttachment : (kind == PartText || kind == PartHtml);
}

// Seeks the texts of `lines` (those not found yet, marked in `found`) in
// one part's data.
class PartSearch {
public:
    PartSearch(const SearchFilter &filter, int kind, std::vector<bool> &found) : filter_(filter), found_(found) {
        for (std::size_t i = 0; i < filter.lines().size(); ++i) {
            const auto &search = filter.textSearch(i);
            if (!search || search->forms.empty() || search->operatorMissing || found[i] || !appliesTo(*search, kind))
                continue;
            lines_.push_back({i, std::vector<StreamMatch>(search->forms.size())});
        }
        decodeReferences_ = kind == PartHtml && filter.file().utf16;
    }

    bool idle() const { return lines_.empty(); }

    // Takes the next piece; false once every line is found.
    bool piece(std::span<const std::uint8_t> data) {
        std::array<std::span<const std::uint8_t>, 2> decoded;
        if (decodeReferences_) {
            decoders_[0].decode(data, decodedText_[0]);
            decoders_[1].decode(data, decodedText_[1]);
            for (int f = 0; f < 2; ++f)
                decoded[f] =
                    std::span(reinterpret_cast<const std::uint8_t *>(decodedText_[f].data()), decodedText_[f].size());
        }
        seek([&](const SearchForm &form) {
            if (!decodeReferences_ || !form.htmlReferences)
                return data;
            return decoded[*form.htmlReferences == ReferenceForm::Utf16 ? 0 : 1];
        });
        return !lines_.empty();
    }

    // The end of the part: what the decoders held back is sought too.
    void end() {
        if (!decodeReferences_ || lines_.empty())
            return;
        decoders_[0].finish(decodedText_[0]);
        decoders_[1].finish(decodedText_[1]);
        seek([&](const SearchForm &form) {
            const std::string &text = decodedText_[form.htmlReferences == ReferenceForm::Utf8 ? 1 : 0];
            return std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
        });
    }

private:
    struct Line {
        std::size_t index;
        std::vector<StreamMatch> matches; // one per form
    };

    template <typename DataOf>
    void seek(DataOf dataOf) {
        std::erase_if(lines_, [&](Line &line) {
            const auto &forms = filter_.textSearch(line.index)->forms;
            for (std::size_t f = 0; f < forms.size(); ++f)
                if (streamFind(dataOf(forms[f]), forms[f].pattern, line.matches[f])) {
                    found_[line.index] = true;
                    return true;
                }
            return false;
        });
    }

    const SearchFilter &filter_;
    std::vector<bool> &found_;
    std::vector<Line> lines_;
    bool decodeReferences_ = false;
    std::array<NumericReferenceDecoder, 2> decoders_{NumericReferenceDecoder(ReferenceForm::Utf16),
                                                     NumericReferenceDecoder(ReferenceForm::Utf8)};
    std::array<std::string, 2> decodedText_;
};

// Seeks the text search lines in the parts they apply to; `found` gets one
// flag per line.
void searchParts(const SearchFilter &filter, const ItemFacts &facts, std::vector<bool> &found) {
    std::vector<std::uint8_t> buffer(PieceSize);
    for (const LinearPart &part : facts.parts) {
        if ((part.kind == PartAttachment && !filter.searchesAttachments()) ||
            ((part.kind == PartText || part.kind == PartHtml) && !filter.searchesBodies()))
            continue;
        PartSearch search(filter, part.kind, found);
        if (search.idle())
            continue;
        FileHandle file = openPartForSearch(part.path, part.name);
        if (!file)
            continue;
        bool more = true;
        while (more) {
            std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file.get());
            if (read == 0)
                break;
            more = search.piece(std::span(buffer.data(), read));
        }
        if (more)
            search.end();
    }
}

// The answer of the text searches: each contains line holds when its text
// was found in a part it applies to, each excludes line when it was found
// in none; walked in line order under All and Any as the conditions are.
bool textSearchesHold(const SearchFilter &filter, const std::vector<bool> &found, std::vector<bool> &matchedLines) {
    bool all = false, held = false, answer = false, decided = false;
    for (std::size_t i = 0; i < filter.lines().size(); ++i) {
        const FilterLineRole role = filter.lines()[i].role;
        if (role == FilterLineRole::All) {
            all = true;
        } else if (role == FilterLineRole::Any) {
            all = false;
            held = false;
        } else if (const auto &search = filter.textSearch(i)) {
            if (search->operatorMissing) {
                decided = true; // a search without an operator finds nothing
                answer = false;
                continue;
            }
            if (search->forms.empty())
                continue;
            const bool holds = search->contains ? found[i] : !found[i];
            matchedLines[i] = holds;
            if (decided)
                continue;
            if (holds && !all) {
                decided = answer = true;
            } else if (!holds && all) {
                decided = true;
                answer = false;
            }
            held = held || holds;
        }
    }
    return decided ? answer : held;
}

} // namespace

SearchFilter::SearchFilter(FilterFile file) : file_(std::move(file)) {
    const bool caseSensitive = std::any_of(file_.lines.begin(), file_.lines.end(),
                                           [](const FilterLine &line) { return line.role == FilterLineRole::UseCase; });
    for (const FilterLine &line : file_.lines) {
        if (line.role == FilterLineRole::BodySearch || line.role == FilterLineRole::AttachmentSearch) {
            textSearches_.push_back(prepareTextSearch(line, file_.utf16, caseSensitive));
            (line.role == FilterLineRole::BodySearch ? searchesBodies_ : searchesAttachments_) = true;
        } else {
            textSearches_.emplace_back();
        }
    }
    dateWarned_.assign(file_.lines.size(), false);
}

bool SearchFilter::takeDateWarning(std::size_t index) {
    if (dateWarned_[index])
        return false;
    dateWarned_[index] = true;
    return true;
}

bool matchMessage(SearchFilter &filter, const SearchedItem &item, std::vector<bool> &matchedLines) {
    const auto &lines = filter.lines();
    matchedLines.assign(lines.size(), false);
    ItemFacts facts = itemFacts(item.record, item.workDir);
    struct ListFreed {
        const std::string &workDir;
        ~ListFreed() { com_MDATLinear(nullptr, workDir.c_str(), 1); }
    } freed{item.workDir};

    bool all = false, held = false, caseSensitive = false, textSearched = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        switch (lines[i].role) {
        case FilterLineRole::All: all = true; break;
        case FilterLineRole::Any:
            all = false;
            held = false;
            break;
        case FilterLineRole::UseCase: caseSensitive = true; break;
        case FilterLineRole::BodySearch:
        case FilterLineRole::AttachmentSearch: textSearched = true; break;
        case FilterLineRole::Condition: {
            Condition result = testFieldCondition(lines[i].text, facts, item.record, item.folderName, caseSensitive);
            if (result == Condition::BadDate && filter.takeDateWarning(i))
                com_Log("QP Warning: filter line %d (%s): the MsgDate value is no date (month/day/year); the "
                        "condition does not hold",
                        static_cast<int>(i + 1), lines[i].text.c_str());
            if (result == Condition::Holds) {
                matchedLines[i] = true;
                if (!all)
                    return true;
                held = true;
            } else if (all) {
                return false;
            }
            break;
        }
        }
    }
    if (!textSearched)
        return held;
    std::vector<bool> found(lines.size(), false);
    searchParts(filter, facts, found);
    return textSearchesHold(filter, found, matchedLines);
}

} // namespace qp::trf
