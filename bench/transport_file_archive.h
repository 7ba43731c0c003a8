// What the Transport File benchmarks share: mail-like part data and an
// engine job with a fresh Transport File to write into.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "connectors/trf/session.h"
#include "connectors/trf/writer.h"
#include "engine/job/engine_job.h"
#include "engine/log/job_log.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"

namespace qp::trf::bench {

// The part data of a run: mail-like text or random bytes.
inline std::string partData(std::size_t size, bool textLike) {
    // The order carries weight: the draw below favours the front, so common words belong there.
    // Inserting or removing a word shifts the indexes and changes the generated text. The accented
    // words are UTF-8 bytes, and where an "e" follows a hex escape the word is split into two
    // literals, because the escape would take in the "e" as a further digit.
    static const char *const kWords[] = {"the",
                                         "of",
                                         "and",
                                         "to",
                                         "a",
                                         "in",
                                         "for",
                                         "is",
                                         "on",
                                         "that",
                                         "by",
                                         "this",
                                         "with",
                                         "you",
                                         "it",
                                         "not",
                                         "or",
                                         "be",
                                         "are",
                                         "from",
                                         "at",
                                         "as",
                                         "your",
                                         "all",
                                         "have",
                                         "new",
                                         "more",
                                         "an",
                                         "was",
                                         "we",
                                         "will",
                                         "can",
                                         "us",
                                         "about",
                                         "if",
                                         "my",
                                         "has",
                                         "but",
                                         "our",
                                         "one",
                                         "other",
                                         "do",
                                         "no",
                                         "they",
                                         "he",
                                         "up",
                                         "may",
                                         "what",
                                         "which",
                                         "their",
                                         "out",
                                         "use",
                                         "any",
                                         "there",
                                         "see",
                                         "only",
                                         "so",
                                         "his",
                                         "when",
                                         "here",
                                         "who",
                                         "also",
                                         "now",
                                         "help",
                                         "get",
                                         "first",
                                         "been",
                                         "would",
                                         "how",
                                         "were",
                                         "me",
                                         "some",
                                         "these",
                                         "its",
                                         "like",
                                         "than",
                                         "find",
                                         "date",
                                         "back",
                                         "top",
                                         "people",
                                         "had",
                                         "list",
                                         "name",
                                         "just",
                                         "over",
                                         "year",
                                         "day",
                                         "into",
                                         "two",
                                         "re",
                                         "next",
                                         "last",
                                         "most",
                                         "them",
                                         "should",
                                         "then",
                                         "report",
                                         "meeting",
                                         "budget",
                                         "quarter",
                                         "figures",
                                         "please",
                                         "attached",
                                         "regards",
                                         "thanks",
                                         "project",
                                         "schedule",
                                         "review",
                                         "draft",
                                         "final",
                                         "update",
                                         "team",
                                         "customer",
                                         "order",
                                         "invoice",
                                         "delivery",
                                         "week",
                                         "Monday",
                                         "Friday",
                                         "call",
                                         "agenda",
                                         "notes",
                                         "minutes",
                                         "version",
                                         "changes",
                                         "comments",
                                         "approval",
                                         "plan",
                                         "contract",
                                         "price",
                                         "offer",
                                         "server",
                                         "account",
                                         "password",
                                         "migration",
                                         "mailbox",
                                         "folder",
                                         "calendar",
                                         "contacts",
                                         "backup",
                                         "support",
                                         "ticket",
                                         "issue",
                                         "Best",
                                         "Kind",
                                         "Hello",
                                         "Hi",
                                         "Dear",
                                         "Sincerely",
                                         "caf\xC3\xA9",
                                         "Gr\xC3\xBC\xC3\x9F"
                                         "e",
                                         "r\xC3\xA9sum\xC3\xA9",
                                         "Stra\xC3\x9F"
                                         "e",
                                         "\xE2\x82\xAC",
                                         "2024",
                                         "2025",
                                         "Q3",
                                         "EUR",
                                         "USD",
                                         "http://www.example.com/",
                                         "ann@example.org",
                                         "bob@example.com",
                                         "+49",
                                         "(see",
                                         "below)",
                                         "e.g.",
                                         "i.e.",
                                         "PDF",
                                         "XLSX",
                                         "10:30",
                                         "15:00",
                                         "CET",
                                         "UTC",
                                         "ASAP",
                                         "FYI",
                                         "N/A",
                                         "OK",
                                         "yes",
                                         "no"};
    // Seeded with the size, so equal sizes give equal data in each run, while the data of a
    // smaller size is not a prefix of a larger one's. The standard fixes the engine's sequence but
    // not that of uniform_real_distribution, so the text may differ between standard libraries.
    std::mt19937 random(static_cast<unsigned>(size));
    std::string out;
    // The loops test the length before they append, so the text can overshoot by a word and its
    // separator; the spare 128 bytes keep that from reallocating.
    out.reserve(size + 128);
    if (!textLike) {
        while (out.size() < size)
            out += static_cast<char>(random());
        out.resize(size);
        return out;
    }
    std::size_t column = 0;
    // Holds across line ends: once it is on, each new line starts with "> " until a later line end
    // switches it off. The switch comes at about one line end in 30, so quoted passages span many
    // lines.
    bool quoted = false;
    while (out.size() < size) {
        // Frequent words are more likely (a rough Zipf law).
        double u = std::uniform_real_distribution<double>(0, 1)(random);
        // Cubing a number from [0, 1) pulls it towards 0: u = 0.5 gives 0.125, so half of the
        // draws fall in the first eighth of the list, while u = 0.9 gives 0.729. The product stays
        // below the list's length, which keeps the index in range.
        const char *word = kWords[static_cast<std::size_t>(u * u * u * std::size(kWords))];
        // About one word in 25 gives way to a number of one to five digits, so the text is not
        // made of list words alone.
        if (random() % 25 == 0) {
            out += std::to_string(random() % 100000);
        } else {
            out += word;
        }
        // Each word counts as six columns whatever its length, so a line ends after 11 words (11 *
        // 6 = 66) and its real width varies.
        column += 6;
        if (column >= 66) {
            // About one line end in nine also leaves a blank line, as between paragraphs. When
            // quoting is on, the "> " goes after the blank line and not on it.
            out += random() % 9 == 0 ? "\r\n\r\n" : "\r\n";
            column = 0;
            if (random() % 30 == 0)
                quoted = !quoted;
            if (quoted)
                out += "> ";
        } else {
            out += random() % 12 == 0 ? ", " : " ";
        }
    }
    // Cuts the text to exactly the size asked for, which can fall inside a word, a CRLF or a
    // multi-byte character. A size of 0 gives an empty string.
    out.resize(size);
    return out;
}

// A job of the engine with fresh system and work folders (log off) and a
// new Transport File, removed at exit.
class ArchiveJob {
public:
    // The scratch path has to end in a slash, as "work/" and the file name are appended to it
    // directly. folder_ copies the path from scratch_, so scratch_ must stay declared before it.
    ArchiveJob() : scratch_("qp-trfbench"), folder_(scratch_.path()) {
        std::filesystem::create_directories(folder_ + "work/");
        // The two folders are passed as writable character buffers, padded with NULs to 256 bytes.
        // A path must stay below 256 characters, because resize would cut a longer one and leave
        // it without an ending NUL.
        std::vector<char> system(folder_.begin(), folder_.end()), work;
        std::string workText = folder_ + "work/";
        work.assign(workText.begin(), workText.end());
        system.resize(256, '\0');
        work.resize(256, '\0');
        char parameters[] = "/LTEXT";
        com_Initialize(system.data(), work.data(), parameters, folder_.c_str());
        // The job log is off: the benchmark measures the writer, not the log.
        qp::engine::currentJob().log.settings.enabled = false;
    }
    // The folder is closed while the job still exists, and only then is the job ended. The members
    // follow in reverse order of declaration, so the session state is gone before the scratch
    // folder is removed.
    ~ArchiveJob() {
        closeFolder(state_);
        com_Terminate();
    }
    // A copy would close the same folder and end the job a second time when it is destroyed.
    ArchiveJob(const ArchiveJob &) = delete;
    ArchiveJob &operator=(const ArchiveJob &) = delete;

