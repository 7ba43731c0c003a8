// Delete mode.
#include "connectors/ews/delete_after_read.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/ews/soap_request.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"

namespace qp::ews {
namespace {

// Collects the ids of marked items in a work file while a folder is read, then deletes them from
// the server group by group. MarkedItems must be started before ids are added, and
// deleteMarkedItems runs once the folder is finished. It hands groups of stored lines to
// deleteGroup, which sends one request for each and counts successes from the answer. The request
// body file and the answer file are reused from group to group, so whatever is needed from an
// answer has to be taken before the next request.
constexpr std::size_t kLineLimit = 4096;

void removeFile(const std::string &path) {
    // The error code overload keeps a file that is missing or locked from raising an exception;
    // the outcome is dropped on purpose.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The response code of each response message of a stored answer, in order.
std::vector<std::string> responseCodes(const std::string &answer) {
    std::vector<std::string> codes;
    FileHandle file = openFile(answer, "rb");
    std::string line;
    // The code's text is expected on the line after its tag, so the second read happens only when
    // the tag matched. The order of the list is what ties a code to its item later.
    while (file && readResponseLine(file.get(), kLineLimit, line))
        if (startsWithNoCase(line, "<m:ResponseCode") && readResponseLine(file.get(), 250, line))
            codes.emplace_back(cutAt(line, "</"));
    return codes;
}

// The Id of a "<t:ItemId Id="..." />" line.
std::string idOf(const std::string &line) {
    // For <t:ItemId Id="AB" /> the match is at 10, the closing quote at 16, so 2 characters are
    // taken from position 14. A line without the attribute is returned whole, and one without a
    // closing quote gives its rest.
    const std::size_t start = line.find("Id=\"");
    if (start == std::string::npos)
        return line;
    const std::size_t end = line.find('"', start + 4);
    return line.substr(start + 4, end == std::string::npos ? std::string::npos : end - start - 4);
}

// Sends one DeleteItem of `lines`; returns how many of them the server
// deleted.
int deleteGroup(EwsState &state, const std::vector<std::string> &lines, bool final, const DeleteStep &step) {
    const std::string body = step.workDir + "soapitems.tmp";
    {
        // The inner block ends the file handle's life before SoapRequest is given the path of the
        // body.
        FileHandle file = openFile(body, "wb");
        std::string text = "<ItemIds>\n";
        for (const std::string &line : lines)
            text += line + "\n";
        text += "</ItemIds>\n";
        // Opening, writing in full and closing must all succeed. Otherwise nothing is sent, the
        // group counts as 0 deleted and the caller goes on with the next one.
        if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || !closeWritten(file)) {
            com_Log("QP Warning: cannot delete items, cannot write %s", body.c_str());
            return 0;
        }
    }
    if (!SoapRequest(state, "DeleteItem", "DeleteType=\"HardDelete\"", "", step.answerFile, body, "")) {
        com_Log("QP Warning: cannot delete items, error %d", state.transport.gHTTPResponse);
        return 0;
    }
    std::string first;
    (void)GetEwsResponseCode(step.answerFile, first);
    const int size = static_cast<int>(lines.size());
    if (final)
        com_Log("QP Info: %d Quorvane migrated items, final delete attempt response: %s", size, first.c_str());
    else
        com_Log("QP Info: %d Quorvane migrated items, delete attempt response: %s", size, first.c_str());
    const std::vector<std::string> codes = responseCodes(step.answerFile);
    int deleted = 0;
    // Codes are matched to items by position. If ten items get seven codes, the last three are
    // logged with "no response" and not counted.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string code = i < codes.size() ? codes[i] : "no response";
        if (code == "NoError")
            ++deleted;
        else
            com_Log("QP Warning: item %s was not deleted, the server answered %s", idOf(lines[i]).c_str(),
                    code.c_str());
    }
    // The next request writes to the same answer file, so the copy is made now. A later copy
    // replaces an earlier one.
    if (first == "ErrorInternalServerError") {
        std::error_code ignored;
        std::filesystem::copy_file(step.answerFile, state.logon.gLogDir + "delete_err.xml",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
    return deleted;
}

} // namespace

bool carriesMigratedMarker(std::string_view comment) { return comment == MigratedMarkerComment; }

// Opening with "wb" empties a work file left from before, so that file and count both start at
// nothing for this folder.
bool MarkedItems::start(const std::string &workDir) {
    path_ = workDir + "deleteitems.tmp";
    count_ = 0;
    FileHandle file = openFile(path_, "wb");
    active_ = closeWritten(file);
    return active_;
}

// Each id is appended with its own open and close. The count rises only after the line was
// written, so an id that could not be noted is neither sent for deletion nor counted.
void MarkedItems::add(const std::string &id) {
    if (!active_)
        return;
    FileHandle file = openFile(path_, "ab");
    if (!file || std::fprintf(file.get(), "<t:ItemId Id=\"%s\" />\n", id.c_str()) < 0 || !closeWritten(file)) {
        com_Log("QP Warning: cannot note item %s for deletion in %s, the item is kept", id.c_str(), path_.c_str());
        return;
    }
    ++count_;
}

// With 23 marked items the loop sends two groups of ten and the remaining three go out as the
// final group. With exactly 20 nothing remains, so no request is marked final.
int deleteMarkedItems(EwsState &state, MarkedItems &marked, const folder_info &folder, int listed,
                      const DeleteStep &step) {
    com_Log("%d messages found to delete", marked.count());
    int deleted = 0;
    if (marked.count() != 0) {
        FileHandle file = openFile(marked.path(), "rb");
        std::vector<std::string> group;
        std::string line;
        // Runs after each group, successful or not: a long deletion keeps reporting to the caller,
        // and the access token is renewed between requests when it has run out.
        auto afterGroup = [&] {
            if (step.statusCallback) {
                char text[] = "keepalive";
                int a = 0, b = 0, stop = 0;
                step.statusCallback(step.record, text, step.lastReason, &a, &b, &stop);
            }
            refreshTokenIfExpired(state);
        };
        while (file && readResponseLine(file.get(), kLineLimit, line)) {
            if (line.empty())
                continue;
            group.push_back(line);
            if (group.size() == static_cast<std::size_t>(kDeleteGroupSize)) {
                deleted += deleteGroup(state, group, false, step);
                group.clear();
                afterGroup();
            }
        }
        if (!group.empty()) {
            deleted += deleteGroup(state, group, true, step);
            afterGroup();
        }
    }
    // Only the file goes; the count stays in the object and is still needed by the folder test
    // below.
    removeFile(marked.path());
    removeFile(step.workDir + "soapitems.tmp");
    // The test for a nonzero count keeps an empty folder, where 0 would equal 0, from being
    // deleted.
    if (state.settings.d336 && marked.count() != 0 && marked.count() == listed) {
        com_Log("QP Info: all items in folder were deleted, so deleting folder also");
        const std::string body = "<FolderIds>\n<t:FolderId Id=\"" + folder.FolderId + "\"/>\n</FolderIds>\n";
        std::string code;
        // Here the inner XML is passed as text, while deleteGroup passes the path of a file.
        const bool posted =
            SoapRequest(state, "DeleteFolder", "DeleteType=\"MoveToDeletedItems\"", body, step.answerFile, "", "");
        const int failed = GetEwsResponseCode(step.answerFile, code);
        if (!posted)
            com_Log("QP Warning: cannot delete folder, error %d, response is %s", state.transport.gHTTPResponse,
                    code.c_str());
        else if (failed)
            com_Log("QP Warning: cannot delete folder %s, response is %s", folder.SortPath.c_str(), code.c_str());
        removeFile(step.answerFile);
    }
    return deleted;
}

} // namespace qp::ews
