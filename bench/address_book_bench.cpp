// The Thunderbird connector's address-book readers on one generated book
// of contacts with 30 cells each, as a Mork file (abook.mab, every value an
// atom of its own, so a book of 10,000 contacts holds 300,000 atoms)
// and, as the peer, the same contacts as an SQLite book (abook.sqlite) read
// by the SQLite reader. Each reader hands every contact to a writer
// callback that keeps nothing. Run at 10,000 and 20,000 contacts: twice
// the book should take about twice the time. Reported: contacts/s
// (items_per_second) and the contacts of each side, which must be equal.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench_support.h"
#include "connectors/qpnet/mork_address_book.h"
#include "connectors/qpnet/sqlite_address_book.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "qp/com_record.h"

#ifndef QP_BIN_DIR
// Generates the same contacts as a Mork file and as an SQLite database, then times one reader on
// each. The books are built on first use for a given contact count and kept for later benchmarks,
// so both readers share one folder per count. Each benchmark passes its reader call to runReader,
// which starts the engine job, times the reading, ends the job and checks the number of contacts.
// Building the books happens before the timed loop and does not count.
#define QP_BIN_DIR "."
#endif

namespace {

namespace fs = std::filesystem;

// The 30 columns of each contact: the 26 the readers fill and 4 more.
constexpr const char *kColumns[] = {"FirstName",   "LastName",     "DisplayName",  "PrimaryEmail", "SecondEmail",
                                    "WorkPhone",   "HomePhone",    "FaxNumber",    "PagerNumber",  "CellularNumber",
                                    "HomeAddress", "HomeAddress2", "HomeCity",     "HomeState",    "HomeZipCode",
                                    "HomeCountry", "WorkAddress",  "WorkAddress2", "WorkCity",     "WorkState",
                                    "WorkZipCode", "WorkCountry",  "JobTitle",     "Department",   "Company",
                                    "WebPage1",    "NickName",     "Notes",        "Custom1",      "SpouseName"};
// Sizes both generators and the Mork column ids, so a column added to the list reaches both books
// without further change.
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

// Card and column together make each value different, so no two atoms of the Mork book share a
// text. Both writers call this, which keeps the contents of the two books equal.
std::string valueOf(int card, int column) {
    return std::string(kColumns[column]) + " of contact " + std::to_string(card);
}

// Gives upper-case digits without a prefix, the form in which the Mork text writes its ids: 0x90 +
// 29 becomes "AD". The 24 bytes hold the 16 digits of a 64-bit value and the NUL.
std::string hex(long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lX", value);
    return text;
}

// Both books of `cards` contacts and an engine job's folders in a
// temporary folder, removed at exit.
class GeneratedBooks {
public:
    // folder_ is initialised before the body runs, so the path exists when the writers use it. The
    // "work" subfolder is the one runReader later gives to the engine job.
    explicit GeneratedBooks(int cards) : cards_(cards), folder_("qp-abookbench") {
        fs::create_directories(folder() + "work");
        writeMork();
        writeSqlite();
    }
    std::string mork() const { return folder() + "abook.mab"; }
    std::string sqlite() const { return folder() + "abook.sqlite"; }
    const std::string &folder() const { return folder_.path(); }
    int cards() const { return cards_; }

private:
    // Builds the whole file in memory. The value dictionaries go straight into `text` while the
    // rows collect in `rows`, because the table that holds the rows is written after all the atoms
    // they refer to.
    void writeMork() const {
        std::string text = "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n< <(a=c)> // (f=iso-8859-1)\n"
                           "  (80=ns:addrbk:db:row:scope:card:all)(81=ns:addrbk:db:row:scope:list:all)\n"
                           "  (82=ns:addrbk:db:row:scope:data:all)(83=ns:addrbk:db:table:kind:pab)\n";
        // The ids 90 to AD follow the fixed ids 80 to 83 and stay below 100, where the value atoms
        // begin. More than 112 columns would run into the atoms.
        for (int column = 0; column < kColumnCount; ++column)
            text += "  (" + hex(0x90 + column) + "=" + kColumns[column] + ")\n";
        text += ">\n";
        long atom = 0x100;
        std::string rows;
        for (int card = 1; card <= cards_; ++card) {
            text += "<";
            rows += "  [" + hex(card);
            // `atom` is not reset between contacts: contact 1 uses 100 to 11D in hexadecimal,
            // contact 2 starts at 11E.
            for (int column = 0; column < kColumnCount; ++column, ++atom) {
                text += "(" + hex(atom) + "=" + valueOf(card, column) + ")";
                // A cell holds two references, the column id and the atom id, and must use the
                // same `atom` as the dictionary entry just added.
                rows += "(^" + hex(0x90 + column) + "^" + hex(atom) + ")";
            }
            text += ">\n";
            rows += "]\n";
        }
        // ^80 and ^83 point to the card scope and the table kind declared at the top of the file.
        text += "{1:^80 {(k^83:c)(s=9)}\n" + rows + "}\n";
        std::FILE *file = std::fopen(mork().c_str(), "wb");
        if (!file)
            std::abort();
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    void writeSqlite() const {
        sqlite3 *db = nullptr;
        if (sqlite3_open(sqlite().c_str(), &db) != SQLITE_OK)
            std::abort();
        // The BEGIN at the end puts all inserts into one transaction. Without it each insert would
        // commit by itself, 310,000 times for 10,000 contacts.
        sqlite3_exec(db,
                     "CREATE TABLE cards (uid TEXT PRIMARY KEY, localId INTEGER);"
                     "CREATE TABLE properties (card TEXT, name TEXT, value TEXT, PRIMARY KEY(card, name));"
                     "CREATE TABLE lists (uid TEXT PRIMARY KEY, localId INTEGER, name TEXT, nickName TEXT, "
                     "description TEXT);"
                     "CREATE TABLE list_cards (list TEXT, card TEXT, PRIMARY KEY(list, card));"
                     "BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt *card = nullptr, *property = nullptr;
        // Both statements are compiled once and reused for every row, with a reset after each step
        // so that new values can be bound.
        sqlite3_prepare_v2(db, "INSERT INTO cards VALUES (?, ?)", -1, &card, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO properties VALUES (?, ?, ?)", -1, &property, nullptr);
        for (int i = 1; i <= cards_; ++i) {
            const std::string uid = "card-" + std::to_string(i);
            sqlite3_bind_text(card, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(card, 2, i);
            sqlite3_step(card);
            sqlite3_reset(card);
            for (int column = 0; column < kColumnCount; ++column) {
                const std::string value = valueOf(i, column);
                // The uid and the value are local strings, so SQLite is told to copy them. The
                // column name is a literal that lives as long as the program and needs no copy.
                sqlite3_bind_text(property, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(property, 2, kColumns[column], -1, SQLITE_STATIC);
                sqlite3_bind_text(property, 3, value.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(property);
                sqlite3_reset(property);
            }
        }
        // Statements must be finalized before the close; sqlite3_close refuses a connection that
        // still has open ones.
        sqlite3_finalize(card);
        sqlite3_finalize(property);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    int cards_;
    qp::bench::ScratchFolder folder_;
};

// The static map owns the books until the program exits, when their scratch folders are removed
// with them.
GeneratedBooks &generatedBooks(int cards) {
    static std::map<int, std::unique_ptr<GeneratedBooks>> books;
    // Looking up a new count inserts an empty pointer, which the next lines fill through the
    // reference.
    auto &slot = books[cards];
    if (!slot)
        slot = std::make_unique<GeneratedBooks>(cards);
    return *slot;
}

int keepNothing(MessageRecord *, char *, char *, int) { return 0; }

// Runs `read` (a reader over the book, returning the contacts it handed
// over) in an engine job of the books' folder.
template <typename Read>
void runReader(benchmark::State &state, Read read) {
    const GeneratedBooks &books = generatedBooks(static_cast<int>(state.range(0)));
    std::string system = books.folder(), work = books.folder() + "work/", parameters = "/LTEXT";
    com_Initialize(system.data(), work.data(), parameters.data(), QP_BIN_DIR);
    qp::toolkit::ToolkitState toolkit;
    qp::qpnet::NetState net(toolkit);
    auto record = std::make_unique<MessageRecord>();
    com_ResetObject(record.get());
    int contacts = 0;
    // Only the reading is timed; `contacts` keeps the count of the last pass.
    for (auto _ : state)
        contacts = read(net, books, record.get(), work);
    com_Terminate();
    // A reader that drops contacts would look fast, so a wrong count turns the result into an
    // error.
    if (contacts != books.cards())
        state.SkipWithError("the reader did not hand over every contact");
    state.counters["contacts"] = contacts;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * contacts);
}

void BM_MorkBook(benchmark::State &state) {
    runReader(state, [](qp::qpnet::NetState &net, const GeneratedBooks &books, MessageRecord *record,
                        const std::string &work) {
        qp::qpnet::MabRequest request;
        request.path = books.mork();
        request.bookName = "Contacts";
        request.record = record;
        request.writeMsg = keepNothing;
        request.workDir = work;
        return qp::qpnet::ProcessMAB(net, request).count;
    });
}
// Each argument arrives as state.range(0), the number of contacts. Iterations(1) makes each result
// a single reading of the book, not an average over several.
BENCHMARK(BM_MorkBook)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SqliteBook(benchmark::State &state) {
    runReader(state, [](qp::qpnet::NetState &net, const GeneratedBooks &books, MessageRecord *record,
                        const std::string &work) {
        qp::qpnet::AbookRequest request;
        request.path = books.sqlite();
        request.record = record;
        request.writeMsg = keepNothing;
        request.workDir = work;
        return qp::qpnet::ProcessAbook(net, request).count;
    });
}
BENCHMARK(BM_SqliteBook)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
