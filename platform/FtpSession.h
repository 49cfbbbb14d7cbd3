#pragma once

// One kept-alive FTP connection of a camera view. Filled in by the FTP upload work.
class CFtpSession {
public:
    ~CFtpSession();
};
