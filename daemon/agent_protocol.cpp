// The agent protocol on the platform's TCP connections.
#include "daemon/agent_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/text_buffer.h"
#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/process_id.h"
#include "platform/settings.h"

namespace qp::daemon {

namespace {

// Carries out request and reply exchanges with agent hosts over TCP. A request is built in the one
// shared record, encoded, scrambled and sent; the reply is decoded into that same record, so a
// caller must take what it needs before the next exchange. Connections live in a map keyed by
// socket number, which connecting fills and disconnecting empties. File contents travel in blocks
// through one shared transfer buffer, after the record that gives their length. Connecting also
// reloads the waits that the later calls on the connection use.
platform::Clock &clock() { return platform::clock(); }
std::uint64_t now() { return clock().monotonicMilliseconds(); }
void pause(int milliseconds) { clock().sleepMilliseconds(static_cast<std::uint32_t>(std::max(0, milliseconds))); }
// Gives the milliseconds left as an int, 0 once the deadline is reached. The cap of 1 << 30 keeps
// the conversion from overflowing.
int remaining(std::uint64_t deadline) {
    const std::uint64_t at = now();
    return at >= deadline ? 0 : static_cast<int>(std::min<std::uint64_t>(deadline - at, 1u << 30));
}

// The pointer leads into the map and is valid until that connection is erased; a number that is
// not open gives null.
AgentProtocolState::Connection *connectionOf(int socket) {
    auto &connections = agentProtocol().connections;
    auto found = connections.find(socket);
    return found == connections.end() ? nullptr : &found->second;
}

// Clears the record and sets what every request carries.
AgentCommandRecord &newRequest(std::int32_t command) {
    // The caller adds its own fields to the returned record and then calls requestBuilt. The
    // serial sent is thus the counter's value before it moves: with the counter at 7, the request
    // carries 7 and the next one 8.
    AgentProtocolState &state = agentProtocol();
    state.record = AgentCommandRecord();
    state.record.Command = command;
    state.record.CommandSerial = state.commandSerial;
    // A disconnect request leaves these three fields at the record's defaults.
    if (command != AC_DISCONNECT) {
        state.record.MaxSimultaneous = state.settings.maxSimultaneous;
        state.record.Timeout = state.settings.timeout;
        state.record.Is64Bit = state.settings.is64Bit;
    }
    return state.record;
}

// The request is built: the counter moves on, whatever the command.
void requestBuilt() { ++agentProtocol().commandSerial; }

// Both kinds of slash and the drive colon count as separators, so "C:\logs\run.zip" and
// "C:run.zip" both give "run.zip". A name that ends in a separator gives an empty text.
std::string lastNamePart(const std::string &name) {
    const std::size_t cut = name.find_last_of("\\/:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Where a received file goes: its own path, or the alternate file, or
// nowhere (received and dropped).
struct OutputFile {
    std::FILE *file = nullptr;
    std::string path;
    bool writeFailed = false;
};

// `path` in the result names the file really opened, which may be the alternate, and stays empty
// when neither could be opened. Each fallback uses up a file number, so a later one gets a
// different name.
OutputFile openOutput(const std::string &path) {
    OutputFile output;
    output.file = std::fopen(path.c_str(), "wbe");
    if (output.file) {
        output.path = path;
        return output;
    }
    DaemonLog("Unable to open output file %s, errno=%d", path.c_str(), errno);
    AgentProtocolState &state = agentProtocol();
    const std::string alternate =
        platform::folders().dataFolder() + "qpcd_file" + std::to_string(state.alternateFileNumber++) + ".dat";
    DaemonLog("Creating alternate file %s", alternate.c_str());
    output.file = std::fopen(alternate.c_str(), "wbe");
    if (output.file)
        output.path = alternate;
    else
        DaemonLog("Unable to open alternate file");
    return output;
}

void writeBlock(OutputFile &output, std::uint8_t *block, std::size_t size) {
    // The bytes are unscrambled in place with the same call that scrambles outgoing ones, so a
    // block must pass through here only once.
    scrambleAgentBytes(std::span(block, size));
    // After one failed write the later blocks are dropped, while the caller goes on reading them
    // from the connection.
    if (!output.file || output.writeFailed || size == 0)
        return;
    if (std::fwrite(block, 1, size, output.file) != size) {
        DaemonLog("Unable to write %s: %s", output.path.c_str(), std::strerror(errno));
        output.writeFailed = true;
    }
}

// Closes the output; false when what was written did not all reach it.
bool closeOutput(OutputFile &output) {
    // Having no file counts as success here, so the caller must also look at `path` to learn
    // whether anything was stored.
    if (!output.file)
        return true;
    const bool closed = std::fclose(output.file) == 0;
    output.file = nullptr;
    // fclose writes out what is still buffered, so data can be lost at this point even when every
    // fwrite succeeded. A failure already logged by writeBlock is not logged twice.
    if (!closed && !output.writeFailed) {
        DaemonLog("Unable to write %s: %s", output.path.c_str(), std::strerror(errno));
        output.writeFailed = true;
    }
    return !output.writeFailed;
}

// Works on the path alone, so it can follow closeOutput. The error code overload keeps a failed
// removal from throwing.
void deleteOutput(const OutputFile &output) {
    if (output.path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(output.path, ignored);
}

// Erasing the entry destroys the connection object it owns; pointers and references to it must not
// be used afterwards.
void closeConnection(int socket) { agentProtocol().connections.erase(socket); }

} // namespace

AgentTiming scaledAgentTiming(int percent) {
    const AgentTiming base;
    auto scale = [percent](int milliseconds) {
        // The product is formed in long long so that it cannot overflow before the division. At 10
        // percent 30000 becomes 3000, while a wait of 1 would round down to 0 and is raised to 1.
        return static_cast<int>(std::max<long long>(1, static_cast<long long>(milliseconds) * percent / 100));
    };
    AgentTiming timing;
    timing.transferTimeout = scale(base.transferTimeout);
    timing.greetingPoll = scale(base.greetingPoll);
    timing.afterGreeting = scale(base.afterGreeting);
    timing.betweenReplies = scale(base.betweenReplies);
    timing.beforeClose = scale(base.beforeClose);
    timing.receivePause = scale(base.receivePause);
    return timing;
}

int agentTimingPercent() {
    const std::string text = platform::settings().get("AgentTimingPercent", "100");
    // At most four digits reach stoi, so it cannot throw. "0050" gives 50, while "-5" fails this
    // test and "0" or "1001" the range test below, and all three give 100.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return 100;
    const int percent = std::stoi(text);
    return percent >= 1 && percent <= 1000 ? percent : 100;
}

// The state is created at the first call and is the same object from then on, so references to it
// stay valid even across resetAgentProtocol, which assigns new contents to it.
AgentProtocolState &agentProtocol() {
    static AgentProtocolState state;
    return state;
}

void resetAgentProtocol() { agentProtocol() = AgentProtocolState(); }

int SendAgentData(int socket, std::uint8_t *buffer, std::size_t length) {
    // Scrambling comes before the connection is looked up, so the buffer is changed even when
    // nothing is sent. To send the same data again, the caller has to fill the buffer anew.
    scrambleAgentBytes(std::span(buffer, length));
    AgentProtocolState::Connection *open = connectionOf(socket);
    if (!open) {
        DaemonLog("Error on tcp send, error %ld", static_cast<long>(EBADF));
        return 0;
    }
    const platform::TransferResult sent =
        open->connection->sendAll(buffer, length, agentProtocol().timing.transferTimeout);
    switch (sent.state) {
    case platform::TransferState::Done: return 1;
    case platform::TransferState::TimedOut: DaemonLog("Timeout on tcp send (1)"); return 0;
    default: DaemonLog("Error on tcp send, error %ld", static_cast<long>(sent.error ? sent.error : EPIPE)); return 0;
    }
}

int SendAgentRecord(int socket) {
    bool cut = false;
    // Encoding makes a separate copy, so the scrambling done by SendAgentData leaves the shared
    // record readable. A text that is too long is logged but does not stop the send.
    AgentRecordBytes bytes = encodeAgentRecord(agentProtocol().record, &cut);
    if (cut)
        DaemonLog("The text of command %d is longer than a record holds; sent cut: %s", agentProtocol().record.Command,
                  agentProtocol().record.Text.c_str());
    return SendAgentData(socket, bytes.data(), bytes.size());
}

int ReceiveAgentResult(int socket) {
    AgentProtocolState &state = agentProtocol();
    const AgentTiming &timing = state.timing;
    // The deadline limits silence, not the whole reply: it moves forward with each read that
    // brings bytes.
    std::uint64_t deadline = now() + static_cast<std::uint64_t>(timing.transferTimeout);
    DaemonLog("at recv in ReceiveAgentResult, isocket=%d, len=%d, tend=%lu", socket, static_cast<int>(kAgentRecordSize),
              static_cast<unsigned long>(deadline));
    DaemonLog("starting recv loop");
    AgentProtocolState::Connection *open = connectionOf(socket);
    if (!open) {
        DaemonLog("Error on recv, error=%lu, loop count=%d, block count=%d", static_cast<unsigned long>(EBADF), 0, 0);
        return 0;
    }
    AgentRecordBytes bytes{};
    std::size_t got = 0;
    int loops = 0, blocks = 0;
    while (got < kAgentRecordSize) {
        ++loops;
        pause(timing.receivePause);
        // Asks for no more than the record still lacks, because file data may follow directly. If
        // 1,000 of the 1,088 bytes have come, the next read asks for 88 and leaves the rest in the
        // connection.
        const platform::TransferResult read =
            open->connection->receive(bytes.data() + got, kAgentRecordSize - got, remaining(deadline));
        if (read.state == platform::TransferState::Done) {
            got += read.bytes;
            ++blocks;
            deadline = now() + static_cast<std::uint64_t>(timing.transferTimeout);
            continue;
        }
        if (read.state == platform::TransferState::TimedOut) {
            // A read may report a timeout before the deadline; only a passed deadline ends the
            // wait.
            if (remaining(deadline) > 0)
                continue;
            DaemonLog("Timeout on recv 2, loop count=%d", loops);
            return 0;
        }
        // A peer that closes before the whole record is a failed reply.
        DaemonLog("Error on recv, error=%lu, loop count=%d, block count=%d",
                  static_cast<unsigned long>(read.state == platform::TransferState::Closed ? ECONNRESET : read.error),
                  loops, blocks);
        return 0;
    }
    DaemonLog("bytes received=%d, loop count=%d, block count=%d", static_cast<int>(got), loops, blocks);
    scrambleAgentBytes(bytes);
    // The shared record is replaced only by a whole reply. After a failure it still holds what was
    // there before, usually the request, so callers must not read it as an answer.
    state.record = decodeAgentRecord(bytes);
    return 1;
}

int qpc_ConnectHost(const char *hostName, int *socket, char *agentName, int *agentBuild) {
    AgentProtocolState &state = agentProtocol();
    // The setting is read again at each connect, so a changed percentage takes effect with the
    // next connection.
    state.timing = scaledAgentTiming(agentTimingPercent());
    const AgentTiming &timing = state.timing;
    const std::string host = hostName ? hostName : "";
    // The timeout is rounded up to whole seconds for the log: 30000 ms shows as 30 and 300 ms as
    // 1.
    DaemonLog("qpc_ConnectHost for %s, connect timeout=%d", host.c_str(), (timing.transferTimeout + 999) / 1000);
    if (!state.networkStarted) {
        DaemonLog("at WSAStartup");
        state.networkStarted = true;
        DaemonLog("Daemon host is %s", platform::identity().hostName().c_str());
    }
    auto failed = [&](int code) {
        DaemonLog("qpc_ConnectHost for %s failed with %d", host.c_str(), code);
        return code;
    };

    DaemonLog("checking for IP4 support");
    platform::ConnectResult connected = platform::tcpNetwork().connect(host, kAgentPort, timing.transferTimeout);
    if (!connected.connection) {
        switch (connected.failure) {
        case platform::ConnectFailure::HostNotFound:
            // An error of 0 separates a host without an IPv4 address (3) from a failed name lookup
            // (2).
            if (connected.error == 0) {
                DaemonLog("host does not support IP4");
                return failed(3);
            }
            DaemonLog("getaddrinfo failed with error: %d (%s)", connected.error, connected.reason.c_str());
            return failed(2);
        case platform::ConnectFailure::NoSocket:
            DaemonLog("getting socket");
            DaemonLog("socket failed with error: %ld (%s)", static_cast<long>(connected.error),
                      connected.reason.c_str());
            return failed(4);
        default:
            DaemonLog("at connect");
            DaemonLog("could not connect, error=%ld (%s)", static_cast<long>(connected.error),
                      connected.reason.c_str());
            return failed(5);
        }
    }
    const int descriptor = connected.connection->descriptor();
    // The number must not be 0, which stands for no connection. A connection without a positive
    // descriptor gets the next number from the state's own counter.
    const int number = descriptor > 0 ? descriptor : state.nextScriptedSocket++;
    state.connections[number] = AgentProtocolState::Connection{std::move(connected.connection), host};
    // This reference ends with closeConnection, so each failure path below returns right after
    // that call.
    platform::TcpConnection &connection = *state.connections[number].connection;

    // The agent speaks first: a line of text.
    std::vector<char> greeting(kAgentTransferBlock, '\0');
    const std::uint64_t greetingDeadline = now() + static_cast<std::uint64_t>(timing.transferTimeout);
    std::size_t greetingLength = 0;
    for (;;) {
        DaemonLog("attempting to receive agent connection message");
        const std::uint64_t started = now();
        // Whatever the first successful read brings is taken as the entire greeting; a greeting
        // split over several reads is not joined.
        const platform::TransferResult read = connection.receive(
            greeting.data(), greeting.size(), std::min(timing.greetingPoll, remaining(greetingDeadline)));
        if (read.state == platform::TransferState::Done) {
            greetingLength = read.bytes;
            break;
        }
        // Only a timeout with time left leads to another look. A closed connection, an error or a
        // passed deadline gives up with code 5.
        if (read.state != platform::TransferState::TimedOut || remaining(greetingDeadline) == 0) {
            DaemonLog("Unable to receive connection message");
            closeConnection(number);
            return failed(5);
        }
        // A wait that came back early still waits out its turn.
        const std::uint64_t waited = now() - started;
        // If a look of 100 ms returns after 30, the remaining 70 are slept here, or less when the
        // greeting deadline is nearer. Without this, early returns would make the loop spin.
        if (waited < static_cast<std::uint64_t>(timing.greetingPoll))
            pause(std::min<int>(timing.greetingPoll - static_cast<int>(waited), remaining(greetingDeadline)));
    }
    std::string text(greeting.data(), boundedLength(greeting.data(), greetingLength));
    // The last two characters are dropped whatever they are, so 7 characters become 5. Shorter
    // texts become empty, since the subtraction would wrap.
    text.resize(text.size() < 2 ? 0 : text.size() - 2);
    DaemonLog("From Agent: %s", text.c_str());

    pause(timing.afterGreeting);
    DaemonLog("at AC_GETHOST, socket=%d, cmd_serial=%d", number, state.commandSerial);
    AgentCommandRecord &request = newRequest(AC_GETHOST);
    request.ProcessOrJob = static_cast<std::int32_t>(platform::processId());
    request.Text = host;
    requestBuilt();
    if (!SendAgentRecord(number)) {
        DaemonLog("Error on send in GetHost");
        // The caller has not been given the number yet and could not disconnect, so the connection
        // is closed here.
        closeConnection(number);
        return failed(6);
    }
    DaemonLog("at ReceiveAgentResult");
    const int received = ReceiveAgentResult(number);
    DaemonLog("ReceiveAgentResult: ret=%d", received);
    if (!received) {
        closeConnection(number);
        return failed(6);
    }
    const AgentIdentity identity = parseAgentIdentity(state.record.Text);
    // Each output may be null if the caller does not want it. They are filled only now, after the
    // last step that can fail.
    if (agentName)
        (void)copyToBuffer(agentName, kAgentNameSize, identity.name);
    if (agentBuild)
        *agentBuild = identity.build;
    if (socket)
        *socket = number;
    DaemonLog("connected to server with socket %d, remote is \"%s\"", number, identity.name.c_str());
    return 0;
}

int SendAgentFile(int socket, const std::string &localPath, const std::string &name) {
    AgentProtocolState &state = agentProtocol();
    DaemonLog("qpc_SendAgentFile for socket %d, cmd_serial=%d", socket, state.commandSerial);
    if (socket == 0)
        return 0;
    // The record is prepared before the file is opened, but requestBuilt waits until the file's
    // checks have passed, so an unreadable or oversized file uses up no serial.
    newRequest(AC_SENDFILE);
    std::FILE *file = std::fopen(localPath.c_str(), "rbe");
    std::error_code sizeError;
    const std::uintmax_t size = file ? std::filesystem::file_size(localPath, sizeError) : 0;
    if (!file || sizeError) {
        DaemonLog("Unable to open file for sending");
        if (file)
            std::fclose(file);
        return 0;
    }
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        // FileLength has 32 bits: a larger file cannot be described.
        DaemonLog("File %s is too large to send (%ju bytes)", localPath.c_str(), size);
        std::fclose(file);
        return 0;
    }
    AgentCommandRecord &request = state.record;
    request.FileLength = static_cast<std::uint32_t>(size);
    request.Text = lastNamePart(name);
    requestBuilt();
    if (!SendAgentRecord(socket)) {
        DaemonLog("Error on send in SendAgentFile");
        std::fclose(file);
        return 0;
    }
    // Exactly the announced number of bytes is sent: bytes appended to the file meanwhile are left
    // out, and a file that has become shorter ends the transfer with a failure. An empty file
    // skips the loop and still waits for the replies.
    std::uint64_t left = size;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kAgentTransferBlock));
        if (std::fread(state.transfer.data(), 1, want, file) != want) {
            DaemonLog("Unable to read %s: it ended before its %ju bytes", localPath.c_str(), size);
            std::fclose(file);
            return 0;
        }
        if (!SendAgentData(socket, state.transfer.data(), want)) {
            DaemonLog("Error on send in SendAgentFile");
            std::fclose(file);
            return 0;
        }
        left -= want;
    }
    std::fclose(file);
    if (!ReceiveAgentResult(socket)) {
        DaemonLog("Unable to send file");
        return 0;
    }
    // The verdict is taken from the first reply now, because the second one overwrites the shared
    // record.
    const bool taken = state.record.Status == 0;
    if (taken)
        DaemonLog("File transmitted: %lu bytes", static_cast<unsigned long>(size));
    else
        DaemonLog("Unable to send file");
    // The second reply does not change the result, but it has to be read; left in the connection,
    // it would be taken for the answer to the next request.
    pause(state.timing.betweenReplies);
    (void)ReceiveAgentResult(socket);
    return taken ? 1 : 0;
}

