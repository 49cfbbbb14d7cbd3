#pragma once

#include "platform/UniqueFd.h"

#include <string>

// A name that one live process of the user holds at a time, for as long as the object (or
// the process) lives: an advisory lock on "<state folder>/ombrelix/processes/<name>.lock",
// which holds the owner's process id for the message of the one refused.
class CProcessLock {
public:
    CProcessLock() = default;
    ~CProcessLock();
    CProcessLock(const CProcessLock&) = delete;
    CProcessLock& operator=(const CProcessLock&) = delete;

    // Takes the name (fit for a file name: no '/', not "." or ".."). False with the reason
    // in error when a live process holds it ("held by process 1234") or the lock file
    // cannot be made.
    bool Acquire(const std::string& name, std::string& error);
    void Release();
    bool Held() const { return m_fd.IsValid(); }

    // The folder the lock files lie in.
    static std::string Folder();

private:
    CUniqueFd m_fd;
};
