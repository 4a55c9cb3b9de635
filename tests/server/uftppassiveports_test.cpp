// The passive port range.

#include "server/uftppassiveports.h"

#include <gtest/gtest.h>

// A reversed range leaves the earlier range unchanged, and 0, 0 sets the range to 1025 through
// 65535.
TEST(PassivePorts, Range) {
    PassivePortsInit();
    int first = 0, last = 0;
    SetPassivePortRange(2000, 2100);
    SetPassivePortRange(3000, 2000); // reversed: no change
    GetPassivePortRange(first, last);
    EXPECT_EQ(first, 2000);
    EXPECT_EQ(last, 2100);
    SetPassivePortRange(0, 0);
    GetPassivePortRange(first, last);
    EXPECT_EQ(first, 1025);
    EXPECT_EQ(last, 65535);
}
