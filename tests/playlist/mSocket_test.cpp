// The player link: CRC, frame layout, tag, broadcast address, local address choice and start-up.

#include "platform/inifile.h"
#include "playlist/mGetLocalIP.h"
#include "playlist/mPublicFunction.h"
#include "playlist/mSocket.h"
#include "playlist/mZone.h"
#include "sim_player.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vyr;
using namespace vyrtest;

namespace {

// Tests the framing and start-up of the link to the player: the CRC routine and its check, the
// byte layout of each datagram (four address octets, a ten-byte tag, then the frame with a length
// byte and a trailing CRC), the command texts, the tag chosen from the arguments, the /24
// broadcast address, the choice of local address and the failures reported when the link starts.
// The Datagram helper frames content as if sent from Local with the default tag. The
// PlayerLinkStart fixture writes the INI file naming the wanted address into a temporary
// directory, and StartPlayerLink reads it from there.
QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

// Source address for every frame built through Datagram; its four octets become the first four
// bytes of the datagram.
const TOctets Local{192, 168, 5, 20};

// Frames content with the default tag "VELMORANTE", which FrameTag yields for plain arguments;
// longFrame forces the 0xFF length byte even for short content.
QByteArray Datagram(const QByteArray& content, std::uint16_t op, std::uint8_t subnet,
                    std::uint8_t device, bool longFrame = false) {
    return BuildDatagram(Local, "VELMORANTE", reinterpret_cast<const std::uint8_t*>(content.data()),
                         static_cast<std::size_t>(content.size()), op, subnet, device, longFrame);
}

} // namespace

TEST(PlayerLinkCrc, CheckValueAndDetection) {
    const QByteArray digits("123456789");
    const auto* d = reinterpret_cast<const std::uint8_t*>(digits.constData());
    // 0x31C3 is the CRC of the nine ASCII digits; the plain routine and the packing variant, given
    // count 9, must agree on it.
    EXPECT_EQ(Crc16(d, 9), 0x31C3);
    EXPECT_EQ(pblPackCRC(d, 9, 9), 0x31C3);

    // The CRC is appended high byte first, so pblCheckCRC with count 9 reads bytes 9 and 10 as the
    // checksum.
    std::vector<std::uint8_t> buf(d, d + 9);
    buf.push_back(0x31);
    buf.push_back(0xC3);
    EXPECT_TRUE(pblCheckCRC(buf.data(), buf.size(), 9));
    // Flipping one bit in either CRC byte must fail the check.
    for (std::size_t which : {9u, 10u}) { // either CRC byte wrong
        auto bad = buf;
        bad[which] ^= 0x01;
        EXPECT_FALSE(pblCheckCRC(bad.data(), bad.size(), 9)) << which;
    }
    // A count that leaves no room for the two CRC bytes is refused, not read past the end.
    EXPECT_FALSE(pblCheckCRC(buf.data(), buf.size(), 10));
    // A one-byte buffer with count 0 has no room for two CRC bytes either.
    EXPECT_FALSE(pblCheckCRC(buf.data(), 1, 0));
}

TEST(PlayerLinkFrame, StopFrameIsByteExact) {
    const QByteArray d = Datagram(CmdStop(), OpTextCommand, 1, 12);
    ASSERT_EQ(CmdStop(), Hex("2A533253544F500D"));
    EXPECT_EQ(d.left(14), QByteArray("\xC0\xA8\x05\x14VELMORANTE", 14));
    EXPECT_EQ(d.mid(14), Hex("AAAA1300FAFFFD192E010C2A533253544F500D1123"));
    // Eight content bytes plus 27 bytes of overhead: 14 of address and tag and 13 of frame around
    // the content.
    EXPECT_EQ(d.size(), 8 + 27);
}

