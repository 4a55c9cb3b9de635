// Reply checks and parsers of the reply receiver.

#include "playlist/threadUDPReceive.h"
#include "sim_player.h"

#include <gtest/gtest.h>

using namespace vyr;
using namespace vyrtest;

namespace {

std::optional<TReply> Parse(const QByteArray& c) {
    return ParseReply(reinterpret_cast<const std::uint8_t*>(c.constData()),
                      static_cast<std::size_t>(c.size()));
}

} // namespace

TEST(ReplyParsers, RecognisedReplies) {
    using K = TReply::Kind;
    struct Case {
        QByteArray content;
        K kind;
        int value; // value, or duration for play time
        int position;
        QString name;
    } cases[] = {
        {"#S2DISPINFO,DUR2450,POS1200,STATUS1\r", K::Times, 245, 120, {}},
        {"#S2DISPINFO,DUR2450,POS60,STATUS1\r", K::Times, 245, 6, {}},
        {"#S2DISPINFO,DUR,POS,STATUS1234567890\r", K::Times, 0, 0, {}},
        {"#Z1,ON,SRC2,VOL5\r", K::Volume, 74, 0, {}},
        {"#Z1,ON,SRC2,VOL79\r", K::Volume, 0, 0, {}},
        {"#Z1,ON,SRC2,VOL00\r", K::Volume, 79, 0, {}},
        {"#S2DISPMODE,STATUS3\r", K::PlayMode, 3, 0, {}},
        {"#S2DISPUPDATE,STATUS1\r", K::UpdateState, 1, 0, {}},
        {"#S2DISPUPDATE,STATUS0\r", K::UpdateState, 0, 0, {}},
        {Line("DISPLINE4", Units("AB")), K::SongName, 0, 0, "AB"},
        {Line("DISPLINE4", QByteArray("\x00\xE9\x04\x10", 4)), K::SongName, 0, 0,
         QString::fromUtf8("\xC3\xA9?")}, // kept in the ANSI code page
        {Line("DISPLINE3", Units("S:12/40")), K::SongNo, 12, 0, {}},
        {Line("DISPLINE1", Units("L:7/9")), K::ListNo, 7, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        const auto r = Parse(c.content);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, c.kind);
        if (c.kind == K::Times) {
            EXPECT_EQ(r->duration, c.value);
            EXPECT_EQ(r->position, c.position);
        } else if (c.kind == K::SongName) {
            EXPECT_EQ(r->name, c.name);
        } else {
            EXPECT_EQ(r->value, c.value);
        }
    }
}

TEST(ReplyParsers, MalformedRepliesDoNotMatch) {
    const QByteArray cases[] = {
        "#S2DISPINFO,DUR2450,POS1200,STATUS",         // no status character
        "#S2DISPINFO,DUR2450,POS1200.STATUS1xxxxx",   // no comma after the position
        "#S2DISPINFO,DUR24501234567890,POS1,STATUS1", // a number too long for its field
        "#S3DISPINFO,DUR2450,POS1200,STATUS1\r",      // another source
        "#Z1,ON,SRC2,VOL",                            // too short
        "#Z1,ON,SRC2,VOL85\r",                        // beyond the player's range
        "#Z2,ON,SRC2,VOL50\r",                        // another zone character
        "#S2DISPMODE,STATUS",
        "#S2DISPUPDATE,STATUS1x",                     // no CR
        Line("DISPLINE4", Units("AB")).chopped(1),    // CR missing
        Line("DISPLINE4", Units("AB")).chopped(3),    // end unit missing
        Line("DISPLINE3", Units("S:1x/40")),          // not a number
        Line("DISPLINE3", Units("S:12")),             // no "/"
        Line("DISPLINE3", Units("S:123456789012/4")), // too long for a number
        Line("DISPLINE1", Units("S:12/40")),          // list line with a song letter
        "#S2DISPLINE3,",
        "",
    };
    for (const auto& c : cases) EXPECT_FALSE(Parse(c)) << c.toStdString();
}

