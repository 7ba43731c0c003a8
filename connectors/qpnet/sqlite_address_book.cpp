// The SQLite address-book reader of the Thunderbird connector.
#include "connectors/qpnet/sqlite_address_book.h"

#include <cerrno>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/file_handle.h"
#include "base/system_reason.h"
#include "base/text_buffer.h"
#include "base/text_lines.h"
#include "connectors/qpnet/address_book_items.h"
#include "connectors/qpnet/contact_field_setter.h"
#include "qp/codes.h"
#include "qp/com_attach.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "toolkit/vcard_lines.h"
#include "toolkit/vcard_parser.h"

namespace qp::qpnet {

namespace {

// Most characters of an id line read from a temporary file.
constexpr std::size_t kIdLineLimit = 499;
// Most characters of a list member's name and address.
constexpr std::size_t kMemberTextLimit = 255;
constexpr std::string_view kVCardProperty = "_vCard";

constexpr const char *kVCardQuery = "select * from properties";
constexpr const char *kCardsQuery = "select * from cards";
constexpr const char *kListsQuery = "select * from lists";
constexpr const char *kCardPropertiesQuery = "select * from properties where card = ?";
constexpr const char *kListCardsQuery = "select * from list_cards where list = ?";
// The lists and the cards' addresses, read before the cards to tell a
// list's own card from a contact.
constexpr const char *kListNamesQuery = "select uid, name from lists";
constexpr const char *kCardAddressesQuery = "select card, value from properties where name = 'PrimaryEmail'";
constexpr const char *kCardsTableQuery = "select 1 from sqlite_master where type = 'table' and name = 'cards'";
// A book without a "cards" table keeps its cards in "properties" alone:
// every card there that is no vCard, in the order its first property was
// stored.
constexpr const char *kPropertyCardsQuery =
    "select card from properties group by card having sum(name = '_vCard') = 0 order by min(rowid)";

// A "name" property and the contact field that receives its value.
struct PropertyField {
    std::string_view property;
    FieldSetter set;
};
constexpr PropertyField kPropertyFields[] = {
    {"DisplayName", &setField<&ItemFields::DisplayName>},
    {"PrimaryEmail", &setField<&ItemFields::EmailAddress>},
    {"FirstName", &setField<&ItemFields::FirstName>},
    {"LastName", &setField<&ItemFields::LastName>},
    {"Company", &setField<&ItemFields::Company>},
    {"Department", &setField<&ItemFields::Department>},
    {"JobTitle", &setField<&ItemFields::Title>},
    {"HomePhone", &setField<&ItemFields::HomePhone>},
    {"CellularNumber", &setField<&ItemFields::MobilePhone>},
    {"PagerNumber", &setField<&ItemFields::Pager>},
    {"HomeState", &setField<&ItemFields::HomeState>},
    {"HomeCity", &setField<&ItemFields::HomeCity>},
    {"HomeCountry", &setField<&ItemFields::HomeCountry>},
    {"HomeZipCode", &setField<&ItemFields::HomePostalCode>},
    {"HomeAddress", &setField<&ItemFields::HomeStreet>},
    {"HomeAddress2", &setField<&ItemFields::HomeStreet2>},
    {"WorkPhone", &setField<&ItemFields::BusinessPhone>},
    {"FaxNumber", &setField<&ItemFields::BusinessFax>},
    {"SecondEmail", &setField<&ItemFields::EmailAddress2>},
    {"WebPage1", &setField<&ItemFields::WebPage>},
    {"WorkCountry", &setField<&ItemFields::BusinessCountry>},
    {"WorkZipCode", &setField<&ItemFields::BusinessPostalCode>},
    {"WorkState", &setField<&ItemFields::BusinessState>},
    {"WorkCity", &setField<&ItemFields::BusinessCity>},
    {"WorkAddress2", &setField<&ItemFields::BusinessStreet2>},
    {"WorkAddress", &setField<&ItemFields::BusinessStreet>},
};

// The book's path as a read-only SQLite URI: every byte but the unreserved
// ones and "/" percent-encoded, so "?", "#" and "%" in a file name stay
// part of the name.
std::string readOnlyUri(const std::string &path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("-._~/", c)) {
            uri += static_cast<char>(c);
            continue;
        }
        uri += '%';
        uri += kHex[c >> 4];
        uri += kHex[c & 0x0f];
    }
    return uri + "?mode=ro";
}

