#include "web/WebConnection.h"

#include "actions/KeptEvents.h"
#include "browser/EventRecord.h"
#include "platform/Diagnostics.h"
#include "web/HttpText.h"
#include "web/Thumbnail.h"
#include "web/WebFeed.h"
#include "web/WebJson.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A response must make progress within WriteTimeout (the header and idle limits are the
// server's settings).
constexpr auto WriteTimeout = 60s;
constexpr auto StreamWriteTimeout = 30s;
constexpr size_t MaxHeaderBytes = 16 * 1024;
constexpr size_t MaxBodyBytes = 8 * 1024;
constexpr size_t ReadChunk = 4096;
constexpr size_t MaxQueuedUpdates = 256;
constexpr size_t MaxUpdateRead = 4096;
constexpr int DefaultEventLimit = 50;
constexpr int ThumbnailWidth = 320;
constexpr int MaxEventLimit = 500;
constexpr int WaitRoundUpMs = 999;
constexpr const char* CookieName = "ombrelix_session";
constexpr const char* Boundary = "ombrelixframe";
constexpr const char* ServerName = "Ombrelix";

using Request = http::request<http::string_body>;
using StringResponse = http::response<http::string_body>;

// A byte range of one file, in the form the file body of Beast reads: its size is the
// range's length and reads start at the range's first byte.
class CRangeFile {
public:
    CRangeFile() = default;
    ~CRangeFile() {
        beast::error_code ignored;
        close(ignored);
    }
    CRangeFile(CRangeFile&& other) noexcept
        : m_nFd(std::exchange(other.m_nFd, -1)), m_nFirst(other.m_nFirst),
          m_nLength(other.m_nLength), m_nPos(other.m_nPos) {}
    CRangeFile& operator=(CRangeFile&& other) noexcept {
        if (this != &other) {
            beast::error_code ignored;
            close(ignored);
            m_nFd = std::exchange(other.m_nFd, -1);
            m_nFirst = other.m_nFirst;
            m_nLength = other.m_nLength;
            m_nPos = other.m_nPos;
        }
        return *this;
    }
    CRangeFile(const CRangeFile&) = delete;
    CRangeFile& operator=(const CRangeFile&) = delete;

    // Opens path for reading; its whole size in fileSize. False when it is no regular file.
    bool OpenForRead(const std::string& path, uint64_t& fileSize) {
        m_nFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info {};
        if (m_nFd < 0 || ::fstat(m_nFd, &info) != 0 || !S_ISREG(info.st_mode)) {
            beast::error_code ignored;
            close(ignored);
            return false;
        }
        fileSize = uint64_t(info.st_size);
        m_nLength = fileSize;
        return true;
    }
    void SetRange(uint64_t first, uint64_t length) {
        m_nFirst = first;
        m_nLength = length;
        m_nPos = 0;
    }

    bool is_open() const { return m_nFd >= 0; }
    void close(beast::error_code& ec) {
        ec = {};
        if (m_nFd >= 0) {
            ::close(m_nFd);
            m_nFd = -1;
        }
    }
    void open(const char*, beast::file_mode, beast::error_code& ec) {
        ec = make_error_code(beast::errc::operation_not_supported);
    }
    uint64_t size(beast::error_code& ec) const {
        ec = {};
        return m_nLength;
    }
    uint64_t pos(beast::error_code& ec) const {
        ec = {};
        return m_nPos;
    }
    void seek(uint64_t offset, beast::error_code& ec) {
        ec = {};
        m_nPos = std::min(offset, m_nLength);
    }
    size_t read(void* buffer, size_t n, beast::error_code& ec) {
        ec = {};
        const size_t wanted = size_t(std::min<uint64_t>(n, m_nLength - m_nPos));
        for (;;) {
            const ssize_t got = ::pread(m_nFd, buffer, wanted, off_t(m_nFirst + m_nPos));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                ec = beast::error_code(errno, beast::system_category());
                return 0;
            }
            m_nPos += uint64_t(got);
            return size_t(got);
        }
    }
    size_t write(const void*, size_t, beast::error_code& ec) {
        ec = make_error_code(beast::errc::operation_not_supported);
        return 0;
    }

private:
    int m_nFd = -1;
    uint64_t m_nFirst = 0;
    uint64_t m_nLength = 0;
    uint64_t m_nPos = 0;
};
static_assert(beast::is_file<CRangeFile>::value);
using FileResponse = http::response<http::basic_file_body<CRangeFile>>;

// The headers every answer carries: what the browser may load and show, nothing sniffed.
template <class Body> void AddSafetyHeaders(http::response<Body>& response) {
    response.set(http::field::server, ServerName);
    response.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "same-origin");
    if (response.find(http::field::cache_control) == response.end()) {
        response.set(http::field::cache_control, "no-store");
    }
}

std::string ErrorJson(const std::string& text) {
    return JsonText(nlohmann::json{{"error", text}});
}