TEST(ReplyFrames, DatagramChecks) {
    const QByteArray good = PlayerReply(1, 12, "#S2DISPMODE,STATUS2\r");
    const auto frame = ExtractFrame(reinterpret_cast<const std::uint8_t*>(good.constData()),
                                    static_cast<std::size_t>(good.size()));
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->longFrame);
    EXPECT_EQ(frame->OpCode(), OpTextReply);
    EXPECT_EQ(frame->SourceSubnetID(), 1);
    EXPECT_EQ(frame->SourceDeviceID(), 12);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frame->Content()),
                         static_cast<qsizetype>(frame->ContentLength())),
              QByteArray("#S2DISPMODE,STATUS2\r"));

    QByteArray alt55 = good;
    alt55[15] = 0x55;
    QByteArray badStart = good;
    badStart[14] = 0x55;
    QByteArray lengthTooSmall = good;
    lengthTooSmall[16] = static_cast<char>(lengthTooSmall[16] - 1);
    // A player that counts its length byte otherwise (here without the CRC) but whose CRC holds:
    // the CRC decides, so the reply is taken.
    QByteArray otherCount = good;
    otherCount[16] = static_cast<char>(otherCount[16] - 2);
    {
        const auto* frame = reinterpret_cast<const std::uint8_t*>(otherCount.constData()) + 16;
        const std::size_t body = static_cast<std::size_t>(otherCount.size()) - 16 - 2;
        const std::uint16_t crc = vyr::Crc16(frame, body);
        otherCount[otherCount.size() - 2] = static_cast<char>(crc >> 8);
        otherCount[otherCount.size() - 1] = static_cast<char>(crc & 0xFF);
    }
    // A zero byte behind the CRC leaves the CRC valid over the longer frame (a property of this
    // CRC), so only the CRC test can drop trailing bytes, and it drops any other byte.
    QByteArray trailingZero = good + QByteArray(1, '\0');
    QByteArray trailing = good + QByteArray(1, 'x');
    // A long frame that claims more content than arrived.
    QByteArray longClaim = PlayerReply(1, 12, QByteArray("\x00\x40", 2) + "#S2DISPMODE,STATUS2\r");
    longClaim[16] = static_cast<char>(0xFF);
    QByteArray longFits = longClaim;
    longFits[26] = 22; // the two length bytes and the text
    struct Case {
        const char* what;
        QByteArray datagram;
        bool kept;
    } cases[] = {
        {"good", good, true},
        {"0xAA 0x55 start", alt55, true},
        {"bad CRC", PlayerReply(1, 12, "#S2DISPMODE,STATUS2\r", true), false},
        {"wrong start bytes", badStart, false},
        {"length byte changed after the CRC was made", lengthTooSmall, false},
        {"length byte counted otherwise, CRC holds", otherCount, true},
        {"a zero byte behind the CRC", trailingZero, true},
        {"another byte behind the CRC", trailing, false},
        {"too short", good.left(26), false},
        {"long frame beyond the datagram", longClaim, false},
        {"long frame inside the datagram", longFits, true},
    };
    for (const auto& c : cases) {
        const auto f = ExtractFrame(reinterpret_cast<const std::uint8_t*>(c.datagram.constData()),
                                    static_cast<std::size_t>(c.datagram.size()));
        EXPECT_EQ(f.has_value(), c.kept) << c.what;
    }
}

TEST(ReplyFrames, OnlyThePolledZoneCounts) {
    TVyrShared shared;
    shared.PolledSubnetID = 1;
    shared.PolledDeviceID = 12;
    TPlayerLink link({"vyr"}, nullptr);
    std::vector<std::tuple<int, int, TReply>> delivered;
    TthreadRecLigth rec(link, shared, [&](std::uint8_t s, std::uint8_t d, TReply r) {
        delivered.emplace_back(s, d, r);
    });
    auto feed = [&](const QByteArray& d) {
        rec.HandleDatagram(reinterpret_cast<const std::uint8_t*>(d.constData()),
                           static_cast<std::size_t>(d.size()));
    };
    feed(PlayerReply(1, 13, "#S2DISPMODE,STATUS2\r"));                // another zone
    feed(PlayerReply(1, 12, "#S2DISPMODE,STATUS2\r", false, 0x192E)); // another op code
    feed(PlayerReply(1, 12, "#S2DISPMODE,STATUS2\r", true));          // bad CRC
    feed(PlayerReply(1, 12, "#S2HELLO\r"));                           // no known text
    EXPECT_TRUE(delivered.empty());
    feed(PlayerReply(1, 12, "#S2DISPMODE,STATUS4\r"));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(std::get<0>(delivered[0]), 1);
    EXPECT_EQ(std::get<1>(delivered[0]), 12);
    EXPECT_EQ(std::get<2>(delivered[0]).value, 4);

    // The update state acts on the shared state itself and resets the give-up count.
    shared.UpdateWaitCounter = 5000;
    feed(PlayerReply(1, 12, "#S2DISPUPDATE,STATUS1\r"));
    EXPECT_TRUE(shared.UpdateWait);
    EXPECT_EQ(shared.UpdateWaitCounter, 0);
    shared.UpdateWaitCounter = 70;
    feed(PlayerReply(1, 12, "#S2DISPUPDATE,STATUS0\r"));
    EXPECT_FALSE(shared.UpdateWait);
    EXPECT_EQ(shared.UpdateWaitCounter, 0);
    EXPECT_EQ(delivered.size(), 1u);
}
