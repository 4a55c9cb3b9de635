// The zones outside the zone control: a zone's status text and the zone list file.

#include "platform/inifile.h"
#include "playlist/mZone.h"
#include "playlist/threadUDPReceive.h"
#include "sim_player.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vyr;
using namespace vyrtest;

// ZoneStatusText builds its text from the zone's fields. With no song name, the song and times
// parts are left out. The volume is not shown as the raw field: 74 is expected as 94% and 79 as
// 100%. Play mode 3 adds "Play Mode: Play List", while mode 5 adds no play mode part at all.
TEST(ZoneStatus, Texts) {
    TZone z;
    EXPECT_EQ(ZoneStatusText(z), "Volume: 0%.  ");
    z.Volume = 74;
    z.PlayMode = 3;
    EXPECT_EQ(ZoneStatusText(z), "Volume: 94%.  Play Mode: Play List");
    z.SongName = "Song";
    z.Duration = "4:5";
    z.Position = "2:0";
    z.Volume = 79;
    z.PlayMode = 5;
    EXPECT_EQ(ZoneStatusText(z), "Song Name: Song.  Times: 2:0 / 4:5.  Volume: 100%.  ");
    EXPECT_EQ(PlayModeName(1), "Play One");
    EXPECT_EQ(PlayModeName(2), "Repeat One");
    EXPECT_EQ(PlayModeName(4), "Repeat List");
    // 245 seconds is 4 minutes and 5 seconds (4*60+5), and the seconds are not padded to two
    // digits, so the text is "4:5" and not "4:05".
    EXPECT_EQ(MinutesSeconds(245), "4:5");
}

namespace {

// Each test gets a fresh temporary directory in which to write Zone.ini and load it again. The
// shared recording prompter collects every message LoadZones sends, so tests can check both the
// rows and the messages.
class ZoneFile : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(dir.isValid());
    }
    // Each call overwrites the same Zone.ini, so within one test a load sees only the latest text.
    // An open failure is recorded with EXPECT rather than ASSERT, because ASSERT cannot be used in
    // a function returning a value.
    std::vector<TZoneRow> Load(const QString& text) {
        QFile f(QDir(dir.path()).filePath("Zone.ini"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        f.close();
        return LoadZones(dir.path(), prompter);
    }
    QTemporaryDir dir;
    std::shared_ptr<TRecordingPrompter> prompter = std::make_shared<TRecordingPrompter>();
};

} // namespace

