#pragma once
// The start of the stores that Ostrel's server side keeps, shared by the program and the test
// programs that run its server without a window.

// Starts every store (logs, members, settings, bans, statistics, transfers, watched files,
// domain aliases, passive ports), in the order the program starts them; their files are loaded
// afterwards.
void StartServerStores();
