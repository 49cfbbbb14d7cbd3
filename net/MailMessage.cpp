#include "net/MailMessage.h"

#include "platform/TimeText.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* Crlf = "\r\n";
constexpr size_t Base64LineLength = 76;
// Bytes of UTF-8 per encoded word: 45 bytes give 60 base64 characters, so a word with its
// "=?UTF-8?B?" and "?=" stays under the 75-character limit.
constexpr size_t EncodedWordBytes = 45;
// Longest text line before it is broken (SMTP allows 998 characters).
constexpr size_t MaxTextLine = 900;
constexpr const char* Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* DayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsControl(unsigned char c) {
    return c < ' ' || c == 0x7F;
}

bool IsAscii(const std::string& text) {
    for (const unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// Chunks of at most max bytes, never cutting a UTF-8 character.
std::vector<std::string> Utf8Chunks(const std::string& text, size_t max) {
    std::vector<std::string> chunks;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = std::min(start + max, text.size());
        while (end < text.size() && end > start + 1 &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        chunks.push_back(text.substr(start, end - start));
        start = end;
    }
    return chunks;
}

std::string AddressList(const std::vector<std::string>& addresses) {
    std::string list;
    for (const std::string& address : addresses) {
        list += (list.empty() ? "" : ",\r\n ") + address;
    }
    return list;
}

// The text with CR LF line breaks and no line longer than MaxTextLine.
std::string TextBody(const std::string& text) {
    std::string body;
    size_t column = 0;
    for (const char c : text) {
        if (c == '\r') {
            continue;
        }
        if (c == '\n' || column == MaxTextLine) {
            body += Crlf;
            column = 0;
            if (c == '\n') {
                continue;
            }
        }
        body += c;
        ++column;
    }
    return body + Crlf;
}

// Base64 text in lines of Base64LineLength characters, each ended by CR LF.
std::string BodyLines(const std::string& base64) {
    std::string lines;
    for (size_t at = 0; at < base64.size(); at += Base64LineLength) {
        lines += base64.substr(at, Base64LineLength) + Crlf;
    }
    return lines;
}

// A file name fit for a quoted MIME parameter.
std::string SafeFileName(const std::string& name) {
    std::string safe;
    for (const char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        safe += keep ? c : '_';
    }
    return safe.empty() ? "picture" : safe;
}

} // namespace

std::string CMailMessage::HeaderText(const std::string& text) {
    std::string clean = text;
    for (char& c : clean) {
        if (IsControl(static_cast<unsigned char>(c))) {
            c = ' ';
        }
    }
    if (IsAscii(clean)) {
        return clean;
    }
    std::string encoded;
    for (const std::string& chunk : Utf8Chunks(clean, EncodedWordBytes)) {
        encoded += (encoded.empty() ? "" : "\r\n ") + std::string("=?UTF-8?B?") +
                   Base64(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()) + "?=";
    }
    return encoded;
}

std::string CMailMessage::DateText(const std::tm& time) {
    char text[48];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d ",
                  DayNames[(time.tm_wday % 7 + 7) % 7], time.tm_mday,
                  MonthNames[(time.tm_mon % 12 + 12) % 12], time.tm_year + 1900, time.tm_hour,
                  time.tm_min, time.tm_sec);
    return text + UtcOffsetText(time, false);
}

std::string CMailMessage::Base64(const uint8_t* pData, size_t nSize) {
    std::string out;
    out.reserve((nSize + 2) / 3 * 4);
    for (size_t i = 0; i < nSize; i += 3) {
        const uint32_t b0 = pData[i];
        const uint32_t b1 = i + 1 < nSize ? pData[i + 1] : 0;
        const uint32_t b2 = i + 2 < nSize ? pData[i + 2] : 0;
        const uint32_t triple = b0 << 16 | b1 << 8 | b2;
        out += Base64Alphabet[(triple >> 18) & 0x3F];
        out += Base64Alphabet[(triple >> 12) & 0x3F];
        out += i + 1 < nSize ? Base64Alphabet[(triple >> 6) & 0x3F] : '=';
        out += i + 2 < nSize ? Base64Alphabet[triple & 0x3F] : '=';
    }
    return out;
}

std::string CMailMessage::Compose() const {
    const std::string boundary = "=_ombrelix_" + strId;
    std::string mail;
    mail += "Date: " + DateText(date) + Crlf;
    mail += "From: " + strFrom + Crlf;
    mail += "To: " + AddressList(aTo) + Crlf;
    if (!aCc.empty()) {
        mail += "Cc: " + AddressList(aCc) + Crlf;
    }
    mail += "Subject: " + HeaderText(strSubject) + Crlf;
    mail += "Message-ID: <" + strId + "@ombrelix>" + Crlf;
    mail += std::string("MIME-Version: 1.0") + Crlf;
    mail += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"" + Crlf;
    mail += Crlf;
    mail += "--" + boundary + Crlf;
    mail += std::string("Content-Type: text/plain; charset=UTF-8") + Crlf;
    mail += std::string("Content-Transfer-Encoding: 8bit") + Crlf + Crlf;
    mail += TextBody(strText);
    for (const CMailAttachment& attachment : aAttachments) {
        const std::string name = SafeFileName(attachment.strName);
        mail += "--" + boundary + Crlf;
        mail += "Content-Type: " + attachment.strType + "; name=\"" + name + "\"" + Crlf;
        mail += std::string("Content-Transfer-Encoding: base64") + Crlf;
        mail += "Content-Disposition: attachment; filename=\"" + name + "\"" + Crlf + Crlf;
        mail += BodyLines(Base64(attachment.aData.data(), attachment.aData.size()));
    }
    mail += "--" + boundary + "--" + Crlf;
    return mail;
}
