#include "detect/ObjectChecker.h"

#include "platform/Diagnostics.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int64_t MsPerSecond = 1000;
constexpr const char* PersonClass = "person";

// The checks run on their own thread each; OpenCV's thread pool would spread one check over
// every core of the machine.
void UseOneThreadPerCheck() {
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(1); });
}

// Why a configuration cannot check, or "" when it can. object names what the user set.
std::string ConfigProblem(const CObjectCheckConfig& config, std::string& object) {
    for (const std::string& name : config.aClasses) {
        if (CocoClassIndex(name) < 0) {
            object = "objects=" + name;
            return "not a class the detectors know";
        }
    }
    EObjectFormat format;
    if (config.strModel.empty()) {
        for (const std::string& name : config.aClasses) {
            if (name != PersonClass) {
                object = "objects=" + name;
                return "only \"person\" is checked without object_model";
            }
        }
    } else if (!ParseObjectFormat(config.strFormat, format)) {
        object = "object_format=" + config.strFormat;
        return "not yolov5, yolov8 or ssd";
    }
    return {};
}

} // namespace

CObjectChecker::CObjectChecker(const IClock& clock, CFailureTracker& failures)
    : m_failures(failures), m_loop(clock, m_mutex, m_wake) {
    m_loop.Start([this] { Run(); });
}

CObjectChecker::~CObjectChecker() {
    m_loop.Stop();
}

void CObjectChecker::Fail(const std::string& object, const std::string& reason) {
    m_bEnabled = false;
    std::string previous;
    {
        CMutexLock lock(m_mutex);
        previous = m_strFailedObject;
        m_strFailedObject = object;
    }
    if (!previous.empty() && previous != object) {
        m_failures.Succeed(ObjectCheckFailure, previous);
    }
    m_failures.Fail(ObjectCheckFailure, object, reason);
}

void CObjectChecker::Configure(const CObjectCheckConfig& config) {
    if (config == m_config) {
        return;
    }
    m_config = config;
    std::string object;
    const std::string problem = config.aClasses.empty() ? "" : ConfigProblem(config, object);
    if (!problem.empty()) {
        Fail(object, problem);
        CMutexLock lock(m_mutex);
        m_newConfig = CObjectCheckConfig{}; // the thread lets its detector go
        m_request.reset();
    } else {
        std::string failed;
        {
            CMutexLock lock(m_mutex);
            failed = std::exchange(m_strFailedObject, std::string());
            m_newConfig = config;
            m_request.reset();
        }
        if (!failed.empty()) {
            m_failures.Succeed(ObjectCheckFailure, failed);
        }
        m_bEnabled = !config.aClasses.empty();
    }
    m_wake.notify_all();
}

uint64_t CObjectChecker::Submit(const BITMAPINFOHEADER& info, const uint8_t* pBits, uint32_t nBytes,
                                const CObjectBox& box, int64_t nowMs) {
    if (!m_bEnabled) {
        return 0;
    }
    const int64_t interval = MsPerSecond / std::max(1, m_config.nRate);
    if (m_bSubmitted && nowMs - m_nLastSubmitMs < interval) {
        return 0;
    }
    CRequest request;
    if (!CutRegion(info, pBits, nBytes, box, request.crop)) {
        return 0;
    }
    m_bSubmitted = true;
    m_nLastSubmitMs = nowMs;
    request.nTicket = m_nNextTicket++;
    request.nTimeMs = nowMs;
    const uint64_t ticket = request.nTicket;
    {
        CMutexLock lock(m_mutex);
        m_request = std::move(request);
    }
    m_wake.notify_all();
    return ticket;
}

std::vector<CObjectResult> CObjectChecker::TakeResults() {
    CMutexLock lock(m_mutex);
    return std::exchange(m_aResults, {});
}

void CObjectChecker::WaitIdle() {
    CMutexLock lock(m_mutex);
    m_idle.wait(lock.Native(), [this] { return !m_bBusy && !m_request && !m_newConfig; });
}

std::string CObjectChecker::Load(const CObjectCheckConfig& config) {
    m_pDetector.reset();
    m_loaded = config;
    if (config.aClasses.empty()) {
        return {};
    }
    if (config.strModel.empty()) {
        m_pDetector = MakePersonDetector();
        return {};
    }
    EObjectFormat format = EObjectFormat::Yolov5;
    ParseObjectFormat(config.strFormat, format);
    std::string error;
    m_pDetector = LoadModelDetector(config.strModel, format, config.aClasses, error);
    return error;
}

void CObjectChecker::FailUnlessReconfigured(CMutexLock& lock, const std::string& object,
                                            const std::string& reason) {
    // A configuration that came meanwhile replaces the one that failed.
    if (m_newConfig) {
        return;
    }
    lock.Native().unlock();
    Fail(object, reason);
    lock.Native().lock();
}

void CObjectChecker::Run() {
    UseOneThreadPerCheck();
    CMutexLock lock(m_mutex);
    for (;;) {
        if (!m_loop.Wait(lock, [this] { return m_request || m_newConfig; })) {
            return;
        }
        m_bBusy = true;
        if (m_newConfig) {
            const CObjectCheckConfig config = std::move(*m_newConfig);
            m_newConfig.reset();
            lock.Native().unlock();
            const std::string error = Load(config);
            lock.Native().lock();
            if (!error.empty()) {
                FailUnlessReconfigured(lock, config.strModel, error);
            }
        } else {
            CRequest request = std::move(*m_request);
            m_request.reset();
            lock.Native().unlock();
            CObjectResult result;
            result.nTicket = request.nTicket;
            result.nTimeMs = request.nTimeMs;
            std::string error;
            bool bChecked = false;
            ScaleCrop(request.crop);
            if (m_pDetector) {
                bChecked = m_pDetector->Detect(request.crop, result.aFound, error);
                if (!bChecked) {
                    m_pDetector.reset();
                }
            }
            // Boxes of the picture back into the frame.
            const CObjectImage& crop = request.crop;
            for (CObjectDetection& found : result.aFound) {
                const auto frame = [&](int32_t v) { return int32_t(std::lround(v / crop.dScale)); };
                found.box = {crop.region.nX + frame(found.box.nX),
                             crop.region.nY + frame(found.box.nY), frame(found.box.nWidth),
                             frame(found.box.nHeight)};
            }
            lock.Native().lock();
            if (bChecked) {
                m_aResults.push_back(std::move(result));
            } else if (!error.empty()) {
                FailUnlessReconfigured(
                    lock, m_loaded.strModel.empty() ? "person detector" : m_loaded.strModel, error);
            }
        }
        m_bBusy = false;
        if (!m_request && !m_newConfig) {
            m_idle.notify_all();
        }
    }
}
