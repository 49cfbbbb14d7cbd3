#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Follows a log that only ever grows by whole lines: each Read hands over only the bytes
// added since the last one, and starts over from the beginning when the file was replaced
// (another inode) or cut short.
class CLogFollower {
public:
    // Takes the text read so far and whether it runs to the end of the file as it is now;
    // returns how many bytes it used (whole lines), the rest comes again with what follows.
    using TakeLines = std::function<size_t(std::string_view text, bool bAtEnd)>;

    explicit CLogFollower(std::string path) : m_strPath(std::move(path)) {}

    // Reads what was added; restart is called first when the reading starts over. True when
    // take used any bytes.
    bool Read(const std::function<void()>& restart, const TakeLines& take);

private:
    std::string m_strPath;
    uint64_t m_nOffset = 0;
    ino_t m_nInode = 0;
};
