// Application tools: ban patterns, duration texts and ";"-lists.

#include "platform/numtext.h"
#include "platform/stringlist.h"
#include "qt_print.h"
#include "server/uftptools.h"

#include <gtest/gtest.h>

// Ranges include both ends, and a missing part repeats the last one given, so "10.1" acts as
// 10.1.1.1. Parts compare as whole numbers ("1" does not match "10"), "*" is no wildcard, and a
// reversed or malformed range matches nothing.
TEST(IpMatchesPattern, Table) {
    struct Case {
        const char* address;
        const char* pattern;
        bool match;
    } cases[] = {
        {"192.168.1.7", "192.168.1.1-50", true},
        {"192.168.1.51", "192.168.1.1-50", false},
        {"192.168.1.1", "192.168.1.1-50", true},
        {"192.168.1.50", "192.168.1.1-50", true},
        {"10.1.1.1", "10.1", true}, // a missing part repeats the last one
        {"10.1.0.1", "10.1", false},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.10", "10.0.0.1", false},
        {"10.0.0.1", "10.0.0.10", false},
        {"1.2.3.4", "", false},
        {"1.2.3.4", "1.2.3.*", false},
        {"1.2.3.4", "*", false},
        {"1.2.3.3", "1.2.3.5-1", false}, // reversed range
        {"host.example", "0-255.0-255.0-255.0-255", false},
        {"1.2.3.4.9", "1.2.3.4.7", true}, // parts after the fourth are ignored
        {"1.2.3.4", "1.2.3.4-x", false},
        {"1.2.3.4", "1.2.3.-4", false},
        {"1.2.3.-4", "1.2.3.0-255", false},
        {"0.0.0.0", "0-255.0-255.0-255.0-255", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IpMatchesPattern(QString::fromLatin1(c.address), QString::fromLatin1(c.pattern)),
                  c.match)
            << c.address << " / " << c.pattern;
}

// The texts depend on the decimal separator set here. Up to 120 seconds the value stays in
// seconds, up to 3600 it is shown in minutes, and beyond that in hours, each with one decimal: 135
// / 60 = 2.25 shows as 2,3, and 5400 / 3600 = 1.5 as 1,5.
TEST(FormatSeconds, Table) {
    platform::SetDecimalSeparator(QLatin1Char(','));
    struct Case {
        int64_t seconds;
        const char* text;
    } cases[] = {{0, "0 s"},         {120, "120 s"},  {121, "2,0 min"}, {135, "2,3 min"},
                 {3600, "60,0 min"}, {3601, "1,0 h"}, {5400, "1,5 h"}};
    for (const Case& c : cases) EXPECT_EQ(FormatSeconds(c.seconds), QString::fromLatin1(c.text));
    EXPECT_EQ(FormatTimeLeft(0, 100, 0), QStringLiteral("-"));
    EXPECT_EQ(FormatTimeLeft(10, 100, 100), QStringLiteral("-"));
    EXPECT_EQ(FormatTimeLeft(10, 1000, 0), QStringLiteral("100 s"));
}

// An item ends at its ";", so the unterminated "b" of "a;b" is dropped, while "a;;b;" gives "a",
// "" and "b" and joins back unchanged. The extension is taken from the last path part only, and
// its case is kept.
TEST(Lists, SplitJoinAndLeadingDot) {
    platform::TStringList l;
    SplitList(QStringLiteral("a;b"), l);
    ASSERT_EQ(l.Count(), 1);
    EXPECT_EQ(l[0], QStringLiteral("a"));
    SplitList(QStringLiteral("a;;b;"), l);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(JoinList(l), QStringLiteral("a;;b;"));
    EXPECT_EQ(WithLeadingDot(QStringLiteral("exe")), QStringLiteral(".exe"));
    EXPECT_EQ(WithLeadingDot(QStringLiteral(".exe")), QStringLiteral(".exe"));
    EXPECT_EQ(WithLeadingDot(QString()), QString());
    EXPECT_EQ(ExtensionOfPath(QStringLiteral("/srv/a.d/file")), QString());
    EXPECT_EQ(ExtensionOfPath(QStringLiteral("/srv/a.d/f.tar.GZ")), QStringLiteral(".GZ"));
}
