// The RFC-822/MIME parser against GMime 3 and Python's email package, on
// two generated corpora: "small", many small realistic messages in 13
// charsets (bench/make_mail_corpus.py: 8bit, quoted-printable and base64
// bodies, HTML alternatives, small attachments), and "large", short text
// mails, text and HTML alternatives, mails with attachments of up to half a
// megabyte and a few with 4 MB. Each parser reads every message, decodes
// its subject and addresses, and writes every part decoded (text converted
// to UTF-8) to a file of its own, as the toolkit does for a reader; Python
// times its passes inside its own process. Reported: messages/s
// (items_per_second) and MB/s (bytes_per_second) over the corpus's message
// bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qp/com_record.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

#ifndef QP_SOURCE_DIR
// Without a value from the build, both Python scripts are looked up under ./bench, so the program
// then has to be started in the source root.
#define QP_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes at a time into a 24-bit group and cuts it into four 6-bit indexes, with "="
// for each missing byte: the single byte "A" (0x41) makes the group 0x410000, whose first two
// indexes are both 16, giving "QQ==". The result always ends in CRLF, so a boundary appended after
// it starts on a line of its own; empty input gives just that CRLF.
std::string base64Lines(const std::string &bytes) {
    std::string out;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to an unsigned byte comes first because a plain char may be signed: a second or
        // third byte such as 0xE9 would otherwise extend into ones that overwrite the bits of the
        // bytes before it.
        std::uint32_t group = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= std::uint8_t(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
        // 76 characters are 19 groups, or 57 input bytes a line. A non-empty input whose length is
        // a multiple of 57 gets its last line break here and one more from the return, which
        // leaves an empty line that base64 decoders skip.
        if ((column += 4) >= 76) {
            out += "\r\n";
            column = 0;
        }
    }
    return out + "\r\n";
}

// A generated corpus in a temporary folder, made once, removed at exit.
class Corpus {
public:
    Corpus() : folder_("qp-mimebench") { fs::create_directories(folder() + "work"); }

    const std::vector<std::string> &paths() const { return paths_; }
    std::int64_t bytes() const { return bytes_; }
    std::string workDir() const { return folder() + "work/"; }
    const std::string &folder() const { return folder_.path(); }

    // Lists every message file under `messages`, in name order.
    void addMessagesUnder(const std::string &messages) {
        for (const auto &entry : fs::recursive_directory_iterator(messages))
            if (entry.is_regular_file() && entry.path().extension() == ".eml") {
                paths_.push_back(entry.path().string());
                bytes_ += static_cast<std::int64_t>(entry.file_size());
            }
        // Directory iteration has no defined order; sorting gives each parser the same sequence of
        // files.
        std::sort(paths_.begin(), paths_.end());
    }
    // Writes in binary mode so that the CRLFs reach the disk unchanged, and aborts on a failed
    // write, as a short corpus would falsify the rates. Paths stay in the order of the calls:
    // message10.eml follows message9.eml, not message1.eml.
    void addMessage(const std::string &path, const std::string &text) {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size())
            std::abort();
        std::fclose(file);
        paths_.push_back(path);
        bytes_ += static_cast<std::int64_t>(text.size());
    }

private:
    qp::bench::ScratchFolder folder_;
    std::vector<std::string> paths_;
    std::int64_t bytes_ = 0;
};

// 2,000 small messages in 13 charsets, made by the corpus script.
const Corpus &smallCorpus() {
    static Corpus instance;
    // The initialiser of this static runs once, on the first call, so the benchmarks on this
    // corpus share its files, and a run that selects none of them never makes it. `instance` has
    // to be declared first because the lambda fills it.
    static bool made = [] {
        const std::string messages = instance.folder() + "messages";
        std::vector<std::string> argv = {"/usr/bin/python3", QP_SOURCE_DIR "/bench/make_mail_corpus.py", "--messages",
                                         "2000", messages};
        // The script's output serves as the sign of success, so the script must print something;
        // empty output ends the program before a missing corpus can be measured.
        if (qp::bench::programOutput(argv, instance.folder() + "make.out").empty())
            std::abort();
        instance.addMessagesUnder(messages);
        return true;
    }();
    (void)made;
    return instance;
}

