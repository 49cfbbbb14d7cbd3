#pragma once

// Texts of the application that several windows share.
constexpr const char* AppTitle = "Ombrelix";
constexpr const char* DocumentTemplate =
    "\ncapture\ncapture\ncapture files (*.cam)\n.cam\nOmbrelix.Document\nOmbrel Document";
constexpr const char* IdleStatusText = "Ready";
constexpr const char* SettingsOrganisation = "Local AppWizard-Generated Applications";
// The application's id: its desktop entry, icons and AppStream files are named after it.
constexpr const char* DesktopFileId = "org.ombrelix.ombrelix";