    // A new, empty file with the folder "Inbox" open for writing.
    void freshFile() {
        // The order is needed: the open folder is closed before its file is deleted, and the old
        // file is deleted before a new one is created at the same path. On the first call state_
        // has opened nothing and there is no file yet; remove() reports that as false, not as an
        // error.
        closeFolder(state_);
        std::filesystem::remove(file(), ignored_);
        // Both calls report success as 0, and || opens the folder only once the file has been
        // created. A failure aborts, since a benchmark without its file would measure nothing
        // useful.
        if (createTransportFile(state_, file(), "bench password") != 0 || openFolder(state_, "Inbox", FolderMail) != 0)
            std::abort();
    }
    // Asks the file system, so data still held in memory is not counted. On failure this overload
    // does not throw but returns the largest uintmax_t value. The method is not const because it
    // writes ignored_.
    std::uint64_t fileSize() { return std::filesystem::file_size(file(), ignored_); }
    // The path is the same for each file of this job, so freshFile() replaces the previous one;
    // its size has to be read before that.
    std::string file() const { return folder_ + "archive.trf"; }
    std::string workDir() const { return folder_ + "work/"; }
    // The same object serves for each new file: the reference stays valid across freshFile(), but
    // the file and folder it describes change.
    SessionState &state() { return state_; }

private:
    // Removed last, after the job has ended.
    ::qp::bench::ScratchFolder scratch_;
    std::string folder_;
    SessionState state_;
    // Passing this to remove() and file_size() selects their overloads that report errors without
    // throwing.
    std::error_code ignored_;
};

} // namespace qp::trf::bench
