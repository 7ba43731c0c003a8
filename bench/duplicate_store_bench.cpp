// The duplicate store with 3,000,000 stored digests: the time to load the
// store file and build its index, and the time of one duplicate test (the
// item's digest and the look-up), against a scan of the whole table as the
// look-up would otherwise be.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "engine/checks/duplicate_store.h"
#include "engine/job/engine_job.h"
#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "engine/job/switches.h"
#include "platform/filetime.h"

namespace {

using namespace qp::engine;

constexpr std::size_t kStoredDigests = 3'000'000;

// A store file of 3,000,000 random digests in a temporary folder, made once
// and removed at exit.
class GeneratedStore {
public:
    GeneratedStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qp-dupbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder_ = pattern + "/";
        path_ = folder_ + "md5.dat";
        std::mt19937_64 random(3'000'000);
        std::string bytes = storeHeader("bench");
        bytes.reserve(kStoreHeaderSize + kStoredDigests * kStoreRecordSize);
        for (std::size_t i = 0; i < kStoredDigests * 2; ++i) {
            const std::uint64_t value = random();
            bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
        }
        std::FILE *file = std::fopen(path_.c_str(), "wb");
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
            std::abort();
        std::fclose(file);
        // The job log is off: the benchmark measures the store, not the log.
        currentJob().log.settings.enabled = false;
        currentJob().switches.dedup = true;
        currentJob().switches.dedupPath = path_;
    }
    ~GeneratedStore() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string &path() const { return path_; }
    const std::string &folder() const { return folder_; }

private:
    std::string folder_;
    std::string path_;
};

GeneratedStore &generatedStore() {
    static GeneratedStore store;
    return store;
}

// The loaded store, shared by the per-item benchmarks.
DuplicateStore &loadedStore() {
    static DuplicateStore &store = [] () -> DuplicateStore & {
        DuplicateStore &s = currentJob().duplicates;
        if (!loadDuplicateStore(s, generatedStore().path(), generatedStore().folder(), currentJob().switches))
            std::abort();
        return s;
    }();
    return store;
}

void BM_LoadStore(benchmark::State &state) {
    GeneratedStore &file = generatedStore();
    for (auto _ : state) {
        DuplicateStore store;
        benchmark::DoNotOptimize(loadDuplicateStore(store, file.path(), file.folder(), currentJob().switches));
        state.PauseTiming();
        store = DuplicateStore{};  // freeing the table is not part of loading
        state.ResumeTiming();
    }
    state.counters["digests"] = static_cast<double>(kStoredDigests);
}
BENCHMARK(BM_LoadStore)->Unit(benchmark::kMillisecond)->Iterations(5);

// One mail item with the default digest letters: sender, subject, date,
// two recipients; no part files, so the time is the engine's own.
void fillMail(MessageRecord &record, int serial) {
    using qp::record::setText;
    resetRecord(record, qp::engine::currentJob().globals);
    setText(record.Fields.SenderName, "Ann Lee");
    setText(record.Fields.SenderAddress, "ann@example.org");
    setText(record.Fields.Subject, "Quarterly report " + std::to_string(serial));
    record.Fields.MessageDate = qp::platform::fromTicks(qp::platform::ticksFromUnixSeconds(1'700'000'000 + serial));
    for (const char *name : {"Bob", "Carl"}) {
        if (!allocRecip(currentJob().records, record, 0))
            std::abort();
        setText(record.Recipients[record.Fields.RecipientCount]->Name, name);
        setText(record.Recipients[record.Fields.RecipientCount]->Address, std::string(name) + "@example.org");
        record.Fields.RecipientCount = record.Fields.RecipientCount + 1;
    }
}

void BM_DuplicateTestPerItem(benchmark::State &state) {
    DuplicateStore &store = loadedStore();
    MessageRecord &record = currentJob().records.record;
    fillMail(record, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(msgIsDuplicate(store, record, generatedStore().folder(), kDuplicateTest, "Inbox",
                                                currentJob().switches, EngineGlobals{}, generatedStore().folder()));
    deallocateAll(currentJob().records, record, generatedStore().folder(), currentJob().globals);
}
BENCHMARK(BM_DuplicateTestPerItem)->Unit(benchmark::kMicrosecond);

// The look-up alone, for a stored digest (range 1) and an absent one (0).
void BM_FindDigest(benchmark::State &state) {
    DuplicateStore &store = loadedStore();
    Md5Digest digest = store.entries[store.entries.size() / 2];
    if (state.range(0) == 0)
        digest[0] ^= 0x5A;
    for (auto _ : state)
        benchmark::DoNotOptimize(findDigest(store, digest));
}
BENCHMARK(BM_FindDigest)->Arg(1)->Arg(0)->Unit(benchmark::kNanosecond);

// For comparison: the same absent digest searched by scanning the table.
void BM_ScanTableForComparison(benchmark::State &state) {
    DuplicateStore &store = loadedStore();
    Md5Digest digest = store.entries[store.entries.size() / 2];
    digest[0] ^= 0x5A;
    for (auto _ : state) {
        std::size_t found = store.entries.size();
        for (std::size_t i = 0; i < store.entries.size(); ++i)
            if (store.entries[i] == digest) {
                found = i;
                break;
            }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ScanTableForComparison)->Unit(benchmark::kMillisecond);

} // namespace
