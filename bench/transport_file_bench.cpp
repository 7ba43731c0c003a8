// Archive throughput of the Transport File writer against plain zlib: one
// mail item with an attachment of the given size stored through the writer
// (preparation, sealing in 8,000-byte chunks, Twofish, the file writes and
// the chain links), and the same bytes compressed by zlib at level 6 in one
// call. Both report MB/s of part data; the data is text-like (compressible)
// or random.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "connectors/trf/session.h"
#include "connectors/trf/writer.h"
#include "engine/log/job_log.h"
#include "engine/job/engine_job.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "qp/com_record.h"
#include "qp/message_record.h"

namespace {

using namespace qp::trf;

// The part data of a run: text-like (words from a small vocabulary, so zlib
// finds what it finds in mail) or random bytes.
std::string partData(std::size_t size, bool textLike) {
    static const char *const words[] = {"the ", "report ", "figures ", "quarter ", "meeting ", "Regards,\r\n",
                                        "budget ", "and ",    "of ",      "2024 ",    "please ",  "attached "};
    std::mt19937 random(static_cast<unsigned>(size));
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        if (textLike)
            out += words[random() % std::size(words)];
        else
            out += static_cast<char>(random());
    }
    out.resize(size);
    return out;
}

// A job of the engine with fresh system and work folders (log off) and a
// new Transport File, removed at exit.
class ArchiveJob {
public:
    ArchiveJob() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qp-trfbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder_ = pattern + "/";
        std::filesystem::create_directories(folder_ + "work/");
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
    ~ArchiveJob() {
        closeFolder(state_);
        com_Terminate();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ArchiveJob(const ArchiveJob &) = delete;
    ArchiveJob &operator=(const ArchiveJob &) = delete;

    // A new, empty file with the folder "Inbox" open for writing.
    void freshFile() {
        closeFolder(state_);
        std::filesystem::remove(file(), ignored_);
        if (createTransportFile(state_, file(), "bench password") != 0 || openFolder(state_, "Inbox", FolderMail) != 0)
            std::abort();
    }
    std::uint64_t fileSize() { return std::filesystem::file_size(file(), ignored_); }
    std::string file() const { return folder_ + "archive.trf"; }
    std::string workDir() const { return folder_ + "work/"; }
    SessionState &state() { return state_; }

private:
    std::string folder_;
    SessionState state_;
    std::error_code ignored_;
};

void BM_TransportFileWriter(benchmark::State &run) {
    const std::size_t size = static_cast<std::size_t>(run.range(0));
    const std::string data = partData(size, run.range(1) != 0);
    ArchiveJob job;
    job.freshFile();

    MessageRecord record{};
    com_ResetObject(&record);
    qp::record::setText(record.Fields.Subject, "Quarterly report");
    if (com_AllocPart(&record) != 1)
        std::abort();
    qp::record::setText(record.Parts[0]->Name, "report.bin");
    record.Parts[0]->Kind = PartAttachment;
    record.Parts[0]->Size = static_cast<std::uint32_t>(size);
    record.Fields.PartCount = 1;
    std::ofstream(qp::record::partFileName(job.workDir(), record.Fields.MessageNumber, 0), std::ios::binary)
        << data;

    for (auto _ : run) {
        if (storeItem(job.state(), &record, job.workDir().c_str()) != 0)
            run.SkipWithError("the item was not stored");
        if (job.fileSize() > (1ull << 30)) {
            run.PauseTiming();
            job.freshFile();
            run.ResumeTiming();
        }
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * size));
    com_Deallocate_All(&record, job.workDir().c_str());
}

void BM_ZlibLevel6(benchmark::State &run) {
    const std::size_t size = static_cast<std::size_t>(run.range(0));
    const std::string data = partData(size, run.range(1) != 0);
    std::vector<Bytef> out(compressBound(size));
    for (auto _ : run) {
        uLongf length = out.size();
        if (compress2(out.data(), &length, reinterpret_cast<const Bytef *>(data.data()), size, 6) != Z_OK)
            run.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(out.data());
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * size));
}

// Sizes from a small attachment to a large one; text-like (1) and random (0).
void sizes(benchmark::internal::Benchmark *bench) {
    for (long size : {64L << 10, 1L << 20, 16L << 20})
        for (long textLike : {1L, 0L})
            bench->Args({size, textLike});
    bench->ArgNames({"bytes", "text"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_TransportFileWriter)->Apply(sizes);
BENCHMARK(BM_ZlibLevel6)->Apply(sizes);

} // namespace
