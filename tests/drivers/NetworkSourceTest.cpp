#include "drivers/NetworkSource.h"
#include "drivers/CaptureDriver.h"
#include "drivers/NetworkDriver.h"
#include "drivers/NetworkPicture.h"
#include "platform/AppConfig.h"

#include "tests/TempDir.h"
#include "tests/platform/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(NetworkSourceTest, CredentialsAreStrippedFromEveryShownUrl) {
    struct Case {
        const char* szUrl;
        const char* szShown;
    };
    const Case cases[] = {
        {"rtsp://admin:pw@10.0.0.5:554/live", "rtsp://10.0.0.5:554/live"},
        {"http://user@cam.local/video.mjpg", "http://cam.local/video.mjpg"},
        // The last '@' of the host part ends the credentials; one in a password stays hidden.
        {"rtsp://a:p@ss@host/x", "rtsp://host/x"},
        // An '@' in the path or the query is not a login.
        {"http://host/snap.jpg?to=a@b", "http://host/snap.jpg?to=a@b"},
        {"http://u:p@host", "http://host"},
        {"rtsp://host/stream", "rtsp://host/stream"},
        {"not a url", "not a url"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripCredentials(c.szUrl), c.szShown) << c.szUrl;
    }
}

TEST(NetworkSourceTest, OpenUrlCarriesTheLoginPercentEncodedAndNothingElseShowsIt) {
    CNetworkSource source;
    source.strName = "Porch";
    source.strUrl = "rtsp://old:login@10.0.0.5/live?x=1";
    source.strUser = "ad min";
    source.strPassword = "p@ss:w/rd%";
    EXPECT_EQ(source.OpenUrl(), "rtsp://ad%20min:p%40ss%3Aw%2Frd%25@10.0.0.5/live?x=1");
    // What the URL carries reads back as it was given.
    std::string user;
    std::string password;
    ASSERT_TRUE(SplitCredentials(source.OpenUrl(), user, password));
    EXPECT_EQ(user, source.strUser);
    EXPECT_EQ(password, source.strPassword);
    EXPECT_FALSE(SplitCredentials("http://host/a@b", user, password));
    EXPECT_EQ(source.Description(), "Porch");
    source.strName.clear();
    EXPECT_EQ(source.Description(), "rtsp://10.0.0.5/live?x=1");
    // Without a user the URL's own login is what FFmpeg gets.
    source.strUser.clear();
    EXPECT_EQ(source.OpenUrl(), source.strUrl);
}

TEST(NetworkSourceTest, OnlyRtspAndHttpUrlsAreNetworkCameras) {
    for (const char* url : {"rtsp://h/s", "RTSP://h/s", "http://h/a.mjpg", "https://h/snap.jpg"}) {
        EXPECT_TRUE(IsNetworkUrl(url)) << url;
    }
    for (const char* url : {"", "rtsp://", "file:///etc/passwd", "ftp://h/x", "/dev/video0",
                            "udp://239.0.0.1:1234", "h/s"}) {
        EXPECT_FALSE(IsNetworkUrl(url)) << url;
    }
    // Only RTSP has a transport to choose.
    EXPECT_TRUE(IsRtspUrl("Rtsp://h/s"));
    EXPECT_FALSE(IsRtspUrl("http://h/rtsp://"));
    EXPECT_FALSE(IsRtspUrl("rtsp://"));
}

TEST(NetworkSourceTest, PicturesFitWithinFullHdWithWholeWordRows) {
    struct Case {
        int nWidth, nHeight, nFitWidth, nFitHeight;
    };
    const Case cases[] = {
        {1920, 1080, 1920, 1080}, {640, 480, 640, 480},     {3840, 2160, 1920, 1080},
        {2560, 1440, 1920, 1080}, {2048, 1536, 1440, 1080}, {1080, 1920, 604, 1080},
        {642, 481, 640, 481},     {1921, 1080, 1920, 1079}, {2, 2, 4, 2},
    };
    for (const Case& c : cases) {
        int width = 0;
        int height = 0;
        FitNetworkPicture(c.nWidth, c.nHeight, width, height);
        EXPECT_EQ(width, c.nFitWidth) << c.nWidth << "x" << c.nHeight;
        EXPECT_EQ(height, c.nFitHeight) << c.nWidth << "x" << c.nHeight;
    }
}

