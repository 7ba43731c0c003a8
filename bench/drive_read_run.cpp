// One "GDRIVE" job through the engine's job flow for bench/gdrive_copy.py:
// the Google connector reads the account's Drive (row 42, Tag "GDRIVE")
// into message files (qppop's EML writer, row 11), with the conformance
// job driver, as the runner drives a data type. The sign-in finds the
// account's refresh key in the registry store of QP_DATA_DIR.
//
//   drive_read_run ACCOUNT OUTPUT WORK SYSTEM
//
// Prints the number of files written; exit code 0 when both logons went
// through and every folder converted.
#include <cstdio>
#include <string>

#include "drive_export.h"

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s ACCOUNT OUTPUT WORK SYSTEM\n", argv[0]);
        return 2;
    }
    constexpr int kGoogleRow = 42;
    const qp::bench::DriveSource source{kGoogleRow, {"", "", argv[1], "", "GDRIVE", 0}, "/LTEXT", 0};
    return qp::bench::exportDrive(argv[0], source, argv[2], argv[3], argv[4]);
}
