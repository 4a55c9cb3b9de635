// The main window's widget-free rules: log colouring, trimming and per-day file names, the
// placement rule, the layout file, reselection after a refill, the tray tick, the save clocks,
// and the first-run copy and migration of data files.

#include "platform/datetime.h"
#include "platform/inifile.h"
#include "server/ustorefiles.h"
#include "server/windows/umainlogic.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

using platform::EncodeDateTime;

namespace {

using C = TLogColor;

struct ColourCase {
    const char* name;
    QString line;
    bool noPortInfo;
    QVector<TLogPiece> pieces; // after the time piece
};

TEST(MainLogic, ColourLogLineTable) {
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
        const QVector<TLogPiece> got =
            ColourLogLine(QStringLiteral("12:00:00"), c.line, c.noPortInfo);
        ASSERT_FALSE(got.isEmpty()) << c.name;
        EXPECT_EQ(got[0].text, QStringLiteral("12:00:00 ")) << c.name;
        EXPECT_EQ(got[0].color, C::Time) << c.name;
        ASSERT_EQ(got.size() - 1, c.pieces.size()) << c.name;
        for (int i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(got[i + 1].text, c.pieces[i].text) << c.name << " piece " << i;
            EXPECT_EQ(got[i + 1].color, c.pieces[i].color) << c.name << " piece " << i;
        }
        // Nothing is lost or added except the port that the view leaves out.
        QString joined;
        for (int i = 1; i < got.size(); ++i) joined += got[i].text;
        if (!c.noPortInfo) {
            EXPECT_EQ(joined, c.line) << c.name;
        }
    }
}

TEST(MainLogic, LogTrimAndTimeText) {
    struct {
        int lines, limit, remove;
    } cases[] = {{0, 0, 0}, {200, 0, 0}, {201, 0, 1}, {3, 3, 0},
                 {4, 3, 1}, {10, 3, 7},  {5, -1, 0},  {250, -5, 50}};
    for (const auto& c : cases)
        EXPECT_EQ(LogLinesToRemove(c.lines, c.limit), c.remove) << c.lines << "/" << c.limit;
    const platform::TDateTime t = EncodeDateTime(2024, 12, 31, 8, 5, 9, 0);
    EXPECT_EQ(LogTimeText(t, true), QStringLiteral("08:05:09"));
    EXPECT_EQ(LogTimeText(t, false), QStringLiteral("2024-12-31 08:05:09"));
    EXPECT_EQ(LogTimeText(EncodeDateTime(2024, 12, 31, 0, 0, 0, 0), false),
              QStringLiteral("2024-12-31"));
}

TEST(MainLogic, PerDayLogFileNameTable) {
    const platform::TDateTime dec31 = EncodeDateTime(2024, 12, 31, 23, 59, 0, 0);
    const platform::TDateTime jan1 = EncodeDateTime(2025, 1, 1, 0, 0, 1, 0);
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/data/FTPLog.txt", "/data/FTPLog311224.txt"},
        {"/data/FTPLog", "/data/FTPLog311224"},
        // A folder whose name holds the extension text stays as it is.
        {"/data.txt/FTPLog.txt", "/data.txt/FTPLog311224.txt"},
        {"/logs.d/ftp", "/logs.d/ftp311224"},
        {"/data/a.b.txt", "/data/a.b311224.txt"},
        {"FTPLog.txt", "FTPLog311224.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PerDayLogFileName(QString::fromUtf8(c.in), dec31), QString::fromUtf8(c.out))
            << c.in;
    // Two days, two names that differ only in the date.
    EXPECT_EQ(PerDayLogFileName(QStringLiteral("/d/FTPLog.txt"), jan1),
              QStringLiteral("/d/FTPLog010125.txt"));
    EXPECT_EQ(LogFilePath(QStringLiteral("FTPLog.txt"), QStringLiteral("/data/")),
              QStringLiteral("/data/FTPLog.txt"));
    EXPECT_EQ(LogFilePath(QStringLiteral("/var/x.txt"), QStringLiteral("/data/")),
              QStringLiteral("/var/x.txt"));
}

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
        const TWindowPlace got = PlaceWindow(c.in, screen);
        EXPECT_TRUE(got == c.out) << got.left << "," << got.top;
    }
}

