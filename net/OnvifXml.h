#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// XML helpers of the ONVIF client (inside net/ only). Devices put the same element under
// whatever namespace prefix they chose, so elements are matched by their local name.

// The name without its namespace prefix.
std::string_view LocalName(const char* name);

// The first child element of parent with that local name; an empty node when none.
pugi::xml_node ChildNamed(pugi::xml_node parent, std::string_view name);

// The first element below root (depth first, root excluded) with that local name. Walks
// without recursion, so no nesting depth of an answer can exhaust the stack.
pugi::xml_node FindNamed(pugi::xml_node root, std::string_view name);

// The element's text, trimmed, cut to at most max bytes, control characters blanked:
// what a device says may be printed to a terminal or shown in the window.
std::string NodeText(pugi::xml_node node, size_t max = 1024);

// Text from outside (a device's answer) fit to show: control characters blanked, cut to
// max bytes.
std::string CleanText(std::string_view text, size_t max);

// Parses text as a SOAP envelope. False with error ("not an ONVIF answer: ...") when it is
// no XML or no envelope; body is then the envelope's Body element.
bool ParseEnvelope(const std::string& text, pugi::xml_document& document, pugi::xml_node& body,
                   std::string& error);

// The answer's error text prefix.
constexpr const char* NotOnvifAnswer = "not an ONVIF answer: ";
