// Archive throughput of the Transport File writer against plain deflate:
// one mail item with an attachment of the given size stored through the
// writer (preparation, sealing in 8,000-byte chunks, Twofish, the file
// writes and the chain links), and the same bytes deflated at level 6 in
// the same 8,000-byte chunks, one zlib stream each, as the writer's sealing
// does. Both report MB/s of part data; the data is mail-like text (words
// from a vocabulary of a few hundred in lines, quoted replies, numbers and
// addresses) or random bytes (images and archives, which do not compress).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "connectors/trf/session.h"
#include "connectors/trf/trf_format.h"
#include "connectors/trf/writer.h"
#include "engine/job/engine_job.h"
#include "engine/log/job_log.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "transport_file_archive.h"

namespace {

using namespace qp::trf;
using namespace qp::trf::bench;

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
    std::ofstream(qp::record::partFileName(job.workDir(), record.Fields.MessageNumber, 0), std::ios::binary) << data;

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

// The same data deflated in the writer's 8,000-byte chunks, each one a
// zlib stream of level 6 (a reset stream, as the sealer keeps it).
void BM_DeflateChunks(benchmark::State &run) {
    const std::size_t size = static_cast<std::size_t>(run.range(0));
    const std::string data = partData(size, run.range(1) != 0);
    z_stream stream{};
    if (deflateInit(&stream, 6) != Z_OK)
        std::abort();
    std::vector<Bytef> out(compressBound(ChunkPlainLimit));
    std::uint64_t compressed = 0;
    for (auto _ : run) {
        for (std::size_t at = 0; at < size; at += ChunkPlainLimit) {
            std::size_t length = std::min(ChunkPlainLimit, size - at);
            deflateReset(&stream);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
            stream.avail_in = static_cast<uInt>(length);
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
                run.SkipWithError("zlib failed");
            compressed += out.size() - stream.avail_out;
            benchmark::DoNotOptimize(out.data());
        }
    }
    deflateEnd(&stream);
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * size));
    run.counters["compressed"] = static_cast<double>(compressed) / static_cast<double>(run.iterations() * size);
}

// Sizes from a small attachment to a large one; text-like (1) and random (0).
void sizes(benchmark::internal::Benchmark *bench) {
    for (long size : {64L << 10, 1L << 20, 16L << 20})
        for (long textLike : {1L, 0L})
            bench->Args({size, textLike});
    bench->ArgNames({"bytes", "text"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_TransportFileWriter)->Apply(sizes);
BENCHMARK(BM_DeflateChunks)->Apply(sizes);

} // namespace
