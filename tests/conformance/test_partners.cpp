// The test connectors' sources and targets.
#include "tests/conformance/test_partners.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/connectors/common/item_text.h"
#include "tests/connectors/common/record_fields.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::conformance {

namespace {

// Sets up on disk what a conformance run reads and reads back what it wrote. FileStoreSource::fill
// turns each sample folder into a directory, with folderOnDisk mapping the path separators to
// slashes and itemText producing the item files. RecordingTarget creates its output folder and
// later reads recording.txt from it, raw through contents or as item names through subjects. Both
// hand their folder to the connector as the database text of the logon. Planned write failures go
// through control.txt in the same output folder.
std::string folderOnDisk(const std::string &store, const std::string &path) {
    std::string out = store;
    for (char c : path)
        out += c == FolderPathSeparator ? '/' : c;
    return out + "/";
}

// Returns the item's text but also writes its attachments into folder, which must therefore exist
// already and end in a slash.
std::string itemText(const SampleItem &item, const std::string &folder, const std::string &stem) {
    using testconnector::escapeValue;
    std::string text = "ObjectType: " + std::to_string(item.objectType) + "\n";
    if (!item.subject.empty())
        text += "Subject: " + escapeValue(item.subject) + "\n";
    if (!item.date.empty())
        text += (item.objectType == ObjectMail ? "MessageDate: " : "StartDate: ") + item.date + "\n";
    if (!item.body.empty()) {
        text += "Part: kind=Text; name=Comments\n";
        std::size_t pos = 0;
        while (pos < item.body.size()) {
            // A line feed at the end of the body adds no empty line: "a" and "a\n" both give the
            // single line "a".
            std::size_t end = item.body.find('\n', pos);
            std::string line = item.body.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            // A lone dot ends the text part, so a line that starts with a dot gets a second one:
            // "." becomes "..".
            text += (line.rfind('.', 0) == 0 ? "." : "") + line + "\n";
            pos = end == std::string::npos ? item.body.size() : end + 1;
        }
        text += ".\n";
    }
    for (std::size_t i = 0; i < item.attachments.size(); ++i) {
        // Item 003 stores its first attachment as 003-0.bin. The real name stands only in the Part
        // line, so it need not be a valid or unique file name.
        std::string file = stem + "-" + std::to_string(i) + ".bin";
        qp::test::writeFile(folder + file, item.attachments[i].second);
        text += "Part: kind=Attachment; name=" + escapeValue(item.attachments[i].first) + "; file=" + file + "\n";
    }
    return text;
}

} // namespace

// The folder name is appended directly, so scratch must end in a slash.
FileStoreSource::FileStoreSource(std::string scratch) : store_(std::move(scratch) + "store/") {}

// Adds to the store and overwrites files of the same name, but removes nothing from an earlier
// fill.
LogonText FileStoreSource::fill(const std::vector<SampleFolder> &folders) {
    std::filesystem::create_directories(store_);
    for (const SampleFolder &sample : folders) {
        std::string folder = folderOnDisk(store_, sample.path);
        std::filesystem::create_directories(folder);
        qp::test::writeFile(folder + "folder.txt", "Class: " + std::to_string(sample.folderType) + "\n");
        for (std::size_t i = 0; i < sample.items.size(); ++i) {
            char stem[32];
            // Padding to three digits keeps name order equal to item order for up to 1000 items;
            // unpadded, "10" would sort before "2".
            std::snprintf(stem, sizeof stem, "%03zu", i);
            qp::test::writeFile(folder + stem + ".item", itemText(sample.items[i], folder, stem));
        }
    }
    return {"conformance", "secret", store_, "", "TEST", 0};
}

RecordingTarget::RecordingTarget(std::string scratch) : folder_(std::move(scratch) + "target/") {}

LogonText RecordingTarget::prepare() {
    std::filesystem::create_directories(folder_);
    return {"conformance", "secret", folder_, "", "TEST", 0};
}

std::string RecordingTarget::contents() {
    std::error_code error;
    // An absent recording gives an empty string, so this can be called before anything was
    // written.
    return std::filesystem::exists(folder_ + "recording.txt", error) ? qp::test::readFile(folder_ + "recording.txt")
                                                                     : std::string();
}

std::vector<std::string> RecordingTarget::subjects(const std::string &folder) {
    std::vector<std::string> out;
    for (const auto &item : testconnector::readRecording(folder_ + "recording.txt").items)
        if (item.folder == folder && item.result != WriteMsgItemFailed && item.result != WriteMsgStopFolder)
            out.push_back(testconnector::itemName(item.field("Subject"), std::atoi(item.field("ObjectType").c_str()),
                                                  item.field("FirstName"), item.field("LastName"),
                                                  item.field("Title")));
    return out;
}

bool RecordingTarget::failSubject(const std::string &subject, int result) {
    std::filesystem::create_directories(folder_);
    // Appending lets several calls add up. The line has the form that parseControlFile reads; as
    // ControlFile::writeResult takes the first match, a later line for the same subject does not
    // replace an earlier one.
    std::ofstream control(folder_ + "control.txt", std::ios::app);
    control << "write " << result << " subject " << subject << "\n";
    return static_cast<bool>(control);
}

std::unique_ptr<SampleSource> makeFileStoreSource(const std::string &scratch) {
    return std::make_unique<FileStoreSource>(scratch);
}

std::unique_ptr<SampleTarget> makeRecordingTarget(const std::string &scratch) {
    return std::make_unique<RecordingTarget>(scratch);
}

} // namespace qp::conformance