// The path and the query of a request target.
void SplitTarget(std::string_view target, std::string_view& path, std::string_view& query) {
    const size_t mark = target.find('?');
    path = target.substr(0, mark);
    query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

bool ParseInt(const std::string& text, int64_t& value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The picture of an event, in the order the event browser chooses one.
struct CPictureKind {
    uint8_t nFile;
    const char* pType;
};
constexpr CPictureKind PictureKinds[] = {
    {EventFile::Jpeg, "image/jpeg"}, {EventFile::Bmp, "image/bmp"}, {EventFile::Dib, "image/bmp"}};

// ---------------------------------------------------------------------------------------
// One HTTP connection; Derived gives the stream (plain or TLS).
template <class Derived> class CHttpSession : public ILiveViewer {
public:
    CHttpSession(const net::any_io_executor& executor, std::shared_ptr<CServerState> pState,
                 CConnectionSlot slot, beast::flat_buffer buffer, bool redirectOnly)
        : m_executor(executor), m_pState(std::move(pState)), m_slot(std::move(slot)),
          m_buffer(std::move(buffer)), m_bRedirectOnly(redirectOnly), m_watchdog(executor) {}

    // The live thread's picture (stream or snapshot), handed to the connection's strand.
    void Offer(const LivePicturePtr& picture) override {
        net::post(m_executor,
                  [self = Self().shared_from_this(), picture] { self->OnPicture(picture); });
    }

protected:
    enum class EMode { Requests, Snapshot, Stream, Done };

    Derived& Self() { return static_cast<Derived&>(*this); }
    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(Self().Stream()); }

    void ReadRequest() {
        m_parser.emplace();
        m_parser->header_limit(MaxHeaderBytes);
        m_parser->body_limit(MaxBodyBytes);
        if (m_bFirst || m_buffer.size() > 0) {
            m_bFirst = false;
            ReadHeader();
            return;
        }
        // Kept alive: wait for the first byte of the next request.
        Lowest().expires_after(m_pState->m_idleTimeout);
        Self().Stream().async_read_some(
            m_buffer.prepare(ReadChunk),
            [self = Self().shared_from_this()](beast::error_code ec, size_t n) {
                if (ec) {
                    return self->Close();
                }
                self->m_buffer.commit(n);
                self->ReadHeader();
            });
    }

    void ReadHeader() {
        Lowest().expires_after(m_pState->m_headerTimeout);
        http::async_read_header(Self().Stream(), m_buffer, *m_parser,
                                [self = Self().shared_from_this()](beast::error_code ec, size_t) {
                                    self->OnHeader(ec);
                                });
    }

    void OnHeader(beast::error_code ec) {
        if (ec) {
            return OnReadError(ec);
        }
        if (m_parser->is_done()) {
            return OnRequest();
        }
        const auto& header = m_parser->get();
        if (beast::iequals(header[http::field::expect], "100-continue")) {
            m_strInterim = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(Self().Stream(), net::buffer(m_strInterim),
                             [self = Self().shared_from_this()](beast::error_code e, size_t) {
                                 if (e) {
                                     return self->Close();
                                 }
                                 self->ReadBody();
                             });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        Lowest().expires_after(m_pState->m_headerTimeout);
        http::async_read(Self().Stream(), m_buffer, *m_parser,
                         [self = Self().shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) {
                                 return self->OnReadError(ec);
                             }
                             self->OnRequest();
                         });
    }

    void OnReadError(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            return SendError(http::status::request_header_fields_too_large,
                             "the request's header is larger than 16 KB", false);
        }
        if (ec == http::error::body_limit) {
            return SendError(http::status::payload_too_large, "the request is too large", false);
        }
        if (ec.category() == make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return SendError(http::status::bad_request, "the request does not parse", false);
        }
        Close();
    }

    // ---- answers ----

    template <class Body> void Send(std::shared_ptr<http::response<Body>> response) {
        AddSafetyHeaders(*response);
        if (m_bHead) {
            auto head = std::make_shared<http::response<http::empty_body>>(response->base());
            head->content_length(response->payload_size());
            return WriteResponse(head);
        }
        WriteResponse(response);
    }

    template <class Body> void WriteResponse(std::shared_ptr<http::response<Body>> response) {
        auto serializer = std::make_shared<http::response_serializer<Body>>(*response);
        m_eMode = EMode::Requests;
        WriteSome(std::move(response), std::move(serializer));
    }

    template <class Body>
    void WriteSome(std::shared_ptr<http::response<Body>> response,
                   std::shared_ptr<http::response_serializer<Body>> serializer) {
        Lowest().expires_after(WriteTimeout);
        http::async_write_some(Self().Stream(), *serializer,
                               [self = Self().shared_from_this(), response,
                                serializer](beast::error_code ec, size_t) mutable {
                                   if (ec) {
                                       return self->Close();
                                   }
                                   if (!serializer->is_done()) {
                                       return self->WriteSome(std::move(response),
                                                              std::move(serializer));
                                   }
                                   if (!response->keep_alive()) {
                                       return self->Close(false);
                                   }
                                   self->ReadRequest();
                               });
    }

    std::shared_ptr<StringResponse> Response(http::status status, std::string body,
                                             const char* type) {
        auto response = std::make_shared<StringResponse>(status, m_nVersion);
        response->set(http::field::content_type, type);
        response->keep_alive(m_bKeepAlive);
        response->body() = std::move(body);
        response->prepare_payload();
        return response;
    }

    void SendJson(const nlohmann::json& json, http::status status = http::status::ok) {
        Send(Response(status, JsonText(json), "application/json"));
    }

    void SendError(http::status status, const std::string& text, bool keepAlive = true) {
        m_bKeepAlive = m_bKeepAlive && keepAlive;
        Send(Response(status, ErrorJson(text), "application/json"));
    }

    // ---- requests ----

    void OnRequest() {
        Request request = m_parser->release();
        m_nVersion = request.version();
        m_bKeepAlive = request.keep_alive();
        m_bHead = request.method() == http::verb::head;
        m_strRange = std::string(request[http::field::range]);
        if (m_bRedirectOnly) {
            return Redirect(request);
        }
        std::string_view path;
        std::string_view query;
        SplitTarget(request.target(), path, query);
        const auto segments = PathSegments(path);
        const auto values = ParseQuery(query);
        if (!segments || !values) {
            return SendError(http::status::bad_request, "the request's address does not parse");
        }
        if (segments->empty() || (*segments)[0] != "api") {
            return ServePage(request, std::string(path));
        }
        Route(request, *segments, *values);
    }

    void Redirect(const Request& request) {
        const std::string host(request[http::field::host]);
        auto response =
            Response(http::status::moved_permanently, "This address is served over HTTPS only.\n",
                     "text/plain; charset=utf-8");
        if (!host.empty() && host.find_first_of("\r\n/\\") == std::string::npos) {
            response->set(http::field::location, "https://" + host + "/");
        }
        response->keep_alive(false);
        Send(response);
    }

    void ServePage(const Request& request, const std::string& path) {
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            return SendError(http::status::method_not_allowed, "pages are only read");
        }
        const CWebPages::CPage* page = m_pState->m_pages.Find(path);
        if (page == nullptr) {
            return SendError(http::status::not_found, "no such page");
        }
        auto response = Response(http::status::ok, page->strBody, page->strType.c_str());
        response->set(http::field::cache_control, "no-cache");
        Send(response);
    }

    // Changing requests come from the server's own pages: an Origin header, which browsers
    // send with them, must name this server.
    bool SameOrigin(const Request& request) const {
        const auto origin = request.find(http::field::origin);
        if (origin == request.end()) {
            return true;
        }
        const std::string scheme = m_pState->m_bTls ? "https://" : "http://";
        return origin->value() == scheme + std::string(request[http::field::host]);
    }

    std::string SessionToken(const Request& request) const {
        return CookieValue(request[http::field::cookie], CookieName);
    }

    void Route(const Request& request, const std::vector<std::string>& segments,
               const std::map<std::string, std::string>& query) {
        const http::verb method = request.method();
        const bool read = method == http::verb::get || method == http::verb::head;
        const size_t count = segments.size();
        if (count == 2 && (segments[1] == "login" || segments[1] == "logout")) {
            if (method != http::verb::post) {
                return SendError(http::status::method_not_allowed, "use POST");
            }
            if (!SameOrigin(request)) {
                return SendError(http::status::forbidden, "request from another site");
            }
            return segments[1] == "login" ? Login(request) : Logout(request);
        }
        const std::string token = SessionToken(request);
        const std::optional<CWebUser> user = m_pState->SessionUser(token, true);
        if (!user) {
            return SendError(http::status::unauthorized, "log in first");
        }
        if (count == 2 && segments[1] == "updates") {
            if (!websocket::is_upgrade(request)) {
                return SendError(http::status::upgrade_required, "a WebSocket address");
            }
            if (!SameOrigin(request)) {
                return SendError(http::status::forbidden, "request from another site");
            }
            return Self().ToWebSocket(Request(request), user->strName, token);
        }
        if (count == 6 && segments[1] == "cameras" && segments[3] == "events" &&
            segments[5] == "keep") {
            return KeepRoute(request, *user, segments);
        }
        if (!read) {
            return SendError(http::status::method_not_allowed, "this address is only read");
        }
        if (count == 2 && segments[1] == "me") {
            return Me(*user);
        }
        if (count >= 2 && segments[1] == "cameras") {
            if (count == 2) {
                return Cameras(*user);
            }
            // A viewer is refused every camera not on its list, whether it runs or not.
            if (!user->MaySee(segments[2])) {
                return SendError(http::status::forbidden, "not one of your cameras");
            }
            const std::optional<CWebCamera> camera = m_pState->Camera(segments[2]);
            if (!camera) {
                return SendError(http::status::not_found, "no such camera");
            }
            return CameraRoute(*camera, token, segments, query);
        }
        SendError(http::status::not_found, "no such address");
    }

    void CameraRoute(const CWebCamera& camera, const std::string& token,
                     const std::vector<std::string>& segments,
                     const std::map<std::string, std::string>& query) {
        const size_t count = segments.size();
        if (count == 3) {
            return SendJson(CameraJson(camera, m_pState->m_feed.State(camera.strName),
                                       m_pState->m_live.Latest(camera.strName), LocalOffsetNow()));
        }
        if (count == 4 && segments[3] == "live.mjpg") {
            if (m_bHead) {
                return SendError(http::status::method_not_allowed, "use GET");
            }
            return StartStream(camera, token);
        }
        if (count == 4 && segments[3] == "snapshot.jpg") {
            return StartSnapshot(camera);
        }
        if (count == 4 && segments[3] == "events") {
            return Events(camera, query);
        }
        if (count == 4 && segments[3] == "periods") {
            return Periods(camera, query);
        }
        if (count >= 5 && count <= 6 && segments[3] == "events") {
            int64_t sequence = 0;
            if (!ParseInt(segments[4], sequence) || sequence <= 0 || sequence > INT32_MAX) {
                return SendError(http::status::not_found, "no such event");
            }
            if (count == 5) {
                const auto event = m_pState->m_events.Event(camera, int32_t(sequence));
                if (!event) {
                    return SendError(http::status::not_found, "no such event");
                }
                return SendJson(EventJson(camera.strName, *event));
            }
            const bool download = query.count("download") != 0;
            if (segments[5] == "picture") {
                return Picture(camera, int32_t(sequence), download);
            }
            if (segments[5] == "clip") {
                return Clip(camera, int32_t(sequence), download);
            }
            if (segments[5] == "thumbnail") {
                return Thumbnail(camera, int32_t(sequence));
            }
        }
        SendError(http::status::not_found, "no such address");
    }

    // POST .../events/SEQ/keep: keep=1 (or JSON true) keeps the event's files from every
    // retention rule, keep=0 releases them. Admins only: a viewer watches. The mark is
    // written under the folder's lock, which a clean-up may hold, so off the I/O thread.
    void KeepRoute(const Request& request, const CWebUser& user,
                   const std::vector<std::string>& segments) {
        if (request.method() != http::verb::post) {
            return SendError(http::status::method_not_allowed, "use POST");
        }
        if (!SameOrigin(request)) {
            return SendError(http::status::forbidden, "request from another site");
        }
        if (user.eRole != EWebRole::Admin) {
            return SendError(http::status::forbidden, "only an admin keeps events");
        }
        if (!user.MaySee(segments[2])) {
            return SendError(http::status::forbidden, "not one of your cameras");
        }
        const std::optional<CWebCamera> camera = m_pState->Camera(segments[2]);
        int64_t sequence = 0;
        if (!camera || !ParseInt(segments[4], sequence) || sequence <= 0 || sequence > INT32_MAX ||
            !m_pState->m_events.Event(*camera, int32_t(sequence))) {
            return SendError(http::status::not_found, "no such event");
        }
        const std::optional<bool> keep = KeepField(request);
        if (!keep) {
            return SendError(http::status::bad_request, "keep is 1 or 0");
        }
        auto self = Self().shared_from_this();
        const bool queued = m_pState->m_hasher.Post([self, camera = *camera, sequence, keep] {
            std::string error;
            const bool ok = SetEventKept(camera.strStoreFolder, camera.strPrefix, camera.nSource,
                                         int32_t(sequence), *keep, error);
            net::post(self->m_executor, [self, camera, sequence, ok, error] {
                self->FinishKeep(camera, int32_t(sequence), ok, error);
            });
        });
        if (!queued) {
            SendError(http::status::service_unavailable, "busy; try again");
        }
    }

    static std::optional<bool> KeepField(const Request& request) {
        const std::string type(request[http::field::content_type]);
        if (type.rfind("application/json", 0) == 0) {
            const nlohmann::json json = nlohmann::json::parse(request.body(), nullptr, false);
            if (json.is_object() && json.contains("keep") && json["keep"].is_boolean()) {
                return json["keep"].get<bool>();
            }
            return std::nullopt;
        }
        const auto fields = ParseQuery(request.body());
        if (!fields || fields->count("keep") == 0) {
            return std::nullopt;
        }
        const std::string& value = fields->at("keep");
        if (value == "1" || value == "0") {
            return value == "1";
        }
        return std::nullopt;
    }

    void FinishKeep(const CWebCamera& camera, int32_t sequence, bool ok, const std::string& error) {
        if (!ok) {
            return SendError(http::status::internal_server_error,
                             "the event could not be marked: " + error);
        }
        const auto event = m_pState->m_events.Event(camera, sequence);
        if (!event) {
            return SendError(http::status::not_found, "no such event");
        }
        SendJson(EventJson(camera.strName, *event));
    }

    void Me(const CWebUser& user) {
        nlohmann::json cameras = nlohmann::json::array();
        for (const CWebCamera& camera : m_pState->m_cameras.Cameras()) {
            if (user.MaySee(camera.strName)) {
                cameras.push_back(camera.strName);
            }
        }
        SendJson({{"user", user.strName}, {"role", RoleName(user.eRole)}, {"cameras", cameras}});
    }

    void Cameras(const CWebUser& user) {
        nlohmann::json cameras = nlohmann::json::array();
        const int64_t offset = LocalOffsetNow();
        for (const CWebCamera& camera : m_pState->m_cameras.Cameras()) {
            if (user.MaySee(camera.strName)) {
                cameras.push_back(CameraJson(camera, m_pState->m_feed.State(camera.strName),
                                             m_pState->m_live.Latest(camera.strName), offset));
            }
        }
        SendJson({{"user", user.strName}, {"role", RoleName(user.eRole)}, {"cameras", cameras}});
    }

    // Reads ?limit=N (50 unless given, 500 at most); false after the answer when it is bad.
    bool LimitOf(const std::map<std::string, std::string>& query, int64_t& limit) {
        limit = DefaultEventLimit;
        if (const auto it = query.find("limit"); it != query.end() && !it->second.empty()) {
            if (!ParseInt(it->second, limit) || limit <= 0) {
                SendError(http::status::bad_request, "limit is a positive number");
                return false;
            }
            limit = std::min<int64_t>(limit, MaxEventLimit);
        }
        return true;
    }

    void Periods(const CWebCamera& camera, const std::map<std::string, std::string>& query) {
        int64_t limit = 0;
        if (!LimitOf(query, limit)) {
            return;
        }
        nlohmann::json list = nlohmann::json::array();
        const std::vector<CPeriodRecord> periods = m_pState->m_events.Periods(camera);
        for (const CPeriodRecord& period : periods) {
            if (int64_t(list.size()) < limit) {
                list.push_back(PeriodJson(camera.strName, period));
            }
        }
        SendJson({{"camera", camera.strName},
                  {"periods", list},
                  {"more", int64_t(periods.size()) > limit}});
    }

    // The number of the period an event belongs to, 0 for none: the last period that began
    // at or before it, while it goes on or up to its last event.
    static int32_t PeriodOf(const std::map<int32_t, CPeriodRecord>& periods, int32_t sequence) {
        auto it = periods.upper_bound(sequence);
        if (it == periods.begin()) {
            return 0;
        }
        --it;
        return it->second.Open() || sequence <= it->second.nLastEvent ? it->first : 0;
    }

    void Events(const CWebCamera& camera, const std::map<std::string, std::string>& query) {
        std::optional<int64_t> day;
        int64_t before = 0;
        int64_t period = 0;
        int64_t limit = DefaultEventLimit;
        if (const auto it = query.find("day"); it != query.end() && !it->second.empty()) {
            day = ParseDay(it->second);
            if (!day) {
                return SendError(http::status::bad_request, "day is YYYY-MM-DD");
            }
        }
        if (const auto it = query.find("before"); it != query.end() && !it->second.empty()) {
            if (!ParseInt(it->second, before) || before <= 0) {
                return SendError(http::status::bad_request, "before is an event number");
            }
        }
        if (const auto it = query.find("period"); it != query.end() && !it->second.empty()) {
            if (!ParseInt(it->second, period) || period <= 0) {
                return SendError(http::status::bad_request, "period is a period's number");
            }
        }
        if (!LimitOf(query, limit)) {
            return;
        }
        const std::vector<CEventRecord> events = m_pState->m_events.Events(camera);
        std::map<int32_t, CPeriodRecord> periods;
        for (CPeriodRecord& record : m_pState->m_events.Periods(camera)) {
            periods.emplace(record.nNumber, std::move(record));
        }
        nlohmann::json list = nlohmann::json::array();
        std::set<int64_t, std::greater<>> eventDays; // newest first
        bool more = false;
        for (const CEventRecord& event : events) {
            const bool dated = event.nLocalTime != 0;
            const int64_t eventDay = event.nLocalTime / SecondsPerDay;
            if (dated) {
                eventDays.insert(eventDay);
            }
            const int32_t eventPeriod = PeriodOf(periods, event.nSequence);
            if ((day && (!dated || eventDay != *day)) ||
                (before != 0 && event.nSequence >= before) ||
                (period != 0 && eventPeriod != period)) {
                continue;
            }
            if (int64_t(list.size()) >= limit) {
                more = true;
                continue;
            }
            nlohmann::json json = EventJson(camera.strName, event);
            json["period"] = eventPeriod != 0 ? nlohmann::json(eventPeriod) : nlohmann::json();
            list.push_back(std::move(json));
        }
        nlohmann::json days = nlohmann::json::array();
        for (const int64_t d : eventDays) {
            days.push_back(DayText(d));
        }
        SendJson({{"camera", camera.strName}, {"events", list}, {"more", more}, {"days", days}});
    }

    void Picture(const CWebCamera& camera, int32_t sequence, bool download) {
        for (const CPictureKind& kind : PictureKinds) {
            const std::string path = CWebEvents::FilePath(camera, sequence, kind.nFile);
            if (!path.empty()) {
                return SendFile(path, kind.pType, false,
                                download ? CWebEvents::FileName(camera, sequence, kind.nFile)
                                         : std::string());
            }
        }
        SendError(http::status::not_found, "the event has no picture (yet)");
    }

    // A small JPEG of the event's picture; kept by the browser, as it never changes.
    void Thumbnail(const CWebCamera& camera, int32_t sequence) {
        for (const CPictureKind& kind : PictureKinds) {
            const std::string path = CWebEvents::FilePath(camera, sequence, kind.nFile);
            std::vector<uint8_t> jpeg;
            if (!path.empty() &&
                MakeThumbnail(path, kind.nFile == EventFile::Jpeg, ThumbnailWidth, jpeg)) {
                auto response =
                    Response(http::status::ok, std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
                response->set(http::field::cache_control, "private, max-age=86400");
                return Send(response);
            }
        }
        SendError(http::status::not_found, "the event has no picture (yet)");
    }

    void Clip(const CWebCamera& camera, int32_t sequence, bool download) {
        const std::string path = CWebEvents::FilePath(camera, sequence, EventFile::Clip);
        if (path.empty()) {
            return SendError(http::status::not_found, "the event has no clip");
        }
        SendFile(path, "video/mp4", true,
                 download ? CWebEvents::FileName(camera, sequence, EventFile::Clip)
                          : std::string());
    }

    // A file of an event, whole or the byte range a Range header asks for (clips).
    void SendFile(const std::string& path, const char* type, bool ranged,
                  const std::string& downloadName) {
        CRangeFile file;
        uint64_t size = 0;
        if (!file.OpenForRead(path, size)) {
            return SendError(http::status::not_found, "the file went");
        }
        http::status status = http::status::ok;
        std::string contentRange;
        if (ranged) {
            CByteRange range;
            switch (ParseRange(m_strRange, size, range)) {
            case ERangeResult::Unsatisfiable: {
                auto response = Response(http::status::range_not_satisfiable,
                                         ErrorJson("no such range"), "application/json");
                response->set(http::field::content_range, "bytes */" + std::to_string(size));
                return Send(response);
            }
            case ERangeResult::Partial:
                file.SetRange(range.nFirst, range.nLength);
                status = http::status::partial_content;
                contentRange = "bytes " + std::to_string(range.nFirst) + "-" +
                               std::to_string(range.nFirst + range.nLength - 1) + "/" +
                               std::to_string(size);
                break;
            case ERangeResult::Whole:
                break;
            }
        }
        auto response = std::make_shared<FileResponse>(status, m_nVersion);
        beast::error_code ec;
        response->body().reset(std::move(file), ec);
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "private, no-cache");
        if (ranged) {
            response->set(http::field::accept_ranges, "bytes");
        }
        if (!contentRange.empty()) {
            response->set(http::field::content_range, contentRange);
        }
        if (!downloadName.empty()) {
            response->set(http::field::content_disposition,
                          "attachment; filename=\"" + downloadName + "\"");
        }
        response->keep_alive(m_bKeepAlive);
        response->prepare_payload();
        Send(response);
    }

    // ---- login ----

    void Login(const Request& request) {
        const int64_t now = m_pState->NowMs();
        const std::string& address = m_slot.Address();
        if (const int64_t wait = m_pState->m_throttle.WaitMs(address, now); wait > 0) {
            auto response =
                Response(http::status::too_many_requests,
                         ErrorJson("too many failed logins; wait a moment"), "application/json");
            response->set(http::field::retry_after, std::to_string((wait + WaitRoundUpMs) / 1000));
            return Send(response);
        }
        std::string name;
        std::string password;
        if (!LoginFields(request, name, password)) {
            return SendError(http::status::bad_request, "user and password are needed");
        }
        const std::optional<CWebUser> user = m_pState->User(name);
        // An unknown user costs the same hash as a known one, so the answer's time does not
        // tell which names exist.
        const std::string hash = user ? user->strHash : std::string();
        auto self = Self().shared_from_this();
        const bool queued = m_pState->m_hasher.Post([self, hash, password, name]() mutable {
            const bool ok =
                hash.empty() ? (VerifyDummy(password), false) : VerifyWebPassword(hash, password);
            std::fill(password.begin(), password.end(), '\0');
            net::post(self->m_executor, [self, ok, name] { self->FinishLogin(ok, name); });
        });
        std::fill(password.begin(), password.end(), '\0');
        if (!queued) {
            auto response =
                Response(http::status::service_unavailable,
                         ErrorJson("too many logins at once; try again"), "application/json");
            response->set(http::field::retry_after, "1");
            Send(response);
        }
    }

    static void VerifyDummy(const std::string& password) {
        static const std::string dummy = [] {
            std::string encoded;
            std::string error;
            HashWebPassword("ombrelix unknown user", encoded, error);
            return encoded;
        }();
        VerifyWebPassword(dummy, password);
    }

    static bool LoginFields(const Request& request, std::string& name, std::string& password) {
        const std::string type(request[http::field::content_type]);
        if (type.rfind("application/json", 0) == 0) {
            const nlohmann::json json = nlohmann::json::parse(request.body(), nullptr, false);
            if (!json.is_object() || !json.contains("user") || !json.contains("password") ||
                !json["user"].is_string() || !json["password"].is_string()) {
                return false;
            }
            name = json["user"].get<std::string>();
            password = json["password"].get<std::string>();
        } else {
            const auto fields = ParseQuery(request.body());
            if (!fields || fields->count("user") == 0 || fields->count("password") == 0) {
                return false;
            }
            name = fields->at("user");
            password = fields->at("password");
        }
        return !name.empty() && !password.empty();
    }

    void FinishLogin(bool ok, const std::string& name) {
        const std::string& address = m_slot.Address();
        const std::optional<CWebUser> user = ok ? m_pState->User(name) : std::nullopt;
        if (!user) {
            if (m_pState->m_throttle.Failed(address, m_pState->NowMs())) {
                m_pState->m_failures.Fail("too many failed logins", address,
                                          "each further attempt waits 2^(n-5) s, up to 60 s");
            }
            return SendError(http::status::unauthorized, "wrong user or password");
        }
        if (m_pState->m_throttle.Succeeded(address)) {
            m_pState->m_failures.Succeed("too many failed logins", address);
        }
        const std::string token = m_pState->m_sessions.Create(user->strName);
        if (token.empty()) {
            return SendError(http::status::internal_server_error, "no session could be made");
        }
        auto response = Response(
            http::status::ok, JsonText({{"user", user->strName}, {"role", RoleName(user->eRole)}}),
            "application/json");
        response->set(http::field::set_cookie, std::string(CookieName) + "=" + token +
                                                   "; Path=/; HttpOnly; SameSite=Strict" +
                                                   (m_pState->m_bTls ? "; Secure" : ""));
        Send(response);
    }

    void Logout(const Request& request) {
        const std::string token = SessionToken(request);
        if (!token.empty()) {
            m_pState->m_sessions.End(token);
            m_pState->EndSinksOfToken(token);
        }
        auto response =
            Response(http::status::ok, JsonText({{"logged_out", true}}), "application/json");
        response->set(http::field::set_cookie,
                      std::string(CookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                          (m_pState->m_bTls ? "; Secure" : ""));
        Send(response);
    }

    // ---- live pictures ----

    void StartSnapshot(const CWebCamera& camera) {
        m_eMode = EMode::Snapshot;
        Lowest().expires_never();
        m_pState->m_live.AddOnce(camera.strName, Self().shared_from_this());
    }

    void StartStream(const CWebCamera& camera, const std::string& token) {
        m_eMode = EMode::Stream;
        m_strCamera = camera.strName;
        m_strToken = token;
        auto response =
            std::make_shared<http::response<http::empty_body>>(http::status::ok, m_nVersion);
        response->set(http::field::content_type,
                      std::string("multipart/x-mixed-replace; boundary=") + Boundary);
        response->keep_alive(false);
        AddSafetyHeaders(*response);
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*response);
        m_bWriting = true;
        Lowest().expires_never();
        ArmWatchdog();
        http::async_write_header(
            Self().Stream(), *serializer,
            [self = Self().shared_from_this(), response, serializer](beast::error_code ec, size_t) {
                self->m_bWriting = false;
                self->m_watchdog.cancel();
                if (ec) {
                    return self->Close();
                }
                self->WatchForClose();
                self->m_pState->m_live.Add(self->m_strCamera, self);
                self->SendPending();
            });
    }

    // A streaming client sends nothing more; a read that ends tells it went away.
    void WatchForClose() {
        m_buffer.clear();
        Self().Stream().async_read_some(
            m_buffer.prepare(ReadChunk),
            [self = Self().shared_from_this()](beast::error_code ec, size_t) {
                if (ec) {
                    return self->Close();
                }
                self->WatchForClose();
            });
    }

    void ArmWatchdog() {
        m_watchdog.expires_after(StreamWriteTimeout);
        m_watchdog.async_wait([self = Self().shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->Close();
            }
        });
    }

    void OnPicture(const LivePicturePtr& picture) {
        if (m_eMode == EMode::Snapshot) {
            if (!picture) {
                return SendError(http::status::service_unavailable,
                                 "the camera has no picture now");
            }
            auto response =
                Response(http::status::ok, std::string(picture->jpeg.begin(), picture->jpeg.end()),
                         "image/jpeg");
            return Send(response);
        }
        if (m_eMode != EMode::Stream || !picture) {
            return;
        }
        m_pPending = picture;
        if (!m_bWriting) {
            SendPending();
        }
    }

    // Sends the newest picture, once; a picture that came while one was on its way replaced
    // any before it, so a slow viewer never gets a backlog.
    void SendPending() {
        if (!m_pPending || m_eMode != EMode::Stream) {
            return;
        }
        const std::optional<CWebUser> user = m_pState->SessionUser(m_strToken, false);
        if (!user || !user->MaySee(m_strCamera)) {
            return Close();
        }
        m_pSending = std::move(m_pPending);
        m_pPending.reset();
        m_strPartHeader = std::string("--") + Boundary +
                          "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                          std::to_string(m_pSending->jpeg.size()) + "\r\n\r\n";
        const std::array<net::const_buffer, 3> buffers = {
            net::buffer(m_strPartHeader), net::buffer(m_pSending->jpeg), net::buffer("\r\n", 2)};
        m_bWriting = true;
        ArmWatchdog();
        net::async_write(Self().Stream(), buffers,
                         [self = Self().shared_from_this()](beast::error_code ec, size_t) {
                             self->m_bWriting = false;
                             self->m_watchdog.cancel();
                             self->m_pSending.reset();
                             if (ec) {
                                 return self->Close();
                             }
                             self->SendPending();
                         });
    }

    // Ends the connection: hard closes it at once (a failure, a timeout, a client gone),
    // else only the sending side ends, after a complete answer.
    void Close(bool hard = true) {
        if (m_eMode == EMode::Done) {
            return;
        }
        const bool streaming = m_eMode == EMode::Stream;
        m_eMode = EMode::Done;
        m_watchdog.cancel();
        if (streaming) {
            m_pState->m_live.Remove(m_strCamera, this);
        }
        beast::error_code ignored;
        tcp::socket& socket = Lowest().socket();
        socket.shutdown(hard ? tcp::socket::shutdown_both : tcp::socket::shutdown_send, ignored);
        if (hard) {
            socket.close(ignored);
        }
    }

    net::any_io_executor m_executor;
    std::shared_ptr<CServerState> m_pState;
    CConnectionSlot m_slot;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_strRange; // the Range header of the request in hand
    const bool m_bRedirectOnly;
    bool m_bFirst = true;
    unsigned m_nVersion = 11;
    bool m_bKeepAlive = true;
    bool m_bHead = false;
    std::string m_strInterim;
    EMode m_eMode = EMode::Requests;
    std::string m_strCamera;
    std::string m_strToken;
    LivePicturePtr m_pPending;
    LivePicturePtr m_pSending;
    std::string m_strPartHeader;
    bool m_bWriting = false;
    net::steady_timer m_watchdog; // ends a stream whose client takes no picture in time
};

