// rtfconv: converts an RTF document to HTML.
//   rtfconv [--skip-information] FILE
// Writes the HTML to standard output. Exits 0 on success, 1 when the file
// cannot be read or the document cannot be converted (the reason goes to
// standard error and nothing is written), 2 on a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/rtf/byte_source.h"
#include "platform/rtf/converter2html.h"

int main(int argc, char **argv) {
    bool skipInformation = false;
    int at = 1;
    if (at < argc && std::string_view(argv[at]) == "--skip-information") {
        skipInformation = true;
        ++at;
    }
    if (at + 1 != argc) {
        std::cerr << "usage: rtfconv [--skip-information] FILE\n";
        return 2;
    }
    const char *path = argv[at];
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "rtfconv: cannot open " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    rtf::StreamByteSource source(file);
    rtf::Converter2HTML converter;
    const std::string &html = converter.convertStream(source, skipInformation);
    if (file.bad()) {
        std::cerr << "rtfconv: cannot read " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    if (!converter.status().ok()) {
        std::cerr << "rtfconv: cannot convert " << path << ": " << converter.status().message() << "\n";
        return 1;
    }
    std::fwrite(html.data(), 1, html.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
