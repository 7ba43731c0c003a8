// Group conversation posts.
#include "connectors/ews/graph_group_post.h"

#include <filesystem>
#include <system_error>

#include "connectors/ews/body_routines.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "qp/com_log.h"

namespace qp::ews {

// Posts a mail item into a group as a new conversation. BuildGroupPost picks the topic and the
// body and builds the nested JSON; PostGroupConversation sends it and judges the result by the
// HTTP status left in the transport state. An empty JSON text is the sign of failure between the
// two. A counter in the mail writer's state numbers the debug copies, so the input and the error
// answer of one item carry the same number.
std::string BuildGroupPost(EwsState &state, const MessageRecord &record) {
    std::string topic(record::text(record.Fields.Subject));
    if (topic.empty())
        topic = std::string(record::text(record.Fields.Title));
    // HTML is preferred, and the text body is loaded only when there is no HTML. Only a result of
    // 1 from LoadBodyText counts as a body.
    std::string text, html;
    const bool hasHtml = LoadBodyText(state, &record, html, 0) == 1;
    const bool hasText = !hasHtml && LoadBodyText(state, &record, text, 1) == 1;
    // Owns the root object. What is attached to it is freed with it, so the early returns need no
    // cleanup of the attached parts.
    CjsonPointer conversation(cJSON_CreateObject());
    cJSON *c = conversation.get();
    // Each step runs only if the one before succeeded, so a null `threads` covers a failure of any
    // of the three.
    cJSON *threads = c && addTextMember(c, "topic", topic) ? cJSON_AddArrayToObject(c, "threads") : nullptr;
    cJSON *thread = cJSON_CreateObject();
    if (!threads || !thread || !cJSON_AddItemToArray(threads, thread))
        return "";
    cJSON *posts = cJSON_AddArrayToObject(thread, "posts");
    cJSON *post = cJSON_CreateObject();
    if (!posts || !post || !cJSON_AddItemToArray(posts, post))
        return "";
    // Without a body the member is left out altogether; no empty "body" object is sent.
    if (hasHtml || hasText) {
        cJSON *body = cJSON_AddObjectToObject(post, "body");
        if (!body || !addTextMember(body, "contentType", hasHtml ? "html" : "text") ||
            !addTextMember(body, "content", hasHtml ? html : text))
            return "";
    }
    // cJSON allocates this text separately from the tree, so it is copied and then released with
    // cJSON_free.
    char *printed = cJSON_Print(c);
    if (!printed)
        return "";
    std::string out(printed);
    cJSON_free(printed);
    return out;
}

int PostGroupConversation(EwsState &state, MessageRecord *record) {
    if (!record)
        return 1234;
    const EwsSettings &s = state.settings;
    MailWriterValues &writer = state.mailWriter;
    // Taken before the JSON is built, so an item that fails there uses up a number too.
    const int number = writer.groupPostCount++;
    const std::string subject(record::text(record->Fields.Subject));
    const std::string json = BuildGroupPost(state, *record);
    // Even the smallest conversation prints as some text, so an empty string can only mean that
    // building it failed.
    if (json.empty()) {
        com_Log("QP Warning: message \"%s\": out of memory building its group post", subject.c_str());
        return 1234;
    }
    // Passing an error code keeps the filesystem calls below from throwing; trouble with debug or
    // answer files does not change the result.
    std::error_code ignored;
    if (s.mailDebug) {
        std::filesystem::create_directories(debugFolder(state), ignored);
        const std::string copy = debugFolder(state) + "conv-in" + std::to_string(number) + ".js";
        if (std::FILE *file = std::fopen(copy.c_str(), "wb")) {
            std::fputs((json + "\n").c_str(), file);
            std::fclose(file);
            com_Log("debug: Conversation input file saved to %s", copy.c_str());
        }
    }
    com_Log("Attempting to create conversation");
    RequestUrl url(graphBase(state, "v1.0"));
    url.path("/groups").segment(s.gGroupId).path("/conversations");
    const std::string answer = state.logon.gWorkDir + "conv_response.js";
    (void)DoPostGraph(state, url.text(), json, answer, "");
    // The outcome comes from the status in the transport state; the return value of DoPostGraph is
    // dropped.
    const int status = state.transport.gHTTPResponse;
    if (status == 201 || status == 200) {
        std::filesystem::remove(answer, ignored);
        return 0;
    }
    com_Log("QP Warning: unable to create group conversation, error %d", status);
    com_Log("QP Warning: message \"%s\" was not posted to the group", subject.c_str());
    // The answer has to be copied before it is removed at the end.
    if (s.calDebug) {
        std::filesystem::create_directories(debugFolder(state), ignored);
        const std::string copy = debugFolder(state) + "conv_err" + std::to_string(number) + ".js";
        std::filesystem::copy_file(answer, copy, std::filesystem::copy_options::overwrite_existing, ignored);
        com_Log("debug: conversation error file saved to %s", copy.c_str());
    }
    std::filesystem::remove(answer, ignored);
    return 1234;
}

} // namespace qp::ews
