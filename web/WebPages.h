#pragma once

#include <map>
#include <memory>
#include <string>

// The pages of the web view, read once from their folder into memory: each file by its
// name ("/index.html"), with its content type. A request is answered from this table by
// its path as a key, so no part of a request ever becomes a path on disk.
class CWebPages {
public:
    struct CPage {
        std::string strType;
        std::string strBody;
    };

    // Reads the HTML, CSS, JavaScript, SVG and icon files of folder (not its subfolders);
    // false with the reason when the folder cannot be read or holds no index.html.
    bool Load(const std::string& folder, std::string& error);
    // The page of a request path; "/" is index.html. Null when there is none.
    const CPage* Find(const std::string& path) const;

    // share/ombrelix/web beside the program's folder (the build tree's bin/ and an
    // installed bin/ alike).
    static std::string DefaultFolder();

private:
    std::map<std::string, CPage> m_pages;
};
