#pragma once

#include <cstddef>
#include <string>

class IPlatform;

// The mail and web links of the splash and About windows. The "registry" of protocol
// commands is the desktop's: the default handler that `xdg-mime query default` names,
// read from its .desktop file's Exec= line and given the registry's shape (program,
// options, %1 for the address).

// Reads the default value of a classes-root key into buffer (at most size bytes, always
// terminated). "<scheme>\shell\open\command" is the handler of x-scheme-handler/<scheme>.
// Leaves the buffer empty when there is no such handler.
void ReadClassesRootValue(const char* key, char* buffer, size_t size);

// The handler command for a MIME type, in the registry's shape; empty when none.
std::string DefaultHandlerCommand(const std::string& mimeType);

// Splits a protocol command into the program and its parameters: a double quote toggles
// quoting and is dropped, "%" and the character after it become the URL, the first space
// outside quotes ends the program.
void SplitMailCommand(const std::string& value, const std::string& url, std::string& program,
                      std::string& parameters);

// Starts the desktop's mail program on a "mailto:" URL; nothing when none is set up.
void LaunchMailClient(const IPlatform& platform, const std::string& url);
// Opens a web address with the desktop's program for HTML pages; nothing when none.
void OpenWebPage(const IPlatform& platform, const std::string& url);
