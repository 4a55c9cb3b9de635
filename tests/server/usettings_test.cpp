// The settings store: the file "FtpSettings.LST", its backup, web logins, bans and the anonymous
// upload filter.

#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/usettings.h"
#include "store_test_util.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace storetest;

namespace {

// Fixture for the settings tests. Each test gets its own temporary folder, a freshly reset store
// pointed at that folder, and a started server log so that TakeServerLogLine can see the lines
// written by load and save. TearDown calls SettingsDone.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The trailing '/' is needed because File() and DefaultFileText add file names with no
        // separator of their own.
        folder = dir.path() + QLatin1Char('/');
        SettingsInit();
        // The path is set after SettingsInit. The reload steps in the tests repeat this same pair
        // in this same order before LoadSettings.
        SetMainPath(folder);
        ServerLogInit();
    }
    void TearDown() override { SettingsDone(); }
    QString File() const { return folder + QStringLiteral("FtpSettings.LST"); }
    // Writes one QString field of the shared Settings while holding its recursive mutex. Tests use
    // it to set a list directly instead of going through a file, for example
    // SetList(&TSettingsValues::greetingtext, "Hello").
    void SetList(QString TSettingsValues::*field, const QString& value) {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.*field = value;
    }

    QTemporaryDir dir;
    QString folder;
};

// Builds the exact text that a save of the defaults must produce. It is a "[ftpsettings]" header
// followed by one key=value line per setting, in this fixed order, each ending in CRLF.
QString DefaultFileText(const QString& folder) {
    const char* lines[] = {"serverport=21",
                           "dataport=1024",
                           "startonstartup=0",
                           "greetingtext=Wellcome to Ostrel!",
                           "pasvipaddr=",
                           "pasvrangestart=0",
                           "pasvrangesize=0",
                           "bannedlist=",
                           "webinterfaceenabled=0",
                           "webinterfaceport=4993",
                           "webinterfaceusers=",
                           "webinterfacesessiontimeout=60000",
                           "maxclientcount=0",
                           "maxclientcountreply=Server busy. Try again later.",
                           "servertitle=Ostrel",
                           "preventuploads=",
                           "filecontrol_allow=0",
                           "confirmexit=0",
                           "anonymoushome=",
                           "allowanonymous=1",
                           "anonymous_allowdownload=1",
                           "anonymous_allowupload=0",
                           "anonymous_allowrename=0",
                           "anonymous_allowdelete=0",
                           "anonymous_allowchangedir=1",
                           "anonymous_allowcreatedir=0",
                           "anonymous_allowdeletedir=0",
                           "anonymous_virtual=",
                           "autoban=0",
                           "autoban_downloads=20",
                           "autoban_minutes=1",
                           "autoban_logins=10",
                           "autoban_mkdir=20",
                           "maxloglines=100",
                           "logfilelines=500",
                           "@logfile",
                           "logtofile=0",
                           "startminimized=0",
                           "showtrayicon=1",
                           "anonymous_upload=0",
                           "anonymous_download=0",
                           "ssl_enable=0",
                           "ssl_root=",
                           "ssl_cert=",
                           "ssl_key=",
                           "ssl_pass=",
                           "log_fileperday=1",
                           "log_dontlogdate=0",
                           "log_onlyimportant=0",
                           "log_noportinfo=1",
                           "disableupdatecheck=1",
                           "enable_domainaliases=0",
                           "timeout_idle=600",
                           "timeout_transfer=300",
                           "webinterfaceaddress=",
                           "updatehost=",
                           "updateport=4995",
                           "updatepublickey=",
                           "updatemaxsize=268435456"};
    QString text = QStringLiteral("[ftpsettings]\r\n");
    for (const char* l : lines) {
        // "@logfile" marks the one default that depends on the folder. It becomes "logfile="
        // followed by the folder and "FTPLog.txt".
        if (QLatin1String(l) == QLatin1String("@logfile"))
            text += QStringLiteral("logfile=") + folder + QStringLiteral("FTPLog.txt\r\n");
        else
            text += QString::fromLatin1(l) + QStringLiteral("\r\n");
    }
    return text;
}

} // namespace

