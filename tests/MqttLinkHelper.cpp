// ombrelix-mqtt-helper PORT STATE_DIR PROCESS: a program that goes by the process name
// PROCESS (its lock under STATE_DIR, as $XDG_STATE_HOME) and publishes one camera,
// "PROCESS camera", to the broker on 127.0.0.1:PORT, for tests that run several processes
// on one broker and kill or stop them. Prints "connected" once the broker has taken the
// connection, then waits; SIGTERM ends it cleanly. A name another live process holds is
// refused: it prints "refused: <reason>" and exits with RefusedExit.

#include "actions/MqttProcess.h"
#include "actions/MqttPublisher.h"
#include "net/MqttLink.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr int RefusedExit = 3;

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ombrelix-mqtt-helper PORT STATE_DIR PROCESS\n");
        return 1;
    }
    ::setenv("XDG_STATE_HOME", argv[2], 1);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the link's thread starts
    SetMqttProcessName(argv[3]);
    std::string error;
    if (!ClaimMqttProcessName(error)) {
        std::printf("refused: %s\n", error.c_str());
        return RefusedExit;
    }
    CMqttBroker broker;
    broker.strHost = "127.0.0.1";
    broker.nPort = std::atoi(argv[1]);
    const CSystemClock clock;
    const CStandardErrorSink diagnostics;
    const std::shared_ptr<CMqttLink> pLink = MqttProcessLink(broker, clock);
    {
        CMqttPublisher publisher(pLink, std::string(argv[3]) + " camera", clock, diagnostics);
        while (!pLink->Connected()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("connected\n");
        std::fflush(stdout);
        int signal = 0;
        sigwait(&signals, &signal);
    }
    pLink->Close();
    return 0;
}
