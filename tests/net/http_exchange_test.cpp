// Whole exchanges against the scripted server: what is sent, what is
// stored, which events fire in which order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "http_test_support.h"
#include "net/http_client.h"
#include "platform/event_loop.h"
#include "test_http_server.h"

namespace {

using Strings = std::vector<std::string>;

std::string Ok(const std::string& body, const Strings& headers = {}) {
    return TestHttpServer::Response("HTTP/1.0 200 OK", headers, body);
}

const char kExpectedGet[] =
    "GET /patch/_versions.txt HTTP/1.0\r\n"
    "Host: 127.0.0.1\r\n"
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
    "Authorization: Basic dXBkYXRlcjpzM2NyZXQ=\r\n"
    "Content-type: application/x-www-form-urlencoded\r\n"
    "\r\n";

TEST(HttpExchange, TextModeGetSendsTheExactRequestAndStoresHeaderAndBody) {
    TestHttpServer server([](ServerConnection& c) {
        c.Send(Ok("[Updater]\r\nversion=1490\r\n", {"Content-Length: 25", "Server: test"}));
    });
    THttpClient client;
    EventRecorder recorder(client);
    client.HeaderInfo.UserId = "updater";
    client.HeaderInfo.Password = "s3cret";
    std::vector<std::string> statuses;
    client.ReportLevel = 2;
    client.OnStatus = [&](TSockTransport*, const std::string& s) { statuses.push_back(s); };
    client.Get(server.Url("/patch/_versions.txt"));

    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], kExpectedGet);
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_EQ(client.Body, "[Updater]\r\nversion=1490\r\n");
    EXPECT_EQ(client.Header, "HTTP/1.0 200 OK\r\nContent-Length: 25\r\nServer: test\r\n\r\n");
    EXPECT_EQ(client.ExpectedBytes, 25);
    EXPECT_EQ(client.ReceivedBytes, 25);
    EXPECT_EQ(recorder.events, (Strings{"AboutToSend", "PacketRecvd", "Success 0 200"}));
    EXPECT_EQ(statuses, Strings{"Transaction Completed"});
    EXPECT_FALSE(client.IsConnected);
}

