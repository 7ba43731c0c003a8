// Test helpers of the message builder: a record filled part by part with
// its part files, built into a message file, and the message read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qp/com_record.h"
#include "qp/migrated_marker.h"
#include "toolkit/message_builder.h"
#include "toolkit/tests/parsed_message.h"

namespace qp::toolkit::test {

// The job's zone is Berlin's, so dates show a winter and a summer offset;
// the clock stands still (ClockedParserTest).
class BuilderTest : public ClockedParserTest {
protected:
    qp::test::ScopedEnv zone_{"TZ", "Europe/Berlin"};

    // Adds a part with its file (no file when `data` is absent).
    PartRecord &addPart(MessageRecord &r, int kind, const std::string &name, const std::string *data,
                        const std::string &contentId = "") {
        EXPECT_EQ(com_AllocPart(&r), 1);
        int index = r.Fields.PartCount;
        PartRecord &part = *r.Parts[index];
        part.Kind = kind;
        record::setText(part.Name, name);
        record::setText(part.ContentId, contentId);
        if (data) {
            qp::test::writeFile(record::partFileName(workDir(), r.Fields.MessageNumber, index), *data);
            part.Size = static_cast<std::uint32_t>(data->size());
        }
        r.Fields.PartCount = index + 1;
        return part;
    }
    PartRecord &addPart(int kind, const std::string &name, const std::string &data, const std::string &contentId = "") {
        return addPart(record(), kind, name, &data, contentId);
    }
    void addRecipient(MessageRecord &r, int type, const std::string &name, const std::string &address) {
        ASSERT_EQ(com_AllocRecip(&r), 1);
        RecipientRecord &recipient = *r.Recipients[r.Fields.RecipientCount];
        recipient.Type = type;
        record::setText(recipient.Name, name);
        record::setText(recipient.Address, address);
        r.Fields.RecipientCount = r.Fields.RecipientCount + 1;
    }
    void addRecipient(int type, const std::string &name, const std::string &address) {
        addRecipient(record(), type, name, address);
    }
    // A fresh record with a sender, a subject and a date.
    void startMessage(const std::string &subject = "Hello") {
        com_Deallocate_All(&record(), workDir().c_str());
        com_ResetObject(&record());
        record().Fields.CodePage = 65001;
        record::setText(record().Fields.SenderName, "Ann Sender");
        record::setText(record().Fields.SenderAddress, "ann@example.com");
        record::setText(record().Fields.Subject, subject);
        record().Fields.MessageDate = platform::fromTicks(platform::ticksFromUnixSeconds(1700000000));
    }
    // Builds the record into `path` with the system's seed; the file's bytes.
    std::string build(const std::string &path, const std::string &pattern = "") {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        const std::string seed = std::string(MigratedMarkerBoundary) + "/0";
        EXPECT_EQ(Write_RFC822_Msg(&record(), file, seed.c_str(), workDir().c_str(), pattern.c_str()), 0);
        std::fclose(file);
        return qp::test::readFile(path);
    }
    std::string build() { return build(output_.file("built.eml")); }
    std::string builtPath() const { return output_.file("built.eml"); }

    qp::test::TempDir output_;
};

// The header lines of a message (up to its first empty line), unfolded
// lines kept apart.
inline std::vector<std::string> headerLines(const std::string &message) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < message.size()) {
        std::size_t end = message.find("\r\n", pos);
        if (end == std::string::npos || end == pos)
            break;
        lines.push_back(message.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

inline int occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

} // namespace qp::toolkit::test
