// qppop runs the reader conformance suite from a message-file directory:
// each sample folder a subdirectory, each item an RFC-822 file "*.eml".
// A directory holds mail only, and qppop stops a folder on 1235. It runs it
// again on the contacts, calendar and task folders of a Kerio store: each
// item a vCard in a text/x-vcard message file, named by its first name, or
// an event or task in a text/calendar message file, named by its title
// (the sample's attachments are left out: a Kerio entry carries none); a
// 1235 stops none of these folders. As a writer it runs the writer cases into a message-file tree, whose items
// are read back by their "Subject:" lines; it cannot be made to fail an
// item by its subject, so those cases skip.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/qppop/tests/qppop_job.h"
#include "platform/filetime.h"
#include "tests/conformance/conformance.h"
#include "tests/conformance/sample_messages.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/record_fields.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

std::string messageText(const SampleItem &item) { return sampleMessage(item, sampleMailDate(item.date), "\r\n"); }

class MessageDirectorySource : public SampleSource {
public:
    explicit MessageDirectorySource(std::string scratch) : root_(std::move(scratch) + "mail/") {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        for (const SampleFolder &folder : folders) {
            std::string directory = root_ + folder.path;
            for (char &c : directory)
                if (c == '^')
                    c = '/';
            std::filesystem::create_directories(directory);
            for (std::size_t i = 0; i < folder.items.size(); ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/item%03zu.eml", i);
                std::ofstream(directory + name, std::ios::binary) << messageText(folder.items[i]);
            }
        }
        std::filesystem::create_directories(root_);
        return {"sample", "", root_, "", "EML", 0};
    }

private:
    std::string root_;
};

std::unique_ptr<SampleSource> makeMessageDirectory(const std::string &scratch) {
    return std::make_unique<MessageDirectorySource>(scratch);
}

// A Kerio store with a contacts folder per sample folder: each item a card
// whose first name is the item's subject and whose note is its body.
class KerioContactsSource : public SampleSource {
public:
    explicit KerioContactsSource(std::string scratch) : store_(std::move(scratch) + "store/") {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        std::filesystem::create_directories(store_);
        for (const SampleFolder &folder : folders) {
            std::string path = folder.path;
            for (char &c : path)
                if (c == '^')
                    c = '/';
            std::vector<std::pair<std::string, std::string>> files;
            for (std::size_t i = 0; i < folder.items.size(); ++i) {
                const SampleItem &item = folder.items[i];
                std::string note;
                for (char c : item.body)
                    note += c == '\n' ? std::string("\\n") : std::string(1, c);
                char name[32];
                std::snprintf(name, sizeof name, "item%03zu.eml", i);
                files.emplace_back(name, qppop::test::vcardMessage("BEGIN:VCARD\r\nVERSION:3.0\r\nN:;" + item.subject +
                                                                   ";;;\r\nFN:" + item.subject + "\r\n" +
                                                                   (note.empty() ? "" : "NOTE:" + note + "\r\n") +
                                                                   "END:VCARD\r\n"));
            }
            qppop::test::writeKerioContacts(store_, path, files);
        }
        return {"sample", "", store_, "", "EMLK", 0};
    }

private:
    std::string store_;
};

std::unique_ptr<SampleSource> makeKerioContacts(const std::string &scratch) {
    return std::make_unique<KerioContactsSource>(scratch);
}

