#pragma once

#include "tests/TempDir.h"
#include "tests/TestProcess.h"

#include <filesystem>
#include <string>

// A certificate for 127.0.0.1 signed by itself, as a server of a test presents it: no
// authority of the system vouches for it, so a client that verifies must refuse it.
class CSelfSignedCert {
public:
    CSelfSignedCert() {
        CTestProcess::Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                           "/CN=127.0.0.1", "-keyout", Key(), "-out", Cert()},
                          m_dir.File("openssl.log"));
    }

    bool Made() const { return std::filesystem::exists(Cert()) && std::filesystem::exists(Key()); }
    std::string Cert() const { return m_dir.File("cert.pem"); }
    std::string Key() const { return m_dir.File("key.pem"); }

private:
    CTempDir m_dir;
};
