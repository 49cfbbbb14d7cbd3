#include "app/ServerProbe.h"

CProbeThreads& CProbeThreads::Process() {
    static CProbeThreads probes;
    return probes;
}

CProbeThreads::~CProbeThreads() {
    std::list<SProbe> probes;
    {
        std::lock_guard lock(m_mutex);
        probes.swap(m_probes);
    }
    for (SProbe& probe : probes) {
        probe.bAbort = true;
    }
    probes.clear(); // each loop joins its probe
}

void CProbeThreads::Run(std::function<void(const std::atomic<bool>& abort)> probe) {
    std::lock_guard lock(m_mutex);
    // Probes that have ended are let go here; their threads have nothing left to do.
    std::erase_if(m_probes, [](const SProbe& done) { return done.bDone.load(); });
    SProbe& added = m_probes.emplace_back(m_clock);
    added.loop.Start([&added, probe = std::move(probe)] {
        probe(added.bAbort);
        added.bDone = true;
    });
}
