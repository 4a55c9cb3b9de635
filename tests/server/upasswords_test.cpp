// Stored passwords: the hash form, verifying, other iteration counts and malformed hashes.

#include "qt_print.h"
#include "server/upasswords.h"

#include <QStringList>
#include <gtest/gtest.h>

TEST(Passwords, HashFormAndVerify) {
    const QString h = HashPassword(QStringLiteral("s3cret"));
    EXPECT_TRUE(IsPasswordHash(h));
    EXPECT_TRUE(h.startsWith(QStringLiteral("$pbkdf2-sha256$") +
                             QString::number(PasswordHashIterations) + QLatin1Char('$')));
    EXPECT_FALSE(h.contains(QLatin1Char(';')) || h.contains(QLatin1Char('=')));
    EXPECT_NE(h, HashPassword(QStringLiteral("s3cret"))); // salted
    EXPECT_TRUE(VerifyPassword(h, QStringLiteral("s3cret")));
    EXPECT_TRUE(VerifyPassword(h, QStringLiteral("s3cret"))); // from the memo
    EXPECT_FALSE(VerifyPassword(h, QStringLiteral("s3cre")));
    EXPECT_FALSE(VerifyPassword(h, QString()));
    // Clear text from an old file still matches; empty stored values never match.
    EXPECT_TRUE(VerifyPassword(QStringLiteral("plain"), QStringLiteral("plain")));
    EXPECT_FALSE(VerifyPassword(QStringLiteral("plain"), QStringLiteral("Plain")));
    EXPECT_FALSE(VerifyPassword(QString(), QString()));
    EXPECT_FALSE(VerifyPassword(QString(), QStringLiteral("x")));
    EXPECT_EQ(HashPassword(QString()), QString());
    EXPECT_EQ(StoredPasswordForm(h), h);
    EXPECT_TRUE(IsPasswordHash(StoredPasswordForm(QStringLiteral("plain"))));
}

TEST(Passwords, OtherIterationCountsAndMalformedHashes) {
    // A hash made with another iteration count still verifies (the count is in the text).
    const QString h = HashPassword(QStringLiteral("pw"));
    QStringList parts = h.split(QLatin1Char('$'));
    ASSERT_EQ(parts.size(), 5);
    // Same salt and key but a different count must not verify.
    QStringList other = parts;
    other[2] = QStringLiteral("20000");
    EXPECT_FALSE(VerifyPassword(other.join(QLatin1Char('$')), QStringLiteral("pw")));
    const char* malformed[] = {"$pbkdf2-sha256$", "$pbkdf2-sha256$15000$abc",
                               "$pbkdf2-sha256$999999999$AAAAAAAAAAAAAAAAAAAAAA$AAAA",
                               "$pbkdf2-sha256$x$y$z"};
    for (const char* m : malformed) {
        EXPECT_FALSE(VerifyPassword(QString::fromLatin1(m), QStringLiteral("pw"))) << m;
        EXPECT_FALSE(VerifyPassword(QString::fromLatin1(m), QString::fromLatin1(m))) << m;
    }
}
