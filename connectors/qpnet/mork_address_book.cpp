// The Mork address-book reader of the Thunderbird connector.
#include "connectors/qpnet/mork_address_book.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/file_handle.h"
#include "base/system_reason.h"
#include "base/text_buffer.h"
#include "connectors/qpnet/address_book_items.h"
#include "connectors/qpnet/contact_field_setter.h"
#include "qp/codes.h"
#include "qp/com_attach.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"

namespace qp::qpnet {

// ---------------------------------------------------------------------------
// The book's tables.

std::int64_t MorkBook::columnId(std::string_view name) const {
    const auto found = columnsByName_.find(std::string(name));
    return found == columnsByName_.end() ? -1 : static_cast<std::int64_t>(found->second);
}

const std::string *MorkBook::atomText(std::uint64_t id) const {
    const auto found = atoms_.find(id);
    return found == atoms_.end() ? nullptr : &found->second;
}

const std::string *MorkBook::columnName(std::uint64_t id) const {
    const auto found = columnsById_.find(id);
    return found == columnsById_.end() ? nullptr : &found->second;
}

std::string MorkBook::cellText(const MorkRow &row, std::string_view name, std::size_t limit) const {
    const std::int64_t column = columnId(name);
    if (column < 0)
        return {};
    for (const MorkCell &cell : row.cells) {
        if (cell.column != static_cast<std::uint64_t>(column))
            continue;
        const std::string *text = nullptr;
        if (cell.inlineValue)
            text = cell.atom < inlineValues_.size() ? &inlineValues_[cell.atom] : nullptr;
        else
            text = atomText(cell.atom);
        return text ? text->substr(0, limit) : std::string();
    }
    return {};
}

const MorkRow *MorkBook::findRow(std::int64_t id, std::int64_t scope) const {
    if (const auto *indexes = rowsWith(id, scope))
        for (std::size_t index : *indexes)
            if (rows[index].scope == scope)
                return &rows[index];
    return nullptr;
}

void MorkBook::addColumn(std::uint64_t id, std::string name) {
    // The first entry of a name and of an id is the one looked up.
    columnsByName_.try_emplace(name, id);
    columnsById_.try_emplace(id, std::move(name));
}

void MorkBook::addAtom(std::uint64_t id, std::string value) { atoms_.try_emplace(id, std::move(value)); }

std::uint64_t MorkBook::addInlineValue(std::string value) {
    inlineValues_.push_back(std::move(value));
    return inlineValues_.size() - 1;
}

MorkRow &MorkBook::addRow(MorkRow row) {
    rowIndex_[{row.id < 0 ? -row.id : row.id, row.scope}].push_back(rows.size());
    rows.push_back(std::move(row));
    return rows.back();
}

const std::vector<std::size_t> *MorkBook::rowsWith(std::int64_t id, std::int64_t scope) const {
    const auto found = rowIndex_.find({id < 0 ? -id : id, scope});
    return found == rowIndex_.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------------------
// The parser.

namespace {

constexpr std::string_view kVersionMarker = "v=\"1.4";
// Most characters of the first line, where the version marker must be.
constexpr std::size_t kFirstLineLimit = 199;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A hexadecimal text of at most 15 digits as a number; none for an empty
// text or one with other characters.
std::optional<std::uint64_t> hexNumber(std::string_view text) {
    if (text.empty() || text.size() > kMorkIdLimit)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Walks a book's text twice: the first pass loads the dictionaries, the
// second the tables and rows (which need the scope and kind columns that
// any dictionary may name). Each pass reads every structure whole, so a
// "[" or "<" inside a value never starts a row or a dictionary.
class MorkParser {
public:
    MorkParser(std::string_view text, MorkBook &book) : text_(text), book_(book) {}

    void run() {
        pass(Pass::Dictionaries);
        book_.deletedKind = book_.columnId("ns:addrbk:db:table:kind:deleted");
        book_.cardScope = book_.columnId("ns:addrbk:db:row:scope:card:all");
        book_.listScope = book_.columnId("ns:addrbk:db:row:scope:list:all");
        book_.dataScope = book_.columnId("ns:addrbk:db:row:scope:data:all");
        pass(Pass::Rows);
    }

private:
    enum class Pass { Dictionaries, Rows };

    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[at_]; }
    bool startsHere(std::string_view what) const { return text_.substr(at_, what.size()) == what; }

    void damage() {
        if (!book_.damaged) {
            book_.damaged = true;
            book_.damageAt = at_;
        }
    }

    void skipBlanks() {
        while (!atEnd() && isBlank(text_[at_]))
            ++at_;
    }
    void skipLine() {
        while (!atEnd() && text_[at_] != '\n' && text_[at_] != '\r')
            ++at_;
    }
    // Blanks and "//" comments.
    void skipSpace() {
        for (;;) {
            skipBlanks();
            if (!startsHere("//"))
                return;
            skipLine();
        }
    }

    void pass(Pass which) {
        pass_ = which;
        at_ = 0;
        inGroup_ = false;
        tableKind_ = -1;
        while (!atEnd()) {
            skipSpace();
            if (atEnd())
                break;
            switch (peek()) {
            case '<': readDictionary(); break;
            case '{': readTableHead(); break;
            case '}':
                // A table's end: its rows are read, and its kind with them.
                ++at_;
                tableKind_ = -1;
                break;
            case '[': readRow(); break;
            case '(':
                // A cell or entry outside any structure: read over it whole.
                ++at_;
                (void)readValue(kMorkValueLimit);
                break;
            case '@':
                if (startsHere("@$$"))
                    readGroupMarker();
                else
                    ++at_;
                break;
            default: ++at_;
            }
        }
    }

    // "@$${id{@" opens a group of changes and "@$$}id}@" closes it.
    void readGroupMarker() {
        at_ += 3;
        const std::size_t end = text_.find('@', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
        inGroup_ = !inGroup_;
        tableKind_ = -1;
    }

    // A value up to its ")" (consumed): line ends dropped, "\" and a line
    // end continue it, "\" and another character stand for that character,
    // "$" and two hexadecimal digits for that byte. Characters past `limit`
    // are read and dropped. None when the text ends first.
    std::optional<std::string> readValue(std::size_t limit) {
        std::string value;
        auto append = [&](char c) {
            if (value.size() < limit)
                value += c;
            else
                book_.cut = true;
        };
        while (!atEnd()) {
            const char c = text_[at_++];
            if (c == ')')
                return value;
            if (c == '\r' || c == '\n')
                continue;
            if (c == '\\') {
                if (atEnd())
                    break;
                const char next = text_[at_++];
                if (next == '\r' || next == '\n') {
                    if (next == '\r' && peek() == '\n')
                        ++at_;
                    continue;
                }
                append(next);
                continue;
            }
            if (c == '$' && at_ + 1 < text_.size() && hexDigit(text_[at_]) >= 0 && hexDigit(text_[at_ + 1]) >= 0) {
                append(static_cast<char>(hexDigit(text_[at_]) * 16 + hexDigit(text_[at_ + 1])));
                at_ += 2;
                continue;
            }
            append(c);
        }
        damage();
        return std::nullopt;
    }

    // A dictionary entry's id up to its "=" (consumed), blanks and line
    // ends left out, at most 15 characters. None when the entry ends (")")
    // or the text ends first; the ")" is then consumed.
    std::optional<std::string> readEntryId() {
        std::string id;
        while (!atEnd()) {
            const char c = text_[at_++];
            if (c == '=')
                return id;
            if (c == ')')
                return std::nullopt;
            if (isBlank(c))
                continue;
            if (id.size() < kMorkIdLimit)
                id += c;
            else
                book_.cut = true;
        }
        damage();
        return std::nullopt;
    }

    // "<" entries ">", where a leading "<(a=c)>" makes it the column
    // dictionary.
    void readDictionary() {
        ++at_;
        skipSpace();
        bool columns = false;
        if (peek() == '<') {
            const std::size_t end = text_.find('>', at_);
            if (end == std::string_view::npos) {
                damage();
                at_ = text_.size();
                return;
            }
            columns = text_.substr(at_, end - at_).find("a=c") != std::string_view::npos;
            at_ = end + 1;
        }
        for (;;) {
            skipSpace();
            if (atEnd()) {
                damage();
                return;
            }
            const char c = text_[at_];
            if (c == '>') {
                ++at_;
                return;
            }
            if (c != '(') {
                ++at_;
                continue;
            }
            ++at_;
            const auto id = readEntryId();
            if (!id)
                continue;
            const auto value = readValue(columns ? kMorkNameLimit : kMorkValueLimit);
            if (!value)
                return;
            const auto number = hexNumber(*id);
            if (pass_ != Pass::Dictionaries || !number)
                continue;
            if (columns)
                book_.addColumn(*number, *value);
            else
                book_.addAtom(*number, *value);
        }
    }

    // A hexadecimal number of up to 15 digits at the reading position,
    // with an optional "-"; longer ones are cut.
    std::int64_t readRowNumber() {
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++at_;
        }
        std::int64_t value = 0;
        std::size_t digits = 0;
        while (!atEnd() && hexDigit(text_[at_]) >= 0) {
            if (digits++ < kMorkIdLimit)
                value = value * 16 + hexDigit(text_[at_]);
            else
                book_.cut = true;
            ++at_;
        }
        return negative ? -value : value;
    }

    // "{id:^scope {(k^kind:c)...}": the table's kind from "k^" of its
    // meta part; a "-" after the meta part makes the table one of deleted
    // rows.
    void readTableHead() {
        ++at_;
        tableKind_ = -1;
        while (!atEnd() && !isBlank(text_[at_]) && text_[at_] != '{' && text_[at_] != '[' && text_[at_] != '}')
            ++at_;
        skipSpace();
        if (peek() != '{')
            return;
        const std::size_t end = text_.find('}', at_);
        if (end == std::string_view::npos) {
            damage();
            at_ = text_.size();
            return;
        }
        const std::string_view meta = text_.substr(at_, end - at_);
        at_ = end + 1;
        if (const std::size_t kind = meta.find("k^"); kind != std::string_view::npos) {
            std::size_t digits = kind + 2;
            while (digits < meta.size() && hexDigit(meta[digits]) >= 0)
                ++digits;
            if (const auto number = hexNumber(meta.substr(kind + 2, digits - kind - 2)))
                tableKind_ = static_cast<std::int64_t>(*number);
        }
        while (!atEnd() && (text_[at_] == ' ' || text_[at_] == '\t'))
            ++at_;
        if (peek() == '-') {
            ++at_;
            tableKind_ = book_.deletedKind;
        }
    }

    // A cell "(^column^atom)" or "(^column=value)" after its "(". False
    // when the cell has another form, which ends the row.
    bool readCell(MorkRow &row, bool listRow) {
        skipBlanks();
        if (peek() != '^') {
            damage();
            return false;
        }
        ++at_;
        const std::size_t columnStart = at_;
        while (!atEnd() && hexDigit(text_[at_]) >= 0)
            ++at_;
        const std::string_view columnText = text_.substr(columnStart, at_ - columnStart);
        skipBlanks();
        MorkCell cell;
        bool keep = !columnText.empty() && columnText.size() <= kMorkCellColumnLimit;
        if (keep)
            cell.column = *hexNumber(columnText);
        if (peek() == '^') {
            ++at_;
            const std::size_t atomStart = at_;
            while (!atEnd() && hexDigit(text_[at_]) >= 0)
                ++at_;
            const auto atom = hexNumber(text_.substr(atomStart, at_ - atomStart));
            skipBlanks();
            if (peek() != ')') {
                damage();
                return false;
            }
            ++at_;
            if (!atom)
                keep = false;
            cell.atom = atom.value_or(0);
        } else if (peek() == '=') {
            ++at_;
            auto value = readValue(kMorkValueLimit);
            if (!value)
                return false;
            // In a list, a member is written as the member's row id.
            const std::string *name = keep ? book_.columnName(cell.column) : nullptr;
            if (listRow && name && name->compare(0, 7, "Address") == 0) {
                const auto member = hexNumber(*value);
                if (!member)
                    keep = false;
                cell.atom = member.value_or(0);
            } else {
                cell.inlineValue = true;
                if (pass_ == Pass::Rows && keep)
                    cell.atom = book_.addInlineValue(std::move(*value));
            }
        } else {
            damage();
            return false;
        }
        if (keep)
            row.cells.push_back(cell);
        return true;
    }

    // "[id:^scope cells]": read whole in both passes, kept in the second.
    void readRow() {
        ++at_;
        skipBlanks();
        MorkRow row;
        row.id = readRowNumber();
        std::int64_t scope = 0;
        if (peek() == ':') {
            ++at_;
            if (peek() == '^' && at_ + 1 < text_.size() && text_[at_ + 1] != '-') {
                ++at_;
                scope = readRowNumber();
            } else {
                // A scope is a column id, never signed: "^-1" would pass for
                // the mark of a deleted row. Such a scope is garbled.
                if (peek() == '^')
                    damage();
                while (!atEnd() && !isBlank(text_[at_]) && text_[at_] != '(' && text_[at_] != ']')
                    ++at_;
            }
        }
        if (scope == 0 && book_.cardScope >= 0)
            scope = book_.cardScope;
        row.scope = scope;
        const bool listRow = pass_ == Pass::Rows && scope == book_.listScope && scope >= 0;
        for (;;) {
            skipSpace();
            if (atEnd()) {
                damage();
                break;
            }
            const char c = text_[at_];
            if (c == ']') {
                ++at_;
                break;
            }
            if (c != '(') {
                // Row-wide forms ("-" before a cell list and the like) are
                // not cells.
                if (c == '-') {
                    ++at_;
                    continue;
                }
                damage();
                break;
            }
            ++at_;
            if (!readCell(row, listRow))
                break;
        }
        if (pass_ == Pass::Rows)
            keepRow(std::move(row));
    }

    void keepRow(MorkRow row) {
        const std::int64_t scope = row.scope;
        if (book_.dataScope >= 0 && scope == book_.dataScope)
            return;
        if (book_.listScope >= 0 && scope == book_.listScope) {
            if (const auto *same = book_.rowsWith(row.id, scope))
                for (std::size_t index : *same)
                    if (book_.rows[index].scope == scope) {
                        book_.rows[index].cells = std::move(row.cells);
                        return;
                    }
            book_.addRow(std::move(row));
            return;
        }
        if (book_.deletedKind >= 0 && tableKind_ == book_.deletedKind) {
            if (const auto *same = book_.rowsWith(row.id, scope))
                for (std::size_t index : *same)
                    if (book_.rows[index].scope == scope)
                        book_.rows[index].scope = -1;
            return;
        }
        if (inGroup_) {
            if (const auto *same = book_.rowsWith(row.id, scope))
                for (std::size_t index : *same) {
                    MorkRow &old = book_.rows[index];
                    if (old.scope != scope)
                        continue;
                    for (const MorkCell &cell : row.cells)
                        for (MorkCell &oldCell : old.cells)
                            if (oldCell.column == cell.column) {
                                oldCell = cell;
                                break;
                            }
                    return;
                }
            // A row first written inside a group is a new row.
        }
        book_.addRow(std::move(row));
    }

    std::string_view text_;
    MorkBook &book_;
    std::size_t at_ = 0;
    Pass pass_ = Pass::Dictionaries;
    bool inGroup_ = false;
    std::int64_t tableKind_ = -1;
};

std::optional<std::string> readWholeFile(const std::string &path) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return std::nullopt;
    std::string text;
    char chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        text.append(chunk, got);
        if (got < sizeof chunk)
            break;
    }
    if (std::ferror(file.get()))
        return std::nullopt;
    return text;
}

} // namespace

