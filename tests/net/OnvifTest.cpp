#include "net/OnvifClient.h"
#include "net/WsDiscovery.h"

#include "tests/NetNamespace.h"
#include "tests/PythonServer.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

constexpr const char* DeviceScript = "onvif_device.py";
constexpr const char* User = "admin";
constexpr const char* Password = "Pa55-word";

std::string ServiceUrl(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service";
}

TEST(OnvifScopes, NameMakerAndModelAreDecodedAndMadeSafeToPrint) {
    struct CCase {
        const char* pScopes;
        const char* pName;
        const char* pMaker;
        const char* pModel;
    };
    const CCase cases[] = {
        {"onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/Porch%20camera "
         "onvif://www.onvif.org/hardware/IPC-1 onvif://www.onvif.org/manufacturer/Acme",
         "Porch camera", "Acme", "IPC-1"},
        // Kinds in any case; "mfr" is the short form some makers use.
        {"ONVIF://www.onvif.org/Name/Gate onvif://www.onvif.org/mfr/Maker%2FCo", "Gate", "Maker/Co",
         ""},
        // The first name counts; a location that ends in "name" is no name.
        {"onvif://www.onvif.org/location/city/name onvif://www.onvif.org/name/One "
         "onvif://www.onvif.org/name/Two",
         "One", "", ""},
        // Another host's scopes are not the camera's.
        {"http://example.org/name/Fake onvif://www.onvif.org/name/", "", "", ""},
        // A terminal escape sequence in a name is blanked before it reaches a terminal.
        {"onvif://www.onvif.org/name/%1B%5B2J%1B%5B31mRed%0Aline", "[2J [31mRed line", "", ""},
    };
    for (const CCase& c : cases) {
        COnvifDevice device;
        ReadOnvifScopes(c.pScopes, device);
        EXPECT_EQ(device.strName, c.pName) << c.pScopes;
        EXPECT_EQ(device.strMaker, c.pMaker) << c.pScopes;
        EXPECT_EQ(device.strModel, c.pModel) << c.pScopes;
    }
}

TEST(OnvifDiscovery, ListsTheCameraOnceAndPassesOverAnswersItCannotUse) {
    if (!InTestNamespace()) {
        RunInTestNamespace();
        return;
    }
    CPythonServer device;
    device.Start(DeviceScript, {User, Password, "--discovery", "--discovery-noise"});
    ASSERT_EQ(device.State(), CPythonServer::Status::Running);

    COnvifDiscovery found;
    std::string error;
    ASSERT_TRUE(DiscoverOnvifDevices(found, error)) << error;
    ASSERT_EQ(found.aDevices.size(), 1u);
    const COnvifDevice& camera = found.aDevices[0];
    EXPECT_EQ(camera.strName, "Porch camera");
    EXPECT_EQ(camera.strMaker, "Acme");
    EXPECT_EQ(camera.strModel, "IPC-1");
    EXPECT_EQ(camera.strAddress, "127.0.0.1");
    // Of its two addresses, the one on the host that answered.
    EXPECT_EQ(camera.strServiceUrl, ServiceUrl(device.Port()));
    EXPECT_EQ(camera.Description(), "Porch camera (Acme IPC-1) at 127.0.0.1");

    bool brokenXml = false;
    bool otherProbe = false;
    bool noService = false;
    for (const std::string& ignored : found.aIgnored) {
        EXPECT_TRUE(ignored.starts_with("127.0.0.1: ")) << ignored;
        brokenXml |= ignored.find("not an ONVIF answer: ") != std::string::npos;
        otherProbe |= ignored.find("another probe") != std::string::npos;
        noService |= ignored.find("no http:// or https:// device service") != std::string::npos;
    }
    EXPECT_TRUE(brokenXml && otherProbe && noService) << NoCameraAnswered(found);
}

