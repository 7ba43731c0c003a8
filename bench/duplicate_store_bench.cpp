// The duplicate store with 3,000,000 stored digests: the time to load the
// store file and build its index, the time of one duplicate test (the
// item's digest and the look-up), and random look-ups through the store's
// index against the same digests in a std::unordered_set. The look-ups walk
// a list of a million digests in random order, half of them stored and half
// absent, so neither side is measured on one digest that stays in the cache.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_support.h"
#include "engine/checks/duplicate_store.h"
#include "engine/job/engine_job.h"
#include "engine/job/switches.h"
#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "platform/filetime.h"

namespace {

using namespace qp::engine;

constexpr std::size_t kStoredDigests = 3'000'000;
// The header takes the table's first entries (16-byte blocks of the file).
constexpr std::size_t kStoreHeaderEntries = kStoreHeaderSize / kStoreRecordSize;

// A store file of 3,000,000 random digests in a temporary folder, made once
// and removed at exit.
class GeneratedStore {
public:
    GeneratedStore() : folder_("qp-dupbench"), path_(folder_.path() + "md5.dat") {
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
    const std::string &path() const { return path_; }
    const std::string &folder() const { return folder_.path(); }

private:
    qp::bench::ScratchFolder folder_;
    std::string path_;
};

GeneratedStore &generatedStore() {
    static GeneratedStore store;
    return store;
}

// The loaded store, shared by the per-item benchmarks.
DuplicateStore &loadedStore() {
    static DuplicateStore &store = []() -> DuplicateStore & {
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
        store = DuplicateStore{}; // freeing the table is not part of loading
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

// A million digests to look up, in random order: every other one a stored
// digest from a random place in the table, the rest digests that are absent.
const std::vector<Md5Digest> &lookUps() {
    static const std::vector<Md5Digest> digests = [] {
        const DuplicateStore &store = loadedStore();
        std::mt19937_64 random(1'000'000);
        std::vector<Md5Digest> out(1u << 20);
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i % 2 == 0) {
                out[i] = store.entries[kStoreHeaderEntries + random() % (store.entries.size() - kStoreHeaderEntries)];
            } else {
                const std::uint64_t halves[2] = {random(), random()};
                std::memcpy(out[i].data(), halves, sizeof halves);
            }
        }
        return out;
    }();
    return digests;
}

void reportLookUps(benchmark::State &state, std::size_t found) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}

void BM_FindDigestRandom(benchmark::State &state) {
    const DuplicateStore &store = loadedStore();
    const std::vector<Md5Digest> &digests = lookUps();
    std::size_t at = 0, found = 0;
    for (auto _ : state) {
        found += findDigest(store, digests[at]).has_value() ? 1 : 0;
        at = (at + 1) & (digests.size() - 1);
    }
    reportLookUps(state, found);
}
BENCHMARK(BM_FindDigestRandom)->Unit(benchmark::kNanosecond);

// The same look-ups in a std::unordered_set of the same 3,000,000 digests,
// hashed by their first eight bytes (MD5 bytes are evenly spread already).
struct DigestHash {
    std::size_t operator()(const Md5Digest &digest) const {
        std::uint64_t head;
        std::memcpy(&head, digest.data(), sizeof head);
        return static_cast<std::size_t>(head);
    }
};

void BM_UnorderedSetRandom(benchmark::State &state) {
    static const std::unordered_set<Md5Digest, DigestHash> set(loadedStore().entries.begin() + kStoreHeaderEntries,
                                                               loadedStore().entries.end());
    const std::vector<Md5Digest> &digests = lookUps();
    std::size_t at = 0, found = 0;
    for (auto _ : state) {
        found += set.count(digests[at]);
        at = (at + 1) & (digests.size() - 1);
    }
    reportLookUps(state, found);
}
BENCHMARK(BM_UnorderedSetRandom)->Unit(benchmark::kNanosecond);

} // namespace
