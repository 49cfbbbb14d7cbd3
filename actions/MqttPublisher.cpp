#include "actions/MqttPublisher.h"

#include "actions/EventCopy.h"
#include "actions/EventName.h"
#include "actions/MqttMessages.h"
#include "actions/MqttProcess.h"
#include "net/MqttLink.h"
#include "platform/Clock.h"

#include <filesystem>

namespace {

constexpr const char* MotionOn = "ON";
constexpr const char* MotionOff = "OFF";

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind(PathSeparator);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The files of the event that exist now: the store hands on the JPEG of the event before
// (placed one event late) with this one's files, and that one is said on its own topic.
std::vector<std::string> OwnFiles(const CEvent& event, const CCameraSettings* pSettings) {
    const std::string stem = pSettings ? EventFileStem(*pSettings, event.nSequence) + "." : "";
    std::vector<std::string> files;
    for (const std::string& path : event.aFiles) {
        std::error_code error;
        if (FileName(path).starts_with(stem) && std::filesystem::exists(path, error)) {
            files.push_back(path);
        }
    }
    return files;
}

} // namespace

CMqttPublisher::CMqttPublisher(std::shared_ptr<CMqttLink> pLink, std::string camera,
                               const IClock& clock, const IDiagnosticSink& diagnostics,
                               const std::string& process)
    : m_pLink(std::move(pLink)), m_strCamera(std::move(camera)), m_clock(clock) {
    const std::string& prefix = m_pLink->Broker().strTopic;
    const std::string host = MqttHostName();
    const std::string name = process.empty() ? MqttProcessName() : process;
    const CMqttTopics topics(prefix, host, name, m_strCamera);
    m_strEventTopic = topics.strEvent;
    m_strSnapshotTopic = topics.strSnapshot;
    m_strMotionTopic = topics.strMotion;
    m_strJpegTopic = topics.strJpeg;
    m_strPeriodTopic = topics.strPeriod;
    m_strStorageTopic = topics.strStorage;
    m_pLink->AddUser(this, m_strCamera, diagnostics,
                     MqttDiscovery(prefix, host, name, m_strCamera));
}

CMqttPublisher::~CMqttPublisher() {
    Close();
    m_pLink->RemoveUser(this);
}

void CMqttPublisher::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
}

void CMqttPublisher::OnTick(const CTickInfo& tick) {
    m_nNowMs = tick.nMonotonicMs;
    if (tick.bMotion) {
        m_nLastMotionMs = tick.nMonotonicMs;
    } else if (m_bMotionOn && tick.nMonotonicMs - m_nLastMotionMs >= MotionOffMs) {
        m_bMotionOn = false;
        PostMotion(false);
    }
}

void CMqttPublisher::OnEvent(CEvent& event) {
    auto pCopy = std::make_shared<const CEventCopy>(CEventCopy::From(event));
    CMqttOutgoing eventMessage;
    eventMessage.strTopic = m_strEventTopic;
    eventMessage.strPayload = MqttEventJson(m_strCamera, *pCopy, m_clock.LocalTime(event.nTime),
                                            OwnFiles(event, m_pSettings.get()));
    CMqttOutgoing snapshot;
    snapshot.strTopic = m_strSnapshotTopic;
    snapshot.bRetain = true;
    // Encoded on the link's thread: the camera's worker only copies the frame.
    snapshot.makePayload = [pCopy] {
        std::vector<uint8_t> jpeg;
        pCopy->EncodeJpeg(jpeg);
        return std::string(jpeg.begin(), jpeg.end());
    };
    std::vector<CMqttOutgoing> post;
    post.push_back(std::move(eventMessage));
    post.push_back(std::move(snapshot));
    m_pLink->Post(std::move(post));
    if (event.eCause == ECause::Motion) {
        m_nLastMotionMs = m_nNowMs;
        if (!m_bMotionOn) {
            m_bMotionOn = true;
            PostMotion(true);
        }
    }
}

void CMqttPublisher::OnFilePlaced(const CPlacedFile& file) {
    CMqttOutgoing message;
    message.strTopic = m_strJpegTopic;
    message.strPayload = MqttJpegJson(file.nSequence, file.strPath);
    message.bRetain = true;
    m_pLink->Post({std::move(message)});
}

void CMqttPublisher::OnPeriodStart(const CMotionPeriod& period) {
    PostPeriod(period, false);
}

void CMqttPublisher::OnPeriodEnd(const CMotionPeriod& period) {
    PostPeriod(period, true);
}

void CMqttPublisher::PostPeriod(const CMotionPeriod& period, bool bEnded) {
    const std::tm end = m_clock.LocalTime(period.nEndTime);
    CMqttOutgoing message;
    message.strTopic = m_strPeriodTopic;
    message.strPayload =
        MqttPeriodJson(period, m_clock.LocalTime(period.nStartTime), bEnded ? &end : nullptr);
    message.bRetain = true;
    m_pLink->Post({std::move(message)});
}

void CMqttPublisher::OnStorage(const CStorageState& state) {
    const std::tm oldest = m_clock.LocalTime(state.nOldestTime);
    CMqttOutgoing message;
    message.strTopic = m_strStorageTopic;
    message.strPayload =
        MqttStorageJson(m_strCamera, state, state.nOldestTime != 0 ? &oldest : nullptr);
    message.bRetain = true;
    m_pLink->Post({std::move(message)});
}

void CMqttPublisher::PostMotion(bool bMotion) {
    CMqttOutgoing message;
    message.strTopic = m_strMotionTopic;
    message.strPayload = bMotion ? MotionOn : MotionOff;
    message.bRetain = true;
    m_pLink->Post({std::move(message)});
}

void CMqttPublisher::Close() {
    if (m_bMotionOn) {
        m_bMotionOn = false;
        PostMotion(false);
    }
}
