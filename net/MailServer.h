#pragma once

#include <cstdint>
#include <string>

class CAppConfig;

// The [mail] section of ombrelix.conf: the SMTP server every camera mails through.
struct CMailServer {
    static constexpr const char* Section = "mail";
    static constexpr int64_t DefaultIntervalS = 60;

    std::string strUrl; // "smtp://host:port" or "smtps://host:port"; empty: no mail at all
    std::string strUser;
    std::string strPassword;
    bool bStartTls = false;                        // require STARTTLS on an smtp:// URL
    int64_t nIntervalMs = DefaultIntervalS * 1000; // quiet time between two mails
    // mail_per_period: a camera that groups motion periods (periods=1) mails once when a
    // period starts and once when it ends, instead of the interval's batches.
    bool bPerPeriod = false;

    // Reads the section; starttls defaults to 1 when a user is set on an smtp:// URL.
    static CMailServer FromConfig(const CAppConfig& config);
    // Writes the fields back into the section (mail_interval in whole seconds;
    // mail_per_period only when on).
    void ToConfig(CAppConfig& config) const;

    bool Enabled() const { return !strUrl.empty(); }
    // The server without credentials or path ("smtp://host:port"), as reports name it;
    // empty when the URL is not an SMTP URL.
    std::string ServerUrl() const;

    bool operator==(const CMailServer&) const = default;
};
