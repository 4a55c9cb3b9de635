#pragma once
// The clock of the application's stores. It reads the local time, unless a test has set a clock
// of its own (so that time windows can be tested without waiting).

#include "platform/datetime.h"

using platform::TDateTime;

// The current local time as the stores see it.
TDateTime StoreNow();
// Today at midnight, from StoreNow().
TDateTime StoreToday();
// Replaces the clock (nullptr: the system clock again). Set it before other threads use the stores.
void SetStoreClock(TDateTime (*clock)());
