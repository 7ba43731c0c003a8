// qpexh.so in the reader conformance suite: its sample folders are folders
// of a stand-in store, read through a profile on it. The engine loads the
// connector in this test program, whose own folder holds no MAPI library,
// so the stand-in is registered as the machine's mail client in a data
// folder kept for the program's life.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "connectors/mapi/tests/exh_session_run.h"
#include "qp/message_record.h"
#include "tests/conformance/conformance.h"

namespace qp::conformance {
namespace {

constexpr int kExhRow = 6;

std::string jsonText(const std::string &text) {
    std::string out = "\"";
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

std::string base64(const std::string &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], digits[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16;
        out += {digits[n >> 18], digits[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], '='};
    }
    return out;
}

// A mail item; in a contacts folder a contact whose first name is the
// item's subject; in a calendar an appointment of an hour from the item's
// date; in a task folder a task that starts then.
std::string messageJson(const SampleItem &item, int folderType) {
    const bool contact = folderType == FolderContacts;
    const char *messageClass = contact                        ? "IPM.Contact"
                               : folderType == FolderCalendar ? "IPM.Appointment"
                               : folderType == FolderTasks    ? "IPM.Task"
                                                              : "IPM.Note";
    std::string json =
        "{\"props\": {\"0x001A001F\": " + jsonText(messageClass) + ", \"0x0037001F\": " + jsonText(item.subject);
    if (contact)
        json += ", \"0x3A06001F\": " + jsonText(item.subject);
    if (!item.date.empty())
        json += ", \"0x0E060040\": " + jsonText(item.date);
    if (!item.body.empty())
        json += ", \"0x1000001F\": " + jsonText(item.body);
    json += "}";
    if ((folderType == FolderCalendar || folderType == FolderTasks) && !item.date.empty()) {
        std::string end = item.date;
        end[11] = '1'; // 09:00 becomes 19:00
        json += folderType == FolderCalendar
                    ? ", \"named\": [{\"set\": \"{00062002-0000-0000-C000-000000000046}\", \"id\": \"0x820D\", "
                      "\"tag\": \"0x0040\", \"value\": " +
                          jsonText(item.date) +
                          "}, {\"set\": \"{00062002-0000-0000-C000-000000000046}\", \"id\": \"0x820E\", "
                          "\"tag\": \"0x0040\", \"value\": " +
                          jsonText(end) + "}]"
                    : ", \"named\": [{\"set\": \"{00062008-0000-0000-C000-000000000046}\", \"id\": \"0x8516\", "
                      "\"tag\": \"0x0040\", \"value\": " +
                          jsonText(item.date) + "}]";
    }
    if (!item.attachments.empty()) {
        json += ", \"attachments\": [";
        for (std::size_t i = 0; i < item.attachments.size(); ++i)
            json += std::string(i ? ", " : "") +
                    "{\"props\": {\"0x37050003\": 1, \"0x3707001F\": " + jsonText(item.attachments[i].first) +
                    "}, \"data\": \"" + base64(item.attachments[i].second) + "\"}";
        json += "]";
    }
    return json + "}";
}

// The data folder of every source of this program: its registry names
// the stand-in, its profiles the stores.
exh::test::MapiWorld &sharedWorld() {
    static exh::test::MapiWorld *world = [] {
        auto *made = new exh::test::MapiWorld;
        made->registerMailClient();
        return made;
    }();
    return *world;
}

class StandInStoreSource : public SampleSource {
public:
    explicit StandInStoreSource(std::string scratch) : scratch_(std::move(scratch)) {}

    LogonText fill(const std::vector<SampleFolder> &folders) override {
        static int made = 0;
        exh::test::MapiWorld &world = sharedWorld();
        // The variable stays: the job that reads the store runs after this
        // source is gone.
        ::setenv("QP_DATA_DIR", world.data.path().c_str(), 1);
        std::string json = "{\"folders\": [";
        for (std::size_t f = 0; f < folders.size(); ++f) {
            json += std::string(f ? ", " : "") + "{\"path\": " + jsonText(folders[f].path) +
                    (folders[f].folderType == FolderContacts   ? ", \"class\": \"IPF.Contact\""
                     : folders[f].folderType == FolderCalendar ? ", \"class\": \"IPF.Appointment\""
                     : folders[f].folderType == FolderTasks    ? ", \"class\": \"IPF.Task\""
                                                               : "") +
                    ", \"messages\": [";
            for (std::size_t i = 0; i < folders[f].items.size(); ++i)
                json += std::string(i ? ", " : "") + messageJson(folders[f].items[i], folders[f].folderType);
            json += "]}";
        }
        json += "]}";
        const std::string store = world.store("conformance-" + std::to_string(++made) + ".mst", json);
        const std::string profile = "Conformance" + std::to_string(made);
        world.profile(profile, store);
        return {"", "", profile, "", "OUTLOOK", 0};
    }

private:
    std::string scratch_;
};

std::unique_ptr<SampleSource> makeStandInStore(const std::string &scratch) {
    return std::make_unique<StandInStoreSource>(scratch);
}

INSTANTIATE_TEST_SUITE_P(
    Qpexh, ReaderConformance,
    ::testing::Values(
        ReaderProfile{"Mail", kExhRow, makeStandInStore, {ObjectMail}, true, AfterStopFolder::Stops},
        ReaderProfile{"Contacts", kExhRow, makeStandInStore, {ObjectContact}, true, AfterStopFolder::GoesOn},
        ReaderProfile{"Calendar", kExhRow, makeStandInStore, {ObjectCalendar}, true, AfterStopFolder::GoesOn},
        ReaderProfile{"Tasks", kExhRow, makeStandInStore, {ObjectTask}, true, AfterStopFolder::GoesOn}),
    ProfileName());

} // namespace
} // namespace qp::conformance
