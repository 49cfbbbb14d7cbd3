#pragma once

#include "actions/H264Encoder.h"
#include "actions/Mp4File.h"
#include "event/EventAction.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class IClock;
class CFailureTracker;

// The timelapse action of a camera: every scheduled capture of a day becomes one frame of
// that day's video, "<prefix>timelapse-YYYYMMDD-<source>.mp4" in the camera's folder. The
// file is a fragmented MP4 written in place, one fragment per capture, so it plays while it
// grows; a program started again on the same day carries on with the day's file.
class CTimelapse final : public IEventAction {
public:
    // Frames a second of the video: ten captures play in one second.
    static constexpr int Fps = 10;

    CTimelapse(const IClock& clock, CFailureTracker& failures);
    ~CTimelapse() override;

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnEvent(CEvent& event) override;
    void Close() override;

    // The day's file of a camera.
    static std::string PathOf(const CCameraSettings& s, const std::tm& day);

private:
    bool OpenDay(const std::string& path, const BITMAPINFOHEADER& info, std::string& error);
    bool CarryOn(const std::string& path, std::string& error);
    bool AddFrame(const CEvent& event, std::string& error);

    const IClock& m_clock;
    CFailureTracker& m_failures;
    std::shared_ptr<const CCameraSettings> m_pSettings;
    CH264Encoder m_encoder;
    CMp4File m_file;
    std::string m_strPath; // the day's file, once open
    int64_t m_nNextPts = 0;
};
