// The main window's widget-free rules: log colouring and trimming, the placement rule, the
// layout file, reselection after a refill and the tray tick.

#include "platform/datetime.h"
#include "platform/inifile.h"
#include "server/windows/umainlogic.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::EncodeDateTime;

namespace {

using C = TLogColor;

// One row of the colour table. noPortInfo selects the view that drops the client's port, as the
// first two client cases show with the same line.
struct ColourCase {
    const char* name;
    QString line;
    bool noPortInfo;
    QVector<TLogPiece> pieces; // after the time piece
};

TEST(MainLogic, ColourLogLineTable) {
    // Shared by the two client cases, so the only difference between them is noPortInfo. With the
    // port cut, the address piece ends at the comma, and the user name becomes its own green
    // piece.
    const QString client = QStringLiteral("myhost> 10.0.0.5:50123, bob> Logged in");
    const ColourCase cases[] = {
        {"server line",
         QStringLiteral("- Server started (Port 21)"),
         true,
         {{QStringLiteral("- Server started (Port 21)"), C::Font}}},
        {"client line, port cut",
         client,
         true,
         {{QStringLiteral("myhost>"), C::Teal},
          {QStringLiteral(" 10.0.0.5,"), C::Teal},
          {QStringLiteral(" bob"), C::Green},
          {QStringLiteral("> Logged in"), C::Font}}},
        {"client line with port",
         client,
         false,
         {{QStringLiteral("myhost>"), C::Teal},
          {QStringLiteral(" 10.0.0.5:50123, bob>"), C::Teal},
          {QStringLiteral(" Logged in"), C::Font}}},
        {"anonymous user is red",
         QStringLiteral("h> 1.2.3.4:5, Anonymous> Logged in"),
         true,
         {{QStringLiteral("h>"), C::Teal},
          {QStringLiteral(" 1.2.3.4,"), C::Teal},
          {QStringLiteral(" Anonymous"), C::Red},
          {QStringLiteral("> Logged in"), C::Font}}},
        {"site message head is red",
         QStringLiteral("h> 1.2.3.4:5, bob> Site message: hello <b>"),
         true,
         {{QStringLiteral("h>"), C::Teal},
          {QStringLiteral(" 1.2.3.4,"), C::Teal},
          {QStringLiteral(" bob"), C::Green},
          {QStringLiteral("> Site message:"), C::Red},
          {QStringLiteral(" hello <b>"), C::Font}}},
        {"session line without user",
         QStringLiteral("h> 1.2.3.4:5 connected"),
         true,
         {{QStringLiteral("h>"), C::Teal}, {QStringLiteral(" 1.2.3.4:5 connected"), C::Font}}},
        {"no colon: nothing teal after the host",
         QStringLiteral("h> abc> x"),
         true,
         {{QStringLiteral("h>"), C::Teal},
          {QStringLiteral(" abc"), C::Green},
          {QStringLiteral("> x"), C::Font}}},
    };
    for (const ColourCase& c : cases) {
        // Every case uses the same time text, so the first piece can be checked the same way for
        // all rows.
        const QVector<TLogPiece> got =
            ColourLogLine(QStringLiteral("12:00:00"), c.line, c.noPortInfo);
        ASSERT_FALSE(got.isEmpty()) << c.name;
        // The time piece gets a trailing space, so later pieces start with their own leading
        // space.
        EXPECT_EQ(got[0].text, QStringLiteral("12:00:00 ")) << c.name;
        EXPECT_EQ(got[0].color, C::Time) << c.name;
        // Minus one for the time piece, which c.pieces leaves out.
        ASSERT_EQ(got.size() - 1, c.pieces.size()) << c.name;
        for (int i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(got[i + 1].text, c.pieces[i].text) << c.name << " piece " << i;
            EXPECT_EQ(got[i + 1].color, c.pieces[i].color) << c.name << " piece " << i;
        }
        // Nothing is lost or added except the port that the view leaves out.
        QString joined;
        for (int i = 1; i < got.size(); ++i) joined += got[i].text;
        // The join is compared only when the port is kept; with noPortInfo the text ":50123" (or
        // ":5") is gone, so the joined text is shorter than the line.
        if (!c.noPortInfo) {
            EXPECT_EQ(joined, c.line) << c.name;
        }
    }
}

// A limit of zero or below acts as 200 lines: 201 lines with limit 0 remove 1, and 250 with limit
// -5 remove 50. A positive limit removes lines minus limit, for example 10 lines with limit 3
// remove 7, and never goes below zero.
TEST(MainLogic, LogTrim) {
    struct {
        int lines, limit, remove;
    } cases[] = {{0, 0, 0}, {200, 0, 0}, {201, 0, 1}, {3, 3, 0},
                 {4, 3, 1}, {10, 3, 7},  {5, -1, 0},  {250, -5, 50}};
    for (const auto& c : cases)
        EXPECT_EQ(LogLinesToRemove(c.lines, c.limit), c.remove) << c.lines << "/" << c.limit;
}

// Negative coordinates go to 0. A left or top past the screen is pulled back by the window's size:
// left 2000 becomes 1024 - 795 = 229, and top 900 becomes 768 - 324 = 444.
TEST(MainLogic, PlacementRuleTable) {
    const QSize screen(1024, 768);
    struct {
        TWindowPlace in, out;
    } cases[] = {
        {{10, 20, 795, 324}, {10, 20, 795, 324}},
        {{-5, -7, 795, 324}, {0, 0, 795, 324}},
        {{2000, 100, 795, 324}, {1024 - 795, 100, 795, 324}},
        {{100, 900, 795, 324}, {100, 768 - 324, 795, 324}},
        // On the edge is still on the screen.
        {{1024, 768, 795, 324}, {1024, 768, 795, 324}},
    };
    for (const auto& c : cases) {
        // Compared with operator== through EXPECT_TRUE, so a failure prints only left and top.
        const TWindowPlace got = PlaceWindow(c.in, screen);
        EXPECT_TRUE(got == c.out) << got.left << "," << got.top;
    }
}

TEST(MainLogic, LayoutFileKeepsOtherSectionsAndMissingKeys) {
    // The folder and the layout file are removed when dir goes out of scope at the end of the
    // test.
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    TMainLayout defaults;
    defaults.place = {1, 2, 795, 324};
    defaults.tabindex = 0;
    // The column lists differ in length (five and six widths), so each list keeps its own count of
    // keys.
    defaults.columns[0] = {100, 100, 200, 115, 90};
    defaults.columns[3] = {125, 200, 90, 90, 90, 90};
    // No file: the defaults.
    TMainLayout l = ReadMainLayout(folder, defaults);
    EXPECT_TRUE(l.place == defaults.place);

    {
        // Scoped so the writer is gone before the read. It adds a foreign section and a single
        // mainsettings key, and the layout code must keep both.
        platform::TIniFile ini(folder + QLatin1String(MainLayoutFileName));
        ini.WriteInteger(QStringLiteral("communication"), QStringLiteral("top"), 77);
        ini.WriteInteger(QStringLiteral("mainsettings"), QStringLiteral("s10w"), 150);
        ASSERT_TRUE(ini.UpdateFile());
    }
    l = ReadMainLayout(folder, defaults);
    // s10w is list 0, column 0. With s45w for list 3, column 5, the key is "s", then list + 1,
    // then the column, then "w".
    EXPECT_EQ(l.columns[0][0], 150);
    EXPECT_EQ(l.columns[0][1], 100); // missing key keeps the window's value
    l.place = {30, 40, 900, 400};
    l.tabindex = 4;
    l.columns[3][5] = 33;
    ASSERT_TRUE(WriteMainLayout(folder, l));
    const platform::TIniFile ini(folder + QLatin1String(MainLayoutFileName));
    // The write rewrites mainsettings but must leave the "communication" section that it does not
    // own.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("communication"), QStringLiteral("top"), 0), 77);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("mainsettings"), QStringLiteral("tabindex"), 0), 4);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("mainsettings"), QStringLiteral("s45w"), 0), 33);
    const TMainLayout back = ReadMainLayout(folder, defaults);
    EXPECT_TRUE(back.place == l.place);
    EXPECT_EQ(back.tabindex, 4);
}

// columns says how many leading "||" fields name the line. The comparison ignores case, as the BOB
// and Y cases show.
TEST(MainLogic, ReselectFindsTheLineByItsIdentity) {
    // What changes from tick to tick (seconds since connect, a member's address, a transfer's
    // position) does not lose the selection; what names the line does.
    const QStringList clients = {QStringLiteral("10.0.0.5:50123||bob||/||Idle||4 s||"),
                                 QStringLiteral("10.0.0.5:50124||eve||/||Idle||2 s||")};
    const QStringList transfers = {
        QStringLiteral("bob (10.0.0.5:50123)||a.bin||2 MB||9 MB||1 MB/s||7 s||"),
        QStringLiteral("bob (10.0.0.5:50123)||b.bin||1 MB||9 MB||1 MB/s||8 s||")};
    const struct {
        const char* name;
        QStringList lines;
        QString selected;
        int columns;
        int expected;
    } cases[] = {
        {"client whose seconds went on", clients,
         QStringLiteral("10.0.0.5:50124||eve||/||Idle||0 s||"), 1, 1},
        {"client gone", clients, QStringLiteral("10.0.0.5:50999||eve||/||Idle||0 s||"), 1, -1},
        {"member with a new address, other case",
         {QStringLiteral("a||"), QStringLiteral("Bob||||/h||1.2.3.4||x||")},
         QStringLiteral("BOB||||/h||-||-||"),
         1,
         1},
        {"transfer that moved on", transfers,
         QStringLiteral("bob (10.0.0.5:50123)||b.bin||0 b||9 MB||0 b/s||-||"), 2, 1},
        {"another file of the same session", transfers,
         QStringLiteral("bob (10.0.0.5:50123)||c.bin||0 b||9 MB||0 b/s||-||"), 2, -1},
        {"line without separators",
         {QStringLiteral("x"), QStringLiteral("y")},
         QStringLiteral("Y"),
         1,
         1},
        {"nothing selected", clients, QString(), 1, -1},
    };
    // -1 means no line matches, and that includes an empty selection.
    for (const auto& c : cases)
        EXPECT_EQ(ReselectIndex(c.lines, c.selected, c.columns), c.expected) << c.name;
    // The identity keeps each field's trailing separator, so "a||b||" cannot match a line whose
    // second field only begins with b.
    EXPECT_EQ(LineIdentity(QStringLiteral("a||b||c||"), 2), QStringLiteral("a||b||"));
    // With fewer separators than columns, the whole text is the identity.
    EXPECT_EQ(LineIdentity(QStringLiteral("a||b"), 2), QStringLiteral("a||b"));
}

// The arguments are running, client count, a flag, and the previous image. With no clients, images
// 1 and 5 alternate; with clients the image is 3, or 4 when the flag is set and the previous image
// was 3.
TEST(MainLogic, TrayTickSequence) {
    // Running without clients alternates 1 and 5, starting from the start image.
    TTrayTick t = TrayTick(true, 0, false, 0);
    EXPECT_EQ(t.iconIndex, 1);
    EXPECT_EQ(t.tip, QStringLiteral("FTP Server\nRunning\nNo Clients."));
    EXPECT_EQ(TrayTick(true, 0, false, 1).iconIndex, 5);
    EXPECT_EQ(TrayTick(true, 0, false, 5).iconIndex, 1);
    t = TrayTick(true, 3, false, 1);
    EXPECT_EQ(t.iconIndex, 3);
    EXPECT_EQ(t.tip, QStringLiteral("FTP Server\nRunning\n3 Client(s)."));
    EXPECT_EQ(TrayTick(true, 1, true, 3).iconIndex, 4);
    // Stopped shows image 2 once, then nothing is repeated.
    t = TrayTick(false, 0, false, 4);
    EXPECT_TRUE(t.apply);
    EXPECT_EQ(t.iconIndex, 2);
    EXPECT_EQ(t.state, TServerState::Stopped);
    EXPECT_EQ(t.tip, QStringLiteral("FTP Server\nStopped"));
    // Already on image 2, the stopped tick has nothing to apply.
    EXPECT_FALSE(TrayTick(false, 0, false, 2).apply);
    // The tip adds the final period; ClientCountText itself has none.
    EXPECT_EQ(ClientCountText(0), QStringLiteral("No Clients"));
    EXPECT_EQ(ClientCountText(2), QStringLiteral("2 Client(s)"));
}

} // namespace
