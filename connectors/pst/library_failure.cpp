// The text of a library failure.
#include "connectors/pst/library_failure.h"

#include <exception>

#include "connectors/pst/pstfile/exceptions.h"

namespace qp::pst {

std::string LibraryFailureText() {
    try {
        // Rethrows the exception the caller is handling, so that its type picks the handler below;
        // with none being handled, this line ends the program through std::terminate.
        throw;
    } catch (const fairport::key_not_found<fairport::node_id> &e) {
        return std::string(e.what()) + ": node " + std::to_string(e.which());
    } catch (const fairport::key_not_found<fairport::block_id> &e) {
        return std::string(e.what()) + ": block " + std::to_string(e.which());
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        // A thrown object outside std::exception offers no what() to quote.
        return "unexpected failure";
    }
}

} // namespace qp::pst
