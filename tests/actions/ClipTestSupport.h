#pragma once

#include "capture/Frame.h"
#include "event/EventAction.h"
#include "platform/Diagnostics.h"
#include "platform/FrameFormat.h"
#include "tests/actions/ActionsTestSupport.h"

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sstream>

// The platform of the action tests that also keeps every diagnostic line.
class CReportingPlatform : public CTestPlatform {
public:
    void Report(const CDiagnostic& diagnostic) const override {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(diagnostic.Line());
    }
    std::vector<std::string> Reports() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_reports;
};

// A scene with a bright square that moves one step per frame over a dark ground, in the
// capture layout (bottom-up rows, 24-bit BGR or 16-bit x555).
class CMovingScene {
public:
    CMovingScene(int width, int height, int bitCount)
        : m_info(MakeFrameHeader(width, height, bitCount)), m_bits(m_info.biSizeImage) {}

    const BITMAPINFOHEADER& Info() const { return m_info; }
    const uint8_t* Frame(int index) {
        const int width = m_info.biWidth;
        const int height = m_info.biHeight;
        const int bytes = m_info.biBitCount / 8;
        const int side = std::max(2, height / 4);
        const int left = (index * 3) % std::max(1, width - side);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool inside =
                    x >= left && x < left + side && y >= height / 3 && y < height / 3 + side;
                const uint8_t level = inside ? 230 : static_cast<uint8_t>(20 + (x + y) % 32);
                StorePixel(&m_bits[static_cast<size_t>(y * width + x) * bytes], m_info.biBitCount,
                           level, level, inside ? 40 : level);
            }
        }
        return m_bits.data();
    }
    // The same picture as a captured frame.
    FramePtr Shot(int index) {
        const uint8_t* pBits = Frame(index);
        return MakeFrame(m_info, pBits, m_info.biSizeImage, static_cast<uint64_t>(index) + 1);
    }

private:
    BITMAPINFOHEADER m_info;
    std::vector<uint8_t> m_bits;
};

// Runs a program and returns what it wrote on standard output ("" when it failed).
inline std::string ProgramOutput(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return "";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return "";
    }
    return output;
}

// What ffprobe finds in a video file's first video stream.
struct CProbe {
    std::string strCodec;
    std::string strPixelFormat;
    int nWidth = 0;
    int nHeight = 0;
    int nFrames = -1;
    double dDuration = -1;
};

inline CProbe ProbeVideo(const std::string& path) {
    const std::string output = ProgramOutput(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,pix_fmt,width,height,nb_read_frames:format=duration", "-of",
         "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    CProbe probe;
    probe.strCodec = values["codec_name"];
    probe.strPixelFormat = values["pix_fmt"];
    probe.nWidth = std::atoi(values["width"].c_str());
    probe.nHeight = std::atoi(values["height"].c_str());
    if (!values["nb_read_frames"].empty()) {
        probe.nFrames = std::atoi(values["nb_read_frames"].c_str());
    }
    if (!values["duration"].empty()) {
        probe.dDuration = std::atof(values["duration"].c_str());
    }
    return probe;
}

// The names of a folder's entries (but the lock file of the test's own run).
inline std::set<std::string> FolderNames(const std::string& folder) {
    return FolderEntries(folder);
}
