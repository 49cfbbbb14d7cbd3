#pragma once

#include "net/MqttBroker.h"

#include <memory>
#include <string>

class CMqttLink;
class IClock;

// This process among the machine's Ombrelix processes on an MQTT broker: each has its own
// availability, <topic>/<host>/<process>/state, so stopping one never makes another's
// cameras unavailable. The process is "window" for the window, the service's --instance
// name or "service" for the service.

constexpr const char* WindowProcessName = "window";
constexpr const char* ServiceProcessName = "service";

// Names the process, once, before any camera starts (the shells do). Nothing is claimed
// yet: the name is taken when the process first needs it (ClaimMqttProcessName).
void SetMqttProcessName(const std::string& name);
// The name the process goes by ("service" when no shell named it).
std::string MqttProcessName();
// Why a name cannot be a process's (empty when it can): it is one topic level and one
// file name, so no '/', '+', '#', control characters, "." or "..".
std::string MqttProcessNameProblem(const std::string& name);

// Takes the process's name for as long as the process lives, so no two live processes
// share one availability topic. True when the name is held (now or already) or when no
// shell named the process (a test or helper program, which claims nothing); false with
// the reason when another live process holds it.
bool ClaimMqttProcessName(std::string& error);

// The machine's name, as the topics carry it.
std::string MqttHostName();
// The availability topic of this process under the broker's prefix.
std::string MqttProcessStateTopic(const std::string& prefix);

// The link every publisher of this process uses for broker: its presence is this
// process's, and it is refused (it never connects, and says why) when another live
// process holds the process's name. A new link's back-off runs on clock.
std::shared_ptr<CMqttLink> MqttProcessLink(const CMqttBroker& broker, const IClock& clock);
