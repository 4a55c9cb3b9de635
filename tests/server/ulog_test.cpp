// The log queues: the newest lines kept in order, and the log text's line breaks and control
// characters.

#include "server/ulog.h"
#include "store_test_util.h"

#include <gtest/gtest.h>

using namespace storetest;

namespace {

const TDateTime T0 = platform::EncodeDateTime(2026, 3, 10, 8, 0, 0, 0);

} // namespace

TEST(LogQueues, KeepTheNewest32InOrder) {
    ServerLogInit();
    for (int i = 1; i <= 33; ++i) {
        SetNow(T0 + i * Second);
        AddToServerLog(QString::number(i));
    }
    QString text = QStringLiteral("keep");
    TDateTime time = -1;
    ASSERT_TRUE(TakeServerLogLine(text, time));
    EXPECT_EQ(text, QStringLiteral("2"));
    EXPECT_DOUBLE_EQ(time, T0 + 2 * Second);
    for (int i = 3; i <= 33; ++i) {
        ASSERT_TRUE(TakeServerLogLine(text, time));
        EXPECT_EQ(text, QString::number(i));
    }
    text = QStringLiteral("keep");
    time = -1;
    EXPECT_FALSE(TakeServerLogLine(text, time));
    EXPECT_EQ(text, QStringLiteral("keep"));
    EXPECT_EQ(time, -1);

    CommunicationLogInit();
    for (int i = 0; i < 40; ++i) AddToCommunicationLog(QStringLiteral("x"));
    ClearCommunicationLog();
    AddToCommunicationLog(QStringLiteral("only"));
    ASSERT_TRUE(TakeCommunicationLogLine(text, time));
    EXPECT_EQ(text, QStringLiteral("only"));
    EXPECT_FALSE(TakeCommunicationLogLine(text, time));
    EXPECT_FALSE(TakeServerLogLine(text, time)); // the queues are separate
    UseSystemClock();
}

TEST(LogQueues, LogTextDropsLineBreaksAndBlanksOtherControlCharacters) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"plain text, unchanged: \u00e4\u00f6 \u20ac",
         u"plain text, unchanged: \u00e4\u00f6 \u20ac"},
        {u"RETR a\r\nb", u"RETR ab"},
        {u"a\rb\nc", u"abc"},
        {u"tab\there", u"tab here"},
        {u"esc\x1b[2Jclear", u"esc [2Jclear"},
        {u"del\x7f and next line\x85 c1", u"del  and next line  c1"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogText(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
    // NUL goes with the line breaks.
    EXPECT_EQ(LogText(QString(QStringLiteral("550 x\r\n")) + QChar(0) + QStringLiteral("y")),
              QStringLiteral("550 xy"));
}

// A flood of one repeatable line (the web page's own) takes one place until the drain, then one
// more for its count, and never pushes out another line, however long it goes on.
TEST(LogQueues, RepeatedLinesAreCountedAndNeverPushOutOthers) {
    ServerLogInit();
    const QString web = QStringLiteral("HTTP> 127.0.0.2> login");
    AddToServerLog(QStringLiteral("first"));
    for (int i = 0; i < 1000; ++i) {
        AddRepeatableToServerLog(web);
        if (i == 500) AddToServerLog(QStringLiteral("530 for bob"));
    }
    const auto drain = [] {
        QStringList lines;
        QString text;
        TDateTime time;
        while (TakeServerLogLine(text, time)) lines << text;
        return lines;
    };
    EXPECT_EQ(drain(), QStringList({QStringLiteral("first"), web, QStringLiteral("530 for bob"),
                                    web + QStringLiteral(" (999 more)")}));
    // After the drain the line is shown again once.
    AddRepeatableToServerLog(web);
    EXPECT_EQ(drain(), QStringList({web}));

    // A queue full of other lines keeps them all; the repeatable lines are only counted, and
    // lines of other addresses make room for each other, never for it.
    for (int i = 0; i < 31; ++i) AddToServerLog(QString::number(i));
    for (int a = 1; a <= 40; ++a)
        for (int i = 0; i < 3; ++i)
            AddRepeatableToServerLog(QStringLiteral("HTTP> 127.0.1.%1> login").arg(a));
    AddToServerLog(QStringLiteral("31"));
    const QStringList lines = drain();
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(lines.contains(QString::number(i))) << i;
    // The last address's line was pushed out by the last other line before it was shown: its
    // count says how many in all.
    EXPECT_TRUE(lines.contains(QStringLiteral("HTTP> 127.0.1.40> login (3 times)")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("more)")))
        << "no line of those addresses was shown before";
    // What the drain could not show comes at the next one; nothing is counted twice.
    const QStringList rest = drain();
    EXPECT_EQ(lines.size() + rest.size(), 32 + 40);
    EXPECT_TRUE(drain().isEmpty());
}

namespace {

QStringList DrainServerLog() {
    QStringList lines;
    QString text;
    TDateTime time;
    while (TakeServerLogLine(text, time)) lines << text;
    return lines;
}

} // namespace

// Hundreds of addresses each make a few page lines and a ban line while other lines come in
// between: no other line is lost, and every repeatable text is there once per drain, as a line of
// its own or as the count that stands for it. The counts queued at a drain are repeatable as
// well, so the other lines that come before the next drain push them out, never the reverse.
TEST(LogQueues, BanLinesAndCountsOfHundredsOfAddressesNeverPushOutOtherLines) {
    ServerLogInit();
    QStringList plain;
    QStringList all;
    const auto web = [](int a, const char* what) {
        return QStringLiteral("HTTP> 10.1.%1.%2> ").arg(a / 200).arg(a % 200) + QLatin1String(what);
    };
    for (int a = 0; a < 480; ++a) {
        for (int i = 0; i < 4; ++i) AddRepeatableToServerLog(web(a, "login"));
        AddRepeatableToServerLog(web(a, "AutoBan (login)"));
        if (a % 24 == 0) {
            plain << QStringLiteral("Failed to authenticate as ghost%1").arg(a / 24);
            AddToServerLog(plain.back());
        }
    }
    QStringList lines;
    QString line;
    TDateTime time;
    while (TakeServerLogLine(line, time)) {
        lines << line;
        if (!line.endsWith(QStringLiteral("times)")) || !plain.back().startsWith("Failed"))
            continue;
        // A queue full of counts meets more other lines than it has free places.
        for (int i = 0; i < 20; ++i) {
            plain << QStringLiteral("other %1").arg(i);
            AddToServerLog(plain.back());
        }
    }
    lines += DrainServerLog();
    const QString text = lines.join(QLatin1Char('\n'));
    for (const QString& p : plain) EXPECT_TRUE(lines.contains(p)) << p.toStdString();
    for (int a = 0; a < 480; ++a) {
        // Each text comes once, alone when it came once, else with how many in all; a line shown
        // first may be followed by the count of the rest.
        const QString login = web(a, "login");
        const QString ban = web(a, "AutoBan (login)");
        const bool loginShown = lines.contains(login);
        EXPECT_TRUE(loginShown || lines.contains(login + QStringLiteral(" (4 times)"))) << a;
        if (loginShown) {
            EXPECT_TRUE(lines.contains(login + QStringLiteral(" (3 more)"))) << a;
        }
        EXPECT_EQ(lines.count(ban), 1) << a;
    }
    EXPECT_FALSE(text.contains(QStringLiteral("(1 more)")));
    EXPECT_FALSE(text.contains(QStringLiteral("(1 times)")));
    ClearServerLog();
}