MorkBook ParseMABText(std::string_view text) {
    MorkBook book;
    std::string_view firstLine = text.substr(0, text.find_first_of("\r\n"));
    firstLine = firstLine.substr(0, kFirstLineLimit);
    if (firstLine.find(kVersionMarker) == std::string_view::npos)
        return book;
    book.valid = true;
    MorkParser(text, book).run();
    return book;
}

MorkBook ParseMAB(const std::string &path) {
    const auto text = readWholeFile(path);
    if (!text)
        return {};
    MorkBook book = ParseMABText(*text);
    if (!book.valid)
        com_Log("QP Warning: Invalid MAB file");
    return book;
}

// ---------------------------------------------------------------------------
// Handing the book over.

namespace {

// Most bytes looked at for a line feed before a book is taken as one with
// carriage-return line ends.
constexpr std::size_t kLineFeedWindow = 500;
// Most characters of a contact field, of the last name made from the
// display name or address, of a list's name and of a member's texts.
constexpr std::size_t kCardFieldLimit = 256;
constexpr std::size_t kFallbackNameLimit = 63;
constexpr std::size_t kListNameLimit = 64;
constexpr std::size_t kMemberTextLimit = 255;
// The target system that takes UTF-8 contact texts.
constexpr int kUtf8TargetSystem = 6;

template <auto Field>
constexpr FieldSetter kSetCardField = &setField<Field, kCardFieldLimit>;
struct ColumnField {
    std::string_view column;
    FieldSetter set;
};
constexpr ColumnField kColumnFields[] = {
    {"FirstName", kSetCardField<&ItemFields::FirstName>},
    {"LastName", kSetCardField<&ItemFields::LastName>},
    {"WorkPhone", kSetCardField<&ItemFields::BusinessPhone>},
    {"HomePhone", kSetCardField<&ItemFields::HomePhone>},
    {"FaxNumber", kSetCardField<&ItemFields::BusinessFax>},
    {"PagerNumber", kSetCardField<&ItemFields::Pager>},
    {"CellularNumber", kSetCardField<&ItemFields::MobilePhone>},
    {"HomeAddress", kSetCardField<&ItemFields::HomeStreet>},
    {"HomeAddress2", kSetCardField<&ItemFields::HomeStreet2>},
    {"HomeCity", kSetCardField<&ItemFields::HomeCity>},
    {"HomeState", kSetCardField<&ItemFields::HomeState>},
    {"HomeZipCode", kSetCardField<&ItemFields::HomePostalCode>},
    {"HomeCountry", kSetCardField<&ItemFields::HomeCountry>},
    {"WorkAddress", kSetCardField<&ItemFields::BusinessStreet>},
    {"WorkAddress2", kSetCardField<&ItemFields::BusinessStreet2>},
    {"WorkCity", kSetCardField<&ItemFields::BusinessCity>},
    {"WorkState", kSetCardField<&ItemFields::BusinessState>},
    {"WorkZipCode", kSetCardField<&ItemFields::BusinessPostalCode>},
    {"WorkCountry", kSetCardField<&ItemFields::BusinessCountry>},
    {"JobTitle", kSetCardField<&ItemFields::Title>},
    {"Department", kSetCardField<&ItemFields::Department>},
    {"Company", kSetCardField<&ItemFields::Company>},
    {"SpouseName", kSetCardField<&ItemFields::Spouse>},
    {"WebPage1", kSetCardField<&ItemFields::WebPage>},
    {"PrimaryEmail", kSetCardField<&ItemFields::EmailAddress>},
    {"SecondEmail", kSetCardField<&ItemFields::EmailAddress2>},
};

bool beginsWithAny(std::string_view text, std::string_view starts) {
    return !text.empty() && starts.find(text.front()) != std::string_view::npos;
}

// Copies `text` to `copyPath` with a line feed after every carriage return.
bool writeWithLineFeeds(const std::string &text, const std::string &copyPath) {
    FileHandle out = openFile(copyPath, "wb");
    if (!out)
        return false;
    std::string copy;
    copy.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        copy += c;
        if (c == '\r')
            copy += '\n';
    }
    std::fwrite(copy.data(), 1, copy.size(), out.get());
    return closeWritten(out);
}

