// qpole runs the reader conformance suite as row 16 on the Outlook Express
// store library stand-in: each sample folder a store folder ("A^B" the
// child B of A), each item a message whose source is the sample message;
// and, under /OED, on the store's files: each sample folder a .dbx file (or
// an .mbx file) of the sample messages, named by folders.nch. It reads mail
// only and stops a folder on 1235. As a writer it runs the
// writer cases twice: mail into the store stand-in, and calendar entries
// and tasks into a vCalendar file, each folder a frame of its own in the
// one file, and contacts into a contact CSV file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "connectors/qpole/tests/csv_rows.h"
#include "platform/codepage.h"
#include "platform/oestore/folder_manager.h"
#include "tests/conformance/conformance.h"
#include "tests/conformance/sample_messages.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

constexpr int kOleRow = 16;

std::u16string units(const std::string &bytes) {
    std::u16string out;
    for (unsigned char c : bytes)
        out.push_back(c);
    return out;
}

class StandInSource : public SampleSource {
public:
    explicit StandInSource(std::string scratch) : data_(std::move(scratch) + "data/") {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        // Each case runs in a process of its own: the store stand-in is
        // found in this case's data folder.
        ::setenv("QP_DATA_DIR", data_.c_str(), 1);
        auto manager = oestore::FolderManager::open(oestore::configuredStoreFolder());
        EXPECT_TRUE(manager.ok()) << manager.message();
        if (!manager.ok())
            return {};
        for (const SampleFolder &folder : folders) {
            int parent = oestore::kRootFolderId;
            std::size_t at = 0;
            for (;;) {
                const std::size_t caret = folder.path.find('^', at);
                auto id = (*manager)->createFolder(parent, platform::utf8ToUtf16(folder.path.substr(
                                                               at, caret == std::string::npos ? caret : caret - at)));
                EXPECT_TRUE(id.ok());
                parent = *id;
                if (caret == std::string::npos)
                    break;
                at = caret + 1;
            }
            auto target = (*manager)->folderById(parent);
            for (const SampleItem &item : folder.items) {
                auto message =
                    target->createMessage(units(sampleMessage(item, sampleMailDate(item.date), "\r\n")), false);
                EXPECT_TRUE(message.ok() && *message->commit());
            }
        }
        return {"", "", "Default user only", "", "", 0};
    }

private:
    std::string data_;
};

std::unique_ptr<SampleSource> makeStandIn(const std::string &scratch) {
    return std::make_unique<StandInSource>(scratch);
}

// Runs the project's store file generator with a layout given as JSON.
void makeOeFile(const std::string &kind, const std::string &path, cJSON *layout) {
    char *text = cJSON_PrintUnformatted(layout);
    const std::string input = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(layout);
    const qp::test::CommandResult made = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/qpole/tests/make_oe_files.py", kind, path}, input);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
}

// The store's files in the scratch folder: a store file per sample folder
// ("folderN.dbx" or "folderN.mbx"), named in folders.nch by the folder's
// path, its messages in the folder's order.
class StoreFileSource : public SampleSource {
public:
    StoreFileSource(std::string scratch, std::string kind) : store_(std::move(scratch) + "store/"), kind_(kind) {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        std::filesystem::create_directories(store_);
        cJSON *records = cJSON_CreateArray();
        for (std::size_t n = 0; n < folders.size(); ++n) {
            const std::string file = "folder" + std::to_string(n + 1) + "." + kind_;
            cJSON *record = cJSON_CreateArray();
            cJSON_AddItemToArray(record, cJSON_CreateString(folders[n].path.c_str()));
            cJSON_AddItemToArray(record, cJSON_CreateString(file.c_str()));
            cJSON_AddItemToArray(records, record);
            cJSON *layout = cJSON_CreateObject();
            cJSON *messages = cJSON_AddArrayToObject(layout, "messages");
            for (const SampleItem &item : folders[n].items) {
                const std::string text = sampleMessage(item, sampleMailDate(item.date), "\r\n");
                if (kind_ == "mbx") {
                    cJSON_AddItemToArray(messages, cJSON_CreateString(text.c_str()));
                } else {
                    cJSON *message = cJSON_CreateObject();
                    cJSON_AddStringToObject(message, "text", text.c_str());
                    cJSON_AddItemToArray(messages, message);
                }
            }
            makeOeFile(kind_, store_ + file, layout);
        }
        cJSON *index = cJSON_CreateObject();
        cJSON_AddItemToObject(index, "records", records);
        makeOeFile("nch", store_ + "folders.nch", index);
        return {"", "", store_, "", "OE", 0};
    }

private:
    std::string store_;
    std::string kind_;
};