int qpc_GetAgentFile(int socket, const std::string &name, const std::string &localPath, AgentHostStatus &host) {
    AgentProtocolState &state = agentProtocol();
    DaemonLog("qpc_GetAgentFile for socket %d, cmd_serial=%d, host=%s", socket, state.commandSerial, host.name.c_str());
    if (socket == 0)
        return 0;
    // The agent gets only the last part of `name`, while `localPath` says where the file is
    // stored. A `localPath` of exactly "agent" would select the log file name in ReceiveAgentLog.
    AgentCommandRecord &request = newRequest(AC_GETFILE);
    request.Text = lastNamePart(name);
    requestBuilt();
    if (!SendAgentRecord(socket)) {
        DaemonLog("Error on send in GetAgentFile");
        return 0;
    }
    return ReceiveAgentLog(socket, localPath, host);
}

int RequestAgentLog(int socket) {
    // The serial moves on even when the socket is 0 or the send fails. After success the reply is
    // still waiting in the connection, so ReceiveAgentLog must come before any other request.
    newRequest(AC_GETAGENTLOG);
    requestBuilt();
    if (socket == 0 || !SendAgentRecord(socket)) {
        DaemonLog("Error on send in download");
        return 0;
    }
    return 1;
}

int RequestKillJob(int socket, std::int32_t job, std::int32_t &status) {
    AgentCommandRecord &request = newRequest(AC_KILLJOB);
    request.ProcessOrJob = job;
    requestBuilt();
    if (socket == 0 || !SendAgentRecord(socket)) {
        DaemonLog("Error on send in Do_Kill");
        return 0;
    }
    // On either failure `status` keeps the value the caller gave it.
    if (!ReceiveAgentResult(socket))
        return 0;
    status = agentProtocol().record.Status;
    return 1;
}

