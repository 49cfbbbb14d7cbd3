#include "net/WsDiscovery.h"

#include "net/OnvifSoap.h"
#include "net/OnvifXml.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* MulticastGroup = "239.255.255.250";
constexpr uint16_t DiscoveryPort = 3702;
// Answers come from the local network only.
constexpr int MulticastHops = 1;
// Every probe goes twice, so one lost datagram loses no camera.
constexpr auto RepeatAfter = std::chrono::milliseconds(250);
constexpr size_t MaxDatagram = 65536;
constexpr size_t MaxDevices = 256;
constexpr size_t MaxMatchesPerAnswer = 16;
constexpr size_t MaxScopes = 64;
constexpr size_t MaxIgnoredShown = 8;
constexpr size_t MaxFieldLength = 128;
constexpr size_t MaxUrlText = 4096;
constexpr const char* ScopePrefix = "onvif://www.onvif.org/";
// Cameras answer to the first type; a few only to the second.
constexpr const char* ProbeTypes[] = {
    "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">dn:NetworkVideoTransmitter",
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">tds:Device",
};

std::string NewMessageId() {
    std::array<unsigned char, 16> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(bytes.data(), &now, sizeof now);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::array<char, 37> text{};
    std::snprintf(text.data(), text.size(),
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string("urn:uuid:") + text.data();
}

std::string ProbeMessage(const std::string& messageId, const char* types) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                       "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                       "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
                       "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Header>"
                       "<a:Action s:mustUnderstand=\"1\">"
                       "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
                       "<a:MessageID>") +
           messageId +
           "</a:MessageID><a:ReplyTo><a:Address>"
           "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address>"
           "</a:ReplyTo><a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery"
           "</a:To></s:Header><s:Body><d:Probe><d:Types " +
           types + "</d:Types></d:Probe></s:Body></s:Envelope>";
}

std::string PercentDecode(const std::string& text) {
    std::string decoded;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '%' && k + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[k + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(text[k + 2])) != 0) {
            decoded += static_cast<char>(std::stoi(text.substr(k + 1, 2), nullptr, 16));
            k += 2;
        } else {
            decoded += text[k];
        }
    }
    return decoded;
}

// The device service to use of an answer's addresses: one on the host that answered,
// else the first IPv4 or named one, else the first at all.
std::string ChooseServiceUrl(const std::string& xaddrs, const std::string& sender) {
    std::istringstream words(xaddrs);
    std::string word;
    std::string named;
    std::string any;
    while (words >> word) {
        if (!IsUrlOfScheme(word, "http https")) {
            continue;
        }
        const std::string host = UrlHost(word);
        if (host == sender) {
            return word;
        }
        if (named.empty() && !host.starts_with('[')) {
            named = word;
        }
        if (any.empty()) {
            any = word;
        }
    }
    return named.empty() ? any : named;
}

class CCollector {
public:
    CCollector(COnvifDiscovery& found, std::vector<std::string> messageIds)
        : m_found(found), m_aMessageIds(std::move(messageIds)) {}

    void Take(const std::string& datagram, const std::string& sender) {
        std::string reason;
        if (!Read(datagram, sender, reason)) {
            Ignore(sender, reason);
        }
    }

    void Ignore(const std::string& sender, const std::string& reason) {
        if (m_found.aIgnored.size() < MaxIgnoredShown) {
            m_found.aIgnored.push_back(sender + ": " + reason);
        }
    }

private:
    bool Read(const std::string& datagram, const std::string& sender, std::string& reason) {
        pugi::xml_document document;
        pugi::xml_node body;
        if (!ParseEnvelope(datagram, document, body, reason)) {
            return false;
        }
        const std::string relatesTo =
            NodeText(ChildNamed(ChildNamed(document.document_element(), "Header"), "RelatesTo"));
        if (!relatesTo.empty() && std::find(m_aMessageIds.begin(), m_aMessageIds.end(),
                                            relatesTo) == m_aMessageIds.end()) {
            reason = "an answer to another probe";
            return false;
        }
        const pugi::xml_node matches = ChildNamed(body, "ProbeMatches");
        if (!matches) {
            reason = std::string(NotOnvifAnswer) + "no ProbeMatches";
            return false;
        }
        size_t count = 0;
        for (pugi::xml_node match = matches.first_child(); match && count < MaxMatchesPerAnswer;
             match = match.next_sibling()) {
            if (LocalName(match.name()) != "ProbeMatch") {
                continue;
            }
            ++count;
            COnvifDevice device;
            device.strServiceUrl =
                ChooseServiceUrl(NodeText(ChildNamed(match, "XAddrs"), MaxUrlText), sender);
            if (device.strServiceUrl.empty()) {
                reason = "names no http:// or https:// device service";
                return false;
            }
            device.strAddress = UrlHost(device.strServiceUrl);
            device.strEndpoint = NodeText(
                ChildNamed(ChildNamed(match, "EndpointReference"), "Address"), MaxFieldLength);
            ReadOnvifScopes(NodeText(ChildNamed(match, "Scopes"), MaxUrlText), device);
            Add(std::move(device));
        }
        if (count == 0) {
            reason = std::string(NotOnvifAnswer) + "no ProbeMatch";
            return false;
        }
        return true;
    }

    // A device answers each probe; it is listed once.
    void Add(COnvifDevice device) {
        for (const COnvifDevice& known : m_found.aDevices) {
            const bool same = !device.strEndpoint.empty()
                                  ? known.strEndpoint == device.strEndpoint
                                  : known.strServiceUrl == device.strServiceUrl;
            if (same) {
                return;
            }
        }
        if (m_found.aDevices.size() < MaxDevices) {
            m_found.aDevices.push_back(std::move(device));
        }
    }

