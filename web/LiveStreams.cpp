#include "web/LiveStreams.h"

#include "platform/Clock.h"
#include "web/WebCameras.h"
#include "web/WebSettings.h"

#include <algorithm>
#include <chrono>

CLiveStreams::CLiveStreams(IWebCameras& cameras, const IClock& clock)
    : m_cameras(cameras), m_clock(clock), m_nFps(DefaultWebFps), m_nWidth(DefaultWebWidth) {}

CLiveStreams::~CLiveStreams() {
    Stop();
}

void CLiveStreams::Start() {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) {
        m_bStop = false;
        m_thread = std::thread(&CLiveStreams::Run, this);
    }
}

void CLiveStreams::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::vector<std::pair<std::string, bool>> changes;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [name, entry] : m_entries) {
            if (entry.bWatched) {
                entry.bWatched = false;
                changes.emplace_back(name, false);
            }
        }
        m_entries.clear();
    }
    TellWatched(changes);
}

void CLiveStreams::Configure(int fps, int width) {
    std::lock_guard lock(m_mutex);
    m_nFps = std::clamp(fps, MinWebFps, MaxWebFps);
    m_nWidth = std::clamp(width, MinWebWidth, MaxWebWidth);
}

void CLiveStreams::SetPictureListener(
    std::function<void(const std::string&, const LivePicturePtr&)> fn) {
    std::lock_guard lock(m_mutex);
    m_fnPicture = std::move(fn);
}

void CLiveStreams::Add(const std::string& camera, const std::shared_ptr<ILiveViewer>& viewer) {
    AddViewer(camera, viewer, false);
}

void CLiveStreams::AddOnce(const std::string& camera, const std::shared_ptr<ILiveViewer>& viewer) {
    AddViewer(camera, viewer, true);
}

void CLiveStreams::AddViewer(const std::string& camera, const std::shared_ptr<ILiveViewer>& viewer,
                             bool once) {
    // The current frame is asked for before the lock: the camera set has locks of its own.
    const ShownFramePtr current = m_cameras.LatestFrame(camera);
    LivePicturePtr ready;
    std::vector<std::pair<std::string, bool>> changes;
    {
        std::lock_guard lock(m_mutex);
        CCamera& entry = m_entries[camera];
        if (entry.pLatest && current && entry.pLastFrame == current &&
            m_clock.MonotonicMs() - current->nMonotonicMs < FreshMs) {
            ready = entry.pLatest;
        }
        if (!ready || !once) {
            entry.aViewers.push_back({viewer, once ? viewer : nullptr, viewer.get(), once,
                                      m_clock.MonotonicMs() + OnceTimeoutMs});
        }
        UpdateWatched(camera, entry, changes);
    }
    TellWatched(changes);
    if (ready) {
        viewer->Offer(ready);
    }
    m_wake.notify_all();
}

void CLiveStreams::Remove(const std::string& camera, const ILiveViewer* viewer) {
    std::vector<std::pair<std::string, bool>> changes;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(camera);
        if (it == m_entries.end()) {
            return;
        }
        std::erase_if(it->second.aViewers, [viewer](const CViewer& v) { return v.pKey == viewer; });
        UpdateWatched(camera, it->second, changes);
    }
    TellWatched(changes);
}

void CLiveStreams::UpdateWatched(const std::string& camera, CCamera& entry,
                                 std::vector<std::pair<std::string, bool>>& changes) {
    const bool watched = !entry.aViewers.empty();
    if (watched != entry.bWatched) {
        entry.bWatched = watched;
        changes.emplace_back(camera, watched);
    }
}

void CLiveStreams::TellWatched(const std::vector<std::pair<std::string, bool>>& changes) {
    for (const auto& [camera, watched] : changes) {
        m_cameras.SetWatched(camera, watched);
    }
}

LivePicturePtr CLiveStreams::Latest(const std::string& camera) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(camera);
    return it == m_entries.end() ? nullptr : it->second.pLatest;
}

uint64_t CLiveStreams::EncodedCount() const {
    std::lock_guard lock(m_mutex);
    return m_nEncoded;
}

size_t CLiveStreams::ViewerCount(const std::string& camera) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(camera);
    return it == m_entries.end() ? 0 : it->second.aViewers.size();
}

void CLiveStreams::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_bStop) {
        const bool anyWatched = std::any_of(m_entries.begin(), m_entries.end(),
                                            [](const auto& e) { return e.second.bWatched; });
        if (!anyWatched) {
            m_wake.wait(lock);
            continue;
        }
        lock.unlock();
        Pass();
        lock.lock();
        m_wake.wait_for(lock, std::chrono::milliseconds(PollMs));
    }
}

void CLiveStreams::Pass() {
    std::vector<std::string> names;
    int fps = 0;
    int width = 0;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [name, entry] : m_entries) {
            if (entry.bWatched) {
                names.push_back(name);
            }
        }
        fps = m_nFps;
        width = m_nWidth;
    }
    const int64_t periodMs = 1000 / fps;
    for (const std::string& name : names) {
        const int64_t now = m_clock.MonotonicMs();
        std::vector<std::shared_ptr<ILiveViewer>> late; // one-time viewers out of time
        ShownFramePtr previous;
        bool due = false;
        {
            std::lock_guard lock(m_mutex);
            CCamera& entry = m_entries[name];
            for (auto it = entry.aViewers.begin(); it != entry.aViewers.end();) {
                auto viewer = it->pViewer.lock();
                if (viewer && !(it->bOnce && now >= it->nDeadlineMs)) {
                    ++it;
                    continue;
                }
                if (viewer) {
                    late.push_back(std::move(viewer));
                }
                it = entry.aViewers.erase(it);
            }
            due = !entry.bEncoded || now - entry.nLastEncodeMs >= periodMs;
            previous = entry.pLastFrame;
        }
        for (const auto& viewer : late) {
            viewer->Offer(nullptr);
        }
        const ShownFramePtr current = due ? m_cameras.LatestFrame(name) : nullptr;
        if (!current || current == previous || now - current->nMonotonicMs >= FreshMs) {
            continue;
        }
        LivePicturePtr picture = EncodeLivePicture(*current, width);
        std::vector<std::shared_ptr<ILiveViewer>> viewers;
        std::function<void(const std::string&, const LivePicturePtr&)> listener;
        {
            std::lock_guard lock(m_mutex);
            CCamera& entry = m_entries[name];
            entry.pLastFrame = current;
            entry.nLastEncodeMs = now;
            entry.bEncoded = true;
            if (!picture) {
                continue;
            }
            ++m_nEncoded;
            entry.pLatest = picture;
            for (auto it = entry.aViewers.begin(); it != entry.aViewers.end();) {
                if (auto viewer = it->pViewer.lock()) {
                    viewers.push_back(std::move(viewer));
                }
                it = it->bOnce ? entry.aViewers.erase(it) : it + 1;
            }
            listener = m_fnPicture;
        }
        for (const auto& viewer : viewers) {
            viewer->Offer(picture);
        }
        if (listener) {
            listener(name, picture);
        }
    }
    // Cameras whose last viewer went during the pass.
    std::vector<std::pair<std::string, bool>> changes;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [name, entry] : m_entries) {
            UpdateWatched(name, entry, changes);
        }
    }
    TellWatched(changes);
}
