#include "browser/PeriodLogReader.h"

#include "browser/EventLogReader.h"

#include <charconv>

namespace {

std::vector<std::string_view> Cells(std::string_view line) {
    std::vector<std::string_view> cells;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        cells.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) {
            return cells;
        }
        start = tab + 1;
    }
}

bool Number(std::string_view text, int32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

CPeriodLogReader::CPeriodLogReader(const CEventNames& names) : m_file(names.PeriodLogPath()) {}

bool CPeriodLogReader::ParseLine(std::string_view line) {
    const std::vector<std::string_view> cells = Cells(line);
    int32_t number = 0;
    if (cells.size() < 2 || !Number(cells[1], number) || number <= 0) {
        return false;
    }
    if (cells[0] == "start" && cells.size() >= 3) {
        CPeriodRecord& period = m_periods[number];
        if (period.nNumber == 0) {
            period.nNumber = number;
            period.nLocalStart = CEventLogReader::ParseTime(cells[2]);
        }
        return true;
    }
    if (cells[0] == "end" && cells.size() >= 7) {
        CPeriodRecord period;
        period.nNumber = number;
        period.nLocalStart = CEventLogReader::ParseTime(cells[2]);
        period.nLocalEnd = CEventLogReader::ParseTime(cells[3]);
        if (!Number(cells[4], period.nEvents) || !Number(cells[5], period.nLastEvent) ||
            period.nLocalEnd == 0) {
            return false;
        }
        if (cells.size() >= 8) {
            for (size_t start = 0; start < cells[7].size();) {
                const size_t comma = std::min(cells[7].find(',', start), cells[7].size());
                if (comma > start) {
                    period.aLabels.emplace_back(cells[7].substr(start, comma - start));
                }
                start = comma + 1;
            }
        }
        m_periods[number] = std::move(period);
        return true;
    }
    if (cells[0] == "object" && cells.size() >= 4 && !cells[2].empty()) {
        float score = 0.0f;
        std::from_chars(cells[3].data(), cells[3].data() + cells[3].size(), score);
        m_labels[number] = {std::string(cells[2]), score};
        return true;
    }
    return false;
}

bool CPeriodLogReader::Update() {
    const auto restart = [this] {
        m_periods.clear();
        m_labels.clear();
    };
    // Lines are written whole, each with its line break.
    return m_file.Read(restart, [this](std::string_view text, bool) {
        size_t used = 0;
        for (size_t end = text.find('\n'); end != std::string_view::npos;
             end = text.find('\n', used)) {
            ParseLine(text.substr(used, end - used));
            used = end + 1;
        }
        return used;
    });
}
