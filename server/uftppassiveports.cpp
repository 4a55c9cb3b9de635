/*
 * Holds the passive port range in one mutex-guarded record, which PassivePortsInit resets to 1025
 * through 65535.
 */
#include "server/uftppassiveports.h"

#include <mutex>

namespace {
struct TPassivePorts {
    std::mutex lock;
    int first = 1025;
    int last = 65535;
};
TPassivePorts PassivePorts;
} // namespace

void PassivePortsInit() {
    std::lock_guard<std::mutex> g(PassivePorts.lock);
    PassivePorts.first = 1025;
    PassivePorts.last = 65535;
}

void PassivePortsDone() {}

void SetPassivePortRange(int first, int last) {
    std::lock_guard<std::mutex> g(PassivePorts.lock);
    // Example: (0, 0) stores 1025 to 65535, while (2000, 0) is ignored because last < first.
    if (last >= first && first >= 0) {
        PassivePorts.first = first == 0 ? 1025 : first;
        PassivePorts.last = last == 0 ? 65535 : last;
    }
}

void GetPassivePortRange(int& first, int& last) {
    std::lock_guard<std::mutex> g(PassivePorts.lock);
    first = PassivePorts.first;
    last = PassivePorts.last;
}