// ---------------------------------------------------------------------------------------
// The live updates of one logged-in page: every change of a camera its user may see.
template <class Stream>
class CUpdateSession final : public IUpdateSink,
                             public std::enable_shared_from_this<CUpdateSession<Stream>> {
public:
    // How often the session is checked to be still live (expired, logged out elsewhere).
    static constexpr auto SessionCheck = 30s;

    CUpdateSession(Stream&& stream, std::shared_ptr<CServerState> pState, CConnectionSlot slot,
                   std::string user, std::string token)
        : m_ws(std::move(stream)), m_pState(std::move(pState)), m_slot(std::move(slot)),
          m_strUser(std::move(user)), m_strToken(std::move(token)), m_timer(m_ws.get_executor()) {}

    void Start(Request request) {
        beast::get_lowest_layer(m_ws).expires_never();
        auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeout.handshake_timeout = m_pState->m_headerTimeout;
        timeout.idle_timeout = m_pState->m_idleTimeout;
        timeout.keep_alive_pings = true;
        m_ws.set_option(timeout);
        m_ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, ServerName);
        }));
        m_ws.read_message_max(MaxUpdateRead);
        m_request = std::move(request);
        m_ws.async_accept(m_request, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) {
                return;
            }
            self->m_bOpen = true;
            self->m_pState->AddSink(self);
            self->Read();
            self->CheckLater();
        });
    }

    void Post(std::shared_ptr<const std::string> text) override {
        net::post(m_ws.get_executor(), [self = this->shared_from_this(), text] {
            if (!self->m_bOpen || self->m_bEnding) {
                return;
            }
            // A page that takes nothing for this long is not reading; it reloads.
            if (self->m_queue.size() >= MaxQueuedUpdates) {
                return self->EndHere();
            }
            self->m_queue.push_back(text);
            if (self->m_queue.size() == 1) {
                self->Write();
            }
        });
    }

    void End() override {
        net::post(m_ws.get_executor(), [self = this->shared_from_this()] { self->EndHere(); });
    }
    const std::string& User() const override { return m_strUser; }
    const std::string& Token() const override { return m_strToken; }

