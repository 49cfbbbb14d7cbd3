#pragma once

#include <string>

// The registry layer: machine-wide values (such as the uninstall entry written at
// installation) kept as an INI file, one section per key, "name=value" per value.
// The file is $XDG_CONFIG_HOME/ombrelix/registry.ini (default ~/.config). Key paths are
// written root first ("HKLM\Software\...") and compared without regard to case.

// The INI file that holds the registry layer's values.
std::string RegistryFilePath();

// Sets one value of a key, creating the key. Names and values hold no line breaks and
// names no "="; false when refused or when the file cannot be written.
bool RegSetValue(const std::string& root, const std::string& key, const std::string& name,
                 const std::string& value);
// Reads one value; false when the key or the value is absent.
bool RegQueryValue(const std::string& root, const std::string& key, const std::string& name,
                   std::string& value);
bool RegKeyExists(const std::string& root, const std::string& key);
// Removes a key with its values and every key below it; true when nothing of it is left.
bool RegDeleteKey(const std::string& root, const std::string& key);
// Removes one value of a key; true when it is no longer there.
bool RegDeleteValue(const std::string& root, const std::string& key, const std::string& name);
