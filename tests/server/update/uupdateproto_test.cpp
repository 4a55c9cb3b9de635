// The protocol's pure pieces: the line parser fed byte by byte, the size line, the status texts
// and the signature check with a key pair made in the test.

#include "server/update/uupdateproto.h"
#include "update_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each call sees the whole buffer received so far. On Ok, the line comes back without its "\r\n"
// or "\n" ending, and `used` counts the line with its ending, so removing `used` bytes starts the
// buffer at the next line. The "\r\n\r\n" after "names" therefore gives "names" and then an empty
// line.
TEST(UpdateLineParser, FedByteByByteGivesEachLineOnceItsEndCame) {
    const QByteArray wire = "YES\r\n12345\nnames\r\n\r\nlast";
    QByteArray buffer;
    QList<QByteArray> lines;
    // Traced on "YES\r\n": after 'S' and after '\r' the result is Incomplete with used 0, because
    // a lone '\r' does not end a line. The '\n' gives "YES" with used 5.
    for (const char c : wire) {
        buffer += c;
        QByteArray line;
        qsizetype used = 0;
        const TUpdateParse r = ParseUpdateLine(buffer, line, used);
        ASSERT_NE(r, TUpdateParse::Bad);
        if (r == TUpdateParse::Ok) {
            lines << line;
            buffer.remove(0, used);
        } else {
            EXPECT_EQ(used, 0);
        }
    }
    EXPECT_EQ(lines, (QList<QByteArray>{"YES", "12345", "names", ""}));
    EXPECT_EQ(buffer, "last") << "an unended line waits";
}

// A line may hold at most UpdateMaxLine - 1 bytes before its end. Once UpdateMaxLine bytes have
// come without an ending the line is Bad, even if the ending follows at once.
TEST(UpdateLineParser, ALineWithoutEndBeyondTheLimitIsBad) {
    QByteArray line;
    qsizetype used = 0;
    EXPECT_EQ(ParseUpdateLine(QByteArray(UpdateMaxLine - 1, 'x'), line, used),
              TUpdateParse::Incomplete);
    EXPECT_EQ(ParseUpdateLine(QByteArray(UpdateMaxLine, 'x'), line, used), TUpdateParse::Bad);
    EXPECT_EQ(ParseUpdateLine(QByteArray(UpdateMaxLine, 'x') + "\n", line, used),
              TUpdateParse::Bad);
}

// A cap or free space of -1 leaves that bound unchecked, as the "99999999999" case shows with both
// set to -1. The size must not exceed either bound that is set: "100" with 99 bytes free fails.
// Twenty digits overflow int64_t, whose largest value has 19 digits, so that case fails too.
TEST(UpdateSizeLine, OnlyDigitsWithinTheCapAndTheFreeSpace) {
    struct Case {
        QByteArray line;
        int64_t cap, free;
        bool ok;
        int64_t size;
    };
    const Case cases[] = {
        {"0", 100, -1, true, 0},
        {"100", 100, -1, true, 100},
        {"101", 100, -1, false, 0},
        {"100", -1, 99, false, 0},
        {"99999999999", -1, -1, true, 99999999999},
        {"-5", 100, -1, false, 0},
        {"+5", 100, -1, false, 0},
        {" 5", 100, -1, false, 0},
        {"5 ", 100, -1, false, 0},
        {"0x10", 100, -1, false, 0},
        {"1e3", 10000, -1, false, 0},
        {"99999999999999999999", -1, -1, false, 0},
        {"", 100, -1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        int64_t size = -1;
        QString why;
        EXPECT_EQ(CheckDownloadSize(c.line, c.cap, c.free, size, why), c.ok);
        // On failure only the reason is checked: it must not be empty, and the size is left
        // unchecked.
        if (c.ok)
            EXPECT_EQ(size, c.size);
        else
            EXPECT_FALSE(why.isEmpty());
    }
}

TEST(UpdateStatus, TextsOfRefusedStatusLines) {
    EXPECT_EQ(UpdateStatusText("HDR"), "Header check failed");
    EXPECT_EQ(UpdateStatusText("ERR"), "Error occured while checking update");
    EXPECT_EQ(UpdateStatusText("FNF"), "File was not found on server");
    EXPECT_EQ(UpdateStatusText("UCM"), "Unknown command reply from server");
    // Status words are matched case by case, so "yes" in lower case counts as an unknown response.
    EXPECT_EQ(UpdateStatusText("yes"), "Unknown response from server");
    // The offered build must be strictly greater than the current one: 2 over 1 is newer, while 2
    // against 2 or 3 is not.
    EXPECT_TRUE(UpdateIsNewer(1, 2));
    EXPECT_FALSE(UpdateIsNewer(2, 2));
    EXPECT_FALSE(UpdateIsNewer(3, 2));
}

// Both key pairs are made fresh in each run. SignInstaller signs the header, the file name, the
// build and the SHA-256 of the bytes together, so each of these counts in the check.
TEST(InstallerSignature, VerifiesOnlyTheSignedFileWithTheRightKey) {
    QTemporaryDir dir;
    const QString file = dir.filePath("OstrelInstall.exe");
    const QByteArray data = "#!/bin/sh\nexit 0\n";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    updatetest::KeyPair key, other;
    ASSERT_TRUE(key.key && other.key);
    const QByteArray sig = key.SignInstaller(data, 7);
    const QString header = QStringLiteral("OstrelUpdate");
    const QString name = QStringLiteral("OstrelInstall.exe");
    const auto verify = [&](const QString& f, const QByteArray& s, const QString& k, int build,
                            const QString& n, QString& reason) {
        return VerifyInstallerSignature(f, s, k, header, n, build, reason);
    };
    QString why;
    EXPECT_TRUE(verify(file, sig, key.PublicBase64(), 7, name, why)) << why.toStdString();

    EXPECT_FALSE(verify(file, sig, other.PublicBase64(), 7, name, why));
    EXPECT_EQ(why, "the signature does not match");
    // The signature names the build and the file: the same bytes offered as another build, or
    // under another name, do not verify.
    EXPECT_FALSE(verify(file, sig, key.PublicBase64(), 8, name, why));
    EXPECT_FALSE(verify(file, sig, key.PublicBase64(), 7, "Other.exe", why));
    // key.Sign(data) signs the raw bytes rather than the message that names the header, the file
    // and the build, so it must be refused.
    EXPECT_FALSE(verify(file, key.Sign(data), key.PublicBase64(), 7, name, why))
        << "a signature of the bytes alone";
    QByteArray flipped = sig;
    // Flipping the lowest bit of one byte keeps the signature at its full 64 bytes while changing
    // its value.
    flipped[5] = char(flipped[5] ^ 1);
    EXPECT_FALSE(verify(file, flipped, key.PublicBase64(), 7, name, why));
    // An Ed25519 signature is 64 bytes, so 63 bytes of a valid one must fail.
    EXPECT_FALSE(verify(file, sig.left(63), key.PublicBase64(), 7, name, why));
    EXPECT_FALSE(verify(file, sig, QString(), 7, name, why));
    EXPECT_EQ(why, "no update signing key is set");
    // A base64 text that does not give a usable public key is refused.
    EXPECT_FALSE(verify(file, sig, "c2hvcnQ=", 7, name, why));
    EXPECT_FALSE(verify(dir.filePath("missing"), sig, key.PublicBase64(), 7, name, why));
    {
        QFile f(file);
        // Appending one byte changes the file's SHA-256, so the signature made over the old bytes
        // no longer matches.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n");
    }
    EXPECT_FALSE(verify(file, sig, key.PublicBase64(), 7, name, why)) << "changed file";
}

} // namespace
