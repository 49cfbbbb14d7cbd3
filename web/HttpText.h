#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small readers of the text of HTTP requests, with no state: what the server takes from a
// request is read here, so each rule is one function.

// "%41b+c" as "Ab c" (plus as a blank only when formPlus). Nothing when an escape is broken
// or decodes to a NUL byte.
std::optional<std::string> PercentDecode(std::string_view text, bool formPlus);
// "a=1&b=x%20y" as a map (later keys of one name are ignored); nothing when an escape is
// broken.
std::optional<std::map<std::string, std::string>> ParseQuery(std::string_view query);
// The value of a cookie in a Cookie header ("a=1; b=2"); empty when absent.
std::string CookieValue(std::string_view header, std::string_view name);
// The path split at '/' into decoded segments ("/api/cameras/a%2Fb" as "api", "cameras",
// "a/b"); nothing for a path that is not absolute or has a broken escape, an empty, "." or
// ".." segment.
std::optional<std::vector<std::string>> PathSegments(std::string_view path);

// One byte range of a file of size bytes, from a Range header.
struct CByteRange {
    uint64_t nFirst = 0;
    uint64_t nLength = 0;
};
enum class ERangeResult { Whole, Partial, Unsatisfiable };
// "bytes=0-99", "bytes=100-", "bytes=-100": one range within size. An empty header, another
// unit, several ranges or a header that does not parse: Whole (the whole file is sent, as a
// server that ignores Range would). A single range that starts past the end: Unsatisfiable.
ERangeResult ParseRange(std::string_view header, uint64_t size, CByteRange& range);

// A day "YYYY-MM-DD" as days since 1970-01-01; nothing for anything else.
std::optional<int64_t> ParseDay(std::string_view text);
// Days since 1970 as "YYYY-MM-DD".
std::string DayText(int64_t day);
// Local seconds counted like UTC (CEventRecord::nLocalTime) as "YYYY-MM-DDTHH:MM:SS".
std::string LocalTimeText(int64_t localSeconds);