class MabReader {
public:
    MabReader(NetState &state, const MabRequest &request, const MorkBook &book)
        : state_(state), request_(request), book_(book),
          workDirBuffer_(request.workDir.c_str(), request.workDir.c_str() + request.workDir.size() + 1) {}

    void run() {
        listNames_ = listNames();
        readCards();
        if (!aborted_)
            readLists();
    }
    int count() const { return count_; }
    bool aborted() const { return aborted_; }

private:
    bool converting() const { return request_.writeMsg && request_.record; }
    int codePage() const { return state_.convertTo == kUtf8TargetSystem ? 65001 : 0; }

    void readCards() {
        ItemFields scratch{};
        for (const MorkRow &row : book_.rows) {
            if (row.scope < 0 || (book_.listScope >= 0 && row.scope == book_.listScope))
                continue;
            ItemFields &fields = converting() ? request_.record->Fields : scratch;
            if (converting())
                (void)com_ResetObject(request_.record);
            else
                scratch = ItemFields{};
            (void)copyToBuffer(fields.Categories, request_.bookName);
            for (const ColumnField &field : kColumnFields)
                field.set(fields, book_.cellText(row, field.column, kCardFieldLimit));
            const std::string display = book_.cellText(row, "DisplayName", kCardFieldLimit);
            const std::string_view email = record::text(fields.EmailAddress), last = record::text(fields.LastName);
            if (beginsWithAny(email, "([=<") || beginsWithAny(last, "(") || beginsWithAny(display, "("))
                continue;
            // A list named as another list's member is handed over as the
            // list, not as a contact.
            if (namesBookList(email, listNames_))
                continue;
            if (email.empty() && last.empty() && record::text(fields.Company).empty() && display.empty() &&
                record::text(fields.Title).empty())
                continue;
            if (record::text(fields.FirstName).empty() && last.empty())
                (void)copyToBuffer(
                    fields.LastName,
                    std::string_view(display.empty() ? std::string(email) : display).substr(0, kFallbackNameLimit));
            fields.ObjectType = ObjectContact;
            fields.CodePage = codePage();
            if (count_ >= state_.ItemLimit) {
                limitReached_ = true;
                return;
            }
            if (!converting()) {
                ++count_;
                continue;
            }
            if (!handOver())
                return;
            if (stopAsked_)
                return;
        }
    }

