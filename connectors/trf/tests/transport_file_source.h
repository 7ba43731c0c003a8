// The Transport File reader as a conformance source: a file in the test's
// scratch folder, filled by the connector's own writer code in the test's
// process (the engine job of the test is running when the source is filled).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/trf/session.h"
#include "connectors/trf/tests/trf_test_support.h"
#include "connectors/trf/writer.h"
#include "platform/filetime.h"
#include "tests/conformance/conformance.h"

namespace qp::conformance {

class TransportFileSource : public SampleSource {
public:
    // The path is built from the member because the parameter has been moved from by then. The
    // file name is appended as it stands, so the scratch path must end in a separator.
    explicit TransportFileSource(std::string scratch) : scratch_(std::move(scratch)), path_(scratch_ + "source.trf") {}

    // Creates the archive, then opens, fills and closes one folder at a time, and returns the
    // logon with which the reader finds the same file. The checks are EXPECTs, so a failed step is
    // reported and the filling goes on.
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        trf::SessionState state;
        EXPECT_EQ(trf::createTransportFile(state, path_, password_), 0);
        const std::string work = scratch_ + "fill-work/";
        std::filesystem::create_directories(work);
        for (const auto &folder : folders) {
            EXPECT_EQ(trf::openFolder(state, folder.path, folder.folderType), 0) << folder.path;
            for (const auto &item : folder.items) {
                // A fresh record for each item, so no fields or parts carry over from the one
                // before; its destructor frees it after storeItem has run.
                trf::test::TestRecord record(work);
                ItemFields &fields = record.fields();
                fields.ObjectType = item.objectType;
                qp::record::setText(fields.Subject, item.subject);
                // Calendar items and tasks carry their date as the start, other types as the
                // message date. An item without a date leaves both fields as the record's reset
                // left them.
                if (!item.date.empty()) {
                    FILETIME date = qp::record::fileTime(ticksOf(item.date));
                    if (item.objectType == ObjectCalendar || item.objectType == ObjectTask)
                        fields.StartDate = date;
                    else
                        fields.MessageDate = date;
                }
                // The body is a text part added ahead of the attachments, so it comes first in the
                // part order; an empty body adds no part.
                if (!item.body.empty())
                    record.addPart("Comments", PartText, item.body);
                for (const auto &[name, bytes] : item.attachments)
                    record.addPart(name, PartAttachment, bytes);
                EXPECT_EQ(trf::storeItem(state, record.get(), work.c_str()), WriteMsgWritten) << item.subject;
            }
            trf::closeFolder(state);
        }
        return {"", password_, path_, "", "TF", 0};
    }

private:
    // "YYYY-MM-DD hh:mm:ss" (UTC) as FILETIME ticks.
    static std::uint64_t ticksOf(const std::string &text) {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
        std::int64_t days = platform::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
        // For "1970-01-02 00:00:01" the day count is 1, which makes 86400 + 1 = 86401 seconds. The
        // days are 64-bit, so the product does not overflow for later dates.
        return platform::ticksFromUnixSeconds(days * 86400 + hour * 3600 + minute * 60 + second);
    }

    // Keep this order: members are initialized as declared, and the constructor builds path_ from
    // scratch_.
    std::string scratch_, path_;
    std::string password_ = "conformance source";
};

inline std::unique_ptr<SampleSource> makeTransportFileSource(const std::string &scratch) {
    return std::make_unique<TransportFileSource>(scratch);
}

} // namespace qp::conformance
