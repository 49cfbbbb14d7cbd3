#include "web/HttpText.h"

#include <charconv>
#include <cstdio>

namespace {

constexpr int64_t SecondsPerDay = 86400;
constexpr int MinYear = 1970;
constexpr int MaxYear = 9999;

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool ParseNumber(std::string_view text, uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Days from civil (Howard Hinnant's algorithm), proleptic Gregorian.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

} // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool formPlus) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            c = static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && formPlus) {
            c = ' ';
        }
        if (c == '\0') {
            return std::nullopt;
        }
        decoded += c;
    }
    return decoded;
}

std::optional<std::map<std::string, std::string>> ParseQuery(std::string_view query) {
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start <= query.size()) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) {
            continue;
        }
        const size_t equals = pair.find('=');
        const auto key = PercentDecode(pair.substr(0, equals), true);
        const auto value = PercentDecode(
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
        if (!key || !value) {
            return std::nullopt;
        }
        values.try_emplace(*key, *value);
    }
    return values;
}

std::string CookieValue(std::string_view header, std::string_view name) {
    size_t start = 0;
    while (start < header.size()) {
        const size_t end = std::min(header.find(';', start), header.size());
        const std::string_view pair = Trim(header.substr(start, end - start));
        start = end + 1;
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && Trim(pair.substr(0, equals)) == name) {
            return std::string(Trim(pair.substr(equals + 1)));
        }
    }
    return "";
}

std::optional<std::vector<std::string>> PathSegments(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::vector<std::string> segments;
    path.remove_prefix(1);
    if (path.empty()) {
        return segments;
    }
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const auto segment = PercentDecode(path.substr(start, end - start), false);
        if (!segment || segment->empty() || *segment == "." || *segment == "..") {
            return std::nullopt;
        }
        segments.push_back(*segment);
        start = end + 1;
    }
    return segments;
}

ERangeResult ParseRange(std::string_view header, uint64_t size, CByteRange& range) {
    header = Trim(header);
    constexpr std::string_view Unit = "bytes=";
    if (header.substr(0, Unit.size()) != Unit) {
        return ERangeResult::Whole;
    }
    const std::string_view asked = Trim(header.substr(Unit.size()));
    if (asked.find(',') != std::string_view::npos) {
        return ERangeResult::Whole;
    }
    const size_t dash = asked.find('-');
    if (dash == std::string_view::npos) {
        return ERangeResult::Whole;
    }
    const std::string_view first = Trim(asked.substr(0, dash));
    const std::string_view last = Trim(asked.substr(dash + 1));
    uint64_t a = 0;
    uint64_t b = 0;
    if (first.empty()) {
        // The last b bytes.
        if (!ParseNumber(last, b)) {
            return ERangeResult::Whole;
        }
        if (b == 0 || size == 0) {
            return ERangeResult::Unsatisfiable;
        }
        b = std::min(b, size);
        range = {size - b, b};
        return ERangeResult::Partial;
    }
    if (!ParseNumber(first, a) || (!last.empty() && (!ParseNumber(last, b) || b < a))) {
        return ERangeResult::Whole;
    }
    if (a >= size) {
        return ERangeResult::Unsatisfiable;
    }
    const uint64_t end = last.empty() ? size - 1 : std::min(b, size - 1);
    range = {a, end - a + 1};
    return ERangeResult::Partial;
}

std::optional<int64_t> ParseDay(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    uint64_t year = 0;
    uint64_t month = 0;
    uint64_t day = 0;
    if (!ParseNumber(text.substr(0, 4), year) || !ParseNumber(text.substr(5, 2), month) ||
        !ParseNumber(text.substr(8, 2), day) || year < MinYear || year > MaxYear || month < 1 ||
        month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    const int64_t days = DaysFromCivil(int64_t(year), unsigned(month), unsigned(day));
    // 2001-02-30 would come out as March: refused.
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(days, y, m, d);
    if (m != month || d != day) {
        return std::nullopt;
    }
    return days;
}

std::string DayText(int64_t day) {
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(day, y, m, d);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return text;
}

std::string LocalTimeText(int64_t localSeconds) {
    const int64_t day = localSeconds >= 0 ? localSeconds / SecondsPerDay
                                          : (localSeconds - SecondsPerDay + 1) / SecondsPerDay;
    const int64_t second = localSeconds - day * SecondsPerDay;
    char text[64];
    std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d", DayText(day).c_str(), int(second / 3600),
                  int(second / 60 % 60), int(second % 60));
    return text;
}