// 200 messages of which 50 carry attachments up to 4 MB.
const Corpus &largeCorpus() {
    static Corpus instance;
    static bool made = [] {
        // The fixed seed makes the same messages in each run. All draws come from this one
        // generator in sequence, so an added or removed draw changes what is generated after it.
        std::mt19937 random(822);
        auto randomBytes = [&](std::size_t n) {
            std::string bytes(n, '\0');
            for (char &c : bytes)
                c = static_cast<char>(random());
            return bytes;
        };
        auto words = [&](std::size_t n) {
            // The words are ISO-8859-1 bytes, as the text/plain parts declare. The word with \xDF
            // is split into two literals because a hex escape takes in every hex digit that
            // follows, and "e" is one. The draw below uses a literal 10, which must change with
            // the list's length.
            static const char *const kWords[] = {"mail",
                                                 "move",
                                                 "folder",
                                                 "caf\xE9",
                                                 "r\xE9sum\xE9",
                                                 "note",
                                                 "meeting",
                                                 "attachment",
                                                 "Stra\xDF"
                                                 "e",
                                                 "report"};
            std::string text;
            for (std::size_t i = 0; i < n; ++i) {
                text += kWords[random() % 10];
                text += (i % 12 == 11) ? "\r\n" : " ";
            }
            return text + "\r\n";
        };
        // Leaves the header block open: each kind of message adds its own Content-Type and the
        // blank line that ends the headers. The sender's name is a Q encoded word and the subject
        // begins with a B encoded word, so a parser has to decode both forms.
        auto headers = [&](int i) {
            return "From: =?iso-8859-1?q?Ren=E9_M=FCller?= <rene" + std::to_string(i) +
                   "@example.com>\r\nTo: Ann <ann@example.com>, bob@example.com\r\nCc: carl@example.com\r\n"
                   "Subject: =?utf-8?b?UsOpc3Vtw6kgbnVtYmVy?= " +
                   std::to_string(i) + "\r\nDate: Tue, 11 Jun 2002 10:30:40 +0200\r\nMessage-ID: <" +
                   std::to_string(i) + "@example.com>\r\nMIME-Version: 1.0\r\n";
        };
        for (int i = 0; i < 200; ++i) {
            std::string text = headers(i);
            if (i < 80) {
                text += "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                        words(300 + random() % 2500);
            } else if (i < 150) {
                std::string plain = words(200 + random() % 1500);
                text += "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
                        "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                        plain +
                        "--alt\r\nContent-Type: text/html; charset=utf-8\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n" +
                        base64Lines("<html><body><p>" + plain + "</p></body></html>") + "--alt--\r\n";
            } else {
                std::size_t attachments = 1 + random() % 3;
                // Drawn once per message, so its one to three attachments are equally long: 50,000
                // to 499,999 bytes up to message 189, then 4 MiB. Base64 lines turn 57 bytes into
                // 78, so a message with three of the largest is about 17 MB.
                std::size_t size = i < 190 ? 50000 + random() % 450000 : 4 * 1024 * 1024;
                text += "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n"
                        "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n" +
                        words(150);
                for (std::size_t a = 0; a < attachments; ++a)
                    text += "--mix\r\nContent-Type: application/octet-stream; name=\"file" + std::to_string(a) +
                            ".bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
                            "filename=\"file" +
                            std::to_string(a) + ".bin\"\r\n\r\n" + base64Lines(randomBytes(size));
                text += "--mix--\r\n";
            }
            instance.addMessage(instance.folder() + "message" + std::to_string(i) + ".eml", text);
        }
        return true;
    }();
    (void)made;
    return instance;
}

using CorpusMaker = const Corpus &(*)();

// One iteration is one pass over the corpus: 3 iterations over 2,000 messages count as 6,000
// items.
void report(benchmark::State &state, const Corpus &c) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.paths().size()));
    state.SetBytesProcessed(state.iterations() * c.bytes());
}