TEST(PlayerLinkFrame, LengthByteAndLongFrames) {
    // The length byte is content length plus 11 up to 69 bytes (4 gives 15, 69 gives 80); from 70
    // bytes on, or when a long frame is asked for, it is 0xFF.
    struct Case {
        int len;
        bool longFlag;
        std::uint8_t lengthByte;
    } cases[] = {{4, false, 15},    {19, false, 30}, {69, false, 80},
                 {70, false, 0xFF}, {8, true, 0xFF}, {MaxContentLength, false, 0xFF}};
    for (const auto& c : cases) {
        const QByteArray content(c.len, 'x');
        const QByteArray d = Datagram(content, OpTextCommand, 3, 4, c.longFlag);
        ASSERT_EQ(d.size(), c.len + 27) << c.len;
        // The length byte sits at offset 16, two bytes after the 14-byte address and tag.
        EXPECT_EQ(static_cast<std::uint8_t>(d[16]), c.lengthByte) << c.len;
        const auto* f = reinterpret_cast<const std::uint8_t*>(d.constData()) + 16;
        // The CRC covers len + 9 bytes starting at the length byte and two CRC bytes follow, so
        // the frame from offset 16 spans len + 11 bytes; len 4 gives 13 checked bytes plus 2.
        EXPECT_TRUE(pblCheckCRC(f, static_cast<std::size_t>(c.len + 11),
                                static_cast<std::size_t>(c.len + 9)))
            << c.len;
    }
    const QByteArray tooLong(static_cast<int>(MaxContentLength + 1), 'x');
    // One byte over MaxContentLength makes the builder throw std::length_error instead of
    // producing a frame.
    EXPECT_THROW(Datagram(tooLong, OpTextCommand, 1, 1), std::length_error);
}

TEST(PlayerLinkFrame, CommandTexts) {
    struct Case {
        QByteArray content;
        QByteArray expected;
    } cases[] = {
        {CmdPrevSong(), "*S2PREV\r"},
        {CmdNextSong(), "*S2NEXT\r"},
        {CmdPlay(), "*S2PLAY\r"},
        {CmdStop(), "*S2STOP\r"},
        {CmdUpdateList(), "*S2UPDATELIST\r"},
        {CmdStatusQuery(), "*Z1STATUS?\r"},
        {CmdPlayModeQuery(), "*Z2PLAYMODE?\r"},
        {*CmdListSong(7, 42), "*S2LIST007,SONG042\r"},
        {*CmdListSong(0, 999), "*S2LIST000,SONG999\r"},
        {*CmdVolume(0), "*Z1VOL79\r"},
        {*CmdVolume(79), "*Z1VOL00\r"},
        {*CmdVolume(70), "*Z1VOL09\r"},
        {CmdSetPlayMode(3), QByteArray("\x02\x03\x00\x00", 4)},
    };
    // Volume is sent as 79 minus the wanted value in two digits: 70 becomes 09 and 0 becomes 79;
    // list and song numbers are padded to three digits.
    for (const auto& c : cases) EXPECT_EQ(c.content, c.expected) << c.expected.toStdString();
    // Not representable: nothing is built rather than a wrong song or volume.
    EXPECT_FALSE(CmdListSong(1000, 1));
    EXPECT_FALSE(CmdListSong(1, -1));
    EXPECT_FALSE(CmdVolume(80));
    EXPECT_FALSE(CmdVolume(-1));
    // The play mode frame: op code 0x0218, four content bytes.
    const QByteArray d = Datagram(CmdSetPlayMode(2), OpPlayMode, 1, 2);
    // Only the 15 bytes after the address and tag are compared, which stop just before the two CRC
    // bytes.
    EXPECT_EQ(d.mid(14, 15), Hex("AAAA0F00FAFFFD0218010202020000"));
}

TEST(PlayerLinkFrame, TagFollowsTheFirstParameter) {
    struct Case {
        std::vector<std::string> args;
        const char* tag;
    } cases[] = {
        {{"vyr", "debug=1"}, "BRIGHTLOFT"},
        {{"vyr", "debug=1", "x"}, "BRIGHTLOFT"},
        {{"vyr", "DEBUG=1"}, "VELMORANTE"},
        {{"vyr", "x", "debug=1"}, "VELMORANTE"},
        {{"vyr", "debug=1 "}, "VELMORANTE"},
        {{"vyr"}, "VELMORANTE"},
        {{}, "VELMORANTE"},
    };
    // Only an argument exactly equal to "debug=1" in first place after the program name selects
    // "BRIGHTLOFT"; other case, a trailing space, another position or no arguments keep
    // "VELMORANTE".
    for (const auto& c : cases) EXPECT_EQ(FrameTag(c.args), QByteArray(c.tag));

    const char* argv[] = {"vyr", "debug=1"};
    // RawArguments turns argc and argv into the vector FrameTag takes, giving the same result.
    EXPECT_EQ(FrameTag(RawArguments(2, argv)), QByteArray("BRIGHTLOFT"));
}