private:
    void Read() {
        m_ws.async_read(m_buffer, [self = this->shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                self->m_bOpen = false;
                self->m_timer.cancel();
                return;
            }
            // The page says nothing the server acts on.
            self->m_buffer.consume(self->m_buffer.size());
            self->Read();
        });
    }

    void Write() {
        m_ws.text(true);
        m_ws.async_write(net::buffer(*m_queue.front()),
                         [self = this->shared_from_this()](beast::error_code ec, size_t) {
                             self->m_queue.pop_front();
                             if (ec) {
                                 self->m_bOpen = false;
                                 self->m_queue.clear();
                                 return;
                             }
                             if (self->m_bEnding) {
                                 return self->CloseNow();
                             }
                             if (!self->m_queue.empty()) {
                                 self->Write();
                             }
                         });
    }

    void CheckLater() {
        m_timer.expires_after(SessionCheck);
        m_timer.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (ec || !self->m_bOpen) {
                return;
            }
            if (!self->m_pState->SessionUser(self->m_strToken, false)) {
                return self->EndHere();
            }
            self->CheckLater();
        });
    }

    void EndHere() {
        if (!m_bOpen || m_bEnding) {
            return;
        }
        m_bEnding = true;
        m_timer.cancel();
        if (m_queue.empty()) {
            CloseNow();
        }
    }

    void CloseNow() {
        m_queue.clear();
        m_ws.async_close(
            websocket::close_code::policy_error,
            [self = this->shared_from_this()](beast::error_code) { self->m_bOpen = false; });
    }

    websocket::stream<Stream> m_ws;
    std::shared_ptr<CServerState> m_pState;
    CConnectionSlot m_slot;
    const std::string m_strUser;
    const std::string m_strToken;
    net::steady_timer m_timer;
    Request m_request;
    beast::flat_buffer m_buffer;
    std::deque<std::shared_ptr<const std::string>> m_queue;
    bool m_bOpen = false;
    bool m_bEnding = false;
};

