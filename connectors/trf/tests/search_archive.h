// The search report's test archive: a Transport File written through the
// engine from the test file reader (known fields, UTF-8 bodies, an HTML
// body with numeric references, attachments, one attachment the engine
// detached with /DETACH), and a search run on it to the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/trf/search_report.h"
#include "connectors/trf/tests/transport_file_target.h"
#include "connectors/trf/tests/trf_test_support.h"
#include "qp/codes.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/support/engine_job.h"

namespace qp::trf {

// An attachment's data without a word in it.
inline std::string filler(std::size_t size) {
    std::string data(size, '.');
    for (std::size_t i = 0; i < size; i += 64)
        data[i] = '\n';
    return data;
}

// The store the search archive is written from.
inline std::string makeSearchStore(const std::string &scratch) {
    const std::string store = scratch + "store/";
    auto folder = [&](const std::string &name) {
        std::filesystem::create_directories(store + name);
        qp::test::writeFile(store + name + "/folder.txt", "Class: mail\n");
        return store + name + "/";
    };
    const std::string inbox = folder("Inbox");
    // 29 bytes of text and 149,971 of attachment: 150,000 bytes.
    qp::test::writeFile(inbox + "figures.bin", filler(149971));
    qp::test::writeFile(inbox + "001.item",
                        "Subject: Budget Review\nSenderName: Ann Lee\nSenderAddress: ann@example.org\n"
                        "MessageDate: 2020-01-01 10:30:45\n"
                        "Recipient: type=To; name=Bob Roe; address=bob@example.org\n"
                        "Recipient: type=Cc; name=Cy Doe; address=cy@example.org\n"
                        "Part: kind=Text; name=Comments; charset=utf-8\n"
                        "The figures for the quarter.\n.\n"
                        "Part: kind=Attachment; name=figures.bin; file=figures.bin\n");
    qp::test::writeFile(inbox + "002.item", "Subject: Holiday plans\nSenderName: Bob Roe\n"
                                            "MessageDate: 2019-12-31 23:00:00\n"
                                            "Recipient: type=To; name=Ann Lee; address=ann@example.org\n"
                                            "Part: kind=Text; name=Comments\nA draft of the plan.\n.\n"
                                            "Part: kind=Html; name=HTML Part\n<p>The plan</p>\n.\n");
    // Above the job's limit of 200,000 bytes: the engine detaches it.
    qp::test::writeFile(inbox + "invoice.bin", filler(150000) + "remittance advice" + filler(150000));
    qp::test::writeFile(inbox + "003.item",
                        "Subject: Invoice 42\nSenderName: Cy Doe\nMessageDate: 2020-01-02 08:00:00\n"
                        "Part: kind=Text; name=Comments\nSee the attached copy.\n.\n"
                        "Part: kind=Attachment; name=invoice-42.pdf; file=invoice.bin\n");
    qp::test::writeFile(inbox + "004.item", "Subject: re: budget\nSenderName: Dee\nMessageDate: 2020-01-01 00:00:00\n"
                                            "Part: kind=Text; name=Comments\nShort note about the budget.\n.\n");
    // German and Chinese words in UTF-8, and in the HTML body as numeric
    // references only ("Shanghai").
    qp::test::writeFile(
        inbox + "005.item",
        "Subject: Gr\xC3\xBC\xC3\x9F"
        "e aus Peking\nSenderName: Fay\nMessageDate: 2020-02-01 12:00:00\n"
        "Part: kind=Text; name=Comments; charset=utf-8\nViele Gr\xC3\xBC\xC3\x9F"
        "e aus \xE5\x8C\x97\xE4\xBA\xAC\n.\n"
        "Part: kind=Html; name=HTML Part; charset=utf-8\n<p>&#19978;&#28023; und &#x5317;&#x4EAC;</p>\n.\n");
    qp::test::writeFile(folder("Projects") + "001.item", "Subject: Budget plan 2020\nSenderName: Eve\n"
                                                         "MessageDate: 2020-03-01 09:00:00\n"
                                                         "Part: kind=Text; name=Comments\nDraft budget.\n.\n");
    return store;
}

// The archive, written once per test program.
struct SearchArchive {
    qp::test::TempDir scratch;
    std::string store, detachFolder;
    std::unique_ptr<conformance::TransportFileTarget> target;
};
inline SearchArchive &searchArchive() {
    static std::unique_ptr<SearchArchive> made = [] {
        auto archive = std::make_unique<SearchArchive>();
        archive->store = makeSearchStore(archive->scratch.path());
        archive->detachFolder = archive->scratch.path() + "detached/";
        std::filesystem::create_directories(archive->detachFolder);
        archive->target = std::make_unique<conformance::TransportFileTarget>(archive->scratch.path());
        qp::test::EngineJob job("/DETACH^" + archive->detachFolder);
        conformance::DataTypeRun run;
        run.source = conformance::kFileReaderRow;
        run.target = conformance::kTransportFileRow;
        run.sourceLogon = {"reader", "secret", archive->store, "", "TEST", 0};
        run.targetLogon = archive->target->prepare();
        run.workDir = job.workDir();
        run.maxAttachSize = 200;
        auto outcome = conformance::runDataType(run);
        EXPECT_EQ(outcome.targetLogon, LogonOk);
        EXPECT_FALSE(std::filesystem::is_empty(archive->detachFolder)) << "the engine detached the invoice";
        return archive;
    }();
    return *made;
}

struct Source {
    std::string path, password;
};

// What one search gave.
struct SearchOutcome {
    int setUp = -1;
    std::vector<int> sources; // the results of the further source calls
    int matched = -1;
    std::string examined;
    std::string report;
    // The report's lines after its filter list, empty lines left out.
    std::vector<std::string> found() const {
        std::vector<std::string> lines;
        std::istringstream in(report.substr(std::min(report.size(), report.find("\nSource file: "))));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && !line.starts_with("Source file: "))
                lines.push_back(line);
        return lines;
    }
};

// A search of `sources` with the filter file `filter` into `output`.
inline SearchOutcome search(const std::string &filter, const std::vector<Source> &sources, const std::string &output,
                            SearchReportProgress progress = nullptr) {
    SearchReportState state;
    SearchOutcome outcome;
    std::filesystem::create_directories(std::filesystem::path(output).parent_path());
    std::vector<char> out(output.begin(), output.end());
    out.resize(FilePathLimit + 1, '\0');
    for (std::size_t i = 0; i < sources.size(); ++i) {
        int result =
            tfSearch(state, {sources[i].path, out.data(), sources[i].password, i == 0 ? filter : "", progress});
        (i == 0 ? outcome.setUp : outcome.sources.emplace_back()) = result;
    }
    char examined[SearchCountTextSize] = "unset";
    outcome.matched = tfSearch(state, {"finished", examined, "", "", nullptr});
    outcome.examined = examined;
    outcome.report = qp::test::readFile(std::filesystem::path(output).parent_path().string() + "/tfsearch.txt");
    return outcome;
}

class SearchReport : public ::testing::Test {
protected:
    // The archive is written first: writing it runs a job of its own.
    void SetUp() override {
        archive = &searchArchive();
        job.emplace();
    }

    std::string filterFile(const std::string &text, const std::string &name = "filter.txt") {
        qp::test::writeFile(folder.file(name), text);
        return folder.file(name);
    }
    Source source() const { return {archive->target->path(), archive->target->password()}; }
    std::string output() const { return folder.file("found.trf"); }

    SearchArchive *archive = nullptr;
    qp::test::TempDir folder;
    std::optional<qp::test::EngineJob> job;
};

} // namespace qp::trf