void BM_ToolkitParser(benchmark::State &state, CorpusMaker corpus) {
    const Corpus &c = corpus();
    qp::toolkit::resetToolkitState();
    qp::toolkit::toolkitState().settings.RecipientLimit = 5000;
    // The record comes from calloc, so it must go back through free; the default deleter would
    // call delete.
    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::unique_ptr<MessageRecord, Free> record(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    const std::string work = c.workDir();
    for (auto _ : state) {
        for (const std::string &path : c.paths()) {
            std::FILE *file = std::fopen(path.c_str(), "rb");
            // One record serves for all messages, so it is reset before each parse and its
            // contents are released after it. Opening, closing and this clean-up are part of the
            // measured time.
            com_ResetObject(record.get());
            int result = qp::toolkit::Parse_RFC822_Msg(file, record.get(), work.c_str(), "", 1);
            benchmark::DoNotOptimize(result);
            std::fclose(file);
            com_Deallocate_All(record.get(), work.c_str());
        }
    }
    report(state, c);
}
BENCHMARK_CAPTURE(BM_ToolkitParser, small, smallCorpus)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK_CAPTURE(BM_ToolkitParser, large, largeCorpus)->Unit(benchmark::kMillisecond)->MinTime(5.0);

void BM_GMime(benchmark::State &state, CorpusMaker corpus) {
    const Corpus &c = corpus();
    g_mime_init();
    const std::string work = c.workDir();
    for (auto _ : state) {
        for (const std::string &path : c.paths()) {
            GMimeStream *stream = g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, nullptr);
            GMimeParser *parser = g_mime_parser_new_with_stream(stream);
            // The parser holds its own reference to the stream, so this gives up only the
            // caller's; the message likewise outlives the parser that built it.
            g_object_unref(stream);
            GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
            g_object_unref(parser);
            benchmark::DoNotOptimize(g_mime_message_get_subject(message));
            char *from = internet_address_list_to_string(g_mime_message_get_from(message), nullptr, FALSE);
            char *to = internet_address_list_to_string(g_mime_message_get_to(message), nullptr, FALSE);
            g_free(from);
            g_free(to);
            GMimePartIter *iter = g_mime_part_iter_new(GMIME_OBJECT(message));
            int index = 0;
            do {
                GMimeObject *current = g_mime_part_iter_get_current(iter);
                // In a do-while loop, continue jumps to the condition, so a skipped object still
                // moves the iterator on. Multiparts are skipped here, as they hold parts but no
                // content of their own.
                if (!current || !GMIME_IS_PART(current))
                    continue;
                GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(current));
                if (!content)
                    continue;
                // The index restarts at 0 with each message and the file is truncated on opening,
                // so later messages overwrite the parts of earlier ones and the folder stays
                // small.
                std::string out = work + "gmime" + std::to_string(index++);
                GMimeStream *file = g_mime_stream_fs_open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644, nullptr);
                GMimeStream *target = file;
                GMimeContentType *type = g_mime_object_get_content_type(current);
                const char *charset = g_mime_content_type_get_parameter(type, "charset");
                if (g_mime_content_type_is_type(type, "text", "*") && charset) {
                    target = g_mime_stream_filter_new(file);
                    GMimeFilter *convert = g_mime_filter_charset_new(charset, "utf-8");
                    g_mime_stream_filter_add(GMIME_STREAM_FILTER(target), convert);
                    g_object_unref(convert);
                }
                g_mime_data_wrapper_write_to_stream(content, target);
                // The filter may still hold converted bytes, so the flush has to come before the
                // streams are released. Without a filter, target and file are one stream with a
                // single reference, hence the test before the first unref.
                g_mime_stream_flush(target);
                if (target != file)
                    g_object_unref(target);
                g_object_unref(file);
            } while (g_mime_part_iter_next(iter));
            g_mime_part_iter_free(iter);
            g_object_unref(message);
        }
    }
    report(state, c);
}
BENCHMARK_CAPTURE(BM_GMime, small, smallCorpus)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK_CAPTURE(BM_GMime, large, largeCorpus)->Unit(benchmark::kMillisecond)->MinTime(5.0);

void BM_PythonEmail(benchmark::State &state, CorpusMaker corpus) {
    const Corpus &c = corpus();
    std::vector<std::string> argv = {"/usr/bin/python3", QP_SOURCE_DIR "/bench/python_email_parse.py", "1",
                                     c.workDir()};
    // Each message path becomes an argument, 2,000 of them for the small corpus, so the whole list
    // must fit the system's limit for a command line.
    argv.insert(argv.end(), c.paths().begin(), c.paths().end());
    (void)qp::bench::timeProgram(state, argv, c.workDir() + "python.out", "Python's email could not run");
    report(state, c);
}
// Manual time counts the seconds handed over for each iteration instead of the clock around the
// loop.
BENCHMARK_CAPTURE(BM_PythonEmail, small, smallCorpus)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_PythonEmail, large, largeCorpus)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
