// VYR's link and zone control against a simulated player on loopback: commands, polling,
// replies into the zone model and the update wait.

#include "playlist/mZone.h"
#include "sim_player.h"

#include <gtest/gtest.h>

using namespace vyr;
using namespace vyrtest;
using namespace std::chrono_literals;

namespace {

struct TSent {
    std::uint8_t subnet, device;
    QByteArray content;
    bool operator==(const TSent&) const = default;
};

// Printed as subnet/device and hex content, so gtest failures show which zone got which bytes.
std::ostream& operator<<(std::ostream& os, const TSent& s) {
    return os << int(s.subnet) << "/" << int(s.device) << " " << s.content.toHex().toStdString();
}

// Builds timing with the given poll interval; step and giveUpCount drive the update wait's
// progress, so 2 ms steps and 100 counts let a silent player be given up quickly, and waitCheck is
// fixed at 5 ms.
TZoneTiming Timing(std::chrono::milliseconds poll, std::chrono::milliseconds step = 10ms,
                   int giveUpCount = 6000) {
    TZoneTiming t;
    t.pollInterval = poll;
    t.progress.step = step;
    t.progress.giveUpCount = giveUpCount;
    t.waitCheck = 5ms;
    return t;
}

// The row's texts and its zone carry the same subnet and device, so frames sent to it can be
// matched by those ids.
TZoneRow Row(const char* name, std::uint8_t subnet, std::uint8_t device) {
    TZoneRow r;
    r.Name = name;
    r.SubnetText = QString::number(subnet);
    r.DeviceText = QString::number(device);
    r.Zone = std::make_unique<TZone>();
    r.Zone->SubnetID = subnet;
    r.Zone->DeviceID = device;
    return r;
}

// Each test owns one simulated player, the link on the player's port and the control built by
// MakeControl; by member order the control is destroyed before the link, and the link before the
// player.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_NE(player.Port(), 0);
        link = std::make_unique<TPlayerLink>(std::vector<std::string>{"vyr"}, prompter,
                                             TLinkOptions{player.Port(), true});
        ASSERT_TRUE(link->pblInitSocket("127.0.0.2"));
    }
    void MakeControl(TZoneTiming timing, std::vector<std::pair<std::uint8_t, std::uint8_t>> ids) {
        control = std::make_unique<TZoneControl>(*link, prompter, timing);
        std::vector<TZoneRow> rows;
        for (const auto& [s, d] : ids) rows.push_back(Row("Zone", s, d));
        control->SetZones(std::move(rows));
        // The callbacks only append to the vectors, which tests read after WaitFor.
        control->OnZoneChanged = [this](int row) { changedRows.push_back(row); };
        control->OnUpdateBegin = [this] { events.push_back("begin"); };
        control->OnUpdatePosition = [this](int pos) { positions.push_back(pos); };
        control->OnUpdateEnd = [this] { events.push_back("end"); };
    }
    // Frames of the program seen by the player (with their CRC checked), optionally only those
    // with a given content.
    std::vector<TSent> Sent(const QByteArray& only = {}) const {
        std::vector<TSent> out;
        for (const auto& f : player.Frames()) {
            EXPECT_TRUE(f.crcOk);
            EXPECT_EQ(f.datagram.left(14), QByteArray("\x7F\x00\x00\x02VELMORANTE", 14));
            // An empty filter keeps every frame.
            if (only.isEmpty() || f.content == only) out.push_back({f.subnet, f.device, f.content});
        }
        return out;
    }
    std::vector<TSent> Commands() const { // without the polls
        std::vector<TSent> out;
        for (const auto& s : Sent())
            if (s.content != CmdStatusQuery() && s.content != CmdPlayModeQuery()) out.push_back(s);
        return out;
    }

    TSimPlayer player;
    std::shared_ptr<TRecordingPrompter> prompter = std::make_shared<TRecordingPrompter>();
    std::unique_ptr<TPlayerLink> link;
    std::unique_ptr<TZoneControl> control;
    std::vector<int> changedRows;
    std::vector<std::string> events;
    std::vector<int> positions;
};

} // namespace

