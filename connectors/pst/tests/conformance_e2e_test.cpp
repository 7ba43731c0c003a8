// qpost.so in the reader conformance suite: its sample folders are
// generated PST files, one folder per sample folder below the top folder.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/pst/tests/qpost_job.h"
#include "qp/message_record.h"
#include "tests/conformance/conformance.h"
#include "tests/support/hex_text.h"
#include "tests/support/utc_times.h"

namespace qp::conformance {
namespace {

// Turns the suite's sample folders into one PST file for the reader to open.
// GeneratedStoreSource::fill builds a StoreFolder tree from the sample paths, folderJson and
// messageJson write the tree as one JSON text, and pst_generator.py is run with that text. The
// logon text that fill returns then names the file. Names, subjects and bodies go through
// jsonText, which escapes quotes, backslashes and control bytes and passes bytes from 0x80 up
// unchanged, so UTF-8 stays UTF-8.
std::string jsonText(const std::string &text) {
    std::string out = "\"";
    // As a signed char, a byte from 0x80 up would be negative, pass the c < 0x20 test and be
    // escaped as a control character.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// "YYYY-MM-DD hh:mm:ss" (UTC) as FILETIME ticks.
std::uint64_t ticksOf(const std::string &date) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // A date without all six numbers gives 0; messageJson tests only for an empty date, so that 0
    // is still written.
    if (std::sscanf(date.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6)
        return 0;
    return qp::record::ticks(test::utc(year, month, day, hour, minute)) + std::uint64_t(second) * 10000000u;
}

// A named property of the item's date: StartDate of calendar entries
// (PidLidAppointmentStartWhole) and tasks (PidLidCommonStart).
std::string namedDate(const char *set, int number, std::uint64_t ticks) {
    // Low byte first: ticks 0x0102 give the bytes 02 01 and six zeros.
    std::string bytes;
    for (int i = 0; i < 8; ++i)
        bytes += static_cast<char>((ticks >> (8 * i)) & 0xFF);
    return std::string("{\"guid\": \"") + set + "\", \"number\": " + std::to_string(number) +
           ", \"type\": 64, \"hex\": \"" + qp::test::toHex(bytes) + "\"}";
}

std::string messageJson(const SampleItem &item) {
    static const char *classes[] = {"IPM.Note", "IPM.Contact", "IPM.Appointment", "IPM.Task"};
    // A type outside 0 to 3 is written as mail, which keeps the index inside the table.
    const int kind = item.objectType >= 0 && item.objectType <= 3 ? item.objectType : 0;
    std::string json = "{\"class\": \"" + std::string(classes[kind]) + "\", \"subject\": " + jsonText(item.subject);
    if (kind == ObjectContact)
        json += ", \"props\": [{\"id\": 14854, \"type\": 31, \"text\": " + jsonText(item.subject) + "}]";
    if (kind == ObjectCalendar && !item.date.empty())
        json +=
            ", \"named\": [" + namedDate("{00062002-0000-0000-C000-000000000046}", 0x820D, ticksOf(item.date)) + "]";
    if (kind == ObjectTask && !item.date.empty())
        json +=
            ", \"named\": [" + namedDate("{00062008-0000-0000-C000-000000000046}", 0x8516, ticksOf(item.date)) + "]";
    if (kind == ObjectMail && !item.date.empty())
        json += ", \"delivery\": " + std::to_string(ticksOf(item.date));
    if (!item.body.empty())
        json += ", \"body\": " + jsonText(item.body);
    if (!item.attachments.empty()) {
        json += ", \"attachments\": [";
        for (std::size_t i = 0; i < item.attachments.size(); ++i)
            json += std::string(i ? ", " : "") + "{\"name\": " + jsonText(item.attachments[i].first) +
                    ", \"data\": \"" + qp::test::toHex(item.attachments[i].second) + "\"}";
        json += "]";
    }
    return json + "}";
}

// A folder of the generated store, with the folders below it.
struct StoreFolder {
    int folderType = FolderMail;
    std::vector<SampleItem> items;
    // Keyed by name, so paths with a common parent meet in one node, and folders are written in
    // name order, not sample order.
    std::map<std::string, StoreFolder> folders;
};

std::string folderJson(const std::string &name, const StoreFolder &folder) {
    static const char *classes[] = {"IPF.Note", "IPF.Contact", "IPF.Appointment", "IPF.Task"};
    std::string json = "{\"name\": " + jsonText(name);
    // Unlike an item, a folder of a type outside 0 to 3 gets no class at all.
    if (folder.folderType >= 0 && folder.folderType <= 3)
        json += ", \"class\": \"" + std::string(classes[folder.folderType]) + "\"";
    json += ", \"messages\": [";
    for (std::size_t i = 0; i < folder.items.size(); ++i)
        json += (i ? ", " : "") + messageJson(folder.items[i]);
    json += "], \"folders\": [";
    bool first = true;
    for (const auto &[subName, sub] : folder.folders) {
        json += (first ? "" : ", ") + folderJson(subName, sub);
        first = false;
    }
    return json + "]}";
}

class GeneratedStoreSource : public SampleSource {
public:
    // The file name is appended to scratch as it is, so scratch must end in a separator.
    explicit GeneratedStoreSource(std::string scratch) : scratch_(std::move(scratch)) {}

    LogonText fill(const std::vector<SampleFolder> &folders) override {
        StoreFolder top;
        for (const SampleFolder &sample : folders) {
            StoreFolder *at = &top;
            std::size_t start = 0;
            while (true) {
                const std::size_t end = sample.path.find('^', start);
                // Creates the folder if it is new. For "A^B" the first pass takes "A" and moves
                // start to 2; the second finds no '^', and substr clamps the huge length to give
                // "B". A parent that no sample names stays an empty mail folder.
                at = &at->folders[sample.path.substr(start, end - start)];
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
            // Assigned, not appended: of two samples with the same path the later one's type and
            // items stay.
            at->folderType = sample.folderType;
            at->items = sample.items;
        }
        const std::string store = "{\"folders\": [" + folderJson("Top of Personal Folders", top) + "]}";
        // The store outlives this source: it goes into the test's scratch folder.
        const std::string path = scratch_ + "conformance.pst";
        const auto result = test::runCommand(
            {test::python3(), test::sourceDir() + "/connectors/pst/tests/pst_generator.py", path, path + ".manifest"},
            "{\"layout\": \"unicode\", \"store\": " + store + "}");
        // EXPECT, because ASSERT's bare return does not compile in a function that returns a
        // value; after a failure the path is still returned.
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        return {"", "", path, "", "OST", 0};
    }

private:
    std::string scratch_;
};

std::unique_ptr<SampleSource> makeGeneratedStore(const std::string &scratch) {
    return std::make_unique<GeneratedStoreSource>(scratch);
}

// Both rows use the same job row and generator; they differ in the object types and in
// AfterStopFolder, Stops for mail and GoesOn for the other three.
INSTANTIATE_TEST_SUITE_P(
    Qpost, ReaderConformance,
    ::testing::Values(
        ReaderProfile{"Ost", pst::test::kOstRow, makeGeneratedStore, {ObjectMail}, true, AfterStopFolder::Stops},
        ReaderProfile{"OstContactsCalendarTasks",
                      pst::test::kOstRow,
                      makeGeneratedStore,
                      {ObjectContact, ObjectCalendar, ObjectTask},
                      true,
                      AfterStopFolder::GoesOn}),
    ProfileName());

} // namespace
} // namespace qp::conformance
