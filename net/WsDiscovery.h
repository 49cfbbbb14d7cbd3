#pragma once

#include <chrono>
#include <string>
#include <vector>

// Finding ONVIF cameras on the local network: a WS-Discovery probe to the multicast group
// 239.255.255.250:3702 on every IPv4 interface, the answers collected for a while.

struct COnvifDevice {
    std::string strAddress;    // the host the device service is reached at
    std::string strServiceUrl; // its device service, http:// or https://
    std::string strName;       // from the probe's scopes; any may be empty
    std::string strMaker;
    std::string strModel;
    std::string strEndpoint; // the device's own identity (urn:uuid:...), which answers share

    bool operator==(const COnvifDevice&) const = default;
    // "Name (Maker Model) at address", for a list.
    std::string Description() const;
};

struct COnvifDiscovery {
    std::vector<COnvifDevice> aDevices; // in the order they answered, each once
    // Answers that were not taken, as "sender: reason" (the first few only).
    std::vector<std::string> aIgnored;
};

constexpr auto OnvifDiscoveryWait = std::chrono::seconds(3);

// Probes and collects answers for wait. False with a reason only when no probe could be
// sent; no camera answering is an empty list.
bool DiscoverOnvifDevices(COnvifDiscovery& found, std::string& error,
                          std::chrono::milliseconds wait = OnvifDiscoveryWait);

// What to tell when nothing answered: "no camera answered within 3 s", with the answers
// that were not taken.
std::string NoCameraAnswered(const COnvifDiscovery& found,
                             std::chrono::milliseconds wait = OnvifDiscoveryWait);

// Reads name, maker and model from a probe answer's scopes (blank-separated
// onvif://www.onvif.org/<kind>/<value> URIs, values percent-encoded).
void ReadOnvifScopes(const std::string& scopes, COnvifDevice& device);
