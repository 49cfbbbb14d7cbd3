#pragma once

#include "event/EventAction.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class CFailureTracker;

// Text made safe as one path segment of a relative link: every byte but the unreserved
// letters, digits and "-._~" becomes %XX (UTF-8 bytes one by one).
std::string PercentEncode(std::string_view text);

// The column names of the text log's header line for the camera's column choices.
std::vector<std::string> LogHeaderCells(const CCameraSettings& settings);
// The cells of one text log line (every cell ends with a tab).
std::vector<std::string> SplitLogLine(std::string_view line);

// The file name of the picture the HTML log shows for an event: its JPEG when the store
// placed one for it or is converting one (placed with a later event), else its BMP when
// the store wrote one; empty otherwise (a DIB only, which browsers do not show, or no
// file at all), so no row links a picture that never comes.
std::string HtmlLogPicture(const CCameraSettings& settings, const CEvent& event);

// The column a camera that checks objects adds before the picture: what confirmed the
// event's motion period, as HtmlLogObjectCell writes it ("person 0.87 at 120, 40 (64 x 150)").
constexpr const char* ObjectColumn = "Object";
std::string HtmlLogObjectCell(const CEventObject& object);

// Appends rows to an HTML log file and keeps it a complete document: the file always ends
// with a fixed tail (the closing tags), so an append overwrites only that tail with the
// new rows and the tail again. The header row goes first when the file is new or when
// bHeader is set. One write under an exclusive advisory lock, since every camera appends
// to the shared file; a failed write is trimmed back and the old tail put back. False
// with error set (strerror text) when the file could not be written.
bool AppendHtmlLogRows(const std::string& path, const std::string& header, const std::string& row,
                       bool bHeader, std::string& error);

// Takes the picture links out of the rows of events (sorted, of the camera of prefix and
// source) in an HTML log file, in place and under its lock: each row keeps its cells, its
// picture cell is blanked to its own length, and nothing else of the file is written.
// Rows come in event order, so the search starts at from and leaves from after the last
// row it looked at. A missing file has nothing to take out. False with error set when the
// file could not be read or written.
bool DropHtmlLogPictures(const std::string& path, std::string_view prefix, int32_t source,
                         const std::vector<int32_t>& events, off_t& from, std::string& error);

// What a diagnostic says of an HTML log that cannot be written.
constexpr const char* HtmlLogFailure = "cannot write HTML log";
// The two HTML logs a camera writes in its folder: its own "log<source>.html" and the
// shared "log.html".
std::vector<std::string> HtmlLogPaths(const CCameraSettings& settings);

// The HTML form of the event log: when the camera logs in the "HTML" format it writes
// "log.html" and "log<source>.html" beside the text logs, one table row per event with
// the text log line's cells (and, for a camera that checks objects, what its check found)
// and a thumbnail linking the event's picture. Runs after the
// text log in the chain and takes its cells from the event's text line.
class CHtmlLog final : public IEventAction {
public:
    // failures hears of a log that cannot be written and of its recovery.
    explicit CHtmlLog(CFailureTracker& failures);

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnEvent(CEvent& event) override;
    // The JPEG of the last event comes with the store's close, or never: its row then loses
    // its link.
    void Close() override;

    // The row of one event and the header row, as written.
    static std::string HeaderRow(const CCameraSettings& settings);
    static std::string EventRow(const CCameraSettings& settings, const CEvent& event);

private:
    // The events whose pictures went lose their links in both files.
    bool DropGonePictures(const CCameraSettings& s, const std::vector<int32_t>& events,
                          const std::vector<std::string>& paths, std::string& error);

    std::shared_ptr<const CCameraSettings> m_pSettings;
    CFailureTracker& m_failures;
    std::map<std::string, off_t> m_searchFrom; // per file: where its next gone row is sought
    int32_t m_nComingEvent = 0;                // the last event whose row links a JPEG to come
    std::string m_strComingJpeg;
    // Like the text log: a camera's first entry starts with a header row.
    bool m_bLogStarted = false;
};