// ---------------------------------------------------------------------------------------
class CPlainSession final : public CHttpSession<CPlainSession>,
                            public std::enable_shared_from_this<CPlainSession> {
public:
    CPlainSession(beast::tcp_stream&& stream, std::shared_ptr<CServerState> pState,
                  CConnectionSlot slot, beast::flat_buffer buffer, bool redirectOnly)
        : CHttpSession(stream.get_executor(), std::move(pState), std::move(slot), std::move(buffer),
                       redirectOnly),
          m_stream(std::move(stream)) {}

    void Run() {
        net::dispatch(m_stream.get_executor(),
                      [self = shared_from_this()] { self->ReadRequest(); });
    }
    beast::tcp_stream& Stream() { return m_stream; }

    void ToWebSocket(Request request, const std::string& user, const std::string& token) {
        m_eMode = EMode::Done;
        std::make_shared<CUpdateSession<beast::tcp_stream>>(std::move(m_stream), m_pState,
                                                            std::move(m_slot), user, token)
            ->Start(std::move(request));
    }

private:
    beast::tcp_stream m_stream;
};

class CTlsSession final : public CHttpSession<CTlsSession>,
                          public std::enable_shared_from_this<CTlsSession> {
public:
    CTlsSession(beast::tcp_stream&& stream, ssl::context& context,
                std::shared_ptr<CServerState> pState, CConnectionSlot slot,
                beast::flat_buffer buffer)
        : CHttpSession(stream.get_executor(), std::move(pState), std::move(slot), std::move(buffer),
                       false),
          m_stream(std::move(stream), context) {}

    void Run() {
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
            beast::get_lowest_layer(self->m_stream).expires_after(self->m_pState->m_headerTimeout);
            self->m_stream.async_handshake(ssl::stream_base::server, self->m_buffer.data(),
                                           [self](beast::error_code ec, size_t used) {
                                               if (ec) {
                                                   return self->Close();
                                               }
                                               self->m_buffer.consume(used);
                                               self->ReadRequest();
                                           });
        });
    }
    beast::ssl_stream<beast::tcp_stream>& Stream() { return m_stream; }

    void ToWebSocket(Request request, const std::string& user, const std::string& token) {
        m_eMode = EMode::Done;
        std::make_shared<CUpdateSession<beast::ssl_stream<beast::tcp_stream>>>(
            std::move(m_stream), m_pState, std::move(m_slot), user, token)
            ->Start(std::move(request));
    }

