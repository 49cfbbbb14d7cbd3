#pragma once

#include "platform/Platform.h"

// The services of this machine: statvfs for free space, CProcess for programs.
class CSystemPlatform : public IPlatform {
public:
    bool FreeSpace(const std::string& path, uint64_t& bytes) const override;
    bool ShellOpen(const std::string& file, const std::string& parameters) const override;
    bool StartProgram(const std::string& file, const std::vector<std::string>& arguments,
                      std::function<void(int status)> onExit) const override;
};
