#include "net/MailServer.h"
#include "net/MqttClient.h"
#include "net/SmtpClient.h"
#include "tests/MosquittoBroker.h"
#include "tests/SelfSignedCert.h"
#include "tests/SmtpServer.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* Message = "Subject: tls\r\n\r\nbody\r\n";

bool Send(const CSmtpServer& smtp, bool startTls, std::string& answer) {
    CMailServer server;
    server.strUrl = smtp.Url();
    server.bStartTls = startTls;
    return CSmtpClient::Send(server, "a@example.org", {"b@example.org"}, Message, answer);
}

// STARTTLS is required when set: a server without it gets no mail in the clear, and a
// certificate no authority vouches for is refused. Off, it is never tried.
TEST(MailTlsTest, RequiredStartTlsIsNeverDroppedAndCertificatesAreVerified) {
    CSelfSignedCert cert;
    ASSERT_TRUE(cert.Made());
    struct CCase {
        const char* name;
        bool serverTls;
        bool clientTls;
        bool delivered;
        const char* answer; // what the answer says
    };
    const CCase cases[] = {
        {"required, server has none", false, true, false, "STARTTLS"},
        {"required, self-signed certificate", true, true, false,
         "certificate not trusted (self-signed)"},
        {"not used, server offers it", true, false, true, "250"},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.name);
        CSmtpServer smtp(false, test.serverTls ? cert.Cert() : "",
                         test.serverTls ? cert.Key() : "");
        OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
        std::string answer;
        EXPECT_EQ(Send(smtp, test.clientTls, answer), test.delivered) << answer;
        EXPECT_NE(answer.find(test.answer), std::string::npos) << answer;
        if (test.delivered) {
            EXPECT_TRUE(smtp.WaitForMessages(1));
        } else {
            EXPECT_EQ(smtp.Count(), 0u);
        }
    }
}

// The broker's certificate is checked, and what is wrong with it is said in words a user
// can act on (libmosquitto says only "A TLS error occurred."); a broker that refuses the
// connection is said at once, as it is without TLS.
TEST(MqttTlsTest, ABrokerCertificateNoAuthorityVouchesForIsRefused) {
    CSelfSignedCert cert;
    ASSERT_TRUE(cert.Made());
    CMosquittoBroker broker(false, cert.Cert(), cert.Key());
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttBroker setting = broker.Setting();
    setting.bTls = true;
    std::string answer;
    EXPECT_FALSE(CMqttClient::Probe(setting, std::chrono::seconds(5), answer));
    EXPECT_EQ(answer, "certificate not trusted (self-signed)");
    EXPECT_EQ(broker.Log().find("New client connected"), std::string::npos) << broker.Log();

    for (const bool tls : {false, true}) {
        setting.nPort = CTestProcess::FreePort();
        setting.bTls = tls;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CMqttClient::Probe(setting, std::chrono::seconds(5), answer));
        EXPECT_EQ(answer, "connection refused") << (tls ? "with TLS" : "without TLS");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

} // namespace
