// SPDX-License-Identifier: GPL-3.0-or-later
#include "MsOfHour.h"

#include <chrono>
#include <ctime>

TDateTime Now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The millisecond part comes from the same clock reading, so it matches the whole seconds
    // converted above.
    const auto millisecond
        = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm local {};
    // localtime_r fills the caller's tm rather than a shared static one.
    localtime_r(&seconds, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
        local.tm_sec, static_cast<int>(millisecond.count())};
}

int MsOfHour(const TDateTime &time)
{
    // The hour is ignored; for example 12:34:56.789 gives 34 × 60000 + 56 × 1000 + 789 = 2 096
    // 789.
    return time.Minute * 60000 + time.Second * 1000 + time.Millisecond;
}