TEST(NetworkSourceTest, SourcesRoundTripThroughAPrivateConfigFile) {
    CTempDir dir;
    const std::string path = dir.File("ombrelix/ombrelix.conf");
    CAppConfig config;
    config.Set("mail", "smtp", "smtp://mail.example.org");
    config.Set(SourcesSection, "comment", "kept");
    std::vector<CNetworkSource> sources(2);
    sources[0] = {"Porch",
                  "rtsp://10.0.0.5/live",
                  "admin",
                  "pa=ss word",
                  ENetworkTransport::Udp,
                  "/etc/ombrelix/porch.pem",
                  "rtsp://10.0.0.5/sub"};
    sources[1] = {"", "http://10.0.0.6/video.mjpg", "", "", ENetworkTransport::Tcp, ""};
    // A longer list written earlier must not leave its third entry behind.
    WriteNetworkSources(config, {sources[0], sources[1], sources[1]});
    WriteNetworkSources(config, sources);
    std::string error;
    ASSERT_TRUE(config.Save(path, error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CAppConfig read;
    ASSERT_TRUE(read.Load(path, error)) << error;
    EXPECT_EQ(ReadNetworkSources(read), sources);
    EXPECT_EQ(read.Get(SourcesSection, "sub1"), "rtsp://10.0.0.5/sub");
    EXPECT_FALSE(read.Has(SourcesSection, "sub2")) << "no sub-stream, no key";
    EXPECT_FALSE(read.Has(SourcesSection, "url3"));
    EXPECT_EQ(read.Get(SourcesSection, "comment"), "kept");
    EXPECT_EQ(read.Get("mail", "smtp"), "smtp://mail.example.org");
}

TEST(NetworkSourceTest, ListStopsAtTheFirstGapAndPassesOverWhatIsNoCamera) {
    CAppConfig config;
    config.Set(SourcesSection, "url1", "file:///etc/passwd");
    config.Set(SourcesSection, "url2", " rtsp://cam/2 ");
    config.Set(SourcesSection, "transport2", "UDP-ish");
    config.Set(SourcesSection, "url4", "rtsp://cam/4");
    const std::vector<CNetworkSource> sources = ReadNetworkSources(config);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].strUrl, "rtsp://cam/2");
    EXPECT_EQ(sources[0].eTransport, ENetworkTransport::Tcp);
}

TEST(NetworkSourceTest, NetworkCamerasTakeTheIndicesAfterTheLocalOnes) {
    std::vector<CNetworkSource> configured(1);
    configured[0].strName = "Garden";
    configured[0].strUrl = "http://10.0.0.7/snap.jpg";
    const auto drivers = DefaultCaptureDrivers(
        "url:rtsp://u:secret@10.0.0.5/live; pattern ;url:gopher://x;url:http://10.0.0.6/m.mjpg",
        configured);
    ASSERT_EQ(drivers.size(), size_t(MaxCaptureDrivers + 3));
    std::string description;
    ASSERT_TRUE(drivers[0]->Describe(description));
    EXPECT_EQ(description, "Ombrelix pattern");
    const char* expected[] = {"rtsp://10.0.0.5/live", "http://10.0.0.6/m.mjpg", "Garden"};
    for (int k = 0; k < 3; ++k) {
        auto* network = dynamic_cast<CNetworkDriver*>(drivers[MaxCaptureDrivers + k].get());
        ASSERT_NE(network, nullptr) << k;
        ASSERT_TRUE(network->Describe(description));
        EXPECT_EQ(description, expected[k]);
    }
}

// The default set follows ombrelix.conf: a camera added to the list gets the next index
// once the file is saved, with the name it was given.
TEST(NetworkSourceTest, DefaultSetFollowsTheConfigFile) {
    CTempDir home;
    CScopedEnvironment environment;
    environment.Set("XDG_CONFIG_HOME", home.Path());
    environment.Set("OMBRELIX_VIDEO_DRIVERS", "pattern");
    RestoreDefaultCaptureDrivers();
    EXPECT_EQ(CaptureDriverCount(), MaxCaptureDrivers);
    CAppConfig config;
    std::vector<CNetworkSource> sources(1);
    sources[0] = {"Porch", "rtsp://10.0.0.5/live", "", "", ENetworkTransport::Tcp, ""};
    std::string error;
    for (const char* name : {"Garden", "Gate"}) {
        WriteNetworkSources(config, sources);
        ASSERT_TRUE(config.Save(CAppConfig::DefaultPath(), error)) << error;
        ASSERT_EQ(CaptureDriverCount(), MaxCaptureDrivers + int(sources.size()));
        std::string description;
        ASSERT_TRUE(
            CaptureDriverAt(MaxCaptureDrivers + int(sources.size()) - 1)->Describe(description));
        EXPECT_EQ(description, sources.back().strName);
        sources.push_back(
            {name, "http://10.0.0.6/" + std::string(name), "", "", ENetworkTransport::Tcp, ""});
    }
    RestoreDefaultCaptureDrivers();
}

} // namespace
