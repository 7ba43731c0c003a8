// The Thunderbird connector's folder conversion against Python's mailbox,
// on one generated mbox file (QP_MBOX_BENCH_MB megabytes, 200 by default)
// of messages of about 10 KB: headers, a text body with tabs and 8-bit
// text, ">From " lines, and on every fifth message a Base64 attachment.
// ConvertFolder splits each message into the work folder, parses it with
// the toolkit's parser, runs the engine's checks and hands it to a writer
// callback that keeps nothing; Python iterates mailbox.mbox over the file
// (bench/python_mbox_iteration.py, timed inside its own process). Reported:
// messages/s (items_per_second), MB/s (bytes_per_second) and the message
// count of each side, which must be equal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "connectors/qpnet/folder_table.h"
#include "connectors/qpnet/mail_folder_conversion.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "qp/com_record.h"

#ifndef QP_SOURCE_DIR
#define QP_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;

std::uintmax_t wantedBytes() {
    const char *megabytes = std::getenv("QP_MBOX_BENCH_MB");
    const long value = megabytes ? std::atol(megabytes) : 200;
    return static_cast<std::uintmax_t>(value > 0 ? value : 200) * 1000 * 1000;
}

// The mbox file and an engine job's folders in a temporary folder, made
// once and removed at exit.
class GeneratedMbox {
public:
    GeneratedMbox() : folder_("qp-mboxbench") {
        fs::create_directories(folder() + "work");
        path_ = folder() + "Inbox";
        std::FILE *file = std::fopen(path_.c_str(), "wb");
        if (!file)
            std::abort();
        std::string paragraph;
        for (int i = 0; i < 12; ++i)
            paragraph += "Line " + std::to_string(i) +
                         "\tof the report, with a tab and 8-bit text: Gr\xC3\xBC\xC3\x9F"
                         "e.\n";
        std::string attachment;
        for (int i = 0; i < 40; ++i)
            attachment += std::string(76, 'Q') + "\n";
        const std::uintmax_t wanted = wantedBytes();
        std::string text;
        while (size_ < wanted) {
            const std::string n = std::to_string(messages_);
            text = "From sender" + n + "@example.org Mon Jan  1 10:20:30 2024\nFrom: Sender " + n + " <sender" + n +
                   "@example.org>\nTo: receiver@example.org\nSubject: Report " + n +
                   "\nDate: Mon, 1 Jan 2024 10:20:30 +0000\nMessage-ID: <" + n + "@example.org>\nMIME-Version: 1.0\n";
            const bool withAttachment = messages_ % 5 == 0;
            if (withAttachment)
                text += "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain; "
                        "charset=utf-8\n\n";
            else
                text += "Content-Type: text/plain; charset=utf-8\n\n";
            for (int i = 0; i < 10; ++i)
                text += paragraph;
            text += ">From the quoted line\n";
            if (withAttachment)
                text += "--b\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
                        "Content-Transfer-Encoding: base64\n\n" +
                        attachment + "--b--\n";
            text += "\n";
            std::fwrite(text.data(), 1, text.size(), file);
            size_ += text.size();
            ++messages_;
        }
        std::fclose(file);
    }
    const std::string &path() const { return path_; }
    const std::string &folder() const { return folder_.path(); }
    std::uintmax_t size() const { return size_; }
    int messages() const { return messages_; }

private:
    qp::bench::ScratchFolder folder_;
    std::string path_;
    std::uintmax_t size_ = 0;
    int messages_ = 0;
};

GeneratedMbox &generatedMbox() {
    static GeneratedMbox mbox;
    return mbox;
}

void report(benchmark::State &state, double messages) {
    state.counters["messages"] = messages;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * generatedMbox().size()));
}

int keepNothing(MessageRecord *, char *, char *, int) { return 0; }

void BM_ConvertFolder(benchmark::State &state) {
    const GeneratedMbox &mbox = generatedMbox();
    std::string system = mbox.folder(), work = mbox.folder() + "work/", parameters = "/LTEXT";
    com_Initialize(system.data(), work.data(), parameters.data(), QP_BIN_DIR);
    qp::toolkit::ToolkitState toolkit;
    qp::qpnet::NetState net(toolkit);
    qp::qpnet::FolderEntry folder;
    folder.Name = folder.SortKey = "Inbox";
    folder.Path = mbox.path();
    (void)net.folders.add(folder);
    auto record = std::make_unique<MessageRecord>();
    com_ResetObject(record.get());
    char empty[1] = "";
    qp::qpnet::ConvertRequest request;
    request.record = record.get();
    request.writeMsg = keepNothing;
    request.writeText = empty;
    request.filterText = empty;
    request.maxAttachSize = 1000000;
    request.workDir = work.data();
    int messages = 0;
    for (auto _ : state)
        messages = qp::qpnet::ConvertFolder(net, request).itemsOut;
    com_Terminate();
    if (messages != mbox.messages())
        state.SkipWithError("the conversion did not hand over every message");
    report(state, messages);
}
BENCHMARK(BM_ConvertFolder)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PythonMailbox(benchmark::State &state) {
    const GeneratedMbox &mbox = generatedMbox();
    std::vector<std::string> argv = {"/usr/bin/python3", QP_SOURCE_DIR "/bench/python_mbox_iteration.py", "1",
                                     mbox.path()};
    const std::vector<double> counts =
        qp::bench::timeProgram(state, argv, mbox.folder() + "python.out", "Python's mailbox could not run");
    const double messages = counts.empty() ? 0 : counts[0];
    if (messages != mbox.messages())
        state.SkipWithError("Python found another number of messages");
    report(state, messages);
}
BENCHMARK(BM_PythonMailbox)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
