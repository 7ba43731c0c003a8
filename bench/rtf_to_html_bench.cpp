// The RTF to HTML converter against unrtf's HTML output ("unrtf --html",
// Debian's unrtf) on generated documents of 50 KB, 1 MB and 10 MB: mail-like
// paragraphs with a font and a colour table, bold, italic and coloured runs,
// Windows-1252 escapes, hyperlink fields and table rows. Three sides:
// Converter2HTML in this process (document in memory, HTML kept in memory),
// the rtfconv program and the unrtf program (each reading the file and
// writing the HTML to a file, process start included). Reported: MB/s
// (bytes_per_second over the RTF bytes); equal MB/s at the three sizes means
// ten times the input takes ten times the time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/rtf/byte_source.h"
#include "platform/rtf/converter2html.h"

#ifndef QP_BIN_DIR
#define QP_BIN_DIR "."
#endif

namespace {

// A document of about `size` bytes, the same for the same size.
std::string makeDocument(std::size_t size) {
    static const char *const kWords[] = {"meeting", "report",   "the",     "budget", "and",      "quarter", "please",
                                         "review",  "attached", "figures", "for",    "next",     "week",    "thanks",
                                         "regards", "project",  "status",  "update", "customer", "team"};
    static const char *const kEscapes[] = {"caf\\'e9", "na\\'efve", "\\'93quoted\\'94", "Stra\\'dfe", "\\'80 12"};
    std::mt19937 random(static_cast<std::uint32_t>(size));
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier "
                      "New;}}\n{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\n"
                      "{\\info{\\title Generated}{\\author Bench}}\n\\f0\\fs20 ";
    while (rtf.size() < size) {
        switch (random() % 12) {
        case 0: rtf += "{\\b " + std::string(kWords[random() % 20]) + "} "; break;
        case 1: rtf += "{\\i\\cf1 " + std::string(kWords[random() % 20]) + "} "; break;
        case 2: rtf += std::string(kEscapes[random() % 5]) + " "; break;
        case 3: rtf += "\\par\n"; break;
        case 4:
            rtf += "{\\field{\\*\\fldinst{HYPERLINK \"http://example.com/" + std::to_string(random() % 1000) +
                   "\"}}{\\fldrslt{link}}} ";
            break;
        case 5:
            rtf += "\\trowd\\cellx2000\\cellx4000\\intbl{" + std::string(kWords[random() % 20]) + "\\cell " +
                   std::to_string(random() % 100) + "\\cell}\\row\\pard\n";
            break;
        default:
            for (int i = 0; i < 8; ++i)
                rtf += std::string(kWords[random() % 20]) + " ";
        }
    }
    return rtf + "\\par\n}";
}

// Documents written once into a temporary folder, removed at exit.
class Documents {
public:
    Documents() : folder_("qp-rtfbench") {}

    const std::string &text(std::size_t size) {
        auto found = texts_.find(size);
        if (found == texts_.end()) {
            found = texts_.emplace(size, makeDocument(size)).first;
            std::ofstream(path(size), std::ios::binary) << found->second;
        }
        return found->second;
    }
    std::string path(std::size_t size) const { return folder_.path() + std::to_string(size) + ".rtf"; }
    std::string output() const { return folder_.path() + "out.html"; }

private:
    qp::bench::ScratchFolder folder_;
    std::map<std::size_t, std::string> texts_;
};

Documents &documents() {
    static Documents instance;
    return instance;
}

void BM_Converter2HTML(benchmark::State &state) {
    const std::string &rtf = documents().text(static_cast<std::size_t>(state.range(0)));
    rtf::Converter2HTML converter;
    for (auto _ : state) {
        std::istringstream stream(rtf);
        rtf::StreamByteSource source(stream);
        const std::string &html = converter.convertStream(source, false);
        if (html.empty())
            state.SkipWithError("the document did not convert");
        benchmark::DoNotOptimize(html.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rtf.size()));
}

void runProgramBenchmark(benchmark::State &state, const std::string &program, const std::string &option) {
    std::size_t size = static_cast<std::size_t>(state.range(0));
    documents().text(size);
    std::vector<std::string> argv = {program};
    if (!option.empty())
        argv.push_back(option);
    argv.push_back(documents().path(size));
    for (auto _ : state)
        if (qp::bench::runProgram(argv, documents().output(), "/dev/null") != 0)
            state.SkipWithError((program + " failed").c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_RtfconvProgram(benchmark::State &state) { runProgramBenchmark(state, QP_BIN_DIR "/rtfconv", ""); }
void BM_UnrtfHtml(benchmark::State &state) { runProgramBenchmark(state, "/usr/bin/unrtf", "--html"); }

constexpr std::int64_t k50KB = 50 * 1024;
constexpr std::int64_t k1MB = 1024 * 1024;
constexpr std::int64_t k10MB = 10 * 1024 * 1024;

BENCHMARK(BM_Converter2HTML)->Arg(k50KB)->Arg(k1MB)->Arg(k10MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RtfconvProgram)->Arg(k50KB)->Arg(k1MB)->Arg(k10MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnrtfHtml)->Arg(k50KB)->Arg(k1MB)->Arg(k10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
