// Embedded messages stored whole, through the message toolkit.
#include "connectors/trf/embedded_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/system_reason.h"
#include "base/text_buffer.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"
#include "toolkit/message_builder.h"
#include "toolkit/message_input.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace qp::trf {

namespace {

// Longest stored part name (what the engine's part list hands on).
constexpr std::size_t PartNameLimit = 500;
constexpr std::string_view MessageExtension = ".eml";

// The toolkit as this connector uses it: a stored message holds every body
// as it was (text beside HTML, no body line escaped), and is read with
// every recipient.
toolkit::ToolkitState &embeddedMessageToolkit() {
    toolkit::resetToolkitState();
    toolkit::ToolkitState &state = toolkit::toolkitState();
    state.settings.TextWithHtml = true;
    state.settings.MessageSeparator.clear(); // no mailbox separator lines here
    state.settings.RecipientLimit = RecordRecipientSlots;
    return state;
}

using File = FileHandle;

} // namespace

std::string storedMessageName(std::string_view partName) {
    std::string name = cutUtf8(partName, PartNameLimit);
    if (name.size() >= MessageExtension.size() &&
        equalsNoCase(std::string_view(name).substr(name.size() - MessageExtension.size()), MessageExtension))
        return name;
    return cutUtf8(name, PartNameLimit - MessageExtension.size()) + std::string(MessageExtension);
}

Status writeEmbeddedMessage(MessageRecord &nested, const std::string &path, const std::string &workDir) {
    File out(std::fopen(path.c_str(), "wb"));
    if (!out)
        return Status::failure("cannot create " + path + ": " + std::strerror(errno));
    // The system's own seed: the boundaries of the messages embedded in
    // this one (the toolkit's "ABCDEFG/..." seeds) differ from its own.
    const std::string seed = std::string(MigratedMarkerBoundary) + "/0";
    toolkit::writeMessage(embeddedMessageToolkit(), nested, out.get(), seed, workDir, "");
    std::FILE *file = out.release();
    const bool written = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!closed || !written)
        return Status::failure("cannot write " + pathReason(path, errno));
    return Status::success();
}

Status readEmbeddedMessage(MessageRecord &record, int index, const std::string &path, const std::string &workDir) {
    int result = -101;
    {
        File in(std::fopen(path.c_str(), "rb"));
        if (in && com_AllocSubMsg(&record, index) == 1 && record.Parts[index]->SubMessage) {
            toolkit::ToolkitState &state = embeddedMessageToolkit();
            toolkit::MessageInput input(in.get(), state.inputChunkSize);
            result = toolkit::parseMessage(state, input, record.Parts[index]->SubMessage, workDir, {}, true);
        }
    }
    std::remove(path.c_str()); // an embedded part has no part file of its own
    if (result != 0)
        return Status::failure("its embedded message (part " + std::to_string(index + 1) + ") cannot be read");
    return Status::success();
}

} // namespace qp::trf