TEST(MainLogic, LayoutFileKeepsOtherSectionsAndMissingKeys) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    TMainLayout defaults;
    defaults.place = {1, 2, 795, 324};
    defaults.tabindex = 0;
    defaults.columns[0] = {100, 100, 200, 115, 90};
    defaults.columns[3] = {125, 200, 90, 90, 90, 90};
    // No file: the defaults.
    TMainLayout l = ReadMainLayout(folder, defaults);
    EXPECT_TRUE(l.place == defaults.place);

    {
        platform::TIniFile ini(folder + QLatin1String(MainLayoutFileName));
        ini.WriteInteger(QStringLiteral("communication"), QStringLiteral("top"), 77);
        ini.WriteInteger(QStringLiteral("mainsettings"), QStringLiteral("s10w"), 150);
        ASSERT_TRUE(ini.UpdateFile());
    }
    l = ReadMainLayout(folder, defaults);
    EXPECT_EQ(l.columns[0][0], 150);
    EXPECT_EQ(l.columns[0][1], 100); // missing key keeps the window's value
    l.place = {30, 40, 900, 400};
    l.tabindex = 4;
    l.columns[3][5] = 33;
    ASSERT_TRUE(WriteMainLayout(folder, l));
    const platform::TIniFile ini(folder + QLatin1String(MainLayoutFileName));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("communication"), QStringLiteral("top"), 0), 77);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("mainsettings"), QStringLiteral("tabindex"), 0), 4);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("mainsettings"), QStringLiteral("s45w"), 0), 33);
    const TMainLayout back = ReadMainLayout(folder, defaults);
    EXPECT_TRUE(back.place == l.place);
    EXPECT_EQ(back.tabindex, 4);
}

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
    for (const auto& c : cases)
        EXPECT_EQ(ReselectIndex(c.lines, c.selected, c.columns), c.expected) << c.name;
    EXPECT_EQ(LineIdentity(QStringLiteral("a||b||c||"), 2), QStringLiteral("a||b||"));
    EXPECT_EQ(LineIdentity(QStringLiteral("a||b"), 2), QStringLiteral("a||b"));
}

TEST(MainLogic, TrayTickSequence) {
    // Running without clients alternates 1 and 5, starting from the start image.
    TTrayTick t = TrayTick(true, 0, false, 0);
    EXPECT_EQ(t.iconIndex, 1);
    EXPECT_EQ(t.tip, QStringLiteral("FTP Server\rRunning\rNo Clients."));
    EXPECT_EQ(TrayTick(true, 0, false, 1).iconIndex, 5);
    EXPECT_EQ(TrayTick(true, 0, false, 5).iconIndex, 1);
    t = TrayTick(true, 3, false, 1);
    EXPECT_EQ(t.iconIndex, 3);
    EXPECT_EQ(t.tip, QStringLiteral("FTP Server\rRunning\r3 Client(s)."));
    EXPECT_EQ(TrayTick(true, 1, true, 3).iconIndex, 4);
    // Stopped shows image 2 once, then nothing is repeated.
    t = TrayTick(false, 0, false, 4);
    EXPECT_TRUE(t.apply);
    EXPECT_EQ(t.iconIndex, 2);
    EXPECT_EQ(t.state, TServerState::Stopped);
    EXPECT_EQ(t.tip, QStringLiteral("FTP Server\rStopped"));
    EXPECT_FALSE(TrayTick(false, 0, false, 2).apply);
    EXPECT_EQ(ClientCountText(0), QStringLiteral("No Clients"));
    EXPECT_EQ(ClientCountText(2), QStringLiteral("2 Client(s)"));
}