std::unique_ptr<SampleSource> makeDbxFiles(const std::string &scratch) {
    return std::make_unique<StoreFileSource>(scratch, "dbx");
}

std::unique_ptr<SampleSource> makeMbxFiles(const std::string &scratch) {
    return std::make_unique<StoreFileSource>(scratch, "mbx");
}

// The writer's target: one vCalendar file. A folder's subjects are the
// SUMMARY values of its kind of block (VEVENT for "...Calendar", VTODO for
// "...Tasks"); the writer cannot be made to fail an item by its subject, so
// those cases skip.
class VcsFileTarget : public SampleTarget {
public:
    explicit VcsFileTarget(std::string scratch) : path_(std::move(scratch) + "written/calendar.vcs") {}
    LogonText prepare() override {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        return {"", "", path_, "", "VCS", 99};
    }
    std::string contents() override {
        return std::filesystem::exists(path_) ? qp::test::readFile(path_) : std::string();
    }
    std::vector<std::string> subjects(const std::string &folder) override {
        const bool tasks = folder.size() >= 5 && folder.compare(folder.size() - 5, 5, "Tasks") == 0;
        const std::string begin = tasks ? "BEGIN:VTODO" : "BEGIN:VEVENT";
        std::vector<std::string> out;
        std::istringstream lines(contents());
        bool inside = false;
        for (std::string line; std::getline(lines, line);) {
            if (line == begin)
                inside = true;
            else if (line.rfind("END:", 0) == 0)
                inside = false;
            else if (inside && line.rfind("SUMMARY;ENCODING=QUOTED-PRINTABLE:", 0) == 0)
                out.push_back(line.substr(34));
        }
        return out;
    }

private:
    std::string path_;
};

std::unique_ptr<SampleTarget> makeVcsFile(const std::string &scratch) {
    return std::make_unique<VcsFileTarget>(scratch);
}

// The Subject header of a message source ("" without one).
std::string subjectOf(const std::string &source) {
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        if (line.rfind("Subject: ", 0) == 0)
            return line.substr(9);
    }
    return "";
}

std::string sourceOf(oestore::Message &message) {
    std::string bytes;
    for (auto chunk = message.sourceChunk(); chunk.ok() && !chunk->empty(); chunk = message.sourceChunk())
        for (char16_t unit : *chunk)
            bytes += static_cast<char>(unit);
    return bytes;
}

// The contact writer's target: one contact CSV file, read by Python's csv.
// The layout has no column for a subject: a folder's subjects are the
// rows' names (first and last name), counted only. The writer cannot be
// made to fail an item by its subject, so those cases skip.
class ContactCsvTarget : public SampleTarget {
public:
    explicit ContactCsvTarget(std::string scratch) : path_(std::move(scratch) + "written/contacts.csv") {}
    LogonText prepare() override {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        return {"", "", path_, "", "OE", 2};
    }
    std::string contents() override {
        return std::filesystem::exists(path_) ? qp::test::readFile(path_) : std::string();
    }
    bool keepsSubjects(int kind) override { return kind != ObjectContact; }
    std::vector<std::string> subjects(const std::string &) override {
        std::vector<std::string> out;
        if (!std::filesystem::exists(path_))
            return out;
        const auto rows = qpole::test_csv::pythonCsvRows(path_);
        for (std::size_t at = 1; at < rows.size(); ++at) {
            std::string name = rows[at].size() > 1 ? rows[at][0] : "?";
            if (rows[at].size() > 1 && !name.empty() && !rows[at][1].empty())
                name += ' ';
            out.push_back(rows[at].size() > 1 ? name + rows[at][1] : "?");
        }
        return out;
    }

private:
    std::string path_;
};

