#pragma once

#include <string>
#include <string_view>

// The naming prefix begins the name of every file of an event, joined to the store folder:
// it may not hold "/" nor be "." or "..", so no name it makes can leave the folder.
inline bool NamePrefixStaysInFolder(std::string_view prefix) {
    return prefix.find('/') == std::string_view::npos && prefix != "." && prefix != "..";
}

// The prefix with each "/" and a whole "." or ".." made "_": what a camera file's reader
// takes in place of a prefix that would leave the folder.
inline std::string PrefixKeptInFolder(std::string_view prefix) {
    if (prefix == "." || prefix == "..") {
        return "_";
    }
    std::string kept(prefix);
    for (char& c : kept) {
        c = c == '/' ? '_' : c;
    }
    return kept;
}
