// The EWS mail reader's path for one item, on stored GetItem answers of
// 10 KB, 1 MB and 50 MB (a message with a Base64 attachment, answered on
// one line as a server sends it): the transport's line layout written to
// "message.xml" in blocks of 16 KiB, the MimeContent element decoded into
// "message.eml", the item's properties read, and the message parsed into a
// record with its part files. Beside it, Python's xml.etree parsing the
// same answer and base64 decoding its MimeContent
// (bench/python_ews_item.py, the interpreter's start left out). MB/s of
// answer bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "connectors/ews/base64_element.h"
#include "connectors/ews/item_properties.h"
#include "connectors/ews/xml_response.h"
#include "qp/com_record.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace {

std::string base64(const std::string &bytes, bool lines) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() * 4 / 3 + bytes.size() / 38 + 8);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        const unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += i + 1 < bytes.size() ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += i + 2 < bytes.size() ? alphabet[b2 & 63] : '=';
        if (lines && (i / 3 + 1) % 19 == 0)
            out += "\r\n";
    }
    return out;
}

// A GetItem answer of about `size` bytes, stored once per size in a
// folder of its own (removed at the program's end).
struct Answer {
    std::string folder, path, text;
    ~Answer() {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
};
const Answer &answer(std::size_t size) {
    static std::map<std::size_t, Answer> answers;
    Answer &a = answers[size];
    if (!a.text.empty())
        return a;
    char name[] = "/tmp/qp-ews-item-XXXXXX";
    a.folder = std::string(::mkdtemp(name)) + "/";
    std::mt19937 random(static_cast<unsigned>(size));
    std::string attachment(size * 3 / 4 * 3 / 4, '\0');
    for (char &c : attachment)
        c = static_cast<char>(random());
    const std::string mime =
        "From: Bob Lee <bob@contoso.example>\r\nTo: Ann <ann@contoso.example>\r\nSubject: Figures\r\n"
        "Date: Tue, 02 Mar 2021 09:30:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        "The figures are attached.\r\n--b\r\nContent-Type: application/octet-stream; name=\"figures.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"figures.bin\"\r\n\r\n" +
        base64(attachment, true) + "--b--\r\n";
    a.text = "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
             "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:GetItemResponse "
             "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
             "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
             "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>"
             "<t:Message><t:MimeContent CharacterSet=\"UTF-8\">" +
             base64(mime, false) +
             "</t:MimeContent><t:ItemId Id=\"AAMkAGI2\" ChangeKey=\"CQAAABYA\"/><t:Subject>Figures</t:Subject>"
             "<t:DateTimeSent>2021-03-02T09:30:00Z</t:DateTimeSent><t:DateTimeCreated>2021-03-02T09:30:00Z"
             "</t:DateTimeCreated><t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0xc1f\" "
             "PropertyType=\"String\"/><t:Value>bob@contoso.example</t:Value></t:ExtendedProperty>"
             "<t:IsRead>true</t:IsRead></t:Message></m:Items></m:GetItemResponseMessage></m:ResponseMessages>"
             "</m:GetItemResponse></s:Body></s:Envelope>";
    a.path = a.folder + "answer.xml";
    std::ofstream(a.path, std::ios::binary) << a.text;
    return a;
}

void BM_EwsItemPath(benchmark::State &state) {
    const Answer &a = answer(static_cast<std::size_t>(state.range(0)));
    qp::toolkit::resetToolkitState();
    qp::toolkit::toolkitState().settings.RecipientLimit = 5000;
    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::unique_ptr<MessageRecord, Free> record(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    const std::string laidOut = a.folder + "message.xml", eml = a.folder + "message.eml";
    qp::ews::XmlLineLayout layout;
    std::string block;
    for (auto _ : state) {
        // As the reader does: each answer and each item's MIME text go to
        // new files, not over the last ones.
        std::remove(laidOut.c_str());
        std::remove(eml.c_str());
        layout.reset();
        std::FILE *out = std::fopen(laidOut.c_str(), "wb");
        for (std::size_t at = 0; at < a.text.size(); at += 16384) {
            block.clear();
            layout.layOut(std::string_view(a.text).substr(at, 16384), block);
            std::fwrite(block.data(), 1, block.size(), out);
        }
        std::fclose(out);
        std::FILE *in = std::fopen(laidOut.c_str(), "rb");
        qp::ews::Base64ElementReport report;
        if (qp::ews::ExtractBase64Element(in, eml, "MimeContent", report) != 1)
            state.SkipWithError("no MIME content");
        qp::ews::ItemText item;
        benchmark::DoNotOptimize(qp::ews::readItemText(in, report.itemElement, item));
        std::fclose(in);
        std::FILE *mime = std::fopen(eml.c_str(), "rb");
        com_ResetObject(record.get());
        benchmark::DoNotOptimize(qp::toolkit::Parse_RFC822_Msg(mime, record.get(), a.folder.c_str(), "", 1));
        std::fclose(mime);
        com_Deallocate_All(record.get(), a.folder.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.text.size()));
}
BENCHMARK(BM_EwsItemPath)->Arg(10'000)->Arg(1'000'000)->Arg(50'000'000)->Unit(benchmark::kMillisecond);

void BM_PythonEtreeBase64(benchmark::State &state) {
    const Answer &a = answer(static_cast<std::size_t>(state.range(0)));
    const int repeat = state.range(0) > 10'000'000 ? 1 : state.range(0) > 100'000 ? 10 : 200;
    const std::string command =
        "/usr/bin/python3 " QP_SOURCE_DIR "/bench/python_ews_item.py " + a.path + " " + std::to_string(repeat);
    for (auto _ : state) {
        std::FILE *pipe = ::popen(command.c_str(), "r");
        double seconds = 0;
        if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1)
            state.SkipWithError("python_ews_item.py failed");
        if (pipe)
            ::pclose(pipe);
        state.SetIterationTime(seconds / repeat);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.text.size()));
}
// Each iteration is one run of the script (REPEAT passes, timed inside
// it), reported per pass; a fixed count, since the script's start-up is
// not in the measured time.
BENCHMARK(BM_PythonEtreeBase64)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Arg(50'000'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