private:
    beast::ssl_stream<beast::tcp_stream> m_stream;
};

// Tells TLS from plain HTTP by the first bytes on a TLS-only address.
class CDetectSession final : public std::enable_shared_from_this<CDetectSession> {
public:
    CDetectSession(tcp::socket&& socket, ssl::context& context,
                   std::shared_ptr<CServerState> pState, CConnectionSlot slot)
        : m_stream(std::move(socket)), m_context(context), m_pState(std::move(pState)),
          m_slot(std::move(slot)) {}

    void Run() {
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
            self->m_stream.expires_after(self->m_pState->m_headerTimeout);
            beast::async_detect_ssl(self->m_stream, self->m_buffer,
                                    [self](beast::error_code ec, bool tls) {
                                        if (!ec) {
                                            self->Hand(tls);
                                        }
                                    });
        });
    }

private:
    void Hand(bool tls) {
        if (tls) {
            std::make_shared<CTlsSession>(std::move(m_stream), m_context, m_pState,
                                          std::move(m_slot), std::move(m_buffer))
                ->Run();
        } else {
            std::make_shared<CPlainSession>(std::move(m_stream), m_pState, std::move(m_slot),
                                            std::move(m_buffer), true)
                ->Run();
        }
    }

    beast::tcp_stream m_stream;
    ssl::context& m_context;
    std::shared_ptr<CServerState> m_pState;
    CConnectionSlot m_slot;
    beast::flat_buffer m_buffer;
};

} // namespace

void ServeConnection(tcp::socket socket, std::shared_ptr<CServerState> pState, CConnectionSlot slot,
                     ssl::context* pTls) {
    if (pTls != nullptr) {
        std::make_shared<CDetectSession>(std::move(socket), *pTls, std::move(pState),
                                         std::move(slot))
            ->Run();
    } else {
        std::make_shared<CPlainSession>(beast::tcp_stream(std::move(socket)), std::move(pState),
                                        std::move(slot), beast::flat_buffer(), false)
            ->Run();
    }
}
