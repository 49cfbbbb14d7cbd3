#pragma once

#include "camera/OmbrelixDoc.h"
#include "engine/CameraWorker.h"

#include <memory>
#include <string>

class CAppConfig;
class IClock;
class IDiagnosticSink;
class IPlatform;
class IFrameSource;

// One camera of the headless service: its file, its settings and the worker that runs it,
// the same worker a camera window runs.
class CHeadlessCamera {
public:
    // clock, platform and diagnostics outlive the camera.
    CHeadlessCamera(std::string path, int windowNumber, IFrameSource* pSources, const IClock& clock,
                    const IPlatform& platform, const IDiagnosticSink& diagnostics);
    ~CHeadlessCamera();
    CHeadlessCamera(const CHeadlessCamera&) = delete;
    CHeadlessCamera& operator=(const CHeadlessCamera&) = delete;

    // Reads the camera file, checks its source and starts its worker (which locks the
    // file); false (reported) when it cannot run.
    bool Start();
    // Reads the camera file again and hands the new settings to the worker; the event
    // numbering and the rest of the processing state go on. False (reported) when the file
    // cannot be read: the camera then goes on with the settings it had.
    bool Reload();
    // Changed machine settings for the running camera: its mail and MQTT actions start
    // over with them between two ticks; everything else goes on.
    void ApplyAppConfig(std::shared_ptr<const CAppConfig> pConfig);
    // Ends the tick in progress and lets every action finish (log line, clip, uploads).
    void Stop();

    // The machine's settings (mail, MQTT) the camera's actions use from its next Start.
    void SetAppConfig(const CAppConfig* pConfig) { m_pConfig = pConfig; }

    const std::string& Path() const { return m_strPath; }
    const std::string& Name() const { return m_strName; }

private:
    // Reads and checks the camera file; false with the reason (and, for a file that is not
    // a camera file, what failed instead of the caller's what).
    bool ReadInto(COmbrelixDoc& document, std::string& what, std::string& reason) const;

    std::string m_strPath;
    std::string m_strName;
    const CAppConfig* m_pConfig = nullptr;
    int m_nWindowNumber;
    IFrameSource* m_pSources;
    const IClock& m_clock;
    const IPlatform& m_platform;
    const IDiagnosticSink& m_diagnostics;
    std::unique_ptr<CCameraWorker> m_pWorker;
};
