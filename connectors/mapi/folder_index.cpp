// Folders by name.
#include "connectors/mapi/folder_index.h"

#include <algorithm>

#include "base/ascii.h"
#include "qp/com_log.h"

namespace qp::exh {

// "Projects/Work" becomes "Projects^Work" and must equal a whole path, while "work" also matches
// "Projects^Work" by its last level. Store roots take part with their empty path and count in the
// index, which holds only until the table is sorted or rebuilt.
int FindFolderIndex(const ExhState &state, const std::string &name) {
    std::string wanted = name;
    std::replace(wanted.begin(), wanted.end(), '/', '^');
    const bool wholePath = wanted.find('^') != std::string::npos;
    const std::vector<FolderEntry> &folders = state.session.folders;
    for (std::size_t at = 0; at < folders.size(); ++at) {
        const std::string &path = folders[at].path;
        const std::size_t last = path.rfind('^');
        const std::string compared = wholePath || last == std::string::npos ? path : path.substr(last + 1);
        if (state.switches.debug)
            com_Log("debug: comparing %s with %s", wanted.c_str(), compared.c_str());
        if (equalsNoCase(compared, wanted))
            return static_cast<int>(at);
    }
    return -1;
}

} // namespace qp::exh