TEST(PlayerLinkAddress, BroadcastIsAlwaysTheSlash24) {
    // 192.168.5.20 on a /16 network still sends to 192.168.5.255.
    EXPECT_EQ(BroadcastAddressFor({192, 168, 5, 20}), "192.168.5.255");
    // The first three octets are kept and the last is always 255, whatever the real network mask.
    EXPECT_EQ(BroadcastAddressFor({10, 1, 0, 0}), "10.1.0.255");
    EXPECT_EQ(BroadcastAddressFor({127, 0, 0, 2}), "127.0.0.255");

    TOctets o{};
    EXPECT_TRUE(ParseOctets("192.168.5.20", o));
    EXPECT_EQ(o, (TOctets{192, 168, 5, 20}));
    // Exactly four dot-separated decimal fields, each 0..255, are accepted; anything else returns
    // false.
    for (const char* bad : {"", "1.2.3", "1.2.3.256", "1.2.3.-1", "a.b.c.d", "1.2.3.4.5"})
        EXPECT_FALSE(ParseOctets(bad, o)) << bad;
}

TEST(PlayerLinkAddress, LocalAddressChoice) {
    const QStringList five{"10.0.0.1", "10.0.0.2", "10.0.0.3", "192.168.1.40", "10.0.0.5"};
    EXPECT_EQ(GetLocalIP("192.168.1.40", five), "192.168.1.40"); // the fourth, as wanted
    EXPECT_EQ(GetLocalIP("172.16.0.1", five), "10.0.0.1");       // lacked: the first
    EXPECT_EQ(GetLocalIP("", five), "10.0.0.1");
    // With no addresses at all the result is an empty string.
    EXPECT_EQ(GetLocalIP("10.0.0.1", QStringList{}), "");
    // Only five addresses are looked at.
    EXPECT_EQ(GetLocalIP("10.0.0.6", five + QStringList{"10.0.0.6"}), "10.0.0.1");

    // The machine's own addresses, never the host name's 127.0.1.1.
    const QStringList own = GetHostIPs();
    // GetHostIPs returns at most five addresses, the same number GetLocalIP considers.
    EXPECT_LE(own.size(), 5);
    EXPECT_FALSE(own.contains("127.0.1.1"));
}

TEST(PlayerLinkAddress, GetDelimitedField) {
    // Fields are counted from 1; an index past the last field gives an empty string.
    EXPECT_EQ(GetDelimitedField("192.168.5.20", 1, ".", false), "192");
    EXPECT_EQ(GetDelimitedField("192.168.5.20", 4, ".", false), "20");
    EXPECT_EQ(GetDelimitedField("192.168.5.20", 5, ".", false), "");
    // Spaces around a field are trimmed.
    EXPECT_EQ(GetDelimitedField(" a , b , c , d ", 2, ",", false), "b");
    // With the last flag true, the chosen field and everything after it, delimiters included, is
    // returned.
    EXPECT_EQ(GetDelimitedField("a,b,c,d", 3, ",", true), "c,d");
}

// Each test gets a fresh temporary directory that StartPlayerLink reads localIP.ini from, a
// prompter that records messages, and a map of panel texts filled by the status callback.
class PlayerLinkStart : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(dir.isValid());
        prompter = std::make_shared<TRecordingPrompter>();
    }
    void WriteLocalIP(const QString& ip) {
        // Writes the wanted address under section SoftWareIP, key IP, which StartPlayerLink reads
        // to choose among the host addresses.
        platform::TIniFile ini(QDir(dir.path()).filePath("localIP.ini"));
        ini.WriteString("SoftWareIP", "IP", ip);
        ASSERT_TRUE(ini.UpdateFile());
    }
    // Host addresses are passed in, so the choice does not depend on the machine's interfaces;
    // panel texts land in panels by index.
    bool Start(TPlayerLink& link, const QStringList& hostIPs) {
        return StartPlayerLink(
            link, dir.path(), prompter, [this](int panel, const QString& t) { panels[panel] = t; },
            &hostIPs);
    }
    QTemporaryDir dir;
    std::shared_ptr<TRecordingPrompter> prompter;
    std::map<int, QString> panels;
};

