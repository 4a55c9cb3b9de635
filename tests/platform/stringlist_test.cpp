// Name=value lists of the platform layer.

#include "platform/stringlist.h"
#include "qt_print.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(StringList, NameValueAccess) {
    TStringList l;
    // Three kinds of line break split the text into four entries. Lookups ignore case and split
    // each entry at its first '=', so "novalue" has no name.
    l.SetText("Alpha=1\r\nbeta=x=y\nnovalue\rgamma=");
    EXPECT_EQ(l.Count(), 4);
    EXPECT_EQ(l.Values("ALPHA"), "1");
    EXPECT_EQ(l.Values("Beta"), "x=y");
    EXPECT_EQ(l.Names(1), "beta");
    EXPECT_EQ(l.Names(2), "");
    EXPECT_EQ(l.IndexOfName("GAMMA"), 3);
    EXPECT_EQ(l.IndexOfName("novalue"), -1);
    l.SetValue("alpha", "2");
    l.SetValue("delta", "4");
    // An empty value removes the matching entry. The Text() check shows "Alpha" stored as "alpha"
    // after SetValue.
    l.SetValue("BETA", "");
    EXPECT_EQ(l.Text(), "alpha=2\r\nnovalue\r\ngamma=\r\ndelta=4\r\n");
    // An empty value for a name that is not listed adds nothing.
    l.SetValue("nothere", "");
    EXPECT_EQ(l.Count(), 4);
}
