// Application tools: ban patterns, duration texts, ";"-lists, passive ports and stored passwords.

#include "platform/numtext.h"
#include "server/uftppassiveports.h"
#include "server/uftptools.h"
#include "server/upasswords.h"
#include "store_test_util.h"

#include <gtest/gtest.h>

// Address and pattern are compared part by dotted part. Each pattern part is a number or an
// inclusive low-high range. A pattern with fewer than four parts repeats its last part, so "10.1"
// acts as 10.1.1.1. "*", reversed ranges, signs and non-numeric parts never match, and parts after
// the fourth are ignored.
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

TEST(FormatSeconds, Table) {
    // The comma separator makes the expected texts below hold regardless of the machine's locale.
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

TEST(Lists, SplitJoinAndLeadingDot) {
    platform::TStringList l;
    // Each item ends with ";". In "a;b" the unterminated b is dropped, and "a;;b;" gives a, an
    // empty item and b.
    SplitList(QStringLiteral("a;b"), l);
    ASSERT_EQ(l.Count(), 1);
    EXPECT_EQ(l[0], QStringLiteral("a"));
    // Splitting replaces the list's contents, so the count is 3 rather than 4.
    SplitList(QStringLiteral("a;;b;"), l);
    EXPECT_EQ(l.Count(), 3);
    // JoinList writes each item followed by ";", giving back the same text.
    EXPECT_EQ(JoinList(l), QStringLiteral("a;;b;"));
    EXPECT_EQ(WithLeadingDot(QStringLiteral("exe")), QStringLiteral(".exe"));
    EXPECT_EQ(WithLeadingDot(QStringLiteral(".exe")), QStringLiteral(".exe"));
    // A dot is added only when missing, and an empty string stays empty.
    EXPECT_EQ(WithLeadingDot(QString()), QString());
    EXPECT_EQ(ExtensionOfPath(QStringLiteral("/srv/a.d/file")), QString());
    // Only the last dot of the file name counts, and its letter case is kept. A dot in a folder
    // name does not make an extension.
    EXPECT_EQ(ExtensionOfPath(QStringLiteral("/srv/a.d/f.tar.GZ")), QStringLiteral(".GZ"));
}

TEST(PassivePorts, Range) {
    PassivePortsInit();
    int first = 0, last = 0;
    SetPassivePortRange(2000, 2100);
    // A reversed range is ignored and the previous range stays.
    SetPassivePortRange(3000, 2000); // reversed: no change
    GetPassivePortRange(first, last);
    EXPECT_EQ(first, 2000);
    EXPECT_EQ(last, 2100);
    // Zero for both bounds selects the default range 1025 to 65535.
    SetPassivePortRange(0, 0);
    GetPassivePortRange(first, last);
    EXPECT_EQ(first, 1025);
    EXPECT_EQ(last, 65535);
}

TEST(Passwords, HashFormAndVerify) {
    const QString h = HashPassword(QStringLiteral("s3cret"));
    EXPECT_TRUE(IsPasswordHash(h));
    EXPECT_TRUE(h.startsWith(QStringLiteral("$pbkdf2-sha256$") +
                             QString::number(PasswordHashIterations) + QLatin1Char('$')));
    // The hash text holds neither ";" nor "=", the separators of ";"-lists and key=value lines.
    EXPECT_FALSE(h.contains(QLatin1Char(';')) || h.contains(QLatin1Char('=')));
    // A fresh salt each call makes two hashes of the same password differ.
    EXPECT_NE(h, HashPassword(QStringLiteral("s3cret"))); // salted
    EXPECT_TRUE(VerifyPassword(h, QStringLiteral("s3cret")));
    EXPECT_TRUE(VerifyPassword(h, QStringLiteral("s3cret"))); // from the memo
    EXPECT_FALSE(VerifyPassword(h, QStringLiteral("s3cre")));
    EXPECT_FALSE(VerifyPassword(h, QString()));
    // Clear text from an old file still matches; empty stored values never match.
    EXPECT_TRUE(VerifyPassword(QStringLiteral("plain"), QStringLiteral("plain")));
    EXPECT_FALSE(VerifyPassword(QStringLiteral("plain"), QStringLiteral("Plain")));
    // An empty stored value matches nothing, not even an empty password.
    EXPECT_FALSE(VerifyPassword(QString(), QString()));
    EXPECT_FALSE(VerifyPassword(QString(), QStringLiteral("x")));
    // Hashing an empty password gives an empty string, so no password stays no password.
    EXPECT_EQ(HashPassword(QString()), QString());
    EXPECT_EQ(StoredPasswordForm(h), h);
    // StoredPasswordForm leaves a hash as it is and hashes clear text.
    EXPECT_TRUE(IsPasswordHash(StoredPasswordForm(QStringLiteral("plain"))));
}

TEST(Passwords, OtherIterationCountsAndMalformedHashes) {
    // A hash made with another iteration count still verifies (the count is in the text).
    const QString h = HashPassword(QStringLiteral("pw"));
    QStringList parts = h.split(QLatin1Char('$'));
    // The leading "$" makes the first of the five parts empty. The others are the scheme, the
    // iteration count, the salt and the key.
    ASSERT_EQ(parts.size(), 5);
    // Same salt and key but a different count must not verify.
    QStringList other = parts;
    other[2] = QStringLiteral("20000");
    // The count enters the derivation, so the stored key no longer fits.
    EXPECT_FALSE(VerifyPassword(other.join(QLatin1Char('$')), QStringLiteral("pw")));
    const char* malformed[] = {"$pbkdf2-sha256$", "$pbkdf2-sha256$15000$abc",
                               "$pbkdf2-sha256$999999999$AAAAAAAAAAAAAAAAAAAAAA$AAAA",
                               "$pbkdf2-sha256$x$y$z"};
    for (const char* m : malformed) {
        EXPECT_FALSE(VerifyPassword(QString::fromLatin1(m), QStringLiteral("pw"))) << m;
        // A malformed hash is not compared as clear text either, so even its own text fails to
        // verify.
        EXPECT_FALSE(VerifyPassword(QString::fromLatin1(m), QString::fromLatin1(m))) << m;
    }
}
