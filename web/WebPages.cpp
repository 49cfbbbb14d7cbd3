#include "web/WebPages.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

namespace fs = std::filesystem;

constexpr size_t MaxPageBytes = 4 * 1024 * 1024;
constexpr const char* PagesBesideProgram = "/../share/ombrelix/web";

struct CType {
    std::string_view extension;
    std::string_view type;
};
constexpr std::array<CType, 8> Types = {{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".webmanifest", "application/manifest+json"},
}};

} // namespace

bool CWebPages::Load(const std::string& folder, std::string& error) {
    m_pages.clear();
    std::error_code code;
    fs::directory_iterator it(folder, code);
    if (code) {
        error = folder + ": " + code.message();
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(code)) {
        if (code) {
            break;
        }
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file(code) || it->file_size(code) > MaxPageBytes) {
            continue;
        }
        for (const CType& type : Types) {
            if (name.size() > type.extension.size() && name.ends_with(type.extension)) {
                std::ifstream in(it->path(), std::ios::binary);
                std::ostringstream body;
                body << in.rdbuf();
                m_pages["/" + name] = {std::string(type.type), body.str()};
                break;
            }
        }
    }
    if (m_pages.count("/index.html") == 0) {
        error = folder + ": no index.html";
        return false;
    }
    return true;
}

const CWebPages::CPage* CWebPages::Find(const std::string& path) const {
    const auto it = m_pages.find(path == "/" ? std::string("/index.html") : path);
    return it == m_pages.end() ? nullptr : &it->second;
}

std::string CWebPages::DefaultFolder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return (error ? fs::path(".") : self.parent_path()).string() + PagesBesideProgram;
}
