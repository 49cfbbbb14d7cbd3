// Puts per second of a 230 KB image over loopback: through a camera's kept FTP session,
// and with one `curl -T` process (connect, login, put, quit) per file. Both in active mode
// against the same local pyftpdlib server.
#include "net/FtpSession.h"

#include "tests/FtpServer.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <random>
#include <spawn.h>
#include <sys/wait.h>

namespace {

constexpr size_t ImageBytes = 230 * 1024;

struct CBenchServer {
    CBenchServer() {
        std::string bytes(ImageBytes, '\0');
        std::mt19937 generator(7);
        for (char& c : bytes) {
            c = static_cast<char>(generator());
        }
        WriteWholeFile(m_local.File("img000001-00.bmp"), bytes);
        std::filesystem::create_directory(m_server.Root() + "/images");
    }
    std::string Image() const { return m_local.File("img000001-00.bmp"); }

    CFtpServer m_server;
    CTempDir m_local;
};

CBenchServer& Server() {
    static CBenchServer server;
    return server;
}

bool ServerReady(benchmark::State& state) {
    if (Server().m_server.State() != CFtpServer::Status::Running) {
        state.SkipWithError("the FTP server (python3-pyftpdlib) did not start");
        return false;
    }
    return true;
}

void BM_KeptConnection(benchmark::State& state) {
    if (!ServerReady(state)) {
        return;
    }
    auto pSession = CFtpSession::Open(CFtpSession::ServerUrl(Server().m_server.Address()));
    std::string error;
    if (!pSession || !pSession->Connect(CFtpLogin{}, "/images", error)) {
        state.SkipWithError(("no connection: " + error).c_str());
        return;
    }
    for (auto _ : state) {
        if (!pSession->PutFile(Server().Image())) {
            state.SkipWithError("a put failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * ImageBytes));
}
BENCHMARK(BM_KeptConnection)->UseRealTime();

void BM_CurlProcessPerFile(benchmark::State& state) {
    if (!ServerReady(state)) {
        return;
    }
    const std::string image = Server().Image();
    const std::string url = "ftp://" + Server().m_server.Address() + "/%2Fimages/";
    char* argv[] = {const_cast<char*>("curl"),       const_cast<char*>("-sS"),
                    const_cast<char*>("--ftp-port"), const_cast<char*>("-"),
                    const_cast<char*>("-T"),         const_cast<char*>(image.c_str()),
                    const_cast<char*>(url.c_str()),  nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        int status = -1;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl -T failed (is the curl program installed?)");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * ImageBytes));
}
BENCHMARK(BM_CurlProcessPerFile)->UseRealTime();

// Prints the usual table, then the two rates and their ratio.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred && run.real_accumulated_time > 0) {
                m_rates[run.benchmark_name()] = double(run.iterations) / run.real_accumulated_time;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double kept = m_rates["BM_KeptConnection/real_time"];
        const double spawned = m_rates["BM_CurlProcessPerFile/real_time"];
        std::printf("230 KB puts per second: kept connection %.1f, curl -T per file %.1f\n", kept,
                    spawned);
        if (kept > 0 && spawned > 0) {
            std::printf("ratio kept / per-process: %.2f\n", kept / spawned);
        }
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
