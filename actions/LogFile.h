#pragma once

#include "platform/UniqueFd.h"

#include <string>
#include <sys/types.h>

// Opens a log file (flags as for open(2), O_CLOEXEC added) without following a symbolic link
// in its last component and only when it is a regular file, so a planted link, a pipe or a
// device named like a log is neither written through nor waited on. None with errno set
// (ELOOP for a link, EINVAL for another kind of file) when refused.
CUniqueFd OpenLogFile(const std::string& path, int flags, mode_t mode);
// The reason a diagnostic gives for a log that OpenLogFile refused or could not write.
std::string LogFileError(int error);

// One log file opened for one entry. Append() writes its text with a single write under an
// exclusive advisory lock on the file, so lines of several writers never mix; a write that
// comes out short is cut back, so the file never ends in half a line.
class CLogFile {
public:
    // Opens for appending, creating the file; false (errno set) when it cannot be.
    bool OpenForAppend(const std::string& path);
    // Creates or empties the file; the fallback when appending was refused.
    bool OpenForWrite(const std::string& path);
    bool IsOpen() const { return m_fd.IsValid(); }
    // False (errno set) when the text could not be written whole.
    bool Append(const std::string& text);

private:
    bool Open(const std::string& path, int flags);

    CUniqueFd m_fd;
};