    // The list's name, or empty for a list row that is not handed over.
    std::string listTitle(const MorkRow &row) const {
        std::string title = book_.cellText(row, "ListName", kListNameLimit);
        if (title.empty() || title.front() == '=' || row.cells.empty())
            return {};
        return title;
    }

    std::vector<std::string> listNames() const {
        std::vector<std::string> names;
        if (book_.listScope < 0)
            return names;
        for (const MorkRow &row : book_.rows)
            if (row.scope == book_.listScope)
                if (std::string title = listTitle(row); !title.empty())
                    names.push_back(std::move(title));
        return names;
    }

    void readLists() {
        // A stop asked during the cards ends the cards only; the list loop
        // does not look at it, as in the SQLite books.
        if (limitReached_ || book_.listScope < 0)
            return;
        for (const MorkRow &row : book_.rows) {
            if (row.scope != book_.listScope)
                continue;
            const std::string title = listTitle(row);
            if (title.empty())
                continue;
            if (count_ >= state_.ItemLimit)
                return;
            if (!converting()) {
                ++count_;
                continue;
            }
            MessageRecord &record = *request_.record;
            (void)com_ResetObject(&record);
            (void)copyToBuffer(record.Fields.Title, title);
            record.Fields.EntryType = 1;
            record.Fields.CodePage = codePage();
            addMembers(record, row);
            record.Fields.ObjectType = ObjectContact;
            if (state_.switches.lsub)
                com_Log("Distribution list: %s", title.c_str());
            if (!handOver())
                return;
        }
    }

