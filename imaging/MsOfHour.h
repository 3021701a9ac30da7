// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A local date and time to the millisecond.
struct TDateTime {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The local date and time now.
TDateTime Now();

// Milliseconds elapsed in the hour: minutes × 60000 + seconds × 1000 + milliseconds, so 0 to
// 3 599 999.
int MsOfHour(const TDateTime &time);
