// The host's rules without a timer: the log file's stamp and per-day name, the save clocks of the
// status tick, the private password files, and the first-run copy and migration of data files.

#include "platform/datetime.h"
#include "server/host/uhostlogic.h"
#include "server/ustorefiles.h"
#include "test_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

using platform::EncodeDateTime;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

TEST(HostLogic, LogTimeText) {
    const platform::TDateTime t = EncodeDateTime(2024, 12, 31, 8, 5, 9, 0);
    EXPECT_EQ(LogTimeText(t, true), QStringLiteral("08:05:09"));
    EXPECT_EQ(LogTimeText(t, false), QStringLiteral("2024-12-31 08:05:09"));
    EXPECT_EQ(LogTimeText(EncodeDateTime(2024, 12, 31, 0, 0, 0, 0), false),
              QStringLiteral("2024-12-31"));
}

TEST(HostLogic, PerDayLogFileNameTable) {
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

TEST(HostLogic, SaveClocks) {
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

TEST(HostLogic, MigrationMovesOldFilesButKeepsNewerOnes) {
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

TEST(HostLogic, FailedMoveIsLoggedAndTheOldFileStays) {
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

TEST(HostLogic, FirstRunCopiesTheShippedFtpFolderOnce) {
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

int ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

TEST(HostLogic, PasswordFileSavesStayPrivateAndBackUpOnlyWhatWasThere) {
    const mode_t oldMask = ::umask(022);
    const struct {
        const char* name;
        const char* before;       // the file before the save, nullptr: missing
        const char* backupBefore; // its backup before the save, nullptr: missing
        bool saveWorks;
        const char* after;       // nullptr: missing
        const char* backupAfter; // nullptr: missing
        bool copies = true;      // the save copies the old file to the backup
    } cases[] = {
        {"first save into an empty folder", nullptr, nullptr, true, "new", nullptr},
        {"later save backs up the old file", "old", nullptr, true, "new", "old"},
        {"later save replaces an older backup", "old", "older", true, "new", "old"},
        {"missing file keeps its earlier backup", nullptr, "older", true, "new", "older"},
        {"failed first save leaves nothing", nullptr, nullptr, false, nullptr, nullptr},
        {"save that makes no copy leaves no backup", "old", nullptr, true, "new", nullptr, false},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("FtpMembers.LST"));
        const QString backup = path + QStringLiteral(".BAK");
        ASSERT_TRUE(c.before == nullptr || WriteFile(path, c.before));
        ASSERT_TRUE(c.backupBefore == nullptr || WriteFile(backup, c.backupBefore));
        // As the stores save: a backup copy of what is there, then the file written anew.
        const bool ok = SavePasswordFile(path, [&] {
            if (!c.saveWorks) return false;
            if (c.copies) BackUpDataFile(path, backup, QStringLiteral("the account file"));
            return WriteFileAtomic(path, "new");
        });
        EXPECT_EQ(ok, c.saveWorks) << c.name;
        EXPECT_EQ(ReadFile(path), c.after != nullptr ? QByteArray(c.after) : "<missing>") << c.name;
        EXPECT_EQ(ReadFile(backup),
                  c.backupAfter != nullptr ? QByteArray(c.backupAfter) : "<missing>")
            << c.name;
        EXPECT_TRUE(c.after == nullptr || ModeOf(path) == 0600) << c.name;
        EXPECT_TRUE(c.backupAfter == nullptr || c.before == nullptr || ModeOf(backup) == 0600)
            << c.name;
    }
    ::umask(oldMask);
}