    // The list's members, in the order of its cells. A list that names
    // its member count ("ListTotalAddresses") has Address1 up to that
    // number: Thunderbird leaves the cells of removed members behind
    // when a list shrinks, and reads only the first ones.
    void addMembers(MessageRecord &record, const MorkRow &list) {
        const std::optional<unsigned long> total = memberTotal(list);
        for (const MorkCell &cell : list.cells) {
            const std::string *column = book_.columnName(cell.column);
            if (!column || column->compare(0, 7, "Address") != 0 || cell.inlineValue)
                continue;
            if (total && !addressNumberWithin(std::string_view(*column).substr(7), *total))
                continue;
            const MorkRow *member = book_.findRow(static_cast<std::int64_t>(cell.atom), book_.cardScope);
            if (!member)
                continue;
            const std::string address = book_.cellText(*member, "PrimaryEmail", kMemberTextLimit);
            std::string name = book_.cellText(*member, "DisplayName", kMemberTextLimit);
            if (name.empty() && address.empty())
                continue;
            if (name.empty())
                name = address;
            (void)addMemberRecipient(record, state_.toolkit.settings.RecipientLimit, RecipTo, name, address);
        }
    }

    // The list's "ListTotalAddresses" (hexadecimal, as Mork keeps its
    // numbers), when it is a number.
    std::optional<unsigned long> memberTotal(const MorkRow &list) const {
        const std::string text = book_.cellText(list, "ListTotalAddresses", kCardFieldLimit);
        if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        return std::stoul(text, nullptr, 16);
    }

