// Moving a finished work file over its part file.
#include "engine/services/part_file_swap.h"

#include <filesystem>
#include <system_error>

namespace qp::engine {

Status replaceWithWorkFile(const std::string &workFile, const std::string &target) {
    namespace fs = std::filesystem;
    std::error_code error;
    // rename() replaces the target in one step on the same file system.
    fs::rename(workFile, target, error);
    if (!error)
        return Status::success();
    if (error != std::errc::cross_device_link) {
        std::string reason = error.message();
        fs::remove(workFile, error);
        return Status::failure("cannot move " + workFile + " to " + target + ": " + reason);
    }
    fs::copy_file(workFile, target, fs::copy_options::overwrite_existing, error);
    std::string reason = error ? error.message() : std::string();
    std::error_code ignored;
    fs::remove(workFile, ignored);
    if (error)
        return Status::failure("cannot copy " + workFile + " to " + target + ": " + reason);
    return Status::success();
}

} // namespace qp::engine