TEST(HttpExchange, FileModeWritesBodyAndHeaderFiles) {
    TestHttpServer server([](ServerConnection& c) { c.Send(Ok(std::string(200000, 'p'))); });
    TempDir dir;
    WriteFile(dir.File("patch.upd"), "an older and longer file that must disappear entirely");
    THttpClient client;
    EventRecorder recorder(client);
    client.InputFileMode = true;
    client.Body = dir.File("patch.upd");
    client.OutputFileMode = true;
    client.Header = dir.File("head.txt");
    client.Get(server.Url("/patch/patch.upd"));
    EXPECT_EQ(ReadFile(dir.File("patch.upd")), std::string(200000, 'p'));
    EXPECT_EQ(ReadFile(dir.File("head.txt")), "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(client.ReceivedBytes, 200000);
    EXPECT_EQ(recorder.events.back(), "Success 0 200");
}

TEST(HttpExchange, EmptyBodyGivesAnEmptyFileAndSuccess) {
    TestHttpServer server([](ServerConnection& c) { c.Send("HTTP/1.0 200 OK\r\n\r\n"); });
    TempDir dir;
    WriteFile(dir.File("x"), "old");
    THttpClient client;
    EventRecorder recorder(client);
    client.InputFileMode = true;
    client.Body = dir.File("x");
    client.Header = "";
    client.Get(server.Url("/x"));
    EXPECT_EQ(ReadFile(dir.File("x")), "");
    EXPECT_EQ(recorder.events, (Strings{"AboutToSend", "Success 0 200"}));
}

TEST(HttpExchange, UncreatableBodyFileRaisesAfterClosing) {
    TestHttpServer server([](ServerConnection& c) { c.Send(Ok("x")); });
    TempDir dir;
    THttpClient client;
    EventRecorder recorder(client);
    client.InputFileMode = true;
    client.Body = dir.File("no/such/dir/x");
    EXPECT_THROW(client.Get(server.Url("/x")), std::runtime_error);
    EXPECT_FALSE(client.IsConnected);
    EXPECT_EQ(recorder.events, Strings{"AboutToSend"});
}

TEST(HttpExchange, EveryStatusClassEndsInSuccessOrFailure) {
    struct Case {
        int status;
        std::string outcome;
    };
    const std::vector<Case> cases = {{100, "Success"}, {200, "Success"}, {204, "Success"},
                                     {299, "Success"}, {304, "Failure"}, {305, "Failure"},
                                     {399, "Failure"}, {400, "Failure"}, {404, "Failure"},
                                     {500, "Failure"}, {503, "Failure"}};
    for (const Case& k : cases) {
        TestHttpServer server([&](ServerConnection& c) {
            c.Send(TestHttpServer::Response("HTTP/1.0 " + std::to_string(k.status) + " Reason",
                                            {"Location: /elsewhere"}, "page"));
        });
        THttpClient client;
        EventRecorder recorder(client);
        client.Get(server.Url("/x"));
        const std::string expected = k.outcome + " 0 " + std::to_string(k.status);
        EXPECT_EQ(recorder.events, (Strings{"AboutToSend", "PacketRecvd", expected})) << k.status;
        EXPECT_EQ(client.Body, "page");
        EXPECT_EQ(server.Requests().size(), 1u) << k.status;  // nothing is followed
    }
}

TEST(HttpExchange, UnauthorizedAlsoAsksForCredentials) {
    TestHttpServer server([](ServerConnection& c) {
        c.Send(TestHttpServer::Response("HTTP/1.0 401 Unauthorized", {}, ""));
    });
    THttpClient client;
    EventRecorder recorder(client);
    client.Get(server.Url("/x"));
    EXPECT_EQ(recorder.events, (Strings{"AboutToSend", "Failure 0 401", "AuthenticationNeeded"}));
}

TEST(HttpExchange, StatusLineWithoutReasonGivesItsStatusAndNoStatusLineCountsAsZero) {
    struct Case {
        std::string response;
        int status;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.0 200\r\n\r\nbody", 200, "Success 0 200"},
        {"HTTP/1.0 500\r\n\r\nbody", 500, "Failure 0 500"},
        {"HTTP/1.0 404\n\nbody", 404, "Failure 0 404"},
        {"HTTP/1.0 404 \r\n\r\nbody", 404, "Failure 0 404"},
        {"HTTP/1.0 404x\r\n\r\nbody", 0, "Success 0 0"},
        {"Content-Type: text/plain\r\n\r\nbody", 0, "Success 0 0"},
    };
    for (const Case& k : cases) {
        TestHttpServer server([&](ServerConnection& c) { c.Send(k.response); });
        THttpClient client;
        EventRecorder recorder(client);
        client.Get(server.Url("/x"));
        EXPECT_EQ(client.StatusCode, k.status) << k.response;
        EXPECT_EQ(recorder.events.back(), k.outcome) << k.response;
        EXPECT_EQ(client.Body, "body");
        EXPECT_EQ(client.Header, k.response.substr(0, k.response.size() - 4));
    }
}

TEST(HttpExchange, HeaderNamesNeedASpaceAfterTheColon) {
    TestHttpServer server([](ServerConnection& c) {
        if (c.index == 0) {
            c.Send(Ok("12345", {"Content-Length:5"}));
        } else {
            c.Send(Ok("12345", {"content-length: 5 bytes"}));
        }
    });
    THttpClient client;
    client.Get(server.Url("/x"));
    EXPECT_EQ(client.ExpectedBytes, 0);
    client.Get(server.Url("/x"));
    EXPECT_EQ(client.ExpectedBytes, 5);
}

TEST(HttpExchange, BodyCutShortByTheServerIsAnError) {
    TestHttpServer server(
        [](ServerConnection& c) { c.Send(Ok("only ten b", {"Content-Length: 1000"})); });
    THttpClient client;
    EventRecorder recorder(client);
    EXPECT_THROW(client.Get(server.Url("/x")), ESockError);
    EXPECT_EQ(client.ExpectedBytes, 1000);
    EXPECT_EQ(client.ReceivedBytes, 10);
    EXPECT_EQ(client.Body, "only ten b");
    EXPECT_EQ(recorder.events, (Strings{"AboutToSend", "PacketRecvd"}));
}

TEST(HttpExchange, HeaderCutShortEndsTheExchangeNormally) {
    TestHttpServer server(
        [](ServerConnection& c) { c.Send("HTTP/1.0 200 OK\r\nServer: x\r\nPart"); });
    THttpClient client;
    EventRecorder recorder(client);
    client.Get(server.Url("/x"));
    EXPECT_EQ(client.Header, "HTTP/1.0 200 OK\r\nServer: x\r\n");
    EXPECT_EQ(client.Body, "");
    EXPECT_EQ(recorder.events.back(), "Success 0 200");
}

TEST(HttpExchange, TricklingResponseArrivesWhole) {
    std::string body;
    for (int i = 0; i < 40; ++i) {
        body += "line " + std::to_string(i) + "\r\n";
    }
    TestHttpServer server([&](ServerConnection& c) { c.SendSlowly(Ok(body), 17, 5); });
    THttpClient client;
    EventRecorder recorder(client);
    client.Get(server.Url("/slow"));
    EXPECT_EQ(client.Body, body);
    EXPECT_EQ(client.ReceivedBytes, static_cast<int32_t>(body.size()));
    EXPECT_GE(recorder.packets, 1);
    EXPECT_EQ(recorder.events.back(), "Success 0 200");
}

TEST(HttpExchange, SilentServerTimesOutWithoutAnOutcomeEvent) {
    TestHttpServer server([](ServerConnection& c) { c.WaitForClose(); });
    THttpClient client;
    EventRecorder recorder(client);
    client.TimeOut = 300;
    try {
        client.Get(server.Url("/x"));
        FAIL() << "a silent server must time out";
    } catch (const EAbortError& e) {
        EXPECT_STREQ(e.what(), "Socket readln aborted");
    }
    EXPECT_TRUE(client.TimedOut);
    EXPECT_FALSE(client.IsConnected);
    EXPECT_EQ(recorder.events, Strings{"AboutToSend"});
}

TEST(HttpExchange, NothingListeningFiresConnectionFailed) {
    THttpClient client;
    EventRecorder recorder(client);
    try {
        client.Get("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/x");
        FAIL();
    } catch (const ESockError& e) {
        EXPECT_STREQ(e.what(), "Connection Failed");
    }
    EXPECT_EQ(recorder.events, (Strings{"AboutToSend", "ConnectionFailed"}));
}

TEST(HttpExchange, UnresolvableHostIsTriedTwice) {
    THttpClient client;
    EventRecorder recorder(client);
    try {
        client.Get("http://updates.brinefall.invalid/patch/_servers.dat");
        FAIL();
    } catch (const ESockError& e) {
        EXPECT_STREQ(e.what(), "Null Remote Address");
    }
    EXPECT_EQ(recorder.events, (Strings{"AboutToSend", "InvalidHost"}));
}

TEST(HttpExchange, ProxyGetsTheWholeUrlAndTheTargetIsNeverResolved) {
    TestHttpServer proxy([](ServerConnection& c) { c.Send(Ok("proxied")); });
    THttpClient client;
    EventRecorder recorder(client);
    client.Proxy = "127.0.0.1";
    client.ProxyPort = proxy.Port();
    client.Get("http://updates.brinefall.invalid/patch/_servers.dat");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].rfind("GET http://updates.brinefall.invalid/patch/_servers.dat "
                                        "HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
                                        "Host: updates.brinefall.invalid\r\nAccept: ",
                                        0),
              0u)
        << proxy.Requests()[0];
    EXPECT_EQ(client.Body, "proxied");
    EXPECT_EQ(recorder.events.back(), "Success 0 200");
}

