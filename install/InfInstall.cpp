#include "install/InfInstall.h"

#include "install/Registry.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int DirIdWindows = 10;
constexpr int DirIdInf = 17;
constexpr int DirIdRoot = 24;
constexpr mode_t InstalledFileMode = 0644;
constexpr size_t CopyBufferSize = 64 * 1024;

// Thrown while reading the file or planning the section; caught in RunInfSection.
struct InfRefusal {
    std::string m_szText;
};

// Splits at the separator outside double quotes; quotes stay in the pieces.
std::vector<std::string> SplitOutsideQuotes(const std::string& text, char separator) {
    std::vector<std::string> pieces(1);
    bool inQuotes = false;
    for (const char c : text) {
        if (c == '"') {
            inQuotes = !inQuotes;
        }
        if (c == separator && !inQuotes) {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

// Drops the quoting of one field: quotes toggle, a doubled quote inside quotes is one quote.
std::string Unquote(const std::string& field) {
    std::string text;
    bool inQuotes = false;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '"') {
            text += field[i];
        } else if (inQuotes && i + 1 < field.size() && field[i + 1] == '"') {
            text += '"';
            ++i;
        } else {
            inQuotes = !inQuotes;
        }
    }
    return text;
}

std::string WithSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Joins a relative part to a base folder, refusing a part that climbs out of it.
std::string Below(const std::string& base, const std::string& relative) {
    const fs::path part = fs::path(WithSlashes(relative)).relative_path().lexically_normal();
    if (!part.empty() && *part.begin() == "..") {
        throw InfRefusal{"path leaves its destination: " + relative};
    }
    fs::path joined = fs::path(base) / part;
    std::string text = joined.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

class CInfFile {
public:
    explicit CInfFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw InfRefusal{"cannot read " + path};
        }
        std::string line;
        std::vector<std::string>* current = nullptr;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            line = Trim(StripComment(line));
            if (line.empty()) {
                continue;
            }
            if (line.front() == '[') {
                if (line.back() != ']') {
                    throw InfRefusal{"bad section header: " + line};
                }
                current = &m_sections[AsciiLower(Trim(line.substr(1, line.size() - 2)))];
            } else if (current == nullptr) {
                throw InfRefusal{"line outside a section: " + line};
            } else {
                current->push_back(line);
            }
        }
        if (const auto* strings = Section("Strings")) {
            for (const std::string& entry : *strings) {
                const auto equals = entry.find('=');
                if (equals == std::string::npos) {
                    throw InfRefusal{"bad string: " + entry};
                }
                m_strings[AsciiLower(Trim(entry.substr(0, equals)))] =
                    Unquote(Trim(entry.substr(equals + 1)));
            }
        }
    }

    const std::vector<std::string>* Section(const std::string& name) const {
        const auto found = m_sections.find(AsciiLower(name));
        return found == m_sections.end() ? nullptr : &found->second;
    }

    const std::vector<std::string>& RequiredSection(const std::string& name) const {
        const auto* lines = Section(name);
        if (lines == nullptr) {
            throw InfRefusal{"no section [" + name + "]"};
        }
        return *lines;
    }

    // Replaces %name% by its string or destination id; %% is one percent sign.
    std::string Substitute(const std::string& text) const {
        std::string result;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                result += text[i];
                continue;
            }
            const auto end = text.find('%', i + 1);
            if (end == std::string::npos) {
                throw InfRefusal{"unterminated %: " + text};
            }
            result += Lookup(text.substr(i + 1, end - i - 1));
            i = end;
        }
        return result;
    }

    // The fields of one entry line, unquoted and substituted.
    std::vector<std::string> Fields(const std::string& line) const {
        std::vector<std::string> fields;
        for (const std::string& piece : SplitOutsideQuotes(line, ',')) {
            fields.push_back(Substitute(Unquote(Trim(piece))));
        }
        return fields;
    }

    static std::string DirectoryOfId(int id) {
        switch (id) {
        case DirIdWindows:
            return UserDataDirectory();
        case DirIdInf:
            return InfDirectory();
        case DirIdRoot:
            return InfInstallRoot();
        default:
            throw InfRefusal{"unknown destination id " + std::to_string(id)};
        }
    }

