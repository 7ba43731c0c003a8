// Base64 groups on the toolkit's encoder.
#include "connectors/groupwise-ws/base64_groups.h"

#include "toolkit/base64_encoder.h"
#include "toolkit/toolkit_settings.h"

namespace qp::gws {

void keepBase64OnOneLine(toolkit::ToolkitSettings &settings) { settings.Base64LineBreaks = false; }

int Base64PutGroup(std::FILE *file) { return toolkit::Base64PutGroupToFile(file); }

} // namespace qp::gws
