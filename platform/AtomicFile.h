#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

// How a rewritten file's mode is chosen.
enum class EFileMode {
    KeepExisting, // an existing file keeps its mode; a new one gets newMode
    Always,       // the file gets newMode whatever mode it had: files that hold a password
                  // (ombrelix.conf, camera files) never stay readable by others
};

// Writes a file so that its final name only ever holds a complete file: the content goes
// to a new temporary file in the same folder (created exclusively, so a planted link is
// never written through), is flushed to disk and renamed over path. The mode follows rule.
// On any failure the old file is left as it was, the temporary file is removed and error
// holds the reason (strerror text).
//
// write receives the open descriptor and returns false when it could not write everything.
bool WriteFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                         mode_t newMode, std::string& error,
                         EFileMode rule = EFileMode::KeepExisting);

// The same for content held in memory.
bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t newMode,
                         std::string& error, EFileMode rule = EFileMode::KeepExisting);

// Writes all of size bytes to fd, retrying on EINTR and short writes; false on failure
// (errno tells why).
bool WriteAll(int fd, const void* data, size_t size);
