#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct CMailAttachment {
    std::string strName; // file name offered to the reader
    std::string strType; // MIME type, e.g. "image/jpeg"
    std::vector<uint8_t> aData;
};

// One e-mail as it goes to the SMTP server: headers, a UTF-8 text part and attachments,
// lines ended by CR LF. Header values never carry a line break: control characters in
// the subject or names become blanks, non-ASCII text is sent as encoded words, and only
// addresses that pass IsValidMailAddress are written (the caller validates them).
struct CMailMessage {
    std::string strFrom;
    std::vector<std::string> aTo;
    std::vector<std::string> aCc;
    std::string strSubject;
    std::tm date{};      // local time of the mail, tm_gmtoff its offset from UTC
    std::string strId;   // unique part of Message-ID and of the MIME boundary
    std::string strText; // '\n' line breaks; sent as CR LF
    std::vector<CMailAttachment> aAttachments;

    std::string Compose() const;

    // Text fit for a header value: every control character a blank; ASCII as it is,
    // anything else as RFC 2047 encoded words on folded lines.
    static std::string HeaderText(const std::string& text);
    // RFC 5322 date: "Fri, 02 Mar 2001 14:05:09 +0100".
    static std::string DateText(const std::tm& time);
    // Base64 of the bytes, in one line.
    static std::string Base64(const uint8_t* pData, size_t nSize);
};
