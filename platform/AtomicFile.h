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

// How a finished file takes its name.
enum class EPlace {
    Replace,   // an existing file of the name is replaced
    NoReplace, // an existing file of the name is never replaced: the write fails (EEXIST)
};

// The atomic write of a file this run owns until it is complete (the event files of a store
// folder, the converter's exchange files): its temporary file carries the run's tag and the
// run claims the folder first (platform/RunOwner.h), so another run clears it only once
// this one has ended. A new file gets mode; an existing one is replaced only by Replace.
bool WriteOwnedFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                              mode_t mode, EPlace place, std::string& error);
bool WriteOwnedFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                              EPlace place, std::string& error);

// Renames from to to unless to exists: 0, or the errno of the failure (EEXIST when to is
// there). Uses the kernel's no-replace rename, else a hard link, else (a file system with
// neither) a placeholder made exclusively under the name and then replaced.
int RenameNoReplace(const std::string& from, const std::string& to);

// Writes all of size bytes to fd, retrying on EINTR and short writes; false on failure
// (errno tells why).
bool WriteAll(int fd, const void* data, size_t size);
