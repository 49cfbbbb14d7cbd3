#include "web/WebCameras.h"

#include <unordered_map>
#include <unordered_set>

std::vector<std::string> UniqueCameraNames(const std::vector<std::string>& names) {
    const std::unordered_set<std::string> taken(names.begin(), names.end());
    std::unordered_set<std::string> given;
    std::unordered_map<std::string, int> next; // the next number to try per name
    std::vector<std::string> unique;
    unique.reserve(names.size());
    for (const std::string& name : names) {
        std::string candidate = name;
        if (given.contains(name)) {
            int& number = next.try_emplace(name, 2).first->second;
            do {
                candidate = name + "-" + std::to_string(number++);
            } while (taken.contains(candidate) || given.contains(candidate));
        }
        given.insert(candidate);
        unique.push_back(std::move(candidate));
    }
    return unique;
}
