#pragma once

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <tuple>
#include <vector>

// The events a user keeps on purpose: no retention rule removes their files. They are
// listed in ".ombrelix-kept" in the store folder, one line per event,
// "<prefix>\t<source>\t<number>", so the marks stay with the files (a reinstall, another
// machine mounting the disk) and every process storing there sees them. The file changes
// only under the folder's lock (actions/FolderLock.h) and is replaced whole.
constexpr const char* KeptFileName = ".ombrelix-kept";
constexpr mode_t KeptFileMode = 0644;
// What a diagnostic says when the marks cannot be read: nothing is removed meanwhile.
constexpr const char* KeptReadFailure = "cannot read the kept events";

// One folder's marks as last read.
class CKeptEvents {
public:
    // Reads the folder's file again when it is another or changed since the last read (a
    // stat otherwise), or always with bAlways: whoever removes files reads it under the
    // folder's lock, since a file replaced twice within the file system's time stamp
    // granularity may look unchanged. A missing file lists nothing. False with the reason
    // when the file is there but cannot be read: then nothing may be taken for not kept.
    bool Refresh(const std::string& folder, std::string& error, bool bAlways = false);
    bool Contains(std::string_view prefix, int32_t source, int32_t sequence) const;
    // The kept numbers of one camera (prefix and source), ascending.
    std::set<int32_t> Of(std::string_view prefix, int32_t source) const;
    size_t Count() const { return m_marks.size(); }
    // Grows with every read that found the file changed, so a reader tells new marks.
    uint64_t Generation() const { return m_nGeneration; }

private:
    using Mark = std::tuple<std::string, int32_t, int32_t>;
    struct CFileState {
        dev_t nDevice = 0;
        ino_t nInode = 0;
        off_t nSize = -1;
        timespec modified{};
        bool operator==(const CFileState& other) const;
    };

    std::string m_strFolder;
    CFileState m_file;
    bool m_bRead = false;
    uint64_t m_nGeneration = 0;
    std::set<Mark, std::less<>> m_marks;
};

// Marks the event of prefix and source as kept (bKeep) or releases it, in folder's file,
// under the folder's lock. Lines the file holds that are not marks stay as they are.
// False with the reason (strerror text, or why the event cannot be named) otherwise.
bool SetEventKept(const std::string& folder, const std::string& prefix, int32_t source,
                  int32_t sequence, bool bKeep, std::string& error);

// The marks a file's text holds (lines that are not marks are left out).
std::vector<std::tuple<std::string, int32_t, int32_t>> ParseKeptEvents(std::string_view text);
