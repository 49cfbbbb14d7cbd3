#pragma once

#include "camera/CameraFile.h"
#include "camera/CameraSettings.h"

#include <string>

class IMessageBox;

// The camera exchange file the settings sheet writes on OK, in the current directory.
constexpr const char* ExchangeFile = "temp.cam";
constexpr const char* CameraNotAccessibleText = "Camera for this file can not be accessed";

// The record and file side of one open camera. The window side (title, views, file
// dialogs) belongs to the application; this class only reads, checks and writes.
class COmbrelixDoc : public CCameraSettings {
public:
    // Starts from the new-camera defaults, so a camera file that cannot be read still
    // leaves defined settings (no source chosen).
    explicit COmbrelixDoc(int32_t videoSources = 0);
    virtual ~COmbrelixDoc() = default;

    // A new camera: reads the exchange file the sheet has just written.
    bool OnNewDocument();
    // Reads path into the record, then checks the camera's source; false (after the
    // message through messages) when this machine has no such source. A file that is not
    // a camera file is refused before that, without a message: ReadNote says why, for the
    // caller to tell (a box for the user's Open, a diagnostic at start-up).
    bool OnOpenDocument(const std::string& path, const IMessageBox& messages);
    // What the last read found besides the values (a refusal, a file that ends early).
    const CCameraFileNote& ReadNote() const { return m_readNote; }
    // Writes the record to path unless path is empty. Always true: a save never turns a
    // camera into a modified one; callers that tell the user use WriteTo.
    bool OnSaveDocument(const std::string& path);
    // Writes the record to path; false when the file could not be written. With a lock, the
    // lock moves to the new file and a file another run holds is not replaced.
    bool WriteTo(const std::string& path, std::string* pError = nullptr,
                 CCameraFileLock* pLock = nullptr) const;

    // True when m_nVideoSource names one of the sources found at start-up.
    bool SourceAccessible() const;

    // The camera's own file (empty for a camera never saved) and its window title.
    const std::string& PathName() const { return m_strPathName; }
    void SetPathName(std::string path) { m_strPathName = std::move(path); }
    const std::string& Title() const { return m_strTitle; }
    void SetTitle(std::string title) { m_strTitle = std::move(title); }
    // Number of video sources found at start-up (the application's VideoSources()).
    int32_t VideoSources() const { return m_nVideoSources; }

private:
    std::string m_strPathName;
    std::string m_strTitle;
    int32_t m_nVideoSources;
    CCameraFileNote m_readNote;
};
