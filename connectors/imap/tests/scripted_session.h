// The set-up the tests on a scripted connection (the TCP layer's test
// double) share: the scripted network and memory settings installed for the
// test's life, a job, and the IMAP state whose connection is closed at the
// end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "platform/tcp_connection.h"
#include "tests/support/engine_job.h"

namespace qp::imap {

class ScriptedSessionTest : public ::testing::Test {
protected:
    ScriptedSessionTest() {
        platform::setTcpNetwork(&network);
        platform::setSettings(&settings);
    }
    ~ScriptedSessionTest() override {
        CloseConnection(state);
        platform::setTcpNetwork(nullptr);
        platform::setSettings(nullptr);
    }

    // Connects `into` over a plain connection to a peer that greets, then
    // plays `chunks` (and ends the connection when `close`); the session
    // counts as logged on when `loggedOn`.
    void connectTo(ImapState &into, std::vector<std::string> chunks, bool close = false, bool loggedOn = true) {
        chunks.insert(chunks.begin(), "* OK ready\r\n");
        network.expect({std::move(chunks), close});
        into.settings.gSSL = 0;
        into.settings.gTimeoutSeconds = 1;
        ASSERT_EQ(ConnectServer(into, "imap.example", 143), 0);
        into.transport.HaveLoggedon = loggedOn;
    }

    test::EngineJob job;
    platform::ScriptedTcpNetwork network;
    platform::MemorySettings settings;
    ImapState state;
};

} // namespace qp::imap