TEST_F(PlayerTest, CommandsGoToEveryCheckedZone) {
    // With default timing and no StartThreads nothing polls, so only commands reach the player.
    MakeControl({}, {{1, 12}, {1, 13}, {2, 7}});
    EXPECT_FALSE(control->AnyZoneChecked());
    control->Play(); // nothing checked: nothing leaves
    EXPECT_TRUE(control->SetZoneChecked(0, true));
    EXPECT_TRUE(control->SetZoneChecked(2, true));
    // Checking an already checked row returns false and changes nothing.
    EXPECT_FALSE(control->SetZoneChecked(2, true));
    EXPECT_EQ(control->CheckedCount(), 2);

    control->PrevSong();
    control->NextSong();
    control->Play();
    control->Stop();
    EXPECT_TRUE(control->PlaySelectedSong(7, 42));
    // List 1000 cannot be sent, so the call returns false and adds no frame.
    EXPECT_FALSE(control->PlaySelectedSong(1000, 1));
    control->Play(std::pair{3, 5}); // a song is selected: it is played instead
    control->SetVolume(70);
    control->SetPlayMode(2);

    const QByteArray expected[] = {"*S2PREV\r",
                                   "*S2NEXT\r",
                                   "*S2PLAY\r",
                                   "*S2STOP\r",
                                   "*S2LIST007,SONG042\r",
                                   "*S2LIST003,SONG005\r",
                                   "*Z1VOL09\r",
                                   QByteArray("\x02\x02\x00\x00", 4)};
    std::vector<TSent> want;
    // Each command goes to the checked rows 0 and 2 in row order, so the expected frames alternate
    // between 1/12 and 2/7, and row 1 (1/13) gets nothing.
    for (const auto& c : expected) {
        want.push_back({1, 12, c});
        want.push_back({2, 7, c});
    }
    ASSERT_TRUE(WaitFor([&] { return player.Frames().size() >= want.size(); }));
    // Settle lets any extra frame arrive, so the equality also proves that nothing more was sent.
    Settle(100ms);
    EXPECT_EQ(Sent(), want);
    // The op codes: text commands and the play-mode frame.
    const auto frames = player.Frames();
    EXPECT_EQ(frames.front().op, OpTextCommand);
    EXPECT_EQ(frames.back().op, OpPlayMode);
    // The whole datagram of the first frame.
    EXPECT_EQ(frames.front().datagram.mid(14),
              QByteArray::fromHex("AAAA1300FAFFFD192E010C2A5332505245560DB50F"));
    EXPECT_TRUE(prompter->messages.empty());
}

TEST_F(PlayerTest, ZoneViewCheckAndClick) {
    MakeControl({}, {{1, 12}, {1, 13}});
    TZone& z = control->ZoneAt(0);
    z.ListNo = 3;
    z.SongNo = 9;
    z.SongName = "Blue";

    // The first change to a new checked state counts as a toggle, and the click that follows it is
    // swallowed.
    control->ZoneRowChanged(0, true); // a click on the check box
    EXPECT_TRUE(control->CheckToggled());
    EXPECT_EQ(control->CheckedCount(), 1);
    EXPECT_FALSE(control->ZoneRowClicked(0)); // consumed by the toggle
    EXPECT_FALSE(control->CheckToggled());

    // The checked state is the same as before, so only the selection moved and the click returns
    // the zone's list and song.
    control->ZoneRowChanged(0, true); // selection only
    EXPECT_FALSE(control->CheckToggled());
    auto sel = control->ZoneRowClicked(0);
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->listNo, 3);
    EXPECT_EQ(sel->songNo, 9);

    z.SongNo = -1; // no number reported: the song is selected by name
    sel = control->ZoneRowClicked(0);
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->songNo, -1);
    EXPECT_EQ(sel->songName, "Blue");

    EXPECT_FALSE(control->ZoneRowClicked(1)); // no list reported yet
    EXPECT_FALSE(control->ZoneRowClicked(-1));
    // Unchecking is a toggle too and lowers the count.
    control->ZoneRowChanged(0, false);
    EXPECT_TRUE(control->CheckToggled());
    EXPECT_EQ(control->CheckedCount(), 0);
}

