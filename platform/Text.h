#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

// The blanks inside one line of a settings file: what its readers trim around names and
// values (a line end is the reader's business).
constexpr const char* LineBlanks = " \t";

// The text without the leading and trailing characters of blanks.
inline std::string Trim(const std::string& text, const char* blanks = " \t\r\n") {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The text without its leading characters of blanks.
inline std::string TrimLeft(const std::string& text, const char* blanks = " \t\r\n") {
    const auto first = text.find_first_not_of(blanks);
    return first == std::string::npos ? std::string() : text.substr(first);
}

// The text without its trailing characters of blanks.
inline std::string TrimRight(const std::string& text, const char* blanks = " \t\r\n") {
    const auto last = text.find_last_not_of(blanks);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// The text with A-Z in lower case; other bytes (UTF-8 included) as they are, whatever the
// locale, for names compared without case (schemes, keys, extensions).
inline std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The text cut to at most max bytes without splitting a UTF-8 character: a cut that would
// fall inside one drops the whole character.
inline std::string CutText(const std::string& text, size_t max) {
    if (text.size() <= max) {
        return text;
    }
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// The text with every occurrence of secret (a password a server may echo) blanked to "*".
inline std::string HideSecret(std::string text, const std::string& secret) {
    if (secret.empty()) {
        return text;
    }
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
        text.replace(at, secret.size(), "*");
    }
    return text;
}

// "no answer for 10 s" for a bound in milliseconds: the reason of a silent server.
inline std::string NoAnswerText(long long milliseconds) {
    return "no answer for " + std::to_string((milliseconds + 999) / 1000) + " s";
}

// An errno text as reasons are written, in lower case: "connection refused".
inline std::string ErrnoText(int error) {
    std::string text = std::strerror(error);
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// The text with every control character written as an escape: "\n", "\r", "\t", "\xHH"
// for the other C0 controls and DEL, "\u0080".."\u009f" for the C1 controls in UTF-8. Text
// from outside (a file name, a server's reply) then never starts a line of its own in a
// log or sends a command to a terminal.
inline std::string EscapeControls(const std::string& text) {
    constexpr char Hex[] = "0123456789abcdef";
    constexpr unsigned char C1Lead = 0xC2;
    constexpr unsigned char C1First = 0x80;
    constexpr unsigned char C1Last = 0x9F;
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            escaped += {'\\', 'x', Hex[c >> 4], Hex[c & 0xF]};
        } else if (c == C1Lead && next >= C1First && next <= C1Last) {
            escaped += {'\\', 'u', '0', '0', Hex[next >> 4], Hex[next & 0xF]};
            ++i;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

// Text safe inside an HTML or XML text node or a quoted attribute value: & < > " and '
// written as entities that both read alike.
inline std::string MarkupEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}
