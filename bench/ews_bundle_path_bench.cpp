// The EWS mail writer's path for one item: a parsed message of 10 KB and
// of 20 MB (a Base64 attachment) rendered by the message builder into its
// MIME file and appended to a CreateItem bundle file as one line of Base64
// with its property rows (WriteMimeItemToBundle). MB/s of the message's
// bytes (the part files put back before each pass are not counted).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/item_bundle.h"
#include "qp/com_record.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace {

std::string base64Lines(const std::string &bytes) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        const unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += i + 1 < bytes.size() ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += i + 2 < bytes.size() ? alphabet[b2 & 63] : '=';
        if ((i / 3 + 1) % 19 == 0)
            out += "\r\n";
    }
    return out;
}

struct Free {
    void operator()(MessageRecord *r) const { std::free(r); }
};

// A message of about `size` bytes parsed into a record, its part files in
// a folder of its own (removed at the program's end).
struct Parsed {
    std::string folder;
    std::size_t bytes = 0;
    std::unique_ptr<MessageRecord, Free> record;
    ~Parsed() {
        if (record)
            com_Deallocate_All(record.get(), folder.c_str());
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
};

Parsed &parsed(std::size_t size) {
    static std::map<std::size_t, Parsed> messages;
    Parsed &p = messages[size];
    if (p.record)
        return p;
    char name[] = "/tmp/qp-ews-bundle-XXXXXX";
    p.folder = std::string(::mkdtemp(name)) + "/";
    std::mt19937 random(static_cast<unsigned>(size));
    std::string attachment(size * 3 / 4, '\0');
    for (char &c : attachment)
        c = static_cast<char>(random());
    const std::string mime =
        "From: Bob Lee <bob@contoso.example>\r\nTo: Ann <ann@contoso.example>\r\nSubject: Figures\r\n"
        "Message-ID: <figures@contoso.example>\r\nDate: Tue, 02 Mar 2021 09:30:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        "The figures are attached.\r\n--b\r\nContent-Type: application/octet-stream; name=\"figures.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"figures.bin\"\r\n\r\n" +
        base64Lines(attachment) + "\r\n--b--\r\n";
    p.bytes = mime.size();
    const std::string path = p.folder + "message.eml";
    std::ofstream(path, std::ios::binary) << mime;
    qp::toolkit::resetToolkitState();
    qp::toolkit::toolkitState().settings.RecipientLimit = 5000;
    p.record.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    com_ResetObject(p.record.get());
    std::FILE *in = std::fopen(path.c_str(), "rb");
    qp::toolkit::Parse_RFC822_Msg(in, p.record.get(), p.folder.c_str(), "", 1);
    std::fclose(in);
    for (int i = 0; i < p.record->Fields.PartCount; ++i) {
        const std::string part = qp::record::partFileName(p.folder, p.record->Fields.MessageNumber, i);
        std::filesystem::copy_file(part, part + ".keep");
    }
    return p;
}

void BM_WriteMimeItemToBundle(benchmark::State &state) {
    Parsed &p = parsed(static_cast<std::size_t>(state.range(0)));
    qp::ews::EwsState ews;
    ews.target.gTargetFolderId = "AAMkAGI2";
    const std::string bundlePath = p.folder + "bundle.xml";
    const int partCount = p.record->Fields.PartCount;
    for (auto _ : state) {
        // The builder removes the part files it rendered: each pass gets
        // them back, outside the measured time.
        state.PauseTiming();
        for (int i = 0; i < partCount; ++i) {
            const std::string part = qp::record::partFileName(p.folder, p.record->Fields.MessageNumber, i);
            std::filesystem::copy_file(part + ".keep", part, std::filesystem::copy_options::overwrite_existing);
        }
        state.ResumeTiming();
        std::remove(bundlePath.c_str());
        std::FILE *bundle = std::fopen(bundlePath.c_str(), "wb");
        if (qp::ews::WriteMimeItemToBundle(ews, p.record.get(), p.folder, false, bundle) != qp::ews::BundleAppended)
            state.SkipWithError("the item was not appended");
        std::fclose(bundle);
    }
    std::error_code ignored;
    state.counters["bundle_bytes"] = static_cast<double>(std::filesystem::file_size(bundlePath, ignored));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(p.bytes));
}
BENCHMARK(BM_WriteMimeItemToBundle)->Arg(10'000)->Arg(20'000'000)->Unit(benchmark::kMillisecond);

} // namespace