    COnvifDiscovery& m_found;
    std::vector<std::string> m_aMessageIds;
};

// The IPv4 addresses of the interfaces that are up and take multicast.
std::vector<in_addr> MulticastInterfaces() {
    std::vector<in_addr> addresses;
    ifaddrs* pList = nullptr;
    if (::getifaddrs(&pList) != 0) {
        return addresses;
    }
    for (const ifaddrs* pEntry = pList; pEntry != nullptr; pEntry = pEntry->ifa_next) {
        constexpr unsigned Wanted = IFF_UP | IFF_MULTICAST;
        if (pEntry->ifa_addr != nullptr && pEntry->ifa_addr->sa_family == AF_INET &&
            (pEntry->ifa_flags & Wanted) == Wanted) {
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(pEntry->ifa_addr)->sin_addr);
        }
    }
    ::freeifaddrs(pList);
    return addresses;
}

// Sends every probe on the interface the routing table picks and on every multicast
// interface; false with the reason when not one went out.
bool SendProbes(int fd, const std::vector<std::string>& probes, std::string& error) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(DiscoveryPort);
    ::inet_pton(AF_INET, MulticastGroup, &group.sin_addr);
    std::vector<in_addr> interfaces{in_addr{htonl(INADDR_ANY)}};
    for (const in_addr& address : MulticastInterfaces()) {
        interfaces.push_back(address);
    }
    bool sent = false;
    int lastError = 0;
    for (const in_addr& interface : interfaces) {
        if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0) {
            lastError = errno;
            continue;
        }
        for (const std::string& probe : probes) {
            if (::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&group),
                         sizeof group) == static_cast<ssize_t>(probe.size())) {
                sent = true;
            } else {
                lastError = errno;
            }
        }
    }
    if (!sent) {
        error = std::string("cannot send the probe to ") + MulticastGroup + ":" +
                std::to_string(DiscoveryPort) + ": " + std::strerror(lastError);
    }
    return sent;
}

} // namespace

std::string COnvifDevice::Description() const {
    std::string product = strMaker;
    if (!strModel.empty()) {
        product += (product.empty() ? "" : " ") + strModel;
    }
    std::string text = strName.empty() ? product : strName;
    if (!strName.empty() && !product.empty() && product != strName) {
        text += " (" + product + ")";
    }
    if (text.empty()) {
        return strAddress;
    }
    return text + " at " + strAddress;
}

void ReadOnvifScopes(const std::string& scopes, COnvifDevice& device) {
    std::istringstream words(scopes);
    std::string scope;
    for (size_t count = 0; count < MaxScopes && words >> scope; ++count) {
        if (!AsciiLower(scope.substr(0, std::strlen(ScopePrefix))).starts_with(ScopePrefix)) {
            continue;
        }
        const std::string rest = scope.substr(std::strlen(ScopePrefix));
        const size_t slash = rest.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string kind = AsciiLower(rest.substr(0, slash));
        const std::string value = CleanText(PercentDecode(rest.substr(slash + 1)), MaxFieldLength);
        std::string* pField = nullptr;
        if (kind == "name") {
            pField = &device.strName;
        } else if (kind == "hardware") {
            pField = &device.strModel;
        } else if (kind == "mfr" || kind == "manufacturer") {
            pField = &device.strMaker;
        }
        if (pField != nullptr && pField->empty()) {
            *pField = value;
        }
    }
}

bool DiscoverOnvifDevices(COnvifDiscovery& found, std::string& error,
                          std::chrono::milliseconds wait) {
    found = COnvifDiscovery();
    const CUniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.Get() < 0) {
        error = std::string("cannot open a UDP socket: ") + std::strerror(errno);
        return false;
    }
    const int hops = MulticastHops;
    ::setsockopt(socket.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
    std::vector<std::string> ids;
    std::vector<std::string> probes;
    for (const char* types : ProbeTypes) {
        ids.push_back(NewMessageId());
        probes.push_back(ProbeMessage(ids.back(), types));
    }
    if (!SendProbes(socket.Get(), probes, error)) {
        return false;
    }
    CCollector collector(found, ids);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + wait;
    bool repeated = false;
    std::string datagram(MaxDatagram, '\0');
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            break;
        }
        if (!repeated && now >= start + RepeatAfter) {
            std::string ignored;
            SendProbes(socket.Get(), probes, ignored);
            repeated = true;
        }
        const auto until = repeated ? deadline : std::min(deadline, start + RepeatAfter);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        pollfd entry{socket.Get(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count()) + 1) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = ::recvfrom(socket.Get(), datagram.data(), datagram.size(), MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got < 0) {
            continue;
        }
        std::array<char, INET_ADDRSTRLEN> sender{};
        ::inet_ntop(AF_INET, &from.sin_addr, sender.data(), sender.size());
        if (static_cast<size_t>(got) > datagram.size()) {
            collector.Ignore(sender.data(), "answer too large");
            continue;
        }
        collector.Take(datagram.substr(0, static_cast<size_t>(got)), sender.data());
    }
    return true;
}

std::string NoCameraAnswered(const COnvifDiscovery& found, std::chrono::milliseconds wait) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    std::string text = "no camera answered within " + std::to_string(seconds) + " s";
    for (size_t k = 0; k < found.aIgnored.size(); ++k) {
        text += (k == 0 ? "; not taken: " : "; ") + found.aIgnored[k];
    }
    return text;
}