TEST_F(PlayerTest, MuteRestoresTheSavedVolume) {
    MakeControl({}, {{1, 12}, {1, 13}});
    control->SetZoneChecked(0, true);
    control->SetZoneChecked(1, true);
    TZone& a = control->ZoneAt(0);
    a.Muted = true;
    a.Volume = 0;
    a.SavedVolume = 30;
    TZone& b = control->ZoneAt(1);
    b.Volume = 50;

    // Each checked zone flips: a is unmuted and its SavedVolume 30 goes out, while b saves its 50,
    // is muted and volume 0 goes out; on the wire 30 becomes 79 - 30 = 49 and 0 becomes 79.
    control->Mute();
    EXPECT_FALSE(a.Muted);
    EXPECT_TRUE(b.Muted);
    EXPECT_EQ(b.SavedVolume, 50);
    // Each volume goes to all checked zones: first a's restored 30, then b's mute.
    const std::vector<TSent> want{
        {1, 12, "*Z1VOL49\r"}, {1, 13, "*Z1VOL49\r"}, {1, 12, "*Z1VOL79\r"}, {1, 13, "*Z1VOL79\r"}};
    ASSERT_TRUE(WaitFor([&] { return player.Frames().size() >= want.size(); }));
    Settle(100ms);
    EXPECT_EQ(Sent(), want);
}

TEST_F(PlayerTest, PollsEveryZoneInTurn) {
    MakeControl(Timing(20ms), {{1, 12}, {1, 13}, {2, 7}});
    control->StartThreads();
    // Twelve frames cover two full rounds of the three zones, with one status query and one
    // play-mode query each.
    ASSERT_TRUE(WaitFor([&] { return player.Frames().size() >= 12; }));
    control->StopThreads();
    const auto sent = Sent();
    ASSERT_GE(sent.size(), 12u);
    const std::pair<int, int> order[] = {{1, 12}, {1, 13}, {2, 7}};
    // Frame i goes to zone (i / 2) % 3; for example i = 7 gives 3 % 3 = 0, zone 1/12, and because
    // i is odd the frame is the play-mode query.
    for (std::size_t i = 0; i < 12; ++i) {
        const auto& zone = order[(i / 2) % 3];
        EXPECT_EQ(sent[i].subnet, zone.first) << i;
        EXPECT_EQ(sent[i].device, zone.second) << i;
        EXPECT_EQ(sent[i].content,
                  i % 2 == 0 ? QByteArray("*Z1STATUS?\r") : QByteArray("*Z2PLAYMODE?\r"))
            << i;
    }
}

TEST_F(PlayerTest, PollsOneZoneASecondByDefault) {
    MakeControl({}, {{1, 12}, {1, 13}});
    control->StartThreads();
    ASSERT_TRUE(WaitFor([&] { return Sent(CmdStatusQuery()).size() >= 2; }));
    control->StopThreads();
    std::vector<TSimPlayer::TFrame> polls;
    for (const auto& f : player.Frames())
        if (f.content == CmdStatusQuery()) polls.push_back(f);
    ASSERT_GE(polls.size(), 2u);
    EXPECT_EQ(polls[0].device, 12);
    EXPECT_EQ(polls[1].device, 13);
    // Default timing moves to the next zone about once a second; 950 ms leaves room for timer
    // slack.
    EXPECT_GE(polls[1].at - polls[0].at, 950ms);
}

TEST_F(PlayerTest, RepliesOfThePolledZoneFillItsRow) {
    MakeControl(Timing(200ms), {{1, 12}, {1, 13}});
    std::atomic<bool> answered{false};
    // Answers only the first status poll of 1/12, with six replies that must be used and three
    // that must be ignored.
    player.SetResponder([&](const TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        if (f.content != CmdStatusQuery() || f.subnet != 1 || f.device != 12 || answered) return {};
        answered = true;
        // DISPLINE4 carries the song name, DISPLINE3 the song number and DISPLINE1 the list
        // number, as the expected values below show.
        const QByteArray name = Line("DISPLINE4", Units("AB"));
        const QByteArray song = Line("DISPLINE3", Units("S:12/40"));
        const QByteArray list = Line("DISPLINE1", Units("L:7/9"));
        return {
            PlayerReply(1, 12, "#S2DISPINFO,DUR2450,POS1200,STATUS1\r"),
            PlayerReply(1, 12, "#Z1,ON,SRC2,VOL5\r"),
            PlayerReply(1, 12, "#S2DISPMODE,STATUS2\r"),
            PlayerReply(1, 12, name),
            PlayerReply(1, 12, song),
            PlayerReply(1, 12, list),
            // Dropped: a bad CRC, a zone that is not polled, a reply too short for its text.
            PlayerReply(1, 12, "#Z1,ON,SRC2,VOL79\r", true),
            PlayerReply(9, 9, "#S2DISPMODE,STATUS4\r"),
            PlayerReply(1, 12, "#S2DISPINFO,DUR99").left(30),
        };
    });
    control->StartThreads();
    // VOL5 on the wire is 79 - 5 = 74, shown as 74 / 79, about 94%; DUR2450 and POS1200 show as
    // 4:5 and 2:0, and display mode STATUS2 shows as Repeat One.
    const QString expected =
        "Song Name: AB.  Times: 2:0 / 4:5.  Volume: 94%.  Play Mode: Repeat One";
    ASSERT_TRUE(
        WaitFor([&] { return control->ZoneAt(0).SongNo == 12 && control->ZoneAt(0).ListNo == 7; }));
    Settle();
    control->StopThreads();
    const TZone& z = control->ZoneAt(0);
    EXPECT_EQ(z.Duration, "4:5");
    EXPECT_EQ(z.Position, "2:0");
    EXPECT_EQ(z.Volume, 74);
    EXPECT_EQ(z.PlayMode, 2);
    EXPECT_EQ(z.SongName, "AB");
    EXPECT_EQ(control->Zones()[0].StatusText, expected);
    EXPECT_EQ(changedRows, (std::vector<int>{0, 0, 0, 0, 0})); // the list number repaints nothing
    // The other zone never answered and keeps its empty status.
    EXPECT_EQ(control->Zones()[1].StatusText, "");
    EXPECT_EQ(control->ZoneAt(1).PlayMode, 0);
}

