#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The readers read files, as the program does: each input is written to a file of a folder
// of the fuzz process's own, which goes with the process. The folder is in memory where the
// machine has /dev/shm: the writers flush every file to disk, which would slow a run to a
// few dozen inputs a second.
class CFuzzFolder {
public:
    CFuzzFolder() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "ombrelix-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("ombrelix fuzz folder");
            std::abort();
        }
        m_strPath = pattern;
    }
    ~CFuzzFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_strPath, error);
    }
    CFuzzFolder(const CFuzzFolder&) = delete;
    CFuzzFolder& operator=(const CFuzzFolder&) = delete;

    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& name) const { return m_strPath + "/" + name; }

    // Writes the input to name in the folder; its path.
    std::string Write(const std::string& name, const uint8_t* data, size_t size) const {
        const std::string path = File(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), std::streamsize(size));
        return path;
    }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string m_strPath;
};

// A broken promise of the code under test: a crash the fuzzer reports with its input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed: %s\n", #condition);                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
