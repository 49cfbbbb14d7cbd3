#pragma once

#include <string>
#include <utility>
#include <vector>

// ombrelix.conf: the settings of the machine rather than of a camera (mail server, MQTT
// broker, network cameras). INI text: "[section]" lines, then "key=value" lines; a value
// is plain text to the end of its line (no quoting). Every line nobody changed is written
// back byte for byte as it was read (comments, unknown keys, blanks, line ends, a last line
// without one), so a save never turns a line into something else. Qt-free, so the
// headless service and the tests read it too.
class CAppConfig {
public:
    // $XDG_CONFIG_HOME/ombrelix/ombrelix.conf (default ~/.config/ombrelix/ombrelix.conf).
    static std::string DefaultPath();

    // Reads path; a missing file is an empty configuration (true). False with error set
    // when the file exists but cannot be read.
    bool Load(const std::string& path, std::string& error);
    // Writes atomically; the file is 0600 whatever mode it had (it holds passwords), the
    // folder 0700 when it has to be made.
    bool Save(const std::string& path, std::string& error) const;

    // The value of key in section, or fallback when absent.
    std::string Get(const std::string& section, const std::string& key,
                    const std::string& fallback = "") const;
    // An integer value; fallback when absent or not a number.
    long long GetInt(const std::string& section, const std::string& key, long long fallback) const;
    bool Has(const std::string& section, const std::string& key) const;
    // Sets key (the section is added at the end when missing). Line breaks in value are
    // replaced by blanks, so a value cannot add a line.
    void Set(const std::string& section, const std::string& key, const std::string& value);
    void Remove(const std::string& section, const std::string& key);
    // Removes every key of section that starts with prefix (e.g. the numbered entries).
    void RemovePrefix(const std::string& section, const std::string& prefix);

    bool operator==(const CAppConfig&) const = default;

private:
    struct CLine {
        std::string strKey; // empty for a comment, a blank line or a line without '='
        std::string strValue;
        std::string strRaw;   // the line as read, with its line end, if it had one
        bool bEdited = false; // set or added since: written as key=value
        bool operator==(const CLine&) const = default;
    };
    struct CSection {
        std::string strName;
        std::string strHeader; // the "[name]" line as read, with its line end; empty: new
        std::vector<CLine> aLines;
        bool operator==(const CSection&) const = default;
    };
    const CLine* Find(const std::string& section, const std::string& key) const;

    std::vector<CSection> m_aSections; // the first one is the unnamed part before any header
};
