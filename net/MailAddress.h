#pragma once

#include <string>
#include <vector>

// E-mail addresses as the camera settings hold them ("a@b.org; c@d.org").

// A bare address local@domain: printable ASCII without blanks, quotes, angle brackets,
// parentheses, commas, semicolons or backslashes; a domain of dot-separated labels of
// letters, digits and hyphens. Such an address can go into a header and an SMTP command
// as it is.
bool IsValidMailAddress(const std::string& address);

// The addresses of a list separated by ';' (or ','), blanks trimmed, empty entries dropped.
std::vector<std::string> SplitMailAddresses(const std::string& list);