int ReceiveAgentLog(int socket, const std::string &fileName, AgentHostStatus &host) {
    AgentProtocolState &state = agentProtocol();
    if (!ReceiveAgentResult(socket))
        return 0;
    const AgentCommandRecord reply = state.record;
    DaemonLog("Status=%d, file length=%d, process count for host %s=%d, agent process=%d", reply.Status,
              static_cast<int>(reply.FileLength), host.name.c_str(), reply.RunningJobs, reply.AgentProcess);
    // Stored before the file's status is examined, so the job count is updated even when the agent
    // has no file to give.
    host.runningJobs = reply.RunningJobs;
    // No file data is read and no acknowledgement is sent in this case. Any other status goes on
    // to the transfer.
    if (reply.Status == kAgentFileNotAvailable) {
        DaemonLog("Agent file %s is not available for download", fileName.c_str());
        return 0;
    }
    // The parts are simply joined, so the folder text has to end in a separator. Host "build7"
    // with agent process 412 gives "agent_build7_412.log".
    const std::string path = fileName == "agent" ? daemonFolders().agentLogs + "agent_" + host.name + "_" +
                                                       std::to_string(reply.AgentProcess) + ".log"
                                                 : fileName;
    DaemonLog("ReceiveAgentLog '%s' for socket=%d, file=%s, host=%s", path.c_str(), socket, fileName.c_str(),
              host.name.c_str());
    // Even if no output could be opened, the transfer goes on and the bytes are discarded, so that
    // they are not left in the connection in front of later replies.
    OutputFile output = openOutput(path);

    AgentProtocolState::Connection *open = connectionOf(socket);
    const std::uint64_t length = reply.FileLength;
    std::uint64_t received = 0;
    std::size_t filled = 0;
    bool broken = false;
    std::uint64_t deadline = now() + static_cast<std::uint64_t>(state.timing.transferTimeout);
    while (received < length && open) {
        pause(state.timing.receivePause);
        // The smaller of the free room in the buffer and the rest of the file: this neither
        // overruns the buffer nor reads past the file. With 10 bytes of the file to come and 300
        // free, it asks for 10.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kAgentTransferBlock - filled, length - received));
        const platform::TransferResult read =
            open->connection->receive(state.transfer.data() + filled, want, remaining(deadline));
        if (read.state == platform::TransferState::Done) {
            filled += read.bytes;
            received += read.bytes;
            deadline = now() + static_cast<std::uint64_t>(state.timing.transferTimeout);
            // Data is written in full blocks, however the reads divide it, which matches the block
            // size SendAgentFile scrambles and sends.
            if (filled == kAgentTransferBlock) {
                writeBlock(output, state.transfer.data(), filled);
                filled = 0;
            }
            continue;
        }
        if (read.state == platform::TransferState::TimedOut) {
            if (remaining(deadline) > 0)
                continue;
            DaemonLog("Timeout on recv 2");
            // A timeout leaves `broken` false, so the short count is still acknowledged below; a
            // closed or failed connection sets it and skips the acknowledgement.
            break;
        }
        DaemonLog("Error on tcp receive, error=%lu",
                  static_cast<unsigned long>(read.state == platform::TransferState::Closed ? ECONNRESET : read.error));
        broken = true;
        break;
    }
    // Writes the last, partly filled block; with `filled` at 0 nothing is written.
    writeBlock(output, state.transfer.data(), filled);
    const bool written = closeOutput(output);
    if (broken) {
        // The connection is gone: no acknowledgement can reach the agent.
        deleteOutput(output);
        DaemonLog("File %s from host %s is incomplete (%ju of %ju bytes) and was deleted", path.c_str(),
                  host.name.c_str(), static_cast<std::uintmax_t>(received), static_cast<std::uintmax_t>(length));
        return 0;
    }
    // A length of 0 counts as whole, so an empty file is kept and reported as success.
    const bool whole = received == length;
    if (whole)
        DaemonLog("File receive complete, total bytes=%lu", static_cast<unsigned long>(received));
    else {
        // A short file is no file: a cut results archive must not be read
        // as whole. The agent still learns how much came.
        deleteOutput(output);
        DaemonLog("File %s from host %s is incomplete (%ju of %ju bytes) and was deleted", path.c_str(),
                  host.name.c_str(), static_cast<std::uintmax_t>(received), static_cast<std::uintmax_t>(length));
    }
    // All bytes came but the disk did not take them: the file is removed, yet the acknowledgement
    // still reports the full count received.
    if (whole && !written)
        deleteOutput(output);
    // The acknowledgement is a fresh record that carries only the length. It does not go through
    // newRequest, so it takes no serial and the counter stays where it is.
    state.record = AgentCommandRecord();
    state.record.FileLength = static_cast<std::uint32_t>(received);
    (void)SendAgentRecord(socket);
    pause(state.timing.betweenReplies);
    // closeOutput reports success when no file was open, so the empty path is what turns a
    // discarded transfer into a failure.
    return whole && written && !output.path.empty() ? 1 : 0;
}

void qpc_DisconnectHost(int socket) {
    AgentProtocolState &state = agentProtocol();
    DaemonLog("qpc_DisconnectHost for socket %d, cmd_serial=%d", socket, state.commandSerial);
    // With 0 nothing is sent and the state stays as it is, so calling this without a connection is
    // harmless.
    if (socket == 0)
        return;
    AgentCommandRecord &request = newRequest(AC_DISCONNECT);
    request.ProcessOrJob = static_cast<std::int32_t>(platform::processId());
    requestBuilt();
    (void)SendAgentRecord(socket);
    // The pause lies between the goodbye and the close; the connection is closed even when the
    // goodbye could not be sent.
    pause(state.timing.beforeClose);
    closeConnection(socket);
    // The next connect starts the network afresh and says so in the log.
    state.networkStarted = false;
}

} // namespace qp::daemon
