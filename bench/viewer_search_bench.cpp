// The viewer's search in part data (SearchMessages mode 2, whole file)
// against `grep -F -c` over the same data as plain files. The archive is
// generated once: 120 mail items, each with a mail-like text body of 4 KB,
// a mail-like text attachment of 128 KB and a random attachment of 32 KB
// (about 19.7 MB of part data); every part's plain data is also written to
// a file of its own for grep. The search text occurs nowhere, so both read
// everything: the search opens every sealed chunk (Twofish, inflate) and
// streams it through the matcher, grep reads the plain files from the page
// cache. Both report MB/s of part data; grep is the floor. "case:0" is the
// search without regard to case against `grep -F -i -c`, "case:1" the exact
// search against `grep -F -c`. Times are wall times (grep runs in a process
// of its own, whose CPU time the benchmark does not see).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/session.h"
#include "connectors/trf/viewer_search.h"
#include "connectors/trf/writer.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "transport_file_archive.h"

namespace {

using namespace qp::trf;
using namespace qp::trf::bench;

constexpr int kItems = 120;
constexpr const char *kAbsentText = "quorvane-absent-needle";

// The generated archive and its parts as plain files, made once.
struct SearchArchive {
    ArchiveJob job;
    std::vector<std::string> plainFiles;
    std::uint64_t partBytes = 0;
};

SearchArchive &searchArchive() {
    static std::unique_ptr<SearchArchive> made = [] {
        auto archive = std::make_unique<SearchArchive>();
        ArchiveJob &job = archive->job;
        job.freshFile();
        const std::string plainFolder = job.workDir() + "plain/";
        std::filesystem::create_directories(plainFolder);
        const std::size_t sizes[] = {4 << 10, 128 << 10, 32 << 10};
        const bool textLike[] = {true, true, false};
        const int kinds[] = {PartText, PartAttachment, PartAttachment};
        for (int item = 0; item < kItems; ++item) {
            MessageRecord record{};
            com_ResetObject(&record);
            qp::record::setText(record.Fields.Subject, "Report " + std::to_string(item));
            for (int p = 0; p < 3; ++p) {
                if (com_AllocPart(&record) != 1)
                    std::abort();
                // Each item's data differs: the generator is seeded by size.
                std::string data = partData(sizes[p] + static_cast<std::size_t>(item), textLike[p]);
                qp::record::setText(record.Parts[p]->Name, "part" + std::to_string(p) + ".bin");
                record.Parts[p]->Kind = kinds[p];
                record.Parts[p]->Size = static_cast<std::uint32_t>(data.size());
                record.Fields.PartCount = p + 1;
                std::ofstream(qp::record::partFileName(job.workDir(), record.Fields.MessageNumber, p), std::ios::binary)
                    << data;
                std::string plain = plainFolder + std::to_string(item) + "-" + std::to_string(p) + ".bin";
                std::ofstream(plain, std::ios::binary) << data;
                archive->plainFiles.push_back(plain);
                archive->partBytes += data.size();
            }
            if (storeItem(job.state(), &record, job.workDir().c_str()) != 0)
                std::abort();
            com_Deallocate_All(&record, job.workDir().c_str());
        }
        closeFolder(job.state());
        job.state().targetSystem = 0;
        loadFolderList(job.state());
        return archive;
    }();
    return *made;
}

void BM_SearchMessagesMode2(benchmark::State &run) {
    SearchArchive &archive = searchArchive();
    const bool caseSensitive = run.range(0) != 0;
    for (auto _ : run) {
        if (searchMessages(archive.job.state(), {kAbsentText, 2, true, caseSensitive, nullptr}) != 0)
            run.SkipWithError("the absent text was found");
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * archive.partBytes));
}

void BM_GrepFixedStrings(benchmark::State &run) {
    SearchArchive &archive = searchArchive();
    std::vector<std::string> arguments{"grep", "-F", "-c", "-a"};
    if (run.range(0) == 0)
        arguments.push_back("-i");
    arguments.push_back(kAbsentText);
    arguments.insert(arguments.end(), archive.plainFiles.begin(), archive.plainFiles.end());
    for (auto _ : run) {
        // grep's exit code: 0 some line matched, 1 none; the counts it
        // prints go to /dev/null.
        if (qp::bench::runProgram(arguments, "/dev/null") != 1)
            run.SkipWithError("grep did not run, or found the absent text");
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * archive.partBytes));
}

BENCHMARK(BM_SearchMessagesMode2)->ArgName("case")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepFixedStrings)->ArgName("case")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
