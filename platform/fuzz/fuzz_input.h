// What every fuzz harness shares: cutting one input into the sections a
// harness feeds to different readers, reading and writing the files it
// hands them, a check that stops the run when a harness finds a broken
// promise (libFuzzer then keeps the input as a crash), and a private folder
// that is removed when the process ends.
// Header only: the harnesses of every layer, from the platform up, use it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qp::fuzz {

// Separates the sections of a structured input. Printable, so seeds stay
// readable; every dictionary of a sectioned target carries it.
inline constexpr std::string_view kSectionMarker = "\n#QPFUZZ#\n";

// The sections of `input`, in order: the text between markers (an input
// without a marker is one section).
inline std::vector<std::string_view> splitSections(std::string_view input) {
    std::vector<std::string_view> sections;
    for (;;) {
        std::size_t at = input.find(kSectionMarker);
        sections.push_back(input.substr(0, at));
        if (at == std::string_view::npos)
            return sections;
        input.remove_prefix(at + kSectionMarker.size());
    }
}

// Joins sections with the marker (how seed makers write sectioned inputs).
inline std::string joinSections(const std::vector<std::string> &sections) {
    std::string joined;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i)
            joined += kSectionMarker;
        joined += sections[i];
    }
    return joined;
}

// The bytes of a file (empty when it cannot be read).
inline std::string readFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file's bytes.
inline void writeFileBytes(const std::string &path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Stops the run when a promise of the code under test does not hold: the
// message goes to standard error and the process aborts, which libFuzzer
// reports as a crash with the input, and the corpus test as a failure.
inline void fuzzCheck(bool holds, const char *promise) {
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", promise);
    std::abort();
}

// A fresh folder "<temporary folder>/qpfuzz-<target>-<pid>/" (the text ends
// in "/"), removed with everything in it when the object is destroyed. A
// harness keeps one for the life of its process, so the folder goes when
// the run ends; only a crash leaves it, with the files of the failing input.
class FuzzFolder {
public:
    explicit FuzzFolder(std::string_view target) {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error)
            base = "/tmp";
        path_ = (base / ("qpfuzz-" + std::string(target) + "-" + std::to_string(getpid()))).string() + "/";
        std::filesystem::remove_all(path_, error);
        std::filesystem::create_directories(path_, error);
    }
    ~FuzzFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    FuzzFolder(const FuzzFolder &) = delete;
    FuzzFolder &operator=(const FuzzFolder &) = delete;

    const std::string &path() const { return path_; }
    // A folder inside, created when missing; ends in "/".
    std::string folder(std::string_view name) const {
        std::string inside = path_ + std::string(name) + "/";
        std::error_code error;
        std::filesystem::create_directories(inside, error);
        return inside;
    }

private:
    std::string path_;
};

} // namespace qp::fuzz
