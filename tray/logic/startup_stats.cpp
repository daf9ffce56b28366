// The start-up window's figures: the protected count, the user's items and the files saved
// in the last seven days, whose day counters move forward here.
#include <cmath>
#include <exception>
#include <fstream>

#include "common/defs/safe_list.h"
#include "common/log/log.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "tray/logic/question_desk.h"

namespace nv {
namespace {

// Counts lines that hold text. A line that is only "\r", the blank line of a CRLF file read in
// binary mode, is skipped. A file that cannot be opened counts as 0. The drive path is used as
// given when DrivePathToHost gives no host path.
int64_t CountLines(const std::string& drivePath) {
    auto host = win::DrivePathToHost(drivePath);
    std::ifstream in(host ? *host : std::filesystem::path(drivePath), std::ios::binary);
    if (!in) return 0;
    int64_t lines = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line != "\r") ++lines;
    }
    return lines;
}

std::string StatName(int day) { return kValStatPrefix + std::to_string(day); }

}  // namespace

StartupStats TQuestionDesk::LoadStatistics() {
    StartupStats stats;
    try {
        TSafeList definitions;
        if (definitions.LoadFromFile(context_.systemDataPath, false)) stats.protectedCount = definitions.Count();
        stats.userItemCount = CountLines(context_.userDataPath);

        const double now = context_.now();
        const long long today = static_cast<long long>(std::floor(now));
        const long long last = static_cast<long long>(std::floor(ReadDateTime(kValStatLast, 0)));
        // Days are whole parts of the date value. If the clock went back, or seven or more days
        // passed, all seven counters are cleared. Otherwise only the days after last through today
        // are cleared by weekday; for example, a gap of 2 clears yesterday's and today's counters
        // before they are summed.
        if (last != today) {
            if (last > today || today - last >= 7) {
                for (int day = 1; day <= 7; ++day) WriteInt(StatName(day), 0);
            } else {
                for (long long t = last + 1; t <= today; ++t) WriteInt(StatName(DayOfWeek(static_cast<double>(t))), 0);
            }
            WriteDateTime(kValStatLast, now);
        }
        for (int day = 1; day <= 7; ++day) stats.savedCount += ReadInt(StatName(day), 0);
    } catch (const std::exception& e) {
        LogWarning(std::string("TQuestionDesk.LoadStatistics ") + e.what());
    }
    return stats;
}

}  // namespace nv
