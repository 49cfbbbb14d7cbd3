#include "net/MailServer.h"

#include "net/CurlSupport.h"
#include "platform/AppConfig.h"
#include "platform/Text.h"

namespace {

constexpr int64_t MsPerSecond = 1000;
constexpr const char* PlainScheme = "smtp://";

} // namespace

CMailServer CMailServer::FromConfig(const CAppConfig& config) {
    CMailServer server;
    server.strUrl = Trim(config.Get(Section, "smtp"));
    server.strUser = config.Get(Section, "user");
    server.strPassword = config.Get(Section, "password");
    const bool plain = server.strUrl.rfind(PlainScheme, 0) == 0;
    const bool startTlsDefault = plain && !server.strUser.empty();
    server.bStartTls = config.GetInt(Section, "starttls", startTlsDefault ? 1 : 0) == 1;
    const int64_t seconds = config.GetInt(Section, "mail_interval", DefaultIntervalS);
    server.nIntervalMs = (seconds < 0 ? 0 : seconds) * MsPerSecond;
    server.bPerPeriod = config.GetInt(Section, "mail_per_period", 0) == 1;
    return server;
}

void CMailServer::ToConfig(CAppConfig& config) const {
    config.Set(Section, "smtp", strUrl);
    config.Set(Section, "user", strUser);
    config.Set(Section, "password", strPassword);
    config.Set(Section, "starttls", bStartTls ? "1" : "0");
    config.Set(Section, "mail_interval", std::to_string(nIntervalMs / MsPerSecond));
    if (bPerPeriod || !config.Get(Section, "mail_per_period").empty()) {
        config.Set(Section, "mail_per_period", bPerPeriod ? "1" : "0");
    }
}

std::string CMailServer::ServerUrl() const {
    return CurlServerUrl(strUrl, "smtp smtps");
}
