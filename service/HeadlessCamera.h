#pragma once

#include "camera/OmbrelixDoc.h"
#include "engine/CameraEngine.h"

#include <memory>
#include <string>

class CPlatform;
class IFrameSource;

// One camera of the headless service: its file, its settings and its processing, the same
// engine a camera window runs.
class CHeadlessCamera {
public:
    CHeadlessCamera(std::string path, int windowNumber, IFrameSource* pSources,
                    CPlatform* pPlatform);
    ~CHeadlessCamera();
    CHeadlessCamera(const CHeadlessCamera&) = delete;
    CHeadlessCamera& operator=(const CHeadlessCamera&) = delete;

    // Reads the camera file and checks its source; false (reported) when it cannot run.
    bool Start();
    // Reads the camera file again and applies what changed; the event numbering and the
    // rest of the processing state go on. False (reported) when the file cannot be read:
    // the camera then goes on with the settings it had.
    bool Reload();
    // One processing tick.
    void Tick();

    const std::string& Path() const { return m_strPath; }
    const std::string& Name() const { return m_strName; }

private:
    bool ReadInto(COmbrelixDoc& document, std::string& reason) const;

    std::string m_strPath;
    std::string m_strName;
    int m_nWindowNumber;
    IFrameSource* m_pSources;
    CPlatform* m_pPlatform;
    COmbrelixDoc m_document;
    std::unique_ptr<CCameraEngine> m_pEngine;
};
