// ombrelix-mqtt-helper PORT HOST: a program holding an MQTT link to the broker on
// 127.0.0.1:PORT as host HOST, for tests that kill a program to see its will. Prints
// "connected" once the broker has taken the connection, then waits to be killed.

#include "actions/MqttLink.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ombrelix-mqtt-helper PORT HOST\n");
        return 1;
    }
    CMqttBroker broker;
    broker.strHost = "127.0.0.1";
    broker.nPort = std::atoi(argv[1]);
    const CSystemClock clock;
    const CStandardErrorSink diagnostics;
    CMqttLink link(broker, clock, argv[2]);
    link.AddCamera(&link, "helper", diagnostics);
    while (!link.Connected()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("connected\n");
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