private:
    static std::string StripComment(const std::string& line) {
        bool inQuotes = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') {
                inQuotes = !inQuotes;
            } else if (line[i] == ';' && !inQuotes) {
                return line.substr(0, i);
            }
        }
        return line;
    }

    std::string Lookup(const std::string& name) const {
        if (name.empty()) {
            return "%";
        }
        if (const auto found = m_strings.find(AsciiLower(name)); found != m_strings.end()) {
            return found->second;
        }
        if (std::all_of(name.begin(), name.end(),
                        [](unsigned char c) { return std::isdigit(c); })) {
            return DirectoryOfId(std::stoi(name));
        }
        throw InfRefusal{"undefined string %" + name + "%"};
    }

    std::map<std::string, std::vector<std::string>> m_sections;
    std::map<std::string, std::string> m_strings;
};

using Step = std::function<bool(std::string& error)>;

struct MenuItem {
    std::string m_szTitle;
    std::string m_szPath; // empty: the item is removed
};

struct MenuGroup {
    std::string m_szName;
    std::vector<MenuItem> m_aItems;
};

// A path without "." and ".." parts or a trailing separator, for comparing paths.
std::string Normal(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal.string();
}

// Removes folder, then each parent left empty, up to the folders that destination ids
// stand for (never those themselves).
void RemoveEmptyFolders(const std::string& folder) {
    const std::set<std::string> bases = {Normal(InfInstallRoot()), Normal(UserDataDirectory()),
                                         "/"};
    fs::path current = Normal(folder);
    std::error_code code;
    while (!current.empty() && bases.count(current.string()) == 0 && fs::is_empty(current, code) &&
           !code && fs::remove(current, code)) {
        current = current.parent_path();
    }
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return AsciiLower(text).ends_with(tail);
}

std::string DesktopFileOf(const std::string& group) {
    std::string name;
    for (const unsigned char c : AsciiLower(group)) {
        name += std::isalnum(c) || c == '-' || c == '_' ? static_cast<char>(c) : '-';
    }
    return UserDataDirectory() + "/applications/" + name + ".desktop";
}

// Plain text in a desktop-entry value: no line breaks, backslash escaped.
std::string DesktopString(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c == '\\') {
            result += "\\\\";
        } else if (c == '\n' || c == '\r') {
            result += ' ';
        } else {
            result += c;
        }
    }
    return result;
}

// The installer's files go through the atomic writer: a final name never holds a torn copy
// and a link planted there is replaced, not written through.
bool WriteInstalledFile(const std::string& path, const std::string& content, std::string& error) {
    std::error_code code;
    fs::create_directories(fs::path(path).parent_path(), code);
    std::string reason;
    if (!WriteFileAtomically(path, content, InstalledFileMode, reason)) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

// Copies from to to through the atomic writer; a new copy gets the source's mode, so the
// program stays executable.
bool CopyInstalledFile(const std::string& from, const std::string& to, std::string& error) {
    const CUniqueFd file(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file.IsValid() || ::fstat(file.Get(), &status) != 0) {
        error = "cannot copy " + from + " to " + to + ": " + std::strerror(errno);
        return false;
    }
    const auto copy = [source = file.Get()](int target) {
        char buffer[CopyBufferSize];
        for (;;) {
            const ssize_t got = ::read(source, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return got == 0;
            }
            if (!WriteAll(target, buffer, size_t(got))) {
                return false;
            }
        }
    };
    std::string reason;
    const bool bCopied = WriteFileAtomically(to, copy, status.st_mode & 07777, reason);
    if (!bCopied) {
        error = "cannot copy " + from + " to " + to + ": " + reason;
    }
    return bCopied;
}

class CSectionPlan {
public:
    CSectionPlan(const CInfFile& inf, const std::string& infFolder)
        : m_inf(inf), m_szInfFolder(infFolder) {}

    void Plan(const std::string& section) {
        for (const std::string& line : m_inf.RequiredSection(section)) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) {
                throw InfRefusal{"bad directive: " + line};
            }
            const std::string directive = AsciiLower(Trim(line.substr(0, equals)));
            const std::string value = Trim(line.substr(equals + 1));
            if (directive == "copyfiles") {
                ForEachList(value, [this](const std::string& list) { PlanFiles(list, true); });
            } else if (directive == "delfiles") {
                ForEachList(value, [this](const std::string& list) { PlanFiles(list, false); });
            } else if (directive == "addreg") {
                ForEachList(value, [this](const std::string& list) { PlanAddReg(list); });
            } else if (directive == "delreg") {
                ForEachList(value, [this](const std::string& list) { PlanDelReg(list); });
            } else if (directive == "updateinis") {
                ForEachList(value, [this](const std::string& list) { PlanInis(list); });
            } else if (directive != "uninstall") {
                // "Uninstall" only names the reverse section, which the registry entry keeps.
                throw InfRefusal{"unsupported directive: " + line};
            }
        }
        PlanMenuEntries();
    }

    // Stops at the first step that fails, so that a half-copied program is never
    // registered or given a menu entry.
    InfResult Run(std::string& error) {
        for (const Step& step : m_aSteps) {
            if (!step(error)) {
                return InfResult::Failed;
            }
        }
        return InfResult::Done;
    }