TEST_F(PlayerTest, UpdateWaitPausesPollingUntilThePlayerIsDone) {
    // Only 1/13 is checked, yet the list update goes to both zones in turn, while the
    // previous-song command goes only to the checked zone.
    MakeControl(Timing(20ms), {{1, 12}, {1, 13}});
    control->SetZoneChecked(1, true);
    player.SetResponder([&](const TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        // 1/12 reports that it has started updating; 1/13 never does.
        if (f.content == CmdUpdateList() && f.device == 12)
            return {PlayerReply(1, 12, "#S2DISPUPDATE,STATUS1\r")};
        return {};
    });
    control->StartThreads();
    ASSERT_TRUE(WaitFor([&] { return player.Frames().size() >= 4; })); // polling runs
    // With lists marked changed, the next command first starts the update of the zones and is
    // queued behind it.
    control->SetListsChanged(true);
    control->PrevSong();
    EXPECT_FALSE(control->ListsChanged());
    EXPECT_TRUE(control->Waiting());
    ASSERT_TRUE(WaitFor([&] { return events.size() >= 1; }));
    EXPECT_EQ(events.front(), "begin");
    Settle(200ms);
    // While the player updates nothing is polled and the previous-song command waits.
    auto sent = Sent();
    auto at = std::find(sent.begin(), sent.end(), TSent{1, 12, "*S2UPDATELIST\r"});
    ASSERT_NE(at, sent.end());
    // The update request to 1/12 is the last frame, so no polls and no other command leave during
    // the wait.
    EXPECT_EQ(at + 1, sent.end());
    EXPECT_TRUE(control->Shared().UpdateWait);

    // STATUS0 is the player's report that it is done, which ends the wait for 1/12.
    player.SendToLink(PlayerReply(1, 12, "#S2DISPUPDATE,STATUS0\r"));
    ASSERT_TRUE(WaitFor([&] { return prompter->Has("Updated!"); }));
    EXPECT_EQ(prompter->messages.back().kind, TMessageKind::InformationYes);
    ASSERT_TRUE(
        WaitFor([&] { return !Commands().empty() && Commands().back().content == CmdPrevSong(); }));
    EXPECT_EQ(Commands(),
              (std::vector<TSent>{
                  {1, 12, "*S2UPDATELIST\r"}, {1, 13, "*S2UPDATELIST\r"}, {1, 13, "*S2PREV\r"}}));
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "end"}));
    // The progress ends at 100 once the update finishes.
    EXPECT_EQ(positions.back(), 100);
    // Polling goes on.
    const std::size_t before = Sent(CmdStatusQuery()).size();
    ASSERT_TRUE(WaitFor([&] { return Sent(CmdStatusQuery()).size() > before; }));
}

