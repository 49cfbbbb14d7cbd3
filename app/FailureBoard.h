#pragma once

#include "platform/Diagnostics.h"

#include <string>
#include <vector>

// The failures in progress, in the order they started, as the window shows them: a
// starting diagnostic adds its line, an ended one removes the failure with the same
// camera, what and object. Each entry remembers who reported it, so the entries of a
// closed camera window can go with it.
class CFailureBoard {
public:
    // True when the board changed.
    bool Apply(const CDiagnostic& diagnostic, const void* pSource = nullptr);
    // Drops every failure pSource reported; true when the board changed.
    bool RemoveSource(const void* pSource);

    // The open failures' lines, oldest first.
    std::vector<std::string> Lines() const;
    // The same without the program's and the camera's names (what failed, on what, why),
    // for the camera's own overlay, where the line's head would only push the reason out
    // of a small window.
    std::vector<std::string> Descriptions() const;
    // The newest open failure's line; empty when nothing is failing.
    std::string Latest() const;

private:
    struct CEntry {
        CDiagnostic diagnostic;
        const void* pSource;
    };
    std::vector<CEntry> m_aOpen;
};
