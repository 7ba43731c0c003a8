// The /SMIME pre-pass's MIME form of a mail item.
#include "connectors/mapi/mime_form.h"

#include <cstdio>

#include "base/file_handle.h"
#include "connectors/mapi/mime_writer_settings.h"
#include "connectors/mapi/smime_output.h"
#include "toolkit/message_builder.h"
#include "toolkit/toolkit_state.h"

namespace qp::exh {

// Creates the file, copies the switches into the toolkit's settings, and then lets the builder
// write the record through the open handle. The settings must be in place before the builder runs,
// because it takes them from the toolkit state it is handed.
Status writeMimeForm(ExhState &state, MessageRecord &record, const std::string &workDir, const std::string &writeText) {
    const std::string path = workDir + kMimeFileName;
    FileHandle file = openFile(path, "wb");
    if (!file)
        return Status::failure("cannot create " + path);
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    applyMimeWriterSettings(state, toolkit.settings);
    (void)toolkit::writeMessage(toolkit, record, file.get(), kMimeWriterBoundarySeed, workDir, writeText);
    // Buffered output can fail as late as the close, so the close decides the result.
    if (!closeWritten(file)) {
        std::remove(path.c_str());
        return Status::failure("cannot write " + path);
    }
    return Status::success();
}

} // namespace qp::exh