TEST(HttpExchange, EveryRequestMethodSendsItsVerb) {
    TestHttpServer server([](ServerConnection& c) { c.Send(Ok("")); });
    THttpClient client;
    const std::string url = server.Url("/r");
    client.Get(url);
    client.Options(url);
    client.Head(url);
    client.Post(url, "a b&c");
    client.Put(url, "put");
    client.Patch(url, "patch");
    client.Copy(url, "http://h/copy");
    client.Move(url, "http://h/move");
    client.Delete(url);
    client.Link(url, "http://h/link");
    client.UnLink(url, "http://h/unlink");
    client.Trace(url, "trace");
    client.Wrapped(url, "wrapped");
    const Strings requests = server.Requests();
    ASSERT_EQ(requests.size(), 13u);
    const Strings verbs = {"GET",  "OPTIONS", "HEAD", "POST",   "PUT",   "PATCH", "COPY",
                           "MOVE", "DELETE",  "LINK", "UNLINK", "TRACE", "Host:"};
    for (size_t i = 0; i < verbs.size(); ++i) {
        EXPECT_EQ(requests[i].rfind(verbs[i] + " ", 0), 0u) << requests[i];
    }
    // Post data is URL-encoded and follows the header.
    EXPECT_NE(requests[3].find("Content-Length: 7\r\n\r\na+b%26c"), std::string::npos);
    EXPECT_NE(requests[4].find("Content-Length: 3\r\n\r\nput"), std::string::npos);
    EXPECT_NE(requests[6].find("URI-header: http://h/copy\r\n"), std::string::npos);
    // Link announces no body and sends none.
    EXPECT_EQ(requests[9].find("Content-Length"), std::string::npos);
    EXPECT_EQ(requests[9].substr(requests[9].size() - 4), "\r\n\r\n");
    EXPECT_NE(requests[12].find("\r\n\r\nwrapped"), std::string::npos);
}

TEST(HttpExchange, PutFromAFileSendsItAndReportsEachChunk) {
    const std::string data(200000, 'f');
    TestHttpServer server([](ServerConnection& c) { c.Send(Ok("stored")); });
    TempDir dir;
    WriteFile(dir.File("upload.bin"), data);
    THttpClient client;
    int sent = 0;
    client.OnPacketSent = [&](TSockTransport*) { ++sent; };
    client.OutputFileMode = true;
    client.Header = dir.File("head.txt");
    client.Put(server.Url("/up"), dir.File("upload.bin"));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_NE(request.find("Content-Length: 200000\r\n\r\n"), std::string::npos);
    EXPECT_EQ(request.substr(request.size() - data.size()), data);
    EXPECT_EQ(client.SentBytes, 200000);
    EXPECT_GE(sent, 4);  // one event per chunk of at most 64 KiB
    EXPECT_EQ(ReadFile(dir.File("head.txt")), "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(client.Body, "stored");
}

}  // namespace
