// One OneDrive export through the engine's job flow for
// bench/onedrive_export.py: the EWS and Microsoft 365 connector reads a
// user's OneDrive (row 40, Tag "ONEDRIVE", app-only /AUTHEWSO), each file
// an item with the file as its attachment, into message files (qppop's EML
// writer, row 11), with the conformance job driver, as the runner drives a
// data type. The logon's server check goes to the EWS server `DATABASE`;
// QP_DATA_DIR's settings name the CA and the Graph host.
//
//   onedrive_export_run USER DATABASE CREDENTIALS OUTPUT WORK SYSTEM
//
// CREDENTIALS is "tenant|client id|client secret". Prints the number of
// files written; exit code 0 when both logons went through and every
// folder converted.
#include <cstdio>
#include <string>

#include "drive_export.h"

int main(int argc, char **argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s USER DATABASE CREDENTIALS OUTPUT WORK SYSTEM\n", argv[0]);
        return 2;
    }
    constexpr int kEwsRow = 40;
    const std::string user = argv[1], database = argv[2], credentials = argv[3];
    const qp::bench::DriveSource source{
        kEwsRow, {user, "unused", database, "", "ONEDRIVE", 0}, "/AUTHEWSO^" + credentials + "^/LTEXT", 1};
    return qp::bench::exportDrive(argv[0], source, argv[4], argv[5], argv[6]);
}