struct DatabaseCloser {
    void operator()(sqlite3 *db) const noexcept { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const noexcept { sqlite3_finalize(statement); }
};

// Runs `sql`, binding `id` to its one parameter when given, and calls `row`
// for each row. SQLite's error text when the statement fails.
std::optional<std::string> runQuery(sqlite3 *db, const char *sql, const std::string *id,
                                    const std::function<void(sqlite3_stmt *)> &row) {
    sqlite3_stmt *raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(raw);
    if (prepared != SQLITE_OK || !raw)
        return std::string(sqlite3_errmsg(db));
    if (id && sqlite3_bind_text(raw, 1, id->data(), static_cast<int>(id->size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return std::string(sqlite3_errmsg(db));
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE)
            return std::nullopt;
        if (step != SQLITE_ROW)
            return std::string(sqlite3_errmsg(db));
        row(raw);
    }
}

// The column named exactly `name`, or -1.
int columnNamed(sqlite3_stmt *statement, const char *name) {
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i)
        if (const char *column = sqlite3_column_name(statement, i); column && std::strcmp(column, name) == 0)
            return i;
    return -1;
}

// A column's value as text, up to any NUL in it ("" for NULL).
std::string columnText(sqlite3_stmt *statement, int column) {
    const unsigned char *text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char *>(text)) : std::string();
}

// The value of the column after "name" in a row of "properties", with the
// name, when the row has both.
std::optional<std::pair<std::string, std::string>> propertyOf(sqlite3_stmt *statement) {
    const int name = columnNamed(statement, "name");
    if (name < 0 || name + 1 >= sqlite3_column_count(statement))
        return std::nullopt;
    return std::make_pair(columnText(statement, name), columnText(statement, name + 1));
}

// The errors the book's reading reports on the standard output.
void printSqlError(const char *query, const std::string &error) {
    std::fprintf(stdout, "SQL error on %s: %s\n", query, error.c_str());
    std::fflush(stdout);
}

bool hasByteAboveAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return true;
    return false;
}