// Section names and keys are matched without regard to case, as "[zone2]" and "zonename" show.
// Each row keeps the IDs both as numbers and as the file's text, and its status text starts empty.
// A freshly loaded zone is unchecked, with SongNo -1, Position and Duration "0", and ListNo 0.
TEST_F(ZoneFile, LoadsZonesInOrder) {
    const auto rows = Load("[TotalZones]\nTotalZones=3\n"
                           "[Zone1]\nZoneName=Hall\nSubnetIDOfSonavel=1\nDeviceIDOfSonavel=12\n"
                           "[zone2]\nzonename=Bar\nSubnetIDOfSonavel=255\nDeviceIDOfSonavel=0\n"
                           "[Zone3]\nZoneName=Kitchen\nSubnetIDOfSonavel=2\nDeviceIDOfSonavel=7\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Name, "Hall");
    EXPECT_EQ(rows[0].Zone->SubnetID, 1);
    EXPECT_EQ(rows[0].Zone->DeviceID, 12);
    EXPECT_EQ(rows[0].SubnetText, "1");
    EXPECT_EQ(rows[0].DeviceText, "12");
    EXPECT_EQ(rows[0].StatusText, "");
    EXPECT_EQ(rows[1].Zone->SubnetID, 255);
    EXPECT_EQ(rows[2].Name, "Kitchen");
    const TZone& z = *rows[2].Zone;
    EXPECT_FALSE(z.Checked);
    EXPECT_EQ(z.SongNo, -1);
    EXPECT_EQ(z.Position, "0");
    EXPECT_EQ(z.Duration, "0");
    EXPECT_EQ(z.ListNo, 0);
    EXPECT_TRUE(prompter->messages.empty());
}

// TotalZones=3 with no [Zone2] section yields only Zone1, because loading stops at the first zone
// without a name. A TotalZones that is not an integer ("two") yields no zones, and a directory
// with no Zone.ini yields an empty list.
TEST_F(ZoneFile, EndsAtAMissingNameAndCountsOnlyIntegers) {
    EXPECT_EQ(Load("[TotalZones]\nTotalZones=3\n[Zone1]\nZoneName=A\nSubnetIDOfSonavel=1\n"
                   "DeviceIDOfSonavel=1\n[Zone3]\nZoneName=C\nSubnetIDOfSonavel=1\n"
                   "DeviceIDOfSonavel=3\n")
                  .size(),
              1u);
    EXPECT_TRUE(Load("[TotalZones]\nTotalZones=two\n[Zone1]\nZoneName=A\n").empty());
    EXPECT_TRUE(LoadZones(QDir(dir.path()).filePath("none"), prompter).empty());
}

// An ID is the low byte of its decimal value; a text that is no decimal number skips its zone
// with a message that names the zone and the value.
TEST_F(ZoneFile, IdsAreTheLowByteAndBadIdsSkipTheZone) {
    // Each case gives the ID text written to the file and the number expected from it, or -1 when
    // both zones are to be skipped.
    struct Case {
        const char* text;
        int id; // -1: the zone is skipped
    };
    // Worked values: 256 gives 0, 257 gives 1 and 268 gives 12, since 268-256 is 12. -1 gives 255
    // and 2147483647 gives 255 (low byte 0xFF). A leading + and leading zeros are accepted.
    // 2147483648 and the 20-digit text no longer fit an int, and are refused like hex, decimals,
    // spaces, a lone sign or non-ASCII digits.
    const Case cases[] = {
        {"0", 0},    {"12", 12},  {"255", 255}, {"256", 0},         {"257", 1},
        {"268", 12}, {"+7", 7},   {"-1", 255},  {"0012", 12},       {"2147483647", 255},
        {"x1", -1},  {"", -1},    {"1 2", -1},  {"0x10", -1},       {"$10", -1},
        {"-", -1},   {"1.5", -1}, {"١٢", -1},   {"2147483648", -1}, {"99999999999999999999", -1},
    };
    for (const Case& c : cases) {
        prompter->messages.clear();
        const QString text = QString::fromUtf8(c.text);
        // The same text goes into Zone1's DeviceIDOfSonavel and into Zone2's SubnetIDOfSonavel, so
        // one case checks both fields. A bad text therefore skips both zones and produces two
        // messages, in file order.
        const auto rows = Load("[TotalZones]\nTotalZones=2\n[Zone1]\nZoneName=Hall\n"
                               "SubnetIDOfSonavel=1\nDeviceIDOfSonavel=" +
                               text + "\n[Zone2]\nZoneName=Bar\nSubnetIDOfSonavel=" + text +
                               "\nDeviceIDOfSonavel=4\n");
        if (c.id < 0) {
            EXPECT_TRUE(rows.empty()) << c.text;
            ASSERT_EQ(prompter->messages.size(), 2u) << c.text;
            EXPECT_EQ(prompter->messages[0].text,
                      "Zone \"Hall\" is skipped: its DeviceIDOfSonavel \"" + text +
                          "\" is not a decimal number.");
            EXPECT_TRUE(prompter->messages[1].text.contains("\"Bar\"")) << c.text;
            EXPECT_TRUE(prompter->messages[1].text.contains("SubnetIDOfSonavel")) << c.text;
            continue;
        }
        ASSERT_EQ(rows.size(), 2u) << c.text;
        EXPECT_EQ(rows[0].Zone->DeviceID, c.id) << c.text;
        EXPECT_EQ(rows[1].Zone->SubnetID, c.id) << c.text;
        EXPECT_EQ(rows[0].DeviceText, text); // the row shows the text as the file has it
        EXPECT_TRUE(prompter->messages.empty()) << c.text;
    }
}