// "Updated!" comes while the full progress window is still up, and the next zone's update (whose
// progress window would cover the box) starts only once the box is closed.
TEST_F(PlayerTest, NextZoneWaitsUntilTheUpdatedBoxIsClosed) {
    MakeControl(Timing(20ms), {{1, 12}, {1, 13}});
    player.SetResponder([](const TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        if (f.content != CmdUpdateList()) return {};
        return {PlayerReply(f.subnet, f.device, "#S2DISPUPDATE,STATUS1\r")};
    });
    std::vector<std::vector<TSent>> whileOpen; // the commands when a box opened and when it closed
    // Runs when the Updated box is shown; recording the commands before and after the pause shows
    // whether the next zone's request left while the box was open.
    control->OnUpdated = [&] {
        events.push_back("updated");
        whileOpen.push_back(Commands());
        Settle(300ms); // the modal box's own loop, until the user closes it
        whileOpen.push_back(Commands());
    };
    control->StartThreads();
    control->UpdateZonePlayLists();
    for (std::uint8_t device : {12, 13}) {
        // Its progress window is up ("begin"); then it reports that it is done.
        // At least: the next zone's "begin" may follow "end" before the wait looks again.
        ASSERT_TRUE(WaitFor([&] { return events.size() >= (device == 12 ? 1u : 4u); }));
        // The player said "updating" before it says "done", as a real one does.
        ASSERT_TRUE(WaitFor([&] {
            const auto frames = player.Frames();
            return std::any_of(frames.begin(), frames.end(), [&](const TSimPlayer::TFrame& f) {
                return f.device == device && f.content == CmdUpdateList();
            });
        }));
        player.SendToLink(PlayerReply(1, device, "#S2DISPUPDATE,STATUS0\r"));
        ASSERT_TRUE(WaitFor([&] { return events.size() >= (device == 12 ? 3u : 6u); }))
            << testing::PrintToString(events) << " sent " << testing::PrintToString(Sent().size());
    }
    EXPECT_EQ(events,
              (std::vector<std::string>{"begin", "updated", "end", "begin", "updated", "end"}));
    const std::vector<TSent> first = {{1, 12, "*S2UPDATELIST\r"}};
    const std::vector<TSent> both = {{1, 12, "*S2UPDATELIST\r"}, {1, 13, "*S2UPDATELIST\r"}};
    // While the box for 1/12 is open only its own request has gone out; the request to 1/13
    // appears only after that box closes, so the second box sees both.
    EXPECT_EQ(whileOpen, (std::vector<std::vector<TSent>>{first, first, both, both}));
    // All queued sends have been worked off once both updates end.
    EXPECT_FALSE(control->SendsPending());
}

TEST_F(PlayerTest, ASilentPlayerIsGivenUpAndTheNextWaitStartsFromZero) {
    // No responder is set, so the player never reports and each wait runs through its 100 steps of
    // 2 ms before giving up.
    MakeControl(Timing(20ms, 2ms, 100), {{1, 12}});
    control->StartThreads();
    std::vector<std::size_t> stepsPerWait;
    for (int wait = 0; wait < 2; ++wait) {
        positions.clear();
        events.clear();
        control->UpdateZonePlayLists();
        ASSERT_TRUE(WaitFor([&] { return !control->SendsPending(); }));
        ASSERT_TRUE(WaitFor([&] { return events.size() == 2; }));
        EXPECT_EQ(events, (std::vector<std::string>{"begin", "end"}));
        EXPECT_FALSE(control->Shared().UpdateWait);
        // The counter is back at zero after a wait, so the second wait reports the same number of
        // positions as the first.
        EXPECT_EQ(control->Shared().UpdateWaitCounter, 0);
        stepsPerWait.push_back(positions.size());
    }
    EXPECT_GE(stepsPerWait[0], 11u);
    EXPECT_EQ(stepsPerWait[0], stepsPerWait[1]);
    EXPECT_FALSE(prompter->Has("Updated!"));
    // One update request per wait and nothing else.
    EXPECT_EQ(Commands().size(), 2u);
}

TEST_F(PlayerTest, ClosingDuringAWaitIsSafe) {
    MakeControl(Timing(20ms), {{1, 12}, {1, 13}});
    control->SetZoneChecked(1, true);
    control->StartThreads();
    // Row 1 is checked, so the Stop has a zone to go to.
    control->UpdateZonePlayLists();
    control->Stop(); // queued behind the wait
    ASSERT_TRUE(WaitFor([&] { return !events.empty(); }));
    EXPECT_TRUE(control->Waiting());
    control.reset(); // the window closes: threads end, pending calls are dropped
    Settle(100ms);
    const auto frames = player.Frames();
    // The queued Stop never reaches the player once the control is destroyed.
    EXPECT_TRUE(std::none_of(frames.begin(), frames.end(),
                             [](const auto& f) { return f.content == CmdStop(); }));
}
