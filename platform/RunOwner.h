#pragma once

#include "platform/ThreadAnnotations.h"
#include "platform/UniqueFd.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

// The hidden files a run (one process) keeps in a folder while it works there (the atomic
// writer's temporary files, a clip being recorded, the converter's exchange files) carry
// the run's tag in their names: ".<name>.<tag>.<kind>", the tag being "ombrelix-" and 16
// hex digits drawn at random for each run. While it lives, the run holds an advisory lock
// on ".<tag>.run" in each such folder, so any other run that finds one of these files can
// tell a live owner's (left alone) from one whose owner has ended or was killed (cleared).

// What an owned name says.
struct COwnedName {
    std::string strName; // the file it stands for ("img000001-00.mp4"); empty for a lock
    std::string strTag;  // its run's tag
    std::string strKind; // what follows the tag: "part", "run", a temporary file's letters
};

// Reads a file name (without its folder); false when it is not an owned name.
bool ParseOwnedName(std::string_view file, COwnedName& owned);

// The kind of a run's lock file (".<tag>.run").
constexpr std::string_view RunLockKind = "run";

// This process as the owner of such files. Thread-safe. A child made by fork() is a run of
// its own: it draws a new tag and holds none of its parent's locks.
class CRunOwner {
public:
    static CRunOwner& Process();

    // This run's tag.
    const std::string& Tag() const { return m_strTag; }
    // ".<name>.<tag>.<kind>" for this run.
    std::string OwnedName(std::string_view name, std::string_view kind) const;

    // Makes sure this run holds its lock in folder (made again if it was removed, or when
    // another disk is mounted there), before an owned file is made there. False with the
    // reason (strerror text) when the lock file cannot be made.
    bool Claim(const std::string& folder, std::string& error);
    // The run of tag still holds its lock in folder (this run does). A run whose lock file
    // is missing or free has ended. When that cannot be told, the run counts as alive.
    bool Alive(const std::string& folder, std::string_view tag) const;

    // Removes the lock files of the run: from then on its files left behind are anyone's.
    ~CRunOwner();
    CRunOwner(const CRunOwner&) = delete;
    CRunOwner& operator=(const CRunOwner&) = delete;

private:
    struct CClaim {
        CUniqueFd fd;
        std::string strPath; // absolute, so a later change of directory does not matter
    };
    using FolderId = std::pair<dev_t, ino_t>;

    CRunOwner();
    static std::string NewTag();
    // The fork handlers hold the lock across fork(), so the child never inherits it taken.
    static void BeforeFork() NO_THREAD_SAFETY_ANALYSIS;
    static void AfterForkInParent() NO_THREAD_SAFETY_ANALYSIS;
    static void AfterForkInChild() NO_THREAD_SAFETY_ANALYSIS;

    std::string m_strTag; // changes only in a child just made by fork(), still one thread
    mutable CMutex m_mutex;
    std::map<FolderId, CClaim> m_claims GUARDED_BY(m_mutex);
};

// Calls handle(path, owned) for each owned file of folder whose run has ended, never for a
// live run's and never for this run's; a file handle does not take (returns false) stays.
// The ended run's lock is held meanwhile, so two runs never handle the same file, and its
// lock file goes once every file of that run was taken. Returns how many files were taken.
size_t ForEachDeadLeftover(
    const std::string& folder,
    const std::function<bool(const std::string& path, const COwnedName& owned)>& handle);
