// libFuzzer target of what the logon takes from a server's answer: the
// answer parsed as the transport's buffer holds it, then the calendar
// list, the live events, the mail folder list and the list lengths read
// from it. Checked: only an object is an answer; every folder offered has
// an id of at most 500 bytes; a calendar's name holds no level separator;
// every element of a readable mail folder list is offered or passed over;
// the live events are at most the events listed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connectors/zoho/zoho_answers.h"
#include "connectors/zoho/zoho_json.h"
#include "platform/fuzz/fuzz_input.h"

using qp::fuzz::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qp::zoho::ZohoState state;
    state.transport.response.assign(reinterpret_cast<const char *>(data), size);
    const qp::zoho::JsonTree tree = qp::zoho::parseAnswer(state);
    fuzzCheck(!tree || cJSON_IsObject(tree.get()), "only an object is an answer");
    const cJSON *answer = tree.get();

    const qp::zoho::FolderList calendars = qp::zoho::readCalendarList(answer);
    for (const qp::zoho::ListedFolder &folder : calendars.folders) {
        fuzzCheck(!folder.id.empty() && folder.id.size() <= qp::zoho::kMemberLimit, "a calendar has a uid");
        fuzzCheck(folder.name.find('^') == std::string::npos, "a calendar is one level");
    }
    const qp::zoho::FolderList mail = qp::zoho::readMailFolderList(answer);
    if (mail.readable) {
        const int listed = qp::zoho::arrayLength(answer, "data");
        fuzzCheck(static_cast<int>(mail.folders.size()) + mail.passedOver == listed,
                  "every mail folder is offered or passed over");
    }
    for (const qp::zoho::ListedFolder &folder : mail.folders)
        fuzzCheck(!folder.id.empty() && !folder.name.empty() && folder.id.size() <= qp::zoho::kMemberLimit,
                  "a mail folder has an id and a name");
    const int live = qp::zoho::countLiveEvents(answer);
    fuzzCheck(live >= 0 && live <= qp::zoho::arrayLength(answer, "events"), "live events are listed events");
    return 0;
}
