/*
 * Turns the text of an IMAP FETCH response into flags, category text, labels, dates, sizes and
 * FirstClass envelope fields by plain text search. The parsers keep no state between calls. Most
 * return a value, while the envelope ones write into the caller's strings or record. For
 * categories, a first step collects keywords, IceWarp names are then decoded, and the results are
 * joined under a length limit. The reader uses the literal size to know how many raw bytes follow
 * a line, so that result decides where the next response line begins.
 */
#include "connectors/imap/message_flags.h"

#include <cctype>
#include <vector>

#include "base/ascii.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::imap {
namespace {

constexpr std::size_t kCategoriesLimit = 255;
constexpr std::size_t kIceWarpKeywordLimit = 1023;
constexpr std::size_t kInternalDateLimit = 250;
constexpr std::size_t kEnvelopeSubjectLimit = 500;
constexpr std::size_t kEnvelopeTextLimit = 255;
constexpr int kRecipientTo = 3;

bool contains(std::string_view text, std::string_view what) { return findNoCase(text, what) != std::string_view::npos; }

// Returns -1 for a non-hex character, so callers must test the result before combining digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = upperAscii(c);
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The keywords of the flags text, in order.
std::vector<std::string> keywordsOf(std::string_view text) {
    std::vector<std::string> words;
    // One ":FLAG" in this exact case selects the suffix form for the whole text, and the list form
    // below is then not tried.
    if (text.find(":FLAG") != std::string_view::npos) {
        for (std::size_t at = findNoCase(text, ":FLAG"); at != std::string_view::npos;
             at = findNoCase(text, ":FLAG", at + 1)) {
            std::size_t start = at;
            // Walks back from the suffix to a blank or "(": "(Work:FLAG" gives "Work". A suffix
            // with nothing before it adds no keyword.
            while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '(')
                --start;
            if (start < at)
                words.emplace_back(text.substr(start, at - start));
        }
        return words;
    }
    const std::size_t flags = findNoCase(text, "FLAGS (");
    if (flags == std::string_view::npos)
        return words;
    const std::size_t begin = flags + 7;
    const std::size_t end = text.find(')', begin);
    // Without a closing ")" the list runs to the end of the text.
    std::string_view list = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    while (!list.empty()) {
        const std::size_t blank = list.find(' ');
        const std::string_view word = list.substr(0, blank);
        list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
        // Empty words come from doubled blanks or an empty list.
        if (word.empty() || word[0] == '\\' || word[0] == '$' || equalsNoCase(word, "MigrationPrivate"))
            continue;
        words.emplace_back(word);
    }
    return words;
}

// The quoted string that starts at or after `from`; `from` moves past it.
std::optional<std::string> nextQuoted(std::string_view text, std::size_t &from, std::size_t limit) {
    const std::size_t open = text.find('"', from);
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    // Moves past the whole string even when `limit` shortens the returned text, so the next call
    // starts at the following field.
    from = close + 1;
    return std::string(text.substr(open + 1, std::min(close - open - 1, limit)));
}

} // namespace

// The position of a flag does not matter, which lets the reader append FLAGS text that arrived
// after the literal and still test everything in one call.
MessageFlags ReadMessageFlags(std::string_view flagsText) {
    MessageFlags flags;
    flags.deleted = contains(flagsText, "\\Deleted");
    flags.seen = contains(flagsText, "\\Seen");
    flags.migrationPrivate = contains(flagsText, "MigrationPrivate");
    flags.answered = contains(flagsText, "\\Answered");
    flags.forwarded = contains(flagsText, "$Forwarded");
    flags.flagged = contains(flagsText, "\\Flagged");
    return flags;
}

std::optional<std::size_t> LiteralSizeAtEnd(std::string_view line) {
    if (line.empty() || line.back() != '}')
        return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return std::nullopt;
    // Leaves out both braces: for "BODY[] {42}" the size is 11 and `open` is 7, so two characters
    // from index 8 give "42".
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+')
        digits.remove_suffix(1);
    // Ten digits are enough for 2147483647, the largest size accepted below; the cap also bounds
    // the sum before that check.
    if (digits.empty() || digits.size() > 10)
        return std::nullopt;
    std::size_t size = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    if (size > 0x7fffffffu)
        return std::nullopt;
    return size;
}

