// The scripted IMAP server.
#include "tests/servers/scripted_imap_server.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <sstream>

namespace qp::test {

// Starts scripted_imap.py with a script file and reads back what it recorded. The constructor
// writes the script, builds the arguments for the chosen security and waits for the port; if the
// CA, the spawn or that wait fails, port_ stays 0 and why_ tells the reason. records() parses the
// log afresh on each call, so it can be called repeatedly while the server runs, and clientLines()
// filters its result. jsonText() helps tests to write the script.
ScriptedImapServer::ScriptedImapServer(const std::string &scriptJson, Security security, int receiveBuffer) {
    writeFile(folder_.file("script.json"), scriptJson);
    std::vector<std::string> argv = {
        python3(), serversFolder() + "scripted_imap.py", "--script",    folder_.file("script.json"),
        "--log",   folder_.file("lines.jsonl"),          "--port-file", folder_.file("port")};
    if (security != Security::Plain) {
        const TestCa &ca = testCa();
        if (!ca.ready()) {
            why_ = ca.why();
            return;
        }
        const bool other = security == Security::TlsOtherHost;
        argv.insert(argv.end(), {"--cert", other ? ca.otherCertificate() : ca.serverCertificate(), "--key",
                                 other ? ca.otherKey() : ca.serverKey()});
        // Added on top of the normal server certificate, because other is false for this mode.
        if (security == Security::TlsOldProtocols)
            argv.push_back("--old-tls");
    }
    // At 0 the option is left out and the system's buffer size stays.
    if (receiveBuffer > 0)
        argv.insert(argv.end(), {"--receive-buffer", std::to_string(receiveBuffer)});
    if (!process_.start(argv, folder_.file("server.out"))) {
        why_ = "cannot start " + python3();
        return;
    }
    port_ = waitForPortFile(folder_.file("port"), process_);
    if (port_ == 0)
        why_ = "the scripted IMAP server did not start: " + output();
}

// Gives one record for each line of the log that parses, in file order. Members a line lacks leave
// "" in the text fields, 0 in connection and -1 in bytes, which is how the kinds of record are
// told apart.
std::vector<ImapClientRecord> ScriptedImapServer::records() const {
    std::vector<ImapClientRecord> found;
    std::istringstream lines(readFile(folder_.file("lines.jsonl")));
    std::string line;
    while (std::getline(lines, line)) {
        cJSON *entry = cJSON_Parse(line.c_str());
        if (!entry)
            continue;
        ImapClientRecord record;
        // Returns a copy, since valuestring belongs to entry and is freed with it.
        auto text = [&](const char *name) {
            const cJSON *member = cJSON_GetObjectItemCaseSensitive(entry, name);
            return cJSON_IsString(member) && member->valuestring ? std::string(member->valuestring) : std::string();
        };
        const cJSON *connection = cJSON_GetObjectItemCaseSensitive(entry, "connection");
        record.connection = cJSON_IsNumber(connection) ? connection->valueint : 0;
        record.line = text("line");
        record.sha256 = text("sha256");
        record.tls = text("tls");
        record.handshakeFailed = text("handshake_failed");
        const cJSON *bytes = cJSON_GetObjectItemCaseSensitive(entry, "bytes");
        // valueint stops at the largest int, so a block above 2 GB would get a wrong length; the
        // double holds it exactly.
        if (cJSON_IsNumber(bytes))
            record.bytes = static_cast<long long>(bytes->valuedouble);
        found.push_back(std::move(record));
        cJSON_Delete(entry);
    }
    return found;
}

// A record counts as a client line when it is none of the other kinds. A block of 0 bytes is still
// a block, hence the test for below 0, and an empty client line is kept as "".
std::vector<std::string> ScriptedImapServer::clientLines() const {
    std::vector<std::string> lines;
    for (const ImapClientRecord &record : records())
        if (record.bytes < 0 && record.tls.empty() && record.handshakeFailed.empty())
            lines.push_back(record.line);
    return lines;
}

std::string jsonText(const std::string &text) {
    std::string out = "\"";
    // unsigned char matters: where char is signed, a UTF-8 byte such as 0xC3 would be negative and
    // land in the control-byte branch below.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                // Bytes from 0x80 up pass unchanged, so UTF-8 text stays UTF-8.
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

} // namespace qp::test
