#include "tests/web/RawConnection.h"
#include "tests/web/WebTestSupport.h"

#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr auto AnswerWait = 5s;

std::string Get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

struct CMalformedCase {
    const char* pName;
    std::string strRequest;
    int nStatus;
};

TEST(WebProtocolTest, MalformedAndOversizedRequestsGetAClearRefusal) {
    CWebFixture web;
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    const std::string login = "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\n";
    const CMalformedCase cases[] = {
        {"no request line", "GARBAGE\r\n\r\n", 400},
        {"header over 16 KB",
         "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(17000, 'a') + "\r\n\r\n", 431},
        {"target over 16 KB", Get("/" + std::string(17000, 'b')), 431},
        {"body over 8 KB", login + "Content-Length: 9000\r\n\r\n" + std::string(9000, 'c'), 413},
        {"length not a number", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: abc\r\n\r\n", 400},
        {"broken chunk",
         "POST /api/login HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"broken escape", Get("/api/cameras/%zz"), 400},
        {"NUL byte", Get("/index.html%00"), 400},
        {"dot-dot", Get("/../../etc/passwd"), 400},
        {"escaped dot-dot", Get("/api/cameras/%2e%2e/events"), 400},
        {"empty segment", Get("/api//cameras"), 400},
        {"page not in the table", Get("/etc/passwd"), 404},
        {"page written to", "PUT /index.html HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n",
         405},
        {"API without a session", Get("/api/cameras"), 401},
        {"forged session",
         "GET /api/me HTTP/1.1\r\nHost: a\r\nCookie: ombrelix_session=" + std::string(64, '0') +
             "\r\n\r\n",
         401},
        {"login without fields", login + "Content-Length: 4\r\n\r\nuser", 400},
        {"login JSON not JSON",
         "POST /api/login HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: "
         "5\r\n\r\n{user",
         400},
    };
    for (const CMalformedCase& test : cases) {
        CRawConnection connection("127.0.0.1", web.m_pServer->Port());
        ASSERT_TRUE(connection.Connected());
        connection.Send(test.strRequest);
        connection.Read(AnswerWait, "\r\n\r\n");
        EXPECT_EQ(connection.Status(), test.nStatus) << test.pName;
    }
    // The server is as it was.
    EXPECT_EQ(web.Client().Get("/").nStatus, 200);
}

TEST(WebProtocolTest, EveryAnswerCarriesTheSafetyHeaders) {
    CWebFixture web;
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    CHttpClient client = web.Client();
    for (const CHttpAnswer& answer :
         {client.Get("/"), client.Get("/api/cameras"), client.Get("/no-such-page")}) {
        EXPECT_EQ(answer.Header("content-security-policy"),
                  "default-src 'self'; frame-ancestors 'none'");
        EXPECT_EQ(answer.Header("x-content-type-options"), "nosniff");
        EXPECT_EQ(answer.Header("referrer-policy"), "same-origin");
    }
}

TEST(WebProtocolTest, SlowHeadersAndIdleConnectionsAreClosed) {
    CWebFixture web;
    CWebServerOptions options;
    options.headerTimeout = 300ms;
    options.idleTimeout = 600ms;
    ASSERT_TRUE(web.Start(web.BaseConfig(), options));
    CRawConnection slow("127.0.0.1", web.m_pServer->Port());
    slow.Send("GET / HTTP/1.1\r\nHost: a\r\n");
    EXPECT_TRUE(slow.ClosedByPeer(AnswerWait)) << "the header did not end in time";
    EXPECT_EQ(slow.Status(), 0);

    CRawConnection kept("127.0.0.1", web.m_pServer->Port());
    kept.Send(Get("/"));
    kept.Read(AnswerWait, "</html>");
    EXPECT_EQ(kept.Status(), 200);
    EXPECT_TRUE(kept.ClosedByPeer(AnswerWait)) << "kept alive, then idle";
}

// Two hundred clients that send their headers a byte at a time, from 63 addresses, hold
// connections open; a normal client is served all the while.
TEST(WebProtocolTest, SlowClientsDoNotHoldUpANormalOne) {
    CWebFixture web;
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    constexpr int SlowClients = 200;
    std::vector<std::unique_ptr<CRawConnection>> slow;
    for (int i = 0; i < SlowClients; ++i) {
        const std::string address = "127.0.0." + std::to_string(2 + i % 63);
        slow.push_back(std::make_unique<CRawConnection>(address, web.m_pServer->Port()));
        ASSERT_TRUE(slow.back()->Connected()) << address;
        slow.back()->Send("GET / HTTP/1.1\r\nHost: a\r\nX-Slow: ");
    }
    CHttpClient client = web.Admin();
    client.m_nTimeoutMs = 3000;
    for (int request = 0; request < 20; ++request) {
        for (auto& connection : slow) {
            connection->Send("x");
        }
        ASSERT_EQ(client.Get("/api/cameras").nStatus, 200) << request;
    }
    int open = 0;
    for (auto& connection : slow) {
        open += !connection->ClosedByPeer(1ms) && connection->Status() == 0 ? 1 : 0;
    }
    EXPECT_EQ(open, SlowClients) << "the slow ones are still waited for, none answered";
}

TEST(WebProtocolTest, OneAddressHasAtMostThirtyTwoConnections) {
    CWebFixture web;
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    const int port = web.m_pServer->Port();
    std::vector<std::unique_ptr<CRawConnection>> connections;
    for (int i = 0; i < 33; ++i) {
        connections.push_back(std::make_unique<CRawConnection>("127.0.0.5", port));
    }
    // The 33rd is closed at once; the others are served.
    EXPECT_TRUE(connections.back()->ClosedByPeer(AnswerWait));
    for (int i = 0; i < 32; ++i) {
        connections[size_t(i)]->Send(Get("/"));
        connections[size_t(i)]->Read(AnswerWait, "</html>");
        ASSERT_EQ(connections[size_t(i)]->Status(), 200) << i;
    }
    CRawConnection other("127.0.0.6", port);
    other.Send(Get("/"));
    other.Read(AnswerWait, "</html>");
    EXPECT_EQ(other.Status(), 200) << "another address is not affected";

    // One of the 32 closes: its place is free again.
    connections.front()->Close();
    EXPECT_TRUE(WaitFor([&] {
        CRawConnection again("127.0.0.5", port);
        again.Send(Get("/"));
        again.Read(500ms, "</html>");
        return again.Status() == 200;
    }));
}

} // namespace
