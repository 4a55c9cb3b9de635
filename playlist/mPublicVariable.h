#pragma once
// State shared between VYR's GUI thread, its zone query thread, its receive thread and its
// update progress thread.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vyr {

// The characters used inside zone commands and replies.
inline constexpr char DigitChars[] = "0123456789";
inline constexpr char SourceDigit = DigitChars[2];
// The character at the zone position of the "*Z" commands and of the volume replies.
inline constexpr char ZoneDigit = DigitChars[1];

struct TVyrShared {
    // Guards PolledSubnetID and PolledDeviceID between the query thread, the receive thread and
    // the waiting sender. Taken before the link's send lock, never the other way round.
    std::mutex ZoneLock;
    std::uint8_t PolledSubnetID = 0;
    std::uint8_t PolledDeviceID = 0;

    // A player is re-reading its play lists: polling pauses and the progress window shows.
    std::atomic<bool> UpdateWait{false};
    // Give-up count of the update progress, in tens of milliseconds of waiting.
    std::atomic<int> UpdateWaitCounter{0};
    // The update progress window is up, or the "Updated!" box above it: the next zone to wait for
    // and the next progress wait hold back until the GUI thread has closed them.
    std::atomic<bool> UpdateShown{false};
};

} // namespace vyr
