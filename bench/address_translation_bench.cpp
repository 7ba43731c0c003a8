// The per-item address translation against a full translation table of
// 800,000 rows: one item (location, sender, organizer and ten recipients)
// through com_AddressTranslate, and single com_TTLookup hits and misses.
// Each stays in microseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/log/job_log.h"
#include "engine/translation/translation_table.h"
#include "qp/com_translate.h"
#include "qp/message_record.h"

namespace {

using qp::record::setText;

// Measures address translation against one large table that all the benchmarks here share. Each
// benchmark first calls loadFullTable, which fills and sorts the table on the first call and
// returns at once afterwards, so they can run in any order or alone. The table stays loaded for
// the rest of the process.
constexpr int kRows = 800000;
constexpr int kRecipients = 10;

void loadFullTable() {
    static bool loaded = false;
    if (loaded)
        return;
    qp::engine::currentJob().log.settings.enabled = false;
    char row[96];
    // Stops one row short because the domain row after the loop brings the total to kRows. The
    // exact rows therefore run from person000000 to person799998.
    for (int i = 0; i < kRows - 1; ++i) {
        std::snprintf(row, sizeof row, "person%06d@old.example\tperson%06d@new.example", i, i);
        com_LoadTT(row);
    }
    com_LoadTT("*legacy.example\t*new.example");
    // Sorting comes after the last load, so it covers the domain row too.
    SortTT(0);
    loaded = true;
}

std::string oldAddress(int i) {
    char text[64];
    std::snprintf(text, sizeof text, "person%06d@old.example", i);
    return text;
}

// Puts the item's source values back, so that every round translates the
// same item.
void fillItem(MessageRecord &record, std::vector<RecipientRecord> &recipients) {
    ItemFields &f = record.Fields;
    setText(f.Location, "Board Room");
    setText(f.SenderName, "Person 1234");
    setText(f.SenderAddress, oldAddress(1234));
    setText(f.SenderPrincipal, "");
    setText(f.OrganizerName, "Person 98765");
    setText(f.OrganizerAddress, oldAddress(98765));
    // Recipients 0 to 5 get numbers spread over the table, from 0 up to 5 * 131071 = 655355, all
    // of them among the loaded rows.
    for (int i = 0; i < kRecipients; ++i) {
        RecipientRecord &r = recipients[static_cast<std::size_t>(i)];
        setText(r.Name, "Recipient");
        // Exact rows, a domain row, and addresses without any row.
        setText(r.Address, i < 6   ? oldAddress(i * 131071 % kRows)
                           : i < 8 ? "someone@legacy.example"
                                   : "stranger@elsewhere.example");
        // The record only points at the vector's elements, so the vector must outlive its use and
        // must not be resized.
        record.Recipients[i] = &r;
    }
    f.RecipientCount = kRecipients;
}

void BM_AddressTranslatePerItem(benchmark::State &state) {
    loadFullTable();
    auto record = std::make_unique<MessageRecord>();
    std::vector<RecipientRecord> recipients(kRecipients);
    for (auto _ : state) {
        // Refilling is inside the timed loop, so its cost is part of the reported time.
        fillItem(*record, recipients);
        benchmark::DoNotOptimize(com_AddressTranslate(record.get()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddressTranslatePerItem)->Unit(benchmark::kMicrosecond);

void BM_TTLookupHit(benchmark::State &state) {
    loadFullTable();
    // 654321 is below 799999, so an exact row exists for it.
    std::string value = oldAddress(654321);
    char out[QP_TRANSLATION_BUFFER];
    for (auto _ : state)
        benchmark::DoNotOptimize(com_TTLookup(value.c_str(), out));
}
BENCHMARK(BM_TTLookupHit)->Unit(benchmark::kMicrosecond);

void BM_TTLookupMiss(benchmark::State &state) {
    loadFullTable();
    char out[QP_TRANSLATION_BUFFER];
    for (auto _ : state)
        benchmark::DoNotOptimize(com_TTLookup("stranger@elsewhere.example", out));
}
BENCHMARK(BM_TTLookupMiss)->Unit(benchmark::kMicrosecond);

} // namespace