private:
    static void ForEachList(const std::string& value,
                            const std::function<void(const std::string&)>& plan) {
        for (const std::string& list : SplitOutsideQuotes(value, ',')) {
            if (!Trim(list).empty()) {
                plan(Trim(list));
            }
        }
    }

    std::string DestinationOf(const std::string& list) const {
        const auto* dirs = m_inf.Section("DestinationDirs");
        if (dirs != nullptr) {
            for (const std::string& line : *dirs) {
                const auto equals = line.find('=');
                if (equals == std::string::npos) {
                    throw InfRefusal{"bad destination: " + line};
                }
                const std::string name = AsciiLower(Trim(line.substr(0, equals)));
                if (name == AsciiLower(list) || name == "defaultdestdir") {
                    const auto fields = m_inf.Fields(line.substr(equals + 1));
                    const std::string& id = fields[0];
                    if (id.empty() || !std::all_of(id.begin(), id.end(), [](unsigned char c) {
                            return std::isdigit(c);
                        })) {
                        throw InfRefusal{"bad destination id: " + line};
                    }
                    const std::string base = CInfFile::DirectoryOfId(std::stoi(id));
                    return fields.size() > 1 ? Below(base, fields[1]) : base;
                }
            }
        }
        throw InfRefusal{"no destination for " + list};
    }

    void PlanFiles(const std::string& list, bool copy) {
        const std::string destination = DestinationOf(list);
        for (const std::string& line : m_inf.RequiredSection(list)) {
            const auto fields = m_inf.Fields(line);
            const std::string target = fields[0];
            const std::string source = fields.size() > 1 && !fields[1].empty() ? fields[1] : target;
            for (const std::string& name : {target, source}) {
                if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
                    name == "..") {
                    throw InfRefusal{"bad file name: " + line};
                }
            }
            const std::string to = destination + "/" + target;
            if (!copy) {
                m_aSteps.push_back([to](std::string& error) {
                    std::error_code code;
                    fs::remove(to, code);
                    if (code) {
                        error = "cannot delete " + to + ": " + code.message();
                    }
                    return !code;
                });
                continue;
            }
            m_copied.insert(Normal(to));
            const std::string from = m_szInfFolder + "/" + source;
            if (!fs::is_regular_file(from)) {
                throw InfRefusal{"source file missing: " + from};
            }
            m_aSteps.push_back([from, to, destination](std::string& error) {
                std::error_code code;
                fs::create_directories(destination, code);
                if (fs::exists(to, code) && fs::equivalent(from, to, code)) {
                    return true;
                }
                return CopyInstalledFile(from, to, error);
            });
        }
        if (!copy) {
            // Folders the installation made go with their files, once nothing else is in them.
            m_aSteps.push_back([destination](std::string&) {
                RemoveEmptyFolders(destination);
                return true;
            });
        }
    }

    static std::string RootOf(const std::string& field) {
        const std::string root = AsciiLower(field);
        if (root == "hklm" || root == "hkcu" || root == "hkcr") {
            return std::string("HK") + static_cast<char>(std::toupper(root[2])) +
                   static_cast<char>(std::toupper(root[3]));
        }
        throw InfRefusal{"unsupported registry root " + field};
    }

    void PlanAddReg(const std::string& list) {
        for (const std::string& line : m_inf.RequiredSection(list)) {
            auto fields = m_inf.Fields(line);
            fields.resize(std::max<size_t>(fields.size(), 5));
            if (fields.size() > 5 || (!fields[3].empty() && fields[3] != "0")) {
                throw InfRefusal{"unsupported registry entry: " + line};
            }
            const std::string root = RootOf(fields[0]);
            const std::string key = fields[1];
            const std::string name = fields[2];
            const std::string value = fields[4];
            m_aSteps.push_back([root, key, name, value](std::string& error) {
                if (!RegSetValue(root, key, name, value)) {
                    error = "cannot write registry value " + key + "\\" + name;
                    return false;
                }
                return true;
            });
        }
    }

    void PlanDelReg(const std::string& list) {
        for (const std::string& line : m_inf.RequiredSection(list)) {
            const auto fields = m_inf.Fields(line);
            if (fields.size() < 2 || fields.size() > 3) {
                throw InfRefusal{"unsupported registry entry: " + line};
            }
            const std::string root = RootOf(fields[0]);
            const std::string key = fields[1];
            const bool wholeKey = fields.size() < 3;
            const std::string name = wholeKey ? std::string() : fields[2];
            m_aSteps.push_back([root, key, name, wholeKey](std::string& error) {
                if (!(wholeKey ? RegDeleteKey(root, key) : RegDeleteValue(root, key, name))) {
                    error = "cannot remove registry key " + key;
                    return false;
                }
                return true;
            });
        }
    }

    void PlanInis(const std::string& list) {
        for (const std::string& line : m_inf.RequiredSection(list)) {
            const auto fields = m_inf.Fields(line);
            if (fields.size() != 4 || AsciiLower(fields[0]) != "setup.ini" || !fields[2].empty()) {
                throw InfRefusal{"unsupported ini entry: " + line};
            }
            const std::string& entry = fields[3];
            if (AsciiLower(fields[1]) == "progman.groups") {
                const auto equals = entry.find('=');
                if (equals == std::string::npos || Trim(entry.substr(equals + 1)).empty()) {
                    throw InfRefusal{"bad program group: " + line};
                }
                m_groups[AsciiLower(Trim(entry.substr(0, equals)))].m_szName =
                    Trim(entry.substr(equals + 1));
                continue;
            }
            // An item: "title"[, path]; without a path it removes the item.
            const auto parts = SplitOutsideQuotes(entry, ',');
            MenuItem item{Unquote(Trim(parts[0])), {}};
            if (const auto comma = entry.find(',', parts[0].size()); comma != std::string::npos) {
                item.m_szPath = Trim(entry.substr(comma + 1));
            }
            if (item.m_szTitle.empty()) {
                throw InfRefusal{"bad program item: " + line};
            }
            m_groups[AsciiLower(fields[1])].m_aItems.push_back(item);
        }
    }

    // One menu entry per program group: the group's program item starts the program, its
    // help item becomes the entry's help action; a group whose items are all removed
    // loses its entry.
    void PlanMenuEntries() {
        for (const auto& [id, group] : m_groups) {
            if (group.m_szName.empty()) {
                throw InfRefusal{"program items for undeclared group " + id};
            }
            if (group.m_aItems.empty()) {
                continue;
            }
            const std::string file = DesktopFileOf(group.m_szName);
            const bool adds =
                std::any_of(group.m_aItems.begin(), group.m_aItems.end(),
                            [](const MenuItem& item) { return !item.m_szPath.empty(); });
            if (!adds) {
                m_aSteps.push_back([file](std::string& error) {
                    std::error_code code;
                    fs::remove(file, code);
                    if (code) {
                        error = "cannot remove " + file;
                    }
                    return !code;
                });
                continue;
            }
            const std::string content = DesktopEntry(group);
            m_aSteps.push_back([file, content](std::string& error) {
                return WriteInstalledFile(file, content, error);
            });
        }
    }

    static std::string ItemPath(const MenuItem& item) {
        const std::string path = WithSlashes(item.m_szPath);
        return path.starts_with('/') ? fs::path(path).lexically_normal().string()
                                     : Below(InfInstallRoot(), path);
    }

    std::string DesktopEntry(const MenuGroup& group) const {
        const MenuItem* program = nullptr;
        std::vector<const MenuItem*> help;
        for (const MenuItem& item : group.m_aItems) {
            if (item.m_szPath.empty()) {
                throw InfRefusal{"item removal among new items: " + item.m_szTitle};
            }
            if (EndsWith(item.m_szPath, ".exe") && program == nullptr) {
                program = &item;
            } else if (EndsWith(item.m_szPath, ".hlp")) {
                help.push_back(&item);
            } else {
                throw InfRefusal{"unsupported program item: " + item.m_szPath};
            }
        }
        if (program == nullptr) {
            throw InfRefusal{"program group without a program: " + group.m_szName};
        }
        const std::string exec = DesktopExecArgument(ItemPath(*program));
        std::ostringstream out;
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=" << DesktopString(program->m_szTitle) << "\n"
            << "GenericName=Video surveillance\n"
            << "Comment=WebCam + Web Security System\n"
            << "Exec=" << exec << " %f\n"
            << "Path=" << DesktopString(fs::path(ItemPath(*program)).parent_path().string()) << "\n"
            << "Terminal=false\n"
            << "Categories=AudioVideo;Video;\n";
        // The program's icon, when the installation puts one beside it under its name.
        const std::string icon = Normal(fs::path(ItemPath(*program)).replace_extension(".png"));
        if (m_copied.count(icon) != 0) {
            out << "Icon=" << DesktopString(icon) << "\n";
        }
        if (!help.empty()) {
            out << "Actions=";
            for (size_t i = 0; i < help.size(); ++i) {
                out << "help" << i << ";";
            }
            out << "\n";
        }
        for (size_t i = 0; i < help.size(); ++i) {
            out << "\n[Desktop Action help" << i << "]\n"
                << "Name=" << DesktopString(help[i]->m_szTitle) << "\n"
                << "Exec=" << exec << " --help-file " << DesktopExecArgument(ItemPath(*help[i]))
                << "\n";
        }
        return out.str();
    }

    const CInfFile& m_inf;
    std::string m_szInfFolder;
    std::vector<Step> m_aSteps;
    std::map<std::string, MenuGroup> m_groups;
    std::set<std::string> m_copied; // every file the section copies, as a normal path
};

} // namespace