    // Whether the (decimal) number after "Address" in a member column is 1
    // to `total`.
    static bool addressNumberWithin(std::string_view number, unsigned long total) {
        if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const unsigned long value = std::stoul(std::string(number));
        return value >= 1 && value <= total;
    }

    // Sizes, translates and hands the record to the writer, reports it and
    // frees its parts. False when the writer stopped the book.
    bool handOver() {
        MessageRecord &record = *request_.record;
        (void)com_AttachSize(&record, request_.workDir.c_str(), 0, state_.switches.maxAttachSize);
        (void)com_AddressTranslate(&record);
        const int answer = writeBookItem(request_.writeMsg, record, workDirBuffer_.data(), count_, request_.path);
        ++count_;
        if (answer == WriteMsgStopFolder)
            aborted_ = true;
        if (reportItemStatus(request_.statusCallback, record, writerRefused(answer) ? StatusNotWritten : StatusWritten))
            stopAsked_ = true;
        (void)com_Deallocate_All(&record, request_.workDir.c_str());
        (void)com_Deallocate(&record, request_.workDir.c_str());
        return !aborted_;
    }

    NetState &state_;
    const MabRequest &request_;
    const MorkBook &book_;
    std::vector<char> workDirBuffer_;
    std::vector<std::string> listNames_;
    int count_ = 0;
    bool stopAsked_ = false, limitReached_ = false, aborted_ = false;
};

} // namespace