TEST(MainLogic, SaveClocks) {
    const double minute = 1.0 / (24 * 60);
    const double t0 = 45000.0;
    EXPECT_TRUE(StatisticsSaveDue(0, t0)); // never saved: at the first tick
    EXPECT_FALSE(StatisticsSaveDue(t0, t0 + 29 * minute));
    EXPECT_TRUE(StatisticsSaveDue(t0, t0 + 31 * minute));
    EXPECT_FALSE(DomainAliasesSaveDue(0, t0));
    EXPECT_FALSE(DomainAliasesSaveDue(t0, t0 + 9 * minute));
    EXPECT_TRUE(DomainAliasesSaveDue(t0, t0 + 11 * minute));

    // A change 3 minutes after the last save, and no change after it: saved 10 minutes later.
    TMemberSaveClock clock;
    const double saved = t0;
    clock.Changed(t0 + 3 * minute);
    EXPECT_FALSE(clock.Due(saved, t0 + 3 * minute));
    EXPECT_FALSE(clock.Due(saved, t0 + 9 * minute));
    EXPECT_TRUE(clock.Due(saved, t0 + 11 * minute));
    clock.Saved();
    EXPECT_FALSE(clock.Due(t0 + 13 * minute, t0 + 40 * minute));
    // A change long after the last save is saved at once.
    clock.Changed(t0 + 60 * minute);
    EXPECT_TRUE(clock.Due(t0 + 13 * minute, t0 + 60 * minute));
    // A save made meanwhile (a member command) covers the change.
    TMemberSaveClock covered;
    covered.Changed(t0 + 1 * minute);
    EXPECT_FALSE(covered.Due(t0 + 2 * minute, t0 + 30 * minute));
    EXPECT_EQ(covered.FirstUnsaved(), 0);
}

void WriteFile(const QString& path, const QByteArray& data, int ageSeconds) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                  QFileDevice::FileModificationTime);
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(MainLogic, MigrationMovesOldFilesButKeepsNewerOnes) {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("program"));
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(program);
    QDir().mkpath(data);
    WriteFile(program + QStringLiteral("/FtpSettings.LST"), "old settings", 3600);
    WriteFile(program + QStringLiteral("/FtpMembers.LST"), "old members", 3600);
    WriteFile(program + QStringLiteral("/Ostrel.STAT"), "old stat", 3600);
    WriteFile(program + QStringLiteral("/mainftpsettings.lst"), "layout", 3600);
    WriteFile(data + QStringLiteral("/Ostrel.STAT"), "newer stat", 10);
    QStringList log;
    EXPECT_TRUE(MigrateOldDataFiles(program, data, 0, [&](const QString& l) { log << l; }));
    EXPECT_EQ(ReadFile(data + QStringLiteral("/FtpSettings.LST")), "old settings");
    EXPECT_EQ(ReadFile(data + QStringLiteral("/FtpMembers.LST")), "old members");
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/FtpMembers.LST")));
    // The newer file stays, and so does the old one beside the program.
    EXPECT_EQ(ReadFile(data + QStringLiteral("/Ostrel.STAT")), "newer stat");
    EXPECT_EQ(ReadFile(program + QStringLiteral("/Ostrel.STAT")), "old stat");
    EXPECT_EQ(log.size(), 1);
    // The layout file is not moved.
    EXPECT_TRUE(QFileInfo::exists(program + QStringLiteral("/mainftpsettings.lst")));
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/mainftpsettings.lst")));
    // Without the settings file beside the program nothing happens.
    EXPECT_FALSE(MigrateOldDataFiles(program, data, 0, [&](const QString& l) { log << l; }));
}

