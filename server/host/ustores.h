#pragma once
// The stores of Ostrel's server side for as long as one object lives, started and ended in the
// program's order; the program and the test programs that run its server without a window hold
// them the same way.

// Starting sets up every store (logs, members, settings, bans, statistics, transfers, watched
// files, domain aliases, passive ports, checksum cache) empty; their files are loaded afterwards.
// Ending frees them: checksum cache, passive ports, domain aliases, watched files, members,
// settings, bans, transfers, statistics, then the two log queues, which others write to last.
class TServerStores {
public:
    TServerStores();
    ~TServerStores();
    TServerStores(const TServerStores&) = delete;
    TServerStores& operator=(const TServerStores&) = delete;
};