MabResult ProcessMAB(NetState &state, const MabRequest &request) {
    MabResult out;
    if (state.switches.debug)
        com_Log("debug: in ProcessMAB, BookName=%s", request.bookName.c_str());
    const bool converting = request.writeMsg && request.record;
    if (converting)
        com_Log("Processing MAB file: %s", request.path.c_str());
    const auto text = readWholeFile(request.path);
    if (!text) {
        com_Log("QP Warning: Unable to open %s", request.path.c_str());
        return out;
    }
    std::string path = request.path;
    std::string copyPath;
    if (text->substr(0, kLineFeedWindow).find('\n') == std::string::npos && !text->empty()) {
        copyPath = request.workDir + "abook_new.mab";
        if (writeWithLineFeeds(*text, copyPath)) {
            com_Log("Using temporary address book file %s", copyPath.c_str());
            path = copyPath;
        } else {
            com_Log("QP Warning: cannot write the temporary file %s; the book is read as it is",
                    pathReason(copyPath, errno).c_str());
            std::remove(copyPath.c_str());
            copyPath.clear();
        }
    }
    const MorkBook book = ParseMAB(path);
    if (!copyPath.empty())
        std::remove(copyPath.c_str());
    if (state.switches.debug)
        com_Log("debug: done ParseMAB, nMABEntries=%d, BookName=%s", static_cast<int>(book.rows.size()),
                request.bookName.c_str());
    if (book.cut)
        com_Log("QP Warning: %s holds ids, names or values longer than the reader keeps; they were cut",
                request.path.c_str());
    if (book.damaged)
        com_Log("QP Warning: %s is damaged at byte %zu; the rows before the damage are read", request.path.c_str(),
                book.damageAt);
    MabReader reader(state, request, book);
    reader.run();
    takeReaderOutcome(out, reader);
    return out;
}

} // namespace qp::qpnet