TEST(MainLogic, FailedMoveIsLoggedAndTheOldFileStays) {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("program"));
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(program);
    QDir().mkpath(data);
    WriteFile(program + QStringLiteral("/FtpSettings.LST"), "old settings", 3600);
    WriteFile(program + QStringLiteral("/FtpMembers.LST"), "old members", 3600);
    // A folder in the way of the member file makes its move fail.
    QDir().mkpath(data + QStringLiteral("/FtpMembers.LST/x"));
    const QByteArray obstacle = QFile::encodeName(data + QStringLiteral("/FtpMembers.LST"));
    const struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes(obstacle.constData(), old), 0);
    QStringList log;
    MigrateOldDataFiles(program, data, 0, [&](const QString& l) { log << l; });
    EXPECT_EQ(ReadFile(program + QStringLiteral("/FtpMembers.LST")), "old members");
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("- Failed to move FtpMembers.LST")));
    EXPECT_EQ(ReadFile(data + QStringLiteral("/FtpSettings.LST")), "old settings");
}

TEST(MainLogic, FirstRunCopiesTheShippedFtpFolderOnce) {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("program"));
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(program + QStringLiteral("/ftp/pub"));
    QDir().mkpath(data);
    WriteFile(program + QStringLiteral("/ftp/pub/readme.txt"), "hello", 0);
    EXPECT_TRUE(CopyShippedFtpFolder(program, data));
    EXPECT_EQ(ReadFile(data + QStringLiteral("/ftp/pub/readme.txt")), "hello");
    WriteFile(data + QStringLiteral("/ftp/pub/readme.txt"), "changed by the owner", 0);
    EXPECT_FALSE(CopyShippedFtpFolder(program, data));
    EXPECT_EQ(ReadFile(data + QStringLiteral("/ftp/pub/readme.txt")), "changed by the owner");
    // Nothing shipped: nothing copied.
    EXPECT_FALSE(CopyShippedFtpFolder(dir.filePath(QStringLiteral("none")),
                                      dir.filePath(QStringLiteral("data2"))));
}

} // namespace

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

int ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

TEST(MainLogic, PasswordFileSavesStayPrivateAndBackUpOnlyWhatWasThere) {
    const mode_t oldMask = ::umask(022);
    const struct {
        const char* name;
        const char* before;       // the file before the save, nullptr: missing
        const char* backupBefore; // its backup before the save, nullptr: missing
        bool saveWorks;
        const char* after;       // nullptr: missing
        const char* backupAfter; // nullptr: missing
    } cases[] = {
        {"first save into an empty folder", nullptr, nullptr, true, "new", nullptr},
        {"later save backs up the old file", "old", nullptr, true, "new", "old"},
        {"later save replaces an older backup", "old", "older", true, "new", "old"},
        {"missing file keeps its earlier backup", nullptr, "older", true, "new", "older"},
        {"failed first save leaves nothing", nullptr, nullptr, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("FtpMembers.LST"));
        const QString backup = path + QStringLiteral(".BAK");
        ASSERT_TRUE(c.before == nullptr || WriteAll(path, c.before));
        ASSERT_TRUE(c.backupBefore == nullptr || WriteAll(backup, c.backupBefore));
        // As the stores save: a backup copy of what is there, then the file written anew.
        const bool ok = SavePasswordFile(path, [&] {
            if (!c.saveWorks) return false;
            BackUpDataFile(path, backup, QStringLiteral("the account file"));
            return WriteFileAtomic(path, "new");
        });
        EXPECT_EQ(ok, c.saveWorks) << c.name;
        EXPECT_EQ(ReadAll(path), c.after != nullptr ? QByteArray(c.after) : "<missing>") << c.name;
        EXPECT_EQ(ReadAll(backup),
                  c.backupAfter != nullptr ? QByteArray(c.backupAfter) : "<missing>")
            << c.name;
        EXPECT_TRUE(c.after == nullptr || ModeOf(path) == 0600) << c.name;
        EXPECT_TRUE(c.backupAfter == nullptr || c.before == nullptr || ModeOf(backup) == 0600)
            << c.name;
    }
    ::umask(oldMask);
}
