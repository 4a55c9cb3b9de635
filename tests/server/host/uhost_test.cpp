// The server side's host against real data files in a temporary data folder: the start-up copies
// the shipped folder, moves old data files and loads every store with the program's log lines; a
// store clock that the test moves shows each timed save at its moment and the autoban purge; its
// own timers tick without being called; closing stops the server and ends its sessions before the
// saves, saves the window's files between the domain aliases and the checksum cache, and the end
// writes what is still queued into the log file.

#include "control_client.h"
#include "platform/datetime.h"
#include "platform/inifile.h"
#include "server/host/uhost.h"
#include "server/uautoban.h"
#include "server/ucache.h"
#include "server/uclock.h"
#include "server/udomainalias.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/uspecialfiles.h"
#include "server/ustatistics.h"
#include "server/uusers.h"
#include "tests/server/store_test_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using platform::TDateTime;
using testclient::TClient;

using storetest::Minute;
using testsupport::ReadFile;

void WriteIni(const QString& path, const QString& section,
              const QList<QPair<QString, QString>>& keys) {
    platform::TIniFile ini(path);
    for (const auto& [key, value] : keys) ini.WriteString(section, key, value);
    ASSERT_TRUE(ini.UpdateFile()) << qPrintable(path);
}

// A member file with one member, as the program writes it.
void WriteMember(const QString& path, const QString& user, const QString& pass,
                 const QString& home) {
    WriteIni(path, QStringLiteral("ftpmembers"), {{QStringLiteral("ftpmembers"), "1"}});
    WriteIni(path, QStringLiteral("ftpmember0"),
             {{QStringLiteral("user"), user},
              {QStringLiteral("pass"), pass},
              {QStringLiteral("home"), home},
              {QStringLiteral("allow_download"), "1"},
              {QStringLiteral("allow_changedirectory"), "1"}});
}

QStringList TakeLogLines() {
    QStringList lines;
    QString text;
    TDateTime stamp = 0;
    while (TakeServerLogLine(text, stamp)) lines << text;
    return lines;
}

int ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        data = tmp.filePath(QStringLiteral("xdg/Ostrel/"));
        program = tmp.filePath(QStringLiteral("program"));
        QDir().mkpath(data);
        QDir().mkpath(program);
        QDir().mkpath(tmp.filePath(QStringLiteral("run")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath(QStringLiteral("xdg"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.filePath(QStringLiteral("config"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.filePath(QStringLiteral("run"))));
    }
    void TearDown() override {
        host.reset();
        storetest::UseSystemClock();
    }
    void Settings(const QList<QPair<QString, QString>>& keys) {
        WriteIni(data + QStringLiteral("FtpSettings.LST"), QStringLiteral("ftpsettings"), keys);
    }
    void Open() {
        TOstrelHost::TOptions options;
        options.programFolder = program;
        options.migrationWaitMs = 0;
        options.listenAddress = QStringLiteral("127.0.0.1");
        host = std::make_unique<TOstrelHost>(options);
    }

    QTemporaryDir tmp;
    QString data, program;
    std::unique_ptr<TOstrelHost> host;
};

TEST_F(Host, StartUpCopiesMovesAndLoadsWithTheProgramsLogLines) {
    const QString watched = data + QStringLiteral("FtpSpecialFiles.LST");
    const struct {
        const char* name;
        bool oldFiles;          // settings and members beside the program, from an older version
        bool shippedFtp;        // an "ftp" folder beside the program
        bool watchedUnreadable; // a folder where the watched files list belongs
        QStringList log;
    } cases[] = {
        {"empty data folder",
         false,
         false,
         false,
         {"- Failed to load account list", "- Monitored files list loaded"}},
        {"first run of an older version's files",
         true,
         true,
         false,
         {"- Account list loaded", "- Monitored files list loaded"}},
        {"unreadable watched files list",
         false,
         false,
         true,
         {"- Failed to load account list",
          "- Watched files list could not be read, it will not be saved over: " + watched,
          "- Failed to load monitored files list"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(data).removeRecursively();
        QDir(program).removeRecursively();
        QDir().mkpath(data);
        QDir().mkpath(program);
        if (c.oldFiles) {
            WriteIni(program + QStringLiteral("/FtpSettings.LST"), QStringLiteral("ftpsettings"),
                     {{QStringLiteral("serverport"), QStringLiteral("2121")}});
            WriteMember(program + QStringLiteral("/FtpMembers.LST"), QStringLiteral("olga"),
                        QStringLiteral("pw"), program);
        }
        if (c.shippedFtp) {
            QDir().mkpath(program + QStringLiteral("/ftp/pub"));
            QFile readme(program + QStringLiteral("/ftp/pub/readme.txt"));
            ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
            readme.write("hello");
        }
        if (c.watchedUnreadable) QDir().mkpath(watched);
        Open();
        EXPECT_EQ(host->DataFolder(), data);
        EXPECT_EQ(GetMainPath(), data);
        EXPECT_EQ(host->WatchedFilesLoaded(), !c.watchedUnreadable);
        EXPECT_EQ(TakeLogLines(), c.log);
        EXPECT_EQ(MemberCount(), c.oldFiles ? 1 : 0);
        EXPECT_EQ(GetSetting(&TSettingsValues::serverport), c.oldFiles ? 2121 : 21);
        EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/FtpMembers.LST")));
        // Copied when shipped; else not there at all.
        EXPECT_EQ(ReadFile(data + QStringLiteral("ftp/pub/readme.txt")),
                  c.shippedFtp ? QByteArray("hello") : QByteArray("<missing>"));
        ASSERT_NE(host->Server(), nullptr);
        EXPECT_FALSE(host->Server()->Active()); // started by the program's first showing
        host.reset();
    }
}

TEST_F(Host, WhatCloseSavesTheNextStartLoads) {
    Settings({{QStringLiteral("serverport"), QStringLiteral("0")}});
    Open();
    TFtpUserData d;
    d.user = QStringLiteral("alice");
    d.pass = QStringLiteral("secret");
    d.home = tmp.filePath(QStringLiteral("home"));
    ASSERT_TRUE(AddMember(d));
    ASSERT_TRUE(AddWatchedFile(QStringLiteral("song.mp3")));
    ASSERT_TRUE(AddDomainAlias(QStringLiteral("ftp.example.org"), QStringLiteral("/srv/ex")));
    AddConnection();
    AddConnection();
    TChecksumCacheItem sum;
    sum.Filename = d.home + QStringLiteral("/a.bin");
    sum.Size = 10;
    sum.DateTime = 45000.0;
    sum.MD5 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    ASSERT_TRUE(AddChecksumItem(sum));
    host.reset();

    Open();
    EXPECT_EQ(TakeLogLines(), QStringList({QStringLiteral("- Account list loaded"),
                                           QStringLiteral("- Monitored files list loaded")}));
    EXPECT_EQ(FindMemberByName(QStringLiteral("alice")), 0);
    EXPECT_EQ(WatchedFileCount(), 1);
    EXPECT_EQ(DomainAliasCount(), 1);
    EXPECT_EQ(GetTotalConnections(), 2);
    EXPECT_EQ(GetRunConnections(), 0); // the run's counters start afresh
    QString md5;
    EXPECT_TRUE(LookupCachedMd5(d.home + QStringLiteral("/a.bin"), md5, 10, 45000.0));
    EXPECT_EQ(md5, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
}

TEST_F(Host, StatusTickSavesEachStoreAtItsMomentAndPurgesTheBans) {
    const TDateTime t0 = platform::EncodeDateTime(2026, 5, 1, 12, 0, 0, 0);
    storetest::SetNow(t0);
    Settings({{QStringLiteral("autoban_minutes"), QStringLiteral("7")}});
    const QString members = data + QStringLiteral("FtpMembers.LST");
    const QString statistics = data + QStringLiteral("Ostrel.STAT");
    const QString aliases = data + QStringLiteral("FtpDomainAliases.LST");
    WriteMember(members, QStringLiteral("bob"), QStringLiteral("pw"), data);
    Open();
    QList<bool> reported;
    host->OnStatusTick = [&reported](const TOstrelHost::TStatusTick& t) {
        reported << t.membersChanged;
    };
    const QByteArray loaded = ReadFile(members);

    // Statistics never saved are saved at the first tick; the load is no member change to save.
    host->StatusTick();
    EXPECT_TRUE(QFileInfo::exists(statistics));
    EXPECT_EQ(ReadFile(members), loaded);
    const QByteArray firstStatistics = ReadFile(statistics);

    // Three minutes later: a login books into bob, an alias is added, a login fails.
    storetest::SetNow(t0 + 3 * Minute);
    ASSERT_TRUE(MemberLogin(QStringLiteral("10.0.0.5:2121"), QStringLiteral("bob"),
                            QStringLiteral("pw"), QStringLiteral("/"),
                            QStringLiteral("Logged in")));
    ASSERT_TRUE(AddDomainAlias(QStringLiteral("ftp.example.org"), QStringLiteral("/srv/ex")));
    AutoBanAddLogin(QStringLiteral("10.0.0.9"));
    host->StatusTick();

    // Nine minutes: nothing is due yet, and the failed login is younger than the ban period.
    storetest::SetNow(t0 + 9 * Minute);
    host->StatusTick();
    EXPECT_EQ(ReadFile(members), loaded);
    EXPECT_FALSE(QFileInfo::exists(aliases));
    EXPECT_EQ(AutoBanCountLogins(QStringLiteral("10.0.0.9"), 0), 1);

    // Eleven minutes: more than 10 minutes after the last member save; the failed login is
    // older than the ban period; the alias changed only 8 minutes ago.
    storetest::SetNow(t0 + 11 * Minute);
    host->StatusTick();
    EXPECT_TRUE(ReadFile(members).contains("10.0.0.5:2121"));
    EXPECT_EQ(ModeOf(members), 0600);
    EXPECT_EQ(AutoBanCountLogins(QStringLiteral("10.0.0.9"), 0), 0);
    EXPECT_FALSE(QFileInfo::exists(aliases));

    // Fourteen minutes: more than 10 minutes after the alias change.
    storetest::SetNow(t0 + 14 * Minute);
    host->StatusTick();
    EXPECT_TRUE(ReadFile(aliases).startsWith("ftp.example.org;/srv/ex;"));
    EXPECT_EQ(ReadFile(statistics), firstStatistics); // half an hour has not passed

    storetest::SetNow(t0 + 31 * Minute);
    host->StatusTick();
    EXPECT_NE(ReadFile(statistics), firstStatistics);
    // The member flag reached the window's part of the tick once per change seen.
    EXPECT_EQ(reported, QList<bool>({true, true, false, false, false, false}));
}

TEST_F(Host, TimersTickWithoutBeingCalled) {
    Open();
    QStringList lines;
    int ticks = 0;
    host->OnLogLine = [&lines](const QString& text, TDateTime, const TSettingsValues&) {
        lines << text;
    };
    host->OnStatusTick = [&ticks](const TOstrelHost::TStatusTick&) { ++ticks; };
    QDeadlineTimer deadline(30000);
    while (ticks == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_GE(ticks, 1);
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("Ostrel.STAT")));
    EXPECT_EQ(lines, QStringList({QStringLiteral("- Failed to load account list"),
                                  QStringLiteral("- Monitored files list loaded")}));
}

TEST_F(Host, CloseEndsTheSessionsBeforeTheSavesAndTheEndWritesTheLastLines) {
    Settings({{QStringLiteral("serverport"), QStringLiteral("0")},
              {QStringLiteral("logtofile"), QStringLiteral("1")},
              {QStringLiteral("logfile"), QStringLiteral("FTPLog.txt")},
              {QStringLiteral("log_fileperday"), QStringLiteral("0")}});
    QDir().mkpath(tmp.filePath(QStringLiteral("home")));
    WriteMember(data + QStringLiteral("FtpMembers.LST"), QStringLiteral("alice"),
                QStringLiteral("secret"), tmp.filePath(QStringLiteral("home")));
    Open();
    QStringList copied;
    host->OnLogLine = [&copied](const QString& text, TDateTime, const TSettingsValues&) {
        copied << text;
    };
    host->Server()->Start();
    ASSERT_TRUE(host->Server()->Active());
    TClient client;
    ASSERT_TRUE(client.Connect(host->Server()->ListeningPort()));
    ASSERT_TRUE(client.Reply().startsWith(QStringLiteral("220 ")));
    ASSERT_TRUE(client.Command(QStringLiteral("USER alice")).startsWith(QStringLiteral("331")));
    ASSERT_TRUE(client.Command(QStringLiteral("PASS secret")).startsWith(QStringLiteral("230")));

    const char* storeFiles[] = {"Ostrel.STAT", "FtpSettings.LST", "FtpMembers.LST",
                                "FtpSpecialFiles.LST", "FtpDomainAliases.LST"};
    for (const char* name : storeFiles) QFile::remove(data + QLatin1String(name));
    bool windowSaved = false;
    host->Close([&] {
        windowSaved = true;
        EXPECT_EQ(host->Server(), nullptr);
        EXPECT_TRUE(client.ClosedByServer());
        for (const char* name : storeFiles)
            EXPECT_TRUE(QFileInfo::exists(data + QLatin1String(name))) << name;
        EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("Checksum.CACHE")));
        // The session's login was counted before the statistics were saved.
        EXPECT_TRUE(ReadFile(data + QStringLiteral("Ostrel.STAT")).contains("sessions=1"));
    });
    EXPECT_TRUE(windowSaved);
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("Checksum.CACHE")));
    for (const char* name : {"FtpSettings.LST", "FtpMembers.LST"})
        EXPECT_EQ(ModeOf(data + QLatin1String(name)), 0600) << name;
    host->Close([] { ADD_FAILURE() << "closed twice"; });

    AddToServerLog(QStringLiteral("- last words"));
    host.reset();
    const QByteArray log = ReadFile(data + QStringLiteral("FTPLog.txt"));
    EXPECT_TRUE(log.contains("- Server stopped")) << log.constData();
    EXPECT_TRUE(log.contains("- last words")) << log.constData();
    EXPECT_TRUE(copied.contains(QStringLiteral("- last words")));
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
