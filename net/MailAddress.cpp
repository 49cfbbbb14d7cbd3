#include "net/MailAddress.h"

#include "platform/Text.h"

#include <cstring>

namespace {

constexpr size_t MaxLocalLength = 64;
constexpr size_t MaxAddressLength = 254;
constexpr size_t MaxLabelLength = 63;
constexpr const char* ForbiddenInLocal = "\"<>()[],;:\\@";
constexpr char FirstPrintable = '!';
constexpr char LastPrintable = '~';

bool IsLocalPart(const std::string& local) {
    if (local.empty() || local.size() > MaxLocalLength || local.front() == '.' ||
        local.back() == '.' || local.find("..") != std::string::npos) {
        return false;
    }
    for (const char c : local) {
        if (c < FirstPrintable || c > LastPrintable || std::strchr(ForbiddenInLocal, c)) {
            return false;
        }
    }
    return true;
}

bool IsLabel(const std::string& label) {
    if (label.empty() || label.size() > MaxLabelLength || label.front() == '-' ||
        label.back() == '-') {
        return false;
    }
    for (const char c : label) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-') {
            return false;
        }
    }
    return true;
}

bool IsDomain(const std::string& domain) {
    size_t start = 0;
    for (;;) {
        const size_t dot = domain.find('.', start);
        if (!IsLabel(domain.substr(start, dot - start))) {
            return false;
        }
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
}

} // namespace

bool IsValidMailAddress(const std::string& address) {
    const size_t at = address.rfind('@');
    if (at == std::string::npos || address.size() > MaxAddressLength) {
        return false;
    }
    return IsLocalPart(address.substr(0, at)) && IsDomain(address.substr(at + 1));
}

std::vector<std::string> SplitMailAddresses(const std::string& list) {
    std::vector<std::string> addresses;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = list.find_first_of(";,", start);
        const std::string address =
            Trim(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!address.empty()) {
            addresses.push_back(address);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return addresses;
}