// With no file, LoadSettings succeeds and keeps the defaults. The first save has nothing to back
// up, so no ".BAK" exists afterwards. The second save copies the previous bytes to ".BAK" before
// it writes the new text.
TEST_F(SettingsTest, FreshFolderSavesExactlyTheDefaultsAndBacksUp) {
    ASSERT_TRUE(LoadSettings()); // no file: defaults
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadText(File()), DefaultFileText(folder));
    EXPECT_FALSE(QFileInfo::exists(File() + QStringLiteral(".BAK")));

    // These bytes are kept so they can be compared with the backup made by the next save.
    const QByteArray before = ReadFile(File());
    SetList(&TSettingsValues::greetingtext, QStringLiteral("Hello"));
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadFile(File() + QStringLiteral(".BAK")), before);
    EXPECT_TRUE(ReadText(File()).contains(QStringLiteral("greetingtext=Hello\r\n")));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

// A file written by hand, with changed values, a banned range item and an extra "[window]"
// section, must come back byte for byte after a load and a save. So sections the store does not
// own, and list values, are kept exactly as they were read.
TEST_F(SettingsTest, HandWrittenFileRoundTripsAndKeepsOtherSections) {
    QString text = DefaultFileText(folder);
    text.replace(QStringLiteral("serverport=21"), QStringLiteral("serverport=2121"));
    text.replace(QStringLiteral("bannedlist="),
                 QStringLiteral("bannedlist=10.0.0.1=abuse;1.2.3.1-9=x;"));
    text.replace(QStringLiteral("anonymous_virtual="),
                 QStringLiteral("anonymous_virtual=pub=/srv/pub;"));
    text.replace(QStringLiteral("allowanonymous=1"), QStringLiteral("allowanonymous=0"));
    text += QStringLiteral("[window]\r\nleft=10\r\ntop=20\r\n");
    WriteText(File(), text);
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(GetSetting(&TSettingsValues::serverport), 2121);
    EXPECT_FALSE(GetSetting(&TSettingsValues::allowanonymous));
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadText(File()), text);
}

// "serverport=abc" does not parse, so the default of 21 is used. "autoban=5" reads as true.
// timeout_idle is missing from the file and gets its default of 600.
TEST_F(SettingsTest, MissingOrBadKeysReadTheDefaults) {
    WriteText(File(), QStringLiteral("[ftpsettings]\r\nserverport=abc\r\nautoban=5\r\n"));
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(GetSetting(&TSettingsValues::serverport), 21);
    EXPECT_TRUE(GetSetting(&TSettingsValues::autoban)); // any integer other than 0
    EXPECT_EQ(GetSetting(&TSettingsValues::timeout_idle), 600);
}

// Clear-text passwords in webinterfaceusers are already hashed in memory after the load, and they
// are saved as "$pbkdf2-sha256$" values. A login with the original password still succeeds. The
// item "noequals", which has no '=', is written back unchanged.
TEST_F(SettingsTest, ClearTextWebPasswordsAreHashedAndStillLogIn) {
    WriteText(File(),
              QStringLiteral(
                  "[ftpsettings]\r\nwebinterfaceusers=admin=topsecret;Bob=x;bob=y;noequals;\r\n"));
    ASSERT_TRUE(LoadSettings());
    const QString inMemory = GetSetting(&TSettingsValues::webinterfaceusers);
    EXPECT_FALSE(inMemory.contains(QStringLiteral("topsecret")));
    EXPECT_TRUE(CheckWebLogin(QStringLiteral("admin"), QStringLiteral("topsecret")));
    ASSERT_TRUE(SaveSettings());
    const QString saved = ReadText(File());
    EXPECT_FALSE(saved.contains(QStringLiteral("topsecret")));
    EXPECT_TRUE(saved.contains(QStringLiteral("webinterfaceusers=admin=$pbkdf2-sha256$")));
    EXPECT_TRUE(saved.contains(QStringLiteral(";noequals;")));

    // After a reload from the hashed file the logins behave the same.
    SettingsInit();
    SetMainPath(folder);
    ASSERT_TRUE(LoadSettings());
    // Each row gives a user name, a password and whether CheckWebLogin must accept that pair.
    struct Case {
        const char* user;
        const char* pass;
        bool ok;
    } cases[] = {
        {"admin", "topsecret", true},
        {"admin", "TopSecret", false},
        {"Admin", "topsecret", false},
        {"Bob", "x", true},
        {"bob", "y", false}, // the first item named bob (any case): x
        {"bob", "x", true},
        {"", "", false},
        {"admin", "", false},
        {"noequals", "", false},
        {"", "x", false},
    };
    // The failure message names the user and password of the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(CheckWebLogin(QString::fromLatin1(c.user), QString::fromLatin1(c.pass)), c.ok)
            << c.user << "/" << c.pass;
}

