// The GroupWise connector's SOAP transport in a run of small requests: a
// login, then N getItemRequest posts through GwsSoapRequest on the one
// libcurl handle, against a GroupWise server (bench/gws_transport.py starts
// the fake one). Prints "seconds S requests N connections C": the time of
// the N posts and the connections libcurl opened for the whole run (one
// TLS handshake each).
//
//     gws_requests_bench --url https://127.0.0.1:PORT --ca CA.pem --user U --password P --count N
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "platform/settings.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"

namespace {

std::string argument(int argc, char **argv, const std::string &name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return argv[i + 1];
    std::fprintf(stderr, "gws_requests_bench: %s is missing\n", name.c_str());
    std::exit(2);
}

long connectionsOf(CURL *curl) {
    long connections = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connections);
    return connections;
}

} // namespace

int main(int argc, char **argv) {
    const std::string url = argument(argc, argv, "--url");
    const int count = std::atoi(argument(argc, argv, "--count").c_str());
    qp::bench::ScratchFolder folder("gws-bench");
    std::filesystem::create_directories(folder.path() + "work");
    std::vector<char> system(folder.path().begin(), folder.path().end()), work, parameters;
    system.resize(256, '\0');
    const std::string workText = folder.path() + "work/";
    work.assign(workText.begin(), workText.end());
    work.resize(256, '\0');
    const std::string parameterText = "/LTEXT";
    parameters.assign(parameterText.begin(), parameterText.end());
    parameters.push_back('\0');
    com_Initialize(system.data(), work.data(), parameters.data(), "");

    qp::platform::MemorySettings settings;
    settings.set("QP_CA_FILE", argument(argc, argv, "--ca"));
    qp::platform::setSettings(&settings);
    qp::gws::GwsState state;
    if (!qp::gws::openTransport(state, nullptr))
        return 1;
    state.settings.logDir = folder.path();
    state.transport.SoapUrl = url + "/soap";
    const std::string login = "<m:loginRequest>\n<m:auth type=\"t:PlainText\">\n<t:username>" +
                              argument(argc, argv, "--user") + "</t:username>\n<t:password>" +
                              argument(argc, argv, "--password") +
                              "</t:password>\n</m:auth>\n<m:version>1.09</m:version>\n"
                              "<m:application>Quorvane</m:application>\n</m:loginRequest>\n";
    const std::string answer = workText + "soap.xml";
    long connections = 0;
    if (qp::gws::GwsSoapRequest(state, login, "loginRequest", answer) != 1)
        return 1;
    connections += connectionsOf(state.transport.curl);
    // The session of the login, from the stored answer's lines.
    std::FILE *stored = std::fopen(answer.c_str(), "rb");
    char line[1024];
    bool next = false;
    while (stored && std::fgets(line, sizeof line, stored)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (next) {
            state.transport.SessionId = text;
            break;
        }
        next = text == "<gwm:session>";
    }
    if (stored)
        std::fclose(stored);
    const std::string body = "<m:getItemRequest>\n<id>I1.po1.100</id>\n<view>default</view>\n</m:getItemRequest>\n";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (qp::gws::GwsSoapRequest(state, body, "getItemRequest", answer) != 1 || state.transport.LastStatusCode != 0)
            return 1;
        connections += connectionsOf(state.transport.curl);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qp::gws::closeTransport(state);
    qp::platform::setSettings(nullptr);
    com_Terminate();
    std::printf("seconds %.3f requests %d connections %ld\n", seconds, count, connections);
    return 0;
}
