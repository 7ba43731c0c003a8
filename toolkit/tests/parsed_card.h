// Test helpers of the vCard parser: every card of a file or a text read
// with ParseVCard into plain values, with the "dropped" lines that each
// card logged. A job on the shared engine (test::EngineJob) must be
// running, for the log.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "toolkit/file_view.h"
#include "toolkit/toolkit_state.h"
#include "toolkit/vcard_parser.h"

namespace qp::toolkit::test {

struct ParsedCard {
    int result = -1;                                          // ParseVCard's result
    int group = -1;                                           // the out group flag
    std::map<std::string, std::string> fields;                // every contact text field that holds a value
    std::string note;                                         // ContactNoteText
    std::vector<std::pair<std::string, std::string>> members; // name, address (all of type To)
    std::vector<int> memberTypes;
    std::vector<std::string> dropped; // the card's "QP Info: vCard: ... dropped: ..." lines
    std::string field(const std::string &name) const {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    }
};

inline std::map<std::string, std::string> contactFields(const ItemFields &f) {
    std::map<std::string, std::string> out;
    auto put = [&](const char *name, std::string_view value) {
        if (!value.empty())
            out[name] = std::string(value);
    };
#define QP_CARD_FIELD(name) put(#name, qp::record::text(f.name))
    QP_CARD_FIELD(FirstName);
    QP_CARD_FIELD(LastName);
    QP_CARD_FIELD(MiddleName);
    QP_CARD_FIELD(NamePrefix);
    QP_CARD_FIELD(Suffix);
    QP_CARD_FIELD(Title);
    QP_CARD_FIELD(Company);
    QP_CARD_FIELD(Department);
    QP_CARD_FIELD(ManagerName);
    QP_CARD_FIELD(AssistantName);
    QP_CARD_FIELD(Spouse);
    QP_CARD_FIELD(Birthday);
    QP_CARD_FIELD(Categories);
    QP_CARD_FIELD(MessageId);
    QP_CARD_FIELD(WebPage);
    QP_CARD_FIELD(EmailAddress);
    QP_CARD_FIELD(EmailAddress2);
    QP_CARD_FIELD(EmailAddress3);
    QP_CARD_FIELD(EmailAddress4);
    QP_CARD_FIELD(EmailAddress5);
    QP_CARD_FIELD(BusinessPhone);
    QP_CARD_FIELD(BusinessPhone2);
    QP_CARD_FIELD(HomePhone);
    QP_CARD_FIELD(HomePhone2);
    QP_CARD_FIELD(OtherPhone);
    QP_CARD_FIELD(MobilePhone);
    QP_CARD_FIELD(Pager);
    QP_CARD_FIELD(AssistantPhone);
    QP_CARD_FIELD(BusinessFax);
    QP_CARD_FIELD(HomeFax);
    QP_CARD_FIELD(HomeStreet);
    QP_CARD_FIELD(HomeStreet2);
    QP_CARD_FIELD(HomeCity);
    QP_CARD_FIELD(HomeState);
    QP_CARD_FIELD(HomePostalCode);
    QP_CARD_FIELD(HomeCountry);
    QP_CARD_FIELD(BusinessStreet);
    QP_CARD_FIELD(BusinessStreet2);
    QP_CARD_FIELD(BusinessCity);
    QP_CARD_FIELD(BusinessState);
    QP_CARD_FIELD(BusinessPostalCode);
    QP_CARD_FIELD(BusinessCountry);
    QP_CARD_FIELD(OtherStreet);
    QP_CARD_FIELD(OtherStreet2);
    QP_CARD_FIELD(OtherCity);
    QP_CARD_FIELD(OtherState);
    QP_CARD_FIELD(OtherPostalCode);
    QP_CARD_FIELD(OtherCountry);
#undef QP_CARD_FIELD
    return out;
}

struct FreeRecord {
    void operator()(MessageRecord *record) const { std::free(record); }
};

// Every card of the open file, with the host's settings as they stand;
// `utf8`: the host's SourceIsUtf8; `keptView`: through one view of the file
// for all the cards, as the contacts host reads them, instead of the file
// given to each call.
inline std::vector<ParsedCard> parseCards(std::FILE *file, const qp::test::EngineJob &job, bool utf8 = true,
                                          bool keptView = false) {
    FileView view(file);
    std::vector<ParsedCard> cards;
    std::unique_ptr<MessageRecord, FreeRecord> record(
        static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    std::vector<char> note(kContactNoteTextSize, '\0');
    ToolkitState &state = toolkitState();
    state.settings.SourceIsUtf8 = utf8;
    state.settings.ContactNoteText = note.data();
    std::size_t logged = job.logLines().size();
    for (int guard = 0; guard < 10000; ++guard) {
        ParsedCard card;
        card.result =
            keptView ? ParseVCard(record.get(), view, &card.group) : ParseVCard(record.get(), file, &card.group);
        if (card.result == 1 && card.group == -1)
            break; // the file ended before another card
        const ItemFields &f = record->Fields;
        card.fields = contactFields(f);
        card.note = note.data();
        for (int i = 0; i < qp::record::get(f.RecipientCount); ++i) {
            card.members.emplace_back(std::string(qp::record::text(record->Recipients[i]->Name)),
                                      std::string(qp::record::text(record->Recipients[i]->Address)));
            card.memberTypes.push_back(record->Recipients[i]->Type);
        }
        auto lines = job.logLines();
        for (std::size_t i = logged; i < lines.size(); ++i)
            if (lines[i].rfind("QP Info: vCard: ", 0) == 0)
                card.dropped.push_back(lines[i]);
        logged = lines.size();
        com_Deallocate_All(record.get(), job.workDir().c_str());
        cards.push_back(std::move(card));
        if (cards.back().result == 1)
            break;
    }
    state.settings.ContactNoteText = nullptr;
    return cards;
}

inline std::vector<ParsedCard> parseCardFile(const std::string &path, const qp::test::EngineJob &job,
                                             bool utf8 = true) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return {};
    auto cards = parseCards(file, job, utf8);
    std::fclose(file);
    return cards;
}

inline std::vector<ParsedCard> parseCardText(const std::string &text, const qp::test::EngineJob &job, bool utf8 = true,
                                             bool keptView = false) {
    std::FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
    EXPECT_NE(file, nullptr);
    if (!file)
        return {};
    auto cards = parseCards(file, job, utf8, keptView);
    std::fclose(file);
    return cards;
}

} // namespace qp::toolkit::test