// An item with an empty password never accepts a login, not even an empty password. An item with
// an empty name does not match an empty user name.
TEST_F(SettingsTest, EmptyStoredWebPasswordNeverMatches) {
    SetList(&TSettingsValues::webinterfaceusers, QStringLiteral("admin=;=x;"));
    EXPECT_FALSE(CheckWebLogin(QStringLiteral("admin"), QString()));
    EXPECT_FALSE(CheckWebLogin(QStringLiteral("admin"), QStringLiteral("x")));
    EXPECT_FALSE(CheckWebLogin(QString(), QStringLiteral("x")));
}

TEST_F(SettingsTest, BansAndAddBan) {
    SetList(&TSettingsValues::bannedlist, QStringLiteral("10.0.0.1=abuse"));
    EXPECT_FALSE(IsBanned(QStringLiteral("10.0.0.1"))); // no final ";": no item
    SetList(&TSettingsValues::bannedlist, QStringLiteral("10.0.0.1=abuse;"));
    EXPECT_TRUE(IsBanned(QStringLiteral("10.0.0.1")));
    EXPECT_FALSE(IsBanned(QStringLiteral("10.0.0.10")));

    AddBan(QStringLiteral("10.0.0.1"), QStringLiteral("again"));
    EXPECT_EQ(GetSetting(&TSettingsValues::bannedlist), QStringLiteral("10.0.0.1=abuse;"));
    // Client text cannot add items or keys.
    AddBan(QStringLiteral("10.0.0.2"),
           QStringLiteral("Autoban: File not found /a;1.0.0.0-255.0-255.0-255=x\r\nbannedlist=;"));
    EXPECT_EQ(GetSetting(&TSettingsValues::bannedlist),
              QStringLiteral("10.0.0.1=abuse;10.0.0.2=Autoban: File not found "
                             "/a1.0.0.0-255.0-255.0-255xbannedlist;"));
    EXPECT_TRUE(IsBanned(QStringLiteral("10.0.0.2")));
    EXPECT_FALSE(IsBanned(QStringLiteral("1.2.3.4")));
    // Saving and reloading shows that the cleaned reason survives the file and still bans only
    // 10.0.0.2.
    ASSERT_TRUE(SaveSettings());
    SettingsInit();
    SetMainPath(folder);
    ASSERT_TRUE(LoadSettings());
    EXPECT_TRUE(IsBanned(QStringLiteral("10.0.0.2")));
    EXPECT_FALSE(IsBanned(QStringLiteral("1.2.3.4")));
}

// filecontrol lists extensions, each ending in ';'. With filecontrol_allow false, the listed
// extensions are blocked. With it true, only the listed extensions pass, so an empty list then
// blocks every upload. Matching ignores case. Only the extension of the last path part counts, so
// "/up/exe" and "/x.exe/readme" pass, and "a.tar.gz" is matched by ".gz".
TEST_F(SettingsTest, AnonymousUploadFilter) {
    struct Case {
        const char* list;
        bool allow;
        const char* file;
        bool blocked;
    } cases[] = {
        {".exe;", false, "/up/A.EXE", true},    {".exe;", false, "/up/a.txt", false},
        {".exe;", true, "/up/a.txt", true},     {".exe;", true, "/up/A.EXE", false},
        {"", true, "/up/a.txt", true},          {"", false, "/up/a.txt", false},
        {".exe;", false, "/up/exe", false},     {".exe;", false, "/x.exe/readme", false},
        {";.gz;", false, "/up/a.tar.gz", true},
    };
    for (const Case& c : cases) {
        SetList(&TSettingsValues::filecontrol, QString::fromLatin1(c.list));
        {
            // filecontrol_allow is a bool, so SetList cannot set it. It is set here under the same
            // lock instead.
            std::lock_guard<std::recursive_mutex> g(Settings.lock);
            Settings.filecontrol_allow = c.allow;
        }
        EXPECT_EQ(UploadBlockedByFilter(QString::fromLatin1(c.file)), c.blocked)
            << c.list << " " << c.allow << " " << c.file;
    }
}