std::string DecodeIceWarpKeyword(std::string_view keyword) {
    std::string out;
    for (std::size_t at = 0; at < keyword.size() && out.size() < kIceWarpKeywordLimit; ++at) {
        const char c = keyword[at];
        if (c == '+') {
            // Example: "a+b'2C" becomes "a b,", because 2 * 16 + 12 is 44, the comma. An
            // apostrophe without two hex digits after it is kept as it is.
            out += ' ';
        } else if (c == '\'' && at + 2 < keyword.size() && hexValue(keyword[at + 1]) >= 0 &&
                   hexValue(keyword[at + 2]) >= 0) {
            out += static_cast<char>(hexValue(keyword[at + 1]) * 16 + hexValue(keyword[at + 2]));
            // Skips the two digits; the loop's own step passes the apostrophe.
            at += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string FlagsToCategories(std::string_view flagsText, const ImapSettings &settings) {
    std::string categories;
    for (std::string keyword : keywordsOf(flagsText)) {
        if (settings.gIceWarp)
            keyword = DecodeIceWarpKeyword(keyword);
        // Measured after decoding and including the separator: with 250 characters present, a
        // keyword of 4 fits exactly (255), while one of 5 would make 256 and ends the list.
        const std::size_t added = keyword.size() + (categories.empty() ? 0 : 1);
        if (categories.size() + added > kCategoriesLimit)
            break;
        if (!categories.empty())
            categories += ';';
        categories += keyword;
    }
    return categories;
}

std::optional<std::string> GmailLabels(std::string_view flagsText) {
    const std::size_t at = flagsText.find("X-GM-LABELS");
    // A text that ends right at the 13th character gives an empty label list, not "nothing".
    if (at == std::string_view::npos || at + 13 > flagsText.size())
        return std::nullopt;
    std::string_view rest = flagsText.substr(at + 13);
    return std::string(rest.substr(0, rest.find(')')));
}

bool HasOtherGmailLabel(std::string_view labels) {
    std::string rest(labels);
    // The order matters: quoted forms go first, then two backslashes, then one. Removing the
    // single-backslash form first would leave a stray backslash that counts as another label.
    for (std::string_view known :
         {"\"\\\\Important\"", "\"\\\\Starred\"", "\\\\Important", "\\\\Starred", "\\Important", "\\Starred"}) {
        for (std::size_t at = rest.find(known); at != std::string::npos; at = rest.find(known))
            rest.erase(at, known.size());
    }
    for (char c : rest)
        if (c != ' ')
            return true;
    return false;
}

std::string InternalDateText(std::string_view flagsText) {
    const std::size_t at = findNoCase(flagsText, "INTERNALDATE \"");
    if (at == std::string_view::npos)
        return "";
    std::string_view rest = flagsText.substr(at + 14);
    // With no closing quote, find returns npos and the limit alone cuts the text.
    rest = rest.substr(0, std::min(rest.find('"'), kInternalDateLimit));
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return std::string(rest);
}

void ParseEnvelopeAddress(std::string_view text, std::string &name, std::string &address) {
    std::size_t from = 0;
    name = nextQuoted(text, from, kEnvelopeTextLimit).value_or("");
    const std::string mailbox = nextQuoted(text, from, kEnvelopeTextLimit).value_or("");
    const std::string host = nextQuoted(text, from, kEnvelopeTextLimit).value_or("");
    address = mailbox + "@" + host;
}

// The reader passes each answer line it examines here, so a line without an envelope must leave
// the record untouched.
void ParseFirstClassEnvelope(MessageRecord &record, std::string_view line, int recipientCap) {
    com_Log("debug: parsing FirstClass headers, len=%d", static_cast<int>(line.size()));
    const std::size_t envelope = findNoCase(line, "envelope (");
    if (envelope == std::string_view::npos)
        return;
    std::string_view rest = line.substr(envelope + 10);
    const std::size_t dateEnd = rest.find("\" \"");
    if (dateEnd == std::string_view::npos)
        return;
    // Skips the quote, blank and quote between date and subject, so `rest` starts at the subject's
    // first character.
    rest = rest.substr(dateEnd + 3);
    const std::size_t subjectEnd = rest.find('"');
    record::setText(record.Fields.Subject, rest.substr(0, std::min(subjectEnd, kEnvelopeSubjectLimit)));
    if (subjectEnd == std::string_view::npos)
        return;
    rest = rest.substr(subjectEnd + 1);
    int address = 0;
    // `address` counts "((" openings. Number 0 supplies the sender, 1 and 2 are parsed but not
    // stored (ENVELOPE puts sender and reply-to there), and recipients start at 3.
    for (std::size_t at = rest.find("(("); at != std::string_view::npos; at = rest.find("((", at + 2), ++address) {
        std::string name, mailAddress;
        ParseEnvelopeAddress(rest.substr(at + 2), name, mailAddress);
        if (address == 0) {
            record::setText(record.Fields.SenderAddress, mailAddress);
            // A sender without a display name is shown by address; a recipient's name stays empty.
            record::setText(record.Fields.SenderName, name.empty() ? mailAddress : name);
        } else if (address >= 3) {
            // The cap is tested first, so no recipient is allocated beyond it.
            if (record.Fields.RecipientCount >= recipientCap || !com_AllocRecip(&record))
                break;
            RecipientRecord *recipient = record.Recipients[record.Fields.RecipientCount];
            if (!recipient)
                break;
            record::setText(recipient->Name, name.substr(0, kEnvelopeTextLimit));
            record::setText(recipient->Address, mailAddress.substr(0, kEnvelopeTextLimit));
            recipient->Type = kRecipientTo;
            // Raised only once the entry is filled, since the old count is the index of the new
            // recipient.
            record.Fields.RecipientCount = record.Fields.RecipientCount + 1;
        }
    }
}

} // namespace qp::imap