std::unique_ptr<SampleTarget> makeContactCsv(const std::string &scratch) {
    return std::make_unique<ContactCsvTarget>(scratch);
}

// The mail writer's target: the store stand-in in the case's data folder.
// A folder's subjects are the Subject headers of its messages. The items
// reach the store in order, so "Item N" is failed by failing the store's
// N+1-th create (1234); the writer never answers 1235.
class StandInTarget : public SampleTarget {
public:
    explicit StandInTarget(std::string scratch) : data_(std::move(scratch) + "data/") {}
    LogonText prepare() override {
        ::setenv("QP_DATA_DIR", data_.c_str(), 1);
        return {"", "", "", "", "OE", 0};
    }
    std::string contents() override {
        if (!std::filesystem::exists(data_ + "oestore"))
            return "";
        auto manager = oestore::FolderManager::open(oestore::configuredStoreFolder());
        if (!manager.ok())
            return manager.message();
        auto root = (*manager)->rootFolder();
        std::string text;
        dump(*root, "", text);
        return text;
    }
    std::vector<std::string> subjects(const std::string &folder) override {
        std::vector<std::string> out;
        auto manager = oestore::FolderManager::open(oestore::configuredStoreFolder());
        if (!manager.ok())
            return out;
        int id = oestore::kRootFolderId;
        std::size_t at = 0;
        for (;;) {
            const std::size_t caret = folder.find('^', at);
            auto child = (*manager)->createFolder(
                id, platform::utf8ToUtf16(folder.substr(at, caret == std::string::npos ? caret : caret - at)));
            if (!child.ok())
                return out;
            id = *child;
            if (caret == std::string::npos)
                break;
            at = caret + 1;
        }
        auto target = (*manager)->folderById(id);
        for (auto message = target->firstMessage(); message.ok() && *message; message = target->nextMessage())
            out.push_back(subjectOf(sourceOf(**message)));
        return out;
    }
    bool failSubject(const std::string &subject, int result) override {
        if (result != WriteMsgItemFailed || subject.rfind("Item ", 0) != 0)
            return false;
        std::filesystem::create_directories(data_ + "oestore");
        std::ofstream control(data_ + "oestore/" + oestore::kControlFileName, std::ios::app);
        control << "fail createMessage on " << std::atoi(subject.c_str() + 5) + 1 << "\n";
        return static_cast<bool>(control);
    }

private:
    static void dump(oestore::Folder &folder, const std::string &path, std::string &text) {
        for (auto message = folder.firstMessage(); message.ok() && *message; message = folder.nextMessage())
            text += path + "\t" + sourceOf(**message) + "\n";
        for (auto child = folder.firstChild(); child.ok() && *child; child = folder.nextChild()) {
            auto name = (*child)->name();
            dump(**child, path + "/" + (name.ok() ? platform::utf16ToUtf8(*name) : "?"), text);
        }
    }
    std::string data_;
};

std::unique_ptr<SampleTarget> makeStandInTarget(const std::string &scratch) {
    return std::make_unique<StandInTarget>(scratch);
}

INSTANTIATE_TEST_SUITE_P(Qpole, WriterConformance,
                         ::testing::Values(WriterProfile{"StandIn", kOleRow, makeStandInTarget, {ObjectMail}},
                                           WriterProfile{"VcsFile", kOleRow, makeVcsFile, {ObjectCalendar, ObjectTask}},
                                           WriterProfile{"ContactCsv", kOleRow, makeContactCsv, {ObjectContact}}),
                         ProfileName());

INSTANTIATE_TEST_SUITE_P(
    Qpole, ReaderConformance,
    ::testing::Values(
        ReaderProfile{"StandIn", kOleRow, makeStandIn, {ObjectMail}, true, AfterStopFolder::Stops},
        ReaderProfile{"DbxFiles", kOleRow, makeDbxFiles, {ObjectMail}, true, AfterStopFolder::Stops, "/OED"},
        ReaderProfile{"MbxFiles", kOleRow, makeMbxFiles, {ObjectMail}, true, AfterStopFolder::Stops, "/OED"}),
    ProfileName());

} // namespace
} // namespace qp::conformance
