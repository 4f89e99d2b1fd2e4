// brfget as operators run it: a separate process against the test server.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http_test_support.h"
#include "platform/environment.h"
#include "platform/run_command.h"
#include "test_http_server.h"

namespace {

using Strings = std::vector<std::string>;

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

RunResult Brfget(const Strings& arguments) {
    TempDir dir;
    const int status =
        plat::RunCommand(BRFGET_PATH, arguments, dir.File("stdout.txt"), dir.File("stderr.txt"));
    return {status, ReadFile(dir.File("stdout.txt")), ReadFile(dir.File("stderr.txt"))};
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Brfget, FetchesIntoAFileAndShowsTheExchange) {
    TestHttpServer server([](ServerConnection& c) {
        c.Send(TestHttpServer::Response("HTTP/1.0 200 OK", {"Content-Length: 11"}, "hello world"));
    });
    TempDir dir;
    const RunResult run = Brfget({server.Url("/patch/_servers.dat"), dir.File("servers.dat")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(dir.File("servers.dat")), "hello world");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Has(run.err, "> GET /patch/_servers.dat HTTP/1.0\n")) << run.err;
    EXPECT_TRUE(Has(run.err, "> Host: 127.0.0.1\n"));
    EXPECT_TRUE(Has(run.err, "< HTTP/1.0 200 OK\n< Content-Length: 11\n"));
    EXPECT_TRUE(
        Has(run.err, "event: OnPacketRecvd x 1, 11 bytes\nevent: OnSuccess (Cmd 0, status 200)\n"))
        << run.err;
    EXPECT_TRUE(Has(run.err, "received 11 bytes\n"));
}

TEST(Brfget, TextModePrintsTheBodyByteForByte) {
    const std::string body("[Updater]\nversion=1490\r\n\0\xff", 26);
    TestHttpServer server([&](ServerConnection& c) {
        c.Send(TestHttpServer::Response("HTTP/1.0 200 OK", {}, body));
    });
    const RunResult run = Brfget({server.Url("/patch/_versions.txt")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, body);
}

TEST(Brfget, ErrorStatusExitsWithOne) {
    TestHttpServer server([](ServerConnection& c) {
        c.Send(TestHttpServer::Response("HTTP/1.0 404 Not Found", {}, "<html>gone</html>"));
    });
    const RunResult run = Brfget({server.Url("/missing")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "event: OnFailure (Cmd 0, status 404)")) << run.err;
}

// What the updater's client must not take for a good document makes
// brfget fail too, in file and in text mode.
TEST(Brfget, BrokenTransfersAndBareErrorStatusesExitNonZero) {
    const std::string announced = "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n";
    struct Case {
        const char* name;
        std::function<void(ServerConnection&)> script;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"reset mid-body",
         [&](ServerConnection& c) {
             c.Send(announced + std::string(5000, 'b'));
             c.ReadFor(200);
             c.Reset();
         },
         2, "brfget: error: 10054:Connection reset by peer"},
        {"close mid-body", [&](ServerConnection& c) { c.Send(announced + std::string(5000, 'b')); },
         2, "brfget: error: Connection closed after 5000 of 100000 bytes"},
        {"500 without reason",
         [](ServerConnection& c) { c.Send("HTTP/1.0 500\r\n\r\n<html>broken</html>"); }, 1,
         "event: OnFailure (Cmd 0, status 500)"},
        {"404 without reason",
         [](ServerConnection& c) { c.Send("HTTP/1.0 404\r\n\r\n<html>gone</html>"); }, 1,
         "event: OnFailure (Cmd 0, status 404)"},
    };
    for (const Case& k : cases) {
        for (const bool toFile : {true, false}) {
            TestHttpServer server(k.script);
            TempDir dir;
            Strings args = {server.Url("/patch/x")};
            if (toFile) {
                args.push_back(dir.File("x"));
            }
            const RunResult run = Brfget(args);
            EXPECT_EQ(run.status, k.status) << k.name << ": " << run.err;
            EXPECT_TRUE(Has(run.err, k.message)) << k.name << ": " << run.err;
        }
    }
}

TEST(Brfget, RedirectsAreShownInOrder) {
    TestHttpServer server([](ServerConnection& c) {
        if (c.index == 0) {
            c.Send(TestHttpServer::Response("HTTP/1.0 302 Found", {"Location: /new"}, ""));
        } else {
            c.Send(TestHttpServer::Response("HTTP/1.0 200 OK", {}, "moved here"));
        }
    });
    const RunResult run = Brfget({server.Url("/old")});
    EXPECT_EQ(run.status, 0);
    const size_t redirect = run.err.find("event: OnRedirect (status 302) to /new");
    const size_t second = run.err.find("> GET /new HTTP/1.0");
    const size_t success = run.err.find("event: OnSuccess");
    ASSERT_NE(redirect, std::string::npos) << run.err;
    EXPECT_LT(redirect, second);
    EXPECT_LT(second, success);
}

TEST(Brfget, ConnectionProblemsExitWithTwo) {
    RunResult run = Brfget({"http://127.0.0.1:" + std::to_string(UnusedPort()) + "/x"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Has(run.err, "event: OnConnectionFailed")) << run.err;
    EXPECT_TRUE(Has(run.err, "brfget: error: Connection Failed"));

    run = Brfget({"http://updates.brinefall.invalid/patch/_servers.dat"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Has(run.err, "event: OnInvalidHost")) << run.err;
    EXPECT_TRUE(Has(run.err, "brfget: error: Null Remote Address"));
}

TEST(Brfget, TimeOutEndsAWaitForASilentServer) {
    TestHttpServer server([](ServerConnection& c) { c.WaitForClose(); });
    const RunResult run = Brfget({"--timeout", "300", server.Url("/x")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Has(run.err, "brfget: error: Socket readln aborted")) << run.err;
}

// The client's notification windows are no windows on a screen: brfget
// runs where there is no display at all (under Wine this is what needs
// the message-only windows).
TEST(Brfget, RunsWithoutADisplay) {
    TestHttpServer server([](ServerConnection& c) {
        c.Send(TestHttpServer::Response("HTTP/1.0 200 OK", {"Content-Length: 2"}, "ok"));
    });
    const std::optional<std::string> display = plat::GetEnv("DISPLAY");
    const std::optional<std::string> wayland = plat::GetEnv("WAYLAND_DISPLAY");
    plat::SetEnv("DISPLAY", nullptr);
    plat::SetEnv("WAYLAND_DISPLAY", nullptr);
    const RunResult run = Brfget({"--timeout", "10000", server.Url("/x")});
    plat::SetEnv("DISPLAY", display ? display->c_str() : nullptr);
    plat::SetEnv("WAYLAND_DISPLAY", wayland ? wayland->c_str() : nullptr);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ok");
}

TEST(Brfget, ProxyAndCredentialsReachTheServer) {
    TestHttpServer proxy(
        [](ServerConnection& c) { c.Send(TestHttpServer::Response("HTTP/1.0 200 OK", {}, "ok")); });
    const RunResult run = Brfget({"--proxy", "127.0.0.1:" + std::to_string(proxy.Port()), "--user",
                                  "updater", "--pass", "s3cret", "http://update.invalid/patch/x"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(proxy.Requests().size(), 1u);
    const std::string request = proxy.Requests()[0];
    EXPECT_EQ(request.rfind("GET http://update.invalid/patch/x HTTP/1.0\r\n", 0), 0u) << request;
    EXPECT_TRUE(Has(request, "\r\nAuthorization: Basic dXBkYXRlcjpzM2NyZXQ=\r\n"));
}

TEST(Brfget, BadUsageExitsWithThreeAndHelpWithZero) {
    for (const Strings& args : {Strings{}, Strings{"--timeout", "soon", "http://h/"},
                                Strings{"--proxy", "nohostport", "http://h/"},
                                Strings{"--bogus", "http://h/"}, Strings{"a", "b", "c"}}) {
        const RunResult run = Brfget(args);
        EXPECT_EQ(run.status, 3) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(Has(run.err, "usage: brfget")) << run.err;
    }
    const RunResult help = Brfget({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help.out, "--proxy HOST:PORT"));
    EXPECT_TRUE(Has(help.out, "exit status"));
}

}  // namespace