std::string InfInstallRoot() {
    const char* root = std::getenv("OMBRELIX_INSTALL_ROOT");
    return root != nullptr && root[0] == '/' ? std::string(root) : std::string("/");
}

std::string InfDirectory() {
    return UserDataDirectory() + "/ombrelix/inf";
}

std::string DesktopExecArgument(const std::string& argument) {
    // Quoting of the Exec key first, then the escaping of every desktop-entry string.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    return DesktopString(quoted + "\"");
}

InfResult RunInfSection(const std::string& infPath, const std::string& section,
                        std::string& error) {
    error.clear();
    try {
        const CInfFile inf(infPath);
        CSectionPlan plan(inf, fs::absolute(infPath).parent_path().string());
        plan.Plan(section);
        return plan.Run(error);
    } catch (const InfRefusal& refusal) {
        error = refusal.m_szText;
    } catch (const std::exception& exception) {
        error = exception.what();
    }
    return InfResult::Refused;
}

int RunInfCommandLine(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE SECTION\n",
                     argc > 0 ? argv[0] : "ombrelix-infinstall");
        return static_cast<int>(InfResult::Refused);
    }
    std::string error;
    const InfResult result = RunInfSection(argv[1], argv[2], error);
    if (result != InfResult::Done) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    }
    return static_cast<int>(result);
}