std::string twoDigits(long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Reads one book: the collecting queries, then (with a writer) the cards,
// the vCards and the lists.
class AbookReader {
public:
    AbookReader(NetState &state, const AbookRequest &request, sqlite3 *db)
        : state_(state), request_(request), db_(db), addressesPath_(request.workDir + "addresses.tmp"),
          mainCardsPath_(request.workDir + "maincards.tmp"), listsPath_(request.workDir + "lists.tmp"),
          listCardsPath_(request.workDir + "cards.tmp"),
          workDirBuffer_(request.workDir.c_str(), request.workDir.c_str() + request.workDir.size() + 1) {}

    // The collecting queries; false when a temporary file could not be
    // made, which ends the reading.
    bool collect() { return collectVCards() && collectCards() && collectLists(); }

    void convert() {
        convertCards();
        if (!ended())
            convertVCards();
        if (!ended())
            convertLists();
    }

    int count() const { return cards_ + vCards_ + lists_; }
    bool aborted() const { return aborted_; }

    void removeTemporaryFiles() const {
        for (const std::string *path : {&addressesPath_, &listsPath_, &mainCardsPath_, &listCardsPath_})
            std::remove(path->c_str());
    }

private:
    // Where a vCard text begins in "addresses.tmp", and how it is read.
    struct VCardText {
        long start = 0;
        bool utf8 = false;
    };

    bool collectVCards() {
        FileHandle out = openFile(addressesPath_, "wb");
        if (!out) {
            com_Log("Cannot open temp file %s", addressesPath_.c_str());
            return false;
        }
        const auto error = runQuery(db_, kVCardQuery, nullptr, [&](sqlite3_stmt *row) {
            const auto property = propertyOf(row);
            if (!property || property->first != kVCardProperty)
                return;
            const std::string &text = property->second;
            // SQLite keeps text as UTF-8; older books may hold Latin-1 bytes.
            const bool utf8 = state_.switches.utf8 || (hasByteAboveAscii(text) && toolkit::isUtf8(text));
            vCardTexts_.push_back({std::ftell(out.get()), utf8});
            std::fwrite(text.data(), 1, text.size(), out.get());
            std::fputc('\n', out.get());
            ++vCards_;
        });
        if (error)
            com_Log("SQL error on %s: %s", kVCardQuery, error->c_str());
        return finishTemporaryFile(out, addressesPath_);
    }

    // What tells a list's own card from a contact: the lists' ids and
    // names, and the cards whose address names one of the lists. Books
    // without lists (or without a "lists" table) have no such cards.
    void findListCards() {
        std::vector<std::string> names;
        (void)runQuery(db_, kListNamesQuery, nullptr, [&](sqlite3_stmt *row) {
            listIds_.insert(columnText(row, 0));
            names.push_back(columnText(row, 1));
        });
        if (names.empty())
            return;
        (void)runQuery(db_, kCardAddressesQuery, nullptr, [&](sqlite3_stmt *row) {
            if (namesBookList(columnText(row, 1), names))
                listIds_.insert(columnText(row, 0));
        });
    }

    bool collectCards() {
        findListCards();
        FileHandle out = openFile(mainCardsPath_, "wb");
        if (!out) {
            std::fprintf(stdout, "Cannot open temp file\n");
            std::fflush(stdout);
            return false;
        }
        auto writeId = [&](const std::string &id) {
            // A list's own card (Thunderbird keeps one for a list that is
            // another list's member) is the list, handed over with the
            // lists; as a contact it would be a second, false entry.
            if (listIds_.count(id) != 0)
                return;
            std::fwrite(id.data(), 1, id.size(), out.get());
            std::fputc('\n', out.get());
            ++cards_;
        };
        const auto error = runQuery(db_, kCardsQuery, nullptr, [&](sqlite3_stmt *row) {
            if (const int uid = columnNamed(row, "uid"); uid >= 0)
                writeId(columnText(row, uid));
        });
        if (error) {
            printSqlError(kCardsQuery, *error);
            if (!hasCardsTable()) {
                com_Log("QP Info: %s has no cards table; its cards are read from its properties",
                        request_.path.c_str());
                const auto fallback = runQuery(db_, kPropertyCardsQuery, nullptr,
                                               [&](sqlite3_stmt *row) { writeId(columnText(row, 0)); });
                if (fallback)
                    com_Log("SQL error on %s: %s", kPropertyCardsQuery, fallback->c_str());
            }
        }
        return finishTemporaryFile(out, mainCardsPath_);
    }

    bool collectLists() {
        FileHandle out = openFile(listsPath_, "wb");
        if (!out) {
            com_Log("Cannot open list temp file %s", listsPath_.c_str());
            return false;
        }
        const auto error = runQuery(db_, kListsQuery, nullptr, [&](sqlite3_stmt *row) {
            const int uid = columnNamed(row, "uid"), name = columnNamed(row, "name");
            if (uid < 0 || name < 0)
                return;
            std::string line = columnText(row, uid) + ";" + columnText(row, name);
            // One line per list: a line break in a name would start another.
            for (char &c : line)
                if (c == '\r' || c == '\n')
                    c = ' ';
            std::fwrite(line.data(), 1, line.size(), out.get());
            std::fputc('\n', out.get());
            ++lists_;
        });
        if (error)
            com_Log("SQL error on %s: %s", kListsQuery, error->c_str());
        return finishTemporaryFile(out, listsPath_);
    }

    bool finishTemporaryFile(FileHandle &file, const std::string &path) {
        if (closeWritten(file))
            return true;
        com_Log("QP Error: cannot write the temporary file %s", pathReason(path, errno).c_str());
        return false;
    }

    bool hasCardsTable() {
        bool found = false;
        (void)runQuery(db_, kCardsTableQuery, nullptr, [&](sqlite3_stmt *) { found = true; });
        return found;
    }

    // The properties of card `id` into `fields`; the birthday when the card
    // has a day, month and year above 0.
    void propertiesToRecord(ItemFields &fields, const std::string &id) {
        long day = 0, month = 0, year = 0;
        const auto error = runQuery(db_, kCardPropertiesQuery, &id, [&](sqlite3_stmt *row) {
            const auto property = propertyOf(row);
            if (!property)
                return;
            const auto &[name, value] = *property;
            if (name == "BirthDay")
                day = std::strtol(value.c_str(), nullptr, 10);
            else if (name == "BirthMonth")
                month = std::strtol(value.c_str(), nullptr, 10);
            else if (name == "BirthYear")
                year = std::strtol(value.c_str(), nullptr, 10);
            for (const PropertyField &field : kPropertyFields)
                if (field.property == name)
                    field.set(fields, value);
        });
        if (error)
            printSqlError(kCardPropertiesQuery, *error);
        if (day > 0 && month > 0 && year > 0)
            (void)copyToBuffer(fields.Birthday, twoDigits(month) + "/" + twoDigits(day) + "/" + std::to_string(year));
    }

    // A card without first and last name takes them from its display name.
    // A name of one word is the last name alone (the split gives it as the
    // first name too).
    static void splitDisplayName(ItemFields &fields) {
        if (!record::text(fields.FirstName).empty() || !record::text(fields.LastName).empty() ||
            record::text(fields.DisplayName).empty())
            return;
        const std::string display(record::text(fields.DisplayName));
        char first[QP_NAME_BUFFER] = "", last[QP_NAME_BUFFER] = "", converted[QP_NAME_BUFFER] = "";
        (void)com_NameConvert(display.c_str(), "/fn/ln", first, last, converted, nullptr);
        auto textOf = [](const char(&buffer)[QP_NAME_BUFFER]) {
            return std::string_view(buffer, boundedLength(buffer, QP_NAME_BUFFER));
        };
        if (textOf(last).empty()) {
            (void)copyToBuffer(fields.LastName, textOf(converted));
            return;
        }
        (void)copyToBuffer(fields.FirstName, textOf(first));
        (void)copyToBuffer(fields.LastName, textOf(last));
    }

    void convertCards() {
        MessageRecord &record = *request_.record;
        FileHandle ids = openFile(mainCardsPath_, "rb");
        std::string id;
        while (ids && !ended() && !stopAsked_ && readLinePiece(ids.get(), kIdLineLimit, id)) {
            (void)com_ResetObject(&record);
            record.Fields.ObjectType = ObjectContact;
            propertiesToRecord(record.Fields, id);
            splitDisplayName(record.Fields);
            if (state_.switches.lsub)
                com_Log("Contact entry: %s <%s>", std::string(record::text(record.Fields.DisplayName)).c_str(),
                        std::string(record::text(record.Fields.EmailAddress)).c_str());
            handOver(record);
        }
    }

    void convertVCards() {
        MessageRecord &record = *request_.record;
        FileHandle texts = openFile(addressesPath_, "rb");
        if (!texts)
            return;
        // A stop asked during the cards still lets one vCard item through.
        for (;;) {
            state_.toolkit.settings.SourceIsUtf8 = readsAsUtf8(std::ftell(texts.get()));
            int group = 0;
            (void)com_ResetObject(&record);
            if (toolkit::parseVCard(state_.toolkit, record, texts.get(), group) == 1)
                break;
            record.Fields.ObjectType = ObjectContact;
            if (group == 1)
                record.Fields.EntryType = 1;
            if (state_.switches.lsub)
                com_Log("Contact entry: %s, %s <%s>", std::string(record::text(record.Fields.LastName)).c_str(),
                        std::string(record::text(record.Fields.FirstName)).c_str(),
                        std::string(record::text(record.Fields.EmailAddress)).c_str());
            handOver(record);
            if (ended() || stopAsked_)
                break;
        }
        (void)com_Deallocate_All(&record, request_.workDir.c_str());
        state_.toolkit.settings.SourceIsUtf8 = state_.switches.utf8;
    }

    // How the vCard text that holds file position `at` is read.
    bool readsAsUtf8(long at) const {
        bool utf8 = state_.switches.utf8;
        for (const VCardText &text : vCardTexts_) {
            if (text.start > at)
                break;
            utf8 = text.utf8;
        }
        return utf8;
    }

    // The lists, each with its members; the list loop does not look at a
    // stop request.
    void convertLists() {
        MessageRecord &record = *request_.record;
        FileHandle lists = openFile(listsPath_, "rb");
        std::string line;
        while (lists && !ended() && readLinePiece(lists.get(), kIdLineLimit, line)) {
            const std::size_t semicolon = line.find(';');
            if (semicolon == std::string::npos)
                continue;
            const std::string id = line.substr(0, semicolon), name = line.substr(semicolon + 1);
            if (!collectMembers(id))
                break;
            (void)com_ResetObject(&record);
            addMembers(record);
            (void)copyToBuffer(record.Fields.Title, name);
            record.Fields.EntryType = 1;
            record.Fields.ObjectType = ObjectContact;
            if (state_.switches.lsub)
                com_Log("Distribution list: %s", name.c_str());
            handOver(record);
        }
    }

    // The card ids of list `id` into "cards.tmp"; false when the file
    // cannot be made.
    bool collectMembers(const std::string &id) {
        FileHandle out = openFile(listCardsPath_, "wb");
        if (!out) {
            com_Log("Cannot open temp file %s", listCardsPath_.c_str());
            return false;
        }
        const auto error = runQuery(db_, kListCardsQuery, &id, [&](sqlite3_stmt *row) {
            if (const int card = columnNamed(row, "card"); card >= 0) {
                const std::string member = columnText(row, card);
                std::fwrite(member.data(), 1, member.size(), out.get());
                std::fputc('\n', out.get());
            }
        });
        if (error)
            com_Log("SQL error on %s: %s", kListCardsQuery, error->c_str());
        return finishTemporaryFile(out, listCardsPath_);
    }

    // Each member of "cards.tmp" as a To recipient named by its display
    // name and addressed by its primary e-mail. The members' properties go
    // into a record of their own, so the list carries none of them.
    void addMembers(MessageRecord &record) {
        FileHandle members = openFile(listCardsPath_, "rb");
        auto scratch = std::make_unique<ItemFields>();
        std::string member;
        while (members && readLinePiece(members.get(), kIdLineLimit, member)) {
            *scratch = ItemFields{};
            propertiesToRecord(*scratch, member);
            (void)addMemberRecipient(record, state_.toolkit.settings.RecipientLimit, RecipTo,
                                     cutUtf8(record::text(scratch->DisplayName), kMemberTextLimit),
                                     cutUtf8(record::text(scratch->EmailAddress), kMemberTextLimit));
        }
    }

    // Sizes, translates and hands the item to the writer, reports it and
    // frees its parts. Nothing is handed over once the item limit is
    // reached; a writer answering 1235 ends the book.
    void handOver(MessageRecord &record) {
        (void)com_AttachSize(&record, request_.workDir.c_str(), 0, state_.switches.maxAttachSize);
        (void)com_AddressTranslate(&record);
        if (itemNumber_ >= state_.ItemLimit) {
            limitReached_ = true;
            (void)com_Deallocate_All(&record, request_.workDir.c_str());
            return;
        }
        const int answer = writeBookItem(request_.writeMsg, record, workDirBuffer_.data(), itemNumber_, request_.path);
        ++itemNumber_;
        if (answer == WriteMsgStopFolder)
            aborted_ = true;
        if (reportItemStatus(request_.statusCallback, record, writerRefused(answer) ? StatusNotWritten : StatusWritten))
            stopAsked_ = true;
        (void)com_Deallocate_All(&record, request_.workDir.c_str());
        (void)com_Deallocate(&record, request_.workDir.c_str());
    }

    bool ended() const { return aborted_ || limitReached_; }

    NetState &state_;
    const AbookRequest &request_;
    sqlite3 *db_;
    const std::string addressesPath_, mainCardsPath_, listsPath_, listCardsPath_;
    std::vector<char> workDirBuffer_;
    std::vector<VCardText> vCardTexts_;
    std::unordered_set<std::string> listIds_; // lists, and cards that stand for one
    int cards_ = 0, vCards_ = 0, lists_ = 0;
    int itemNumber_ = 0;
    bool stopAsked_ = false, limitReached_ = false, aborted_ = false;
};

} // namespace

AbookResult ProcessAbook(NetState &state, const AbookRequest &request) {
    AbookResult out;
    if (state.switches.debug)
        com_Log("debug: in ProcessAbook for sqlite database %s", request.path.c_str());
    sqlite3 *raw = nullptr;
    const int opened =
        sqlite3_open_v2(readOnlyUri(request.path).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    Database db(raw);
    if (opened != SQLITE_OK) {
        com_Log("QP Warning: cannot open database, error=%d", opened);
        return out;
    }
    AbookReader reader(state, request, db.get());
    if (reader.collect() && request.writeMsg && request.record)
        reader.convert();
    db.reset();
    reader.removeTemporaryFiles();
    takeReaderOutcome(out, reader);
    return out;
}

} // namespace qp::qpnet
