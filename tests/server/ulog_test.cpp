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