TEST_F(PlayerLinkStart, UsesTheWantedAddressAndSendsToItsBroadcast) {
    TSimPlayer player;
    ASSERT_NE(player.Port(), 0);
    WriteLocalIP("127.0.0.2");
    TPlayerLink link({"vyr"}, prompter, {player.Port(), true});
    ASSERT_TRUE(Start(link, {"127.0.0.9", "127.0.0.2"}));
    EXPECT_EQ(link.LocalIP(), "127.0.0.2");
    // Panel 0 shows the chosen address and panel 1 the success text.
    EXPECT_EQ(panels[0], "IP:127.0.0.2");
    EXPECT_EQ(panels[1], "successfully initialize Winsock");

    link.pblSendBUF(CmdStop(), OpTextCommand, 1, 12, false);
    ASSERT_TRUE(WaitFor([&] { return !player.Frames().empty(); }));
    const auto f = player.Frames().front();
    EXPECT_TRUE(f.crcOk);
    // The first four bytes of the datagram are the chosen local address, 127.0.0.2.
    EXPECT_EQ(f.datagram.left(4), QByteArray("\x7F\x00\x00\x02", 4));
    // It leaves from the address it names, though the link listens on every address.
    EXPECT_EQ(f.from, 0x7F000002u);
    EXPECT_EQ(f.datagram.mid(14), Hex("AAAA1300FAFFFD192E010C2A533253544F500D1123"));
    // LastCRC keeps the CRC of the last frame sent, the same two bytes that end the datagram
    // above.
    EXPECT_EQ(link.LastCRC(), 0x1123);
    EXPECT_TRUE(prompter->messages.empty());
}

TEST_F(PlayerLinkStart, FailuresAreShownAndStopTheStart) {
    {
        // Port 0 with no host addresses and no INI file: choosing the address fails first.
        TPlayerLink link({"vyr"}, prompter, {0, false});
        EXPECT_FALSE(Start(link, {})); // no address, no INI file
        EXPECT_TRUE(prompter->Has("Can not get your local IP,please check you network!"));
    }
    {
        WriteLocalIP("127.0.0.1");
        TPlayerLink link({"vyr"}, prompter, {0, false});
        EXPECT_FALSE(Start(link, {"127.0.0.1"}));
        EXPECT_TRUE(prompter->Has("Please check your network and IP settings!"));
        EXPECT_FALSE(link.IsOpen());
    }
    {
        // The port is taken by a socket that does not share it.
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        // Bound on any address to a port the system picks, with no sharing option set, so the
        // link's own bind on that port fails.
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        // The link is given the port that the blocking socket received.
        TPlayerLink link({"vyr"}, prompter, {ntohs(a.sin_port), false});
        EXPECT_FALSE(Start(link, {"127.0.0.2"}));
        EXPECT_TRUE(prompter->Has("Unsuccessfully initialize Winsock!Please check your "
                                  "settings!Please reference the manual for how to configure "
                                  "it."));
        ::close(s);
    }
}

TEST_F(PlayerLinkStart, OversizedContentIsReportedNotSent) {
    TSimPlayer player;
    TPlayerLink link({"vyr"}, prompter, {player.Port(), true});
    // Opens the socket directly, skipping the INI file and the address choice.
    ASSERT_TRUE(link.pblInitSocket("127.0.0.2"));
    const QByteArray huge(static_cast<int>(MaxContentLength + 1), 'x');
    link.pblSendBUF(huge, OpTextCommand, 1, 1, false);
    // The error arrives through the prompter and is waited for, rather than thrown from
    // pblSendBUF.
    ASSERT_TRUE(WaitFor([&] { return !prompter->messages.empty(); }));
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].kind, TMessageKind::Error);
    EXPECT_TRUE(prompter->messages[0].text.endsWith("(pblSendBUF)"));
    link.pblSendBUF(CmdPlay(), OpTextCommand, 1, 1, false); // the link still works
    ASSERT_TRUE(WaitFor([&] { return !player.Frames().empty(); }));
    // Exactly one frame reached the player, so the oversized content was never sent.
    EXPECT_EQ(player.Frames().size(), 1u);
    EXPECT_EQ(player.Frames()[0].content, CmdPlay());
}