// A folder stands where the settings file should be, so the file cannot be read. LoadSettings
// fails, and SaveSettings then refuses to write, which leaves the folder in place. The failure is
// written to the server log.
TEST_F(SettingsTest, UnreadableFileIsNotSavedOver) {
    QDir().mkdir(File()); // a folder where the file should be: it cannot be read
    EXPECT_FALSE(LoadSettings());
    EXPECT_FALSE(SaveSettings());
    EXPECT_TRUE(QFileInfo(File()).isDir());
    QString line;
    TDateTime t = 0;
    ASSERT_TRUE(TakeServerLogLine(line, t));
    EXPECT_TRUE(line.startsWith(QStringLiteral("- Settings file could not be read")));
}

// A folder takes the backup's name, so the copy to ".BAK" fails. The save still writes the new
// greeting and logs the backup failure with the full ".BAK" path.
TEST_F(SettingsTest, FailedBackupStillSavesTheChanges) {
    ASSERT_TRUE(LoadSettings());
    ASSERT_TRUE(SaveSettings());
    // The backup's name is taken by a folder: the copy fails, the save must not.
    ASSERT_TRUE(QDir().mkpath(File() + QStringLiteral(".BAK")));
    SetList(&TSettingsValues::greetingtext, QStringLiteral("Hello"));
    // The log is cleared so that the first line taken afterwards is the one from this save.
    ClearServerLog();
    ASSERT_TRUE(SaveSettings());
    EXPECT_TRUE(ReadText(File()).contains(QStringLiteral("greetingtext=Hello\r\n")));
    QString line;
    TDateTime when;
    ASSERT_TRUE(TakeServerLogLine(line, when));
    EXPECT_EQ(line, QStringLiteral("- Backup copy of the settings file failed: ") + File() +
                        QStringLiteral(".BAK"));
    // QDir::Files does not list the ".BAK" folder, so exactly one plain file must remain and no
    // temporary file may be left.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("FtpSettings.LST")});
}

TEST_F(SettingsTest, WebLoginsKeepEveryStoredItem) {
    // Items are kept as stored, an unterminated last one too; only the passwords are hashed.
    WriteText(File(), QStringLiteral("[ftpsettings]\r\nwebinterfaceusers=admin=pw;;bob=x\r\n"));
    ASSERT_TRUE(LoadSettings());
    ASSERT_TRUE(SaveSettings());
    const QString saved = ReadText(File());
    const qsizetype at = saved.indexOf(QStringLiteral("webinterfaceusers="));
    ASSERT_GE(at, 0);
    // 18 is the length of "webinterfaceusers=". The value runs from there up to the CR that ends
    // its line.
    const QString value = saved.mid(at + 18, saved.indexOf(QLatin1Char('\r'), at) - at - 18);
    const QStringList items = value.split(QLatin1Char(';'));
    // "admin=pw;;bob=x" splits into three items: a hashed admin item, the empty middle item, and a
    // hashed bob item. Since there are exactly three, the last item is saved without a ';' after
    // it.
    ASSERT_EQ(items.size(), 3) << value.toStdString();
    EXPECT_TRUE(items[0].startsWith(QStringLiteral("admin=$pbkdf2-sha256$")));
    EXPECT_TRUE(items[1].isEmpty());
    EXPECT_TRUE(items[2].startsWith(QStringLiteral("bob=$pbkdf2-sha256$")));
    EXPECT_FALSE(saved.contains(QStringLiteral("=pw")));
    EXPECT_TRUE(CheckWebLogin(QStringLiteral("admin"), QStringLiteral("pw")));
}