// "YYYYMMDDThhmmssZ" of a "YYYY-MM-DD hh:mm:ss" UTC text, `hours` later.
std::string icalTime(const std::string &text, int hours = 0) {
    const std::uint64_t ticks =
        testconnector::parseDate(text).value_or(0) + static_cast<std::uint64_t>(hours) * 36000000000ULL;
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(record::fileTime(ticks), &st);
    char out[64];
    std::snprintf(out, sizeof out, "%04d%02d%02dT%02d%02d%02dZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return out;
}

// A Kerio store with a calendar or task folder per sample folder: each item
// a VEVENT (an hour long) or a VTODO (due an hour after its start) whose
// title is the item's subject and whose description is its body, in a
// text/calendar message that names its component.
class KerioCalendarSource : public SampleSource {
public:
    KerioCalendarSource(std::string scratch, int folderType)
        : store_(std::move(scratch) + "store/"), task_(folderType == FolderTasks) {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        std::filesystem::create_directories(store_);
        const std::string component = task_ ? "VTODO" : "VEVENT";
        for (const SampleFolder &folder : folders) {
            std::string path = folder.path;
            for (char &c : path)
                if (c == '^')
                    c = '/';
            const std::string directory = store_ + path + "/";
            std::filesystem::create_directories(directory + "#msgs");
            qp::test::writeFile(directory + "status.fld",
                                std::string(task_ ? "WIPF.Task" : "WIPF.Appointment") + std::string("\0\0", 2));
            for (std::size_t i = 0; i < folder.items.size(); ++i) {
                const SampleItem &item = folder.items[i];
                std::string description;
                for (char c : item.body)
                    description += c == '\n' ? std::string("\\n") : std::string(1, c);
                const std::string entry = "BEGIN:" + component + "\r\nUID:" + path + "-" + std::to_string(i) +
                                          "\r\nSUMMARY:" + item.subject + "\r\nDTSTART:" + icalTime(item.date) +
                                          "\r\n" + (task_ ? "DUE:" : "DTEND:") + icalTime(item.date, 1) + "\r\n" +
                                          (description.empty() ? "" : "DESCRIPTION:" + description + "\r\n") +
                                          "END:" + component + "\r\n";
                char name[32];
                std::snprintf(name, sizeof name, "item%03zu.eml", i);
                qp::test::writeFile(directory + "#msgs/" + name,
                                    "Subject: Entry\r\nContent-Type: text/calendar; component=" + component +
                                        "\r\n\r\nBEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Samples//EN\r\n" + entry +
                                        "END:VCALENDAR\r\n");
            }
        }
        return {"sample", "", store_, "", "EMLK", 0};
    }

private:
    std::string store_;
    bool task_;
};

std::unique_ptr<SampleSource> makeKerioCalendar(const std::string &scratch) {
    return std::make_unique<KerioCalendarSource>(scratch, FolderCalendar);
}
std::unique_ptr<SampleSource> makeKerioTasks(const std::string &scratch) {
    return std::make_unique<KerioCalendarSource>(scratch, FolderTasks);
}

// The message files that qppop writes under a folder of the scratch area.
class MessageFileTarget : public SampleTarget {
public:
    explicit MessageFileTarget(std::string scratch) : root_(std::move(scratch) + "written/") {}
    LogonText prepare() override {
        std::filesystem::create_directories(root_);
        return {"sample", "", root_, "", "EML", 0};
    }
    std::string contents() override { return folderTreeListing(root_); }
    // The subjects of a folder's files, in the order of their names.
    std::vector<std::string> subjects(const std::string &folder) override {
        std::string directory = root_ + folder;
        for (char &c : directory)
            if (c == '^')
                c = '/';
        std::vector<std::string> files, out;
        if (!std::filesystem::is_directory(directory))
            return out;
        for (const auto &entry : std::filesystem::directory_iterator(directory))
            if (entry.is_regular_file())
                files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        for (const std::string &file : files) {
            std::istringstream lines(qp::test::readFile(file));
            for (std::string line; std::getline(lines, line) && line != "\r" && !line.empty();)
                if (line.rfind("Subject: ", 0) == 0) {
                    out.push_back(
                        line.substr(9, line.find('\r') == std::string::npos ? std::string::npos : line.find('\r') - 9));
                    break;
                }
        }
        return out;
    }

private:
    std::string root_;
};

std::unique_ptr<SampleTarget> makeMessageFileTarget(const std::string &scratch) {
    return std::make_unique<MessageFileTarget>(scratch);
}

INSTANTIATE_TEST_SUITE_P(Qppop, WriterConformance,
                         ::testing::Values(WriterProfile{"MessageFiles", 11, makeMessageFileTarget, {ObjectMail}}),
                         ProfileName());

INSTANTIATE_TEST_SUITE_P(
    Qppop, ReaderConformance,
    ::testing::Values(
        ReaderProfile{"MessageDirectory", 11, makeMessageDirectory, {ObjectMail}},
        ReaderProfile{"KerioContacts", 11, makeKerioContacts, {ObjectContact}, true, AfterStopFolder::GoesOn},
        ReaderProfile{"KerioCalendar", 11, makeKerioCalendar, {ObjectCalendar}, true, AfterStopFolder::GoesOn},
        ReaderProfile{"KerioTasks", 11, makeKerioTasks, {ObjectTask}, true, AfterStopFolder::GoesOn}),
    ProfileName());

} // namespace
} // namespace qp::conformance