TEST(OnvifDiscovery, SilenceIsAnEmptyListAndNoRouteIsAReason) {
    if (!InTestNamespace()) {
        RunInTestNamespace();
        return;
    }
    constexpr auto Wait = std::chrono::seconds(1);
    COnvifDiscovery found;
    std::string error;
    ASSERT_TRUE(DiscoverOnvifDevices(found, error, Wait)) << error;
    EXPECT_TRUE(found.aDevices.empty());
    EXPECT_EQ(NoCameraAnswered(found, Wait), "no camera answered within 1 s");

    // Inside the test's own namespace, so the machine's routes stay as they are.
    ASSERT_EQ(std::system("PATH=/usr/sbin:/sbin:$PATH ip route del 239.0.0.0/8 dev lo"), 0);
    EXPECT_FALSE(DiscoverOnvifDevices(found, error, Wait));
    EXPECT_EQ(error, "cannot send the probe to 239.255.255.250:3702: Network is unreachable");
}

TEST(OnvifStreams, TheProfilesGiveTheStreamsAndTheSnapshotOrOneClearReason) {
    struct CCase {
        const char* pMode;
        std::vector<std::string> aArguments; // more for the camera
        const char* pUser;
        const char* pPassword;
        const char* pError; // empty: the camera's URLs come back; "...": the start of it
    };
    const CCase cases[] = {
        {"normal", {}, User, Password, ""},
        // Its login tokens are dated by the camera's clock, not ours.
        {"normal", {"--clock-offset", "3600"}, User, Password, ""},
        // The login goes to the camera's own host, whatever host it names for media.
        {"other-host", {}, User, Password, ""},
        {"deep", {}, User, Password, ""},
        // A camera that wants an HTTP digest login gets one, with the call's body.
        {"http-digest", {}, User, Password, ""},
        {"http-digest", {}, User, "wrong", "wrong user or password"},
        {"normal", {}, User, "wrong", "wrong user or password"},
        {"normal", {}, "", "", "the camera needs a user and password"},
        {"malformed", {}, User, Password, "not an ONVIF answer: ..."},
        {"huge", {}, User, Password, "reply too large (over 2 MB)"},
        {"huge-length", {}, User, Password, "reply too large (over 2 MB)"},
        {"silent", {}, User, Password, "no answer for 1 s"},
        {"bad-scheme",
         {},
         User,
         Password,
         "the camera's stream URL is not an rtsp:// or rtsps:// URL: http://127.0.0.1:..."},
    };
    for (const CCase& c : cases) {
        std::vector<std::string> arguments{User, Password, "--mode", c.pMode};
        arguments.insert(arguments.end(), c.aArguments.begin(), c.aArguments.end());
        std::string trace = std::string("login ") + c.pUser + ":" + c.pPassword + ", camera";
        for (const std::string& argument : arguments) {
            trace += " " + argument;
        }
        SCOPED_TRACE(trace);
        CPythonServer device;
        device.Start(DeviceScript, arguments);
        ASSERT_EQ(device.State(), CPythonServer::Status::Running);
        COnvifOptions options;
        options.timeout = std::chrono::seconds(1);
        COnvifStreams streams;
        std::string error;
        const bool ok = AskOnvifStreams(ServiceUrl(device.Port()), {c.pUser, c.pPassword}, streams,
                                        error, options);
        const std::string expected = c.pError;
        if (expected.empty()) {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(streams.strMainUrl, "rtsp://127.0.0.1:8554/main");
            EXPECT_EQ(streams.main.Description(), "mainStream 1920 x 1080 H264");
            // The smaller picture fit to watch, not the smallest.
            EXPECT_EQ(streams.strSubUrl, "rtsp://127.0.0.1:8554/Profile_2");
            EXPECT_EQ(streams.sub.Description(), "subStream 640 x 360 H264");
            EXPECT_EQ(streams.strSnapshotUrl, "http://127.0.0.1:" + std::to_string(device.Port()) +
                                                  "/onvif/snapshot.jpg?token=Profile_1");
            continue;
        }
        EXPECT_FALSE(ok);
        if (expected.ends_with("...")) {
            EXPECT_TRUE(error.starts_with(expected.substr(0, expected.size() - 3))) << error;
        } else {
            EXPECT_EQ(error, expected);
        }
        EXPECT_EQ(error.find(Password), std::string::npos) << error;
        EXPECT_TRUE(streams.strMainUrl.empty() && streams.strSnapshotUrl.empty());
    }
}

} // namespace
