// INI files of the platform layer: names and values, typed values, writes that keep the rest,
// atomic saves with a backup, a failed save, and the text encodings read.

#include "platform/inifile.h"
#include "qt_print.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

} // namespace

// Section and key lookups ignore case. A value keeps everything after the first '=' except the
// blanks around it, so semicolons, commas, later '=' signs and quotes stay in the text.
TEST(IniFile, NamesIgnoreCaseAndValuesStayVerbatim) {
    TIniFile ini;
    ini.SetText("[FtpSettings]\r\n"
                "  Greeting = Hello; world, again  \r\n"
                "virtualdir=pub=/srv/pub;in=/srv/in;\r\n"
                "Quoted=\"a b\"\r\n"
                "; a comment=not a key\r\n");
    EXPECT_EQ(ini.ReadString("ftpsettings", "GREETING", "x"), "Hello; world, again");
    EXPECT_EQ(ini.ReadString("FTPSETTINGS", "VirtualDir", ""), "pub=/srv/pub;in=/srv/in;");
    EXPECT_EQ(ini.ReadString("ftpsettings", "quoted", ""), "\"a b\"");
    // A line starting with ';' is a comment, so the text before its '=' never becomes a key.
    EXPECT_FALSE(ini.ValueExists("ftpsettings", "; a comment"));
    EXPECT_EQ(ini.ReadString("ftpsettings", "missing", "def"), "def");
    // A missing key and a missing section both give back the caller's default.
    EXPECT_EQ(ini.ReadString("nosection", "greeting", "def"), "def");
    EXPECT_TRUE(ini.SectionExists("FTPsettings"));
    EXPECT_TRUE(ini.ValueExists("ftpsettings", "virtualDIR"));
}

TEST(IniFile, TypedValues) {
    TIniFile ini;
    ini.SetText("[s]\nb1=1\nb0=0\nb5=5\nbx=yes\ni=-42\nh=$1F\nbig=9000000000\nf=1,5\nfdot=1.5\n"
                "empty=\n");
    struct {
        const char* key;
        bool def;
        bool want;
    } bools[] = {{"b1", false, true}, {"b0", true, false},  {"b5", false, true},
                 {"bx", true, true},  {"bx", false, false}, {"none", true, true}};
    for (const auto& c : bools) EXPECT_EQ(ini.ReadBool("s", c.key, c.def), c.want) << c.key;
    EXPECT_EQ(ini.ReadInteger("s", "i", 0), -42);
    // A leading '$' marks hexadecimal: $1F is 1*16 + 15 = 31.
    EXPECT_EQ(ini.ReadInteger("s", "h", 0), 31);
    // 9000000000 is beyond the 32-bit maximum of 2147483647, so ReadInteger falls back to 7 while
    // ReadInt64 returns the number.
    EXPECT_EQ(ini.ReadInteger("s", "big", 7), 7);
    EXPECT_EQ(ini.ReadInt64("s", "big", 7), 9000000000LL);
    // A key with an empty value still exists: ReadString returns the empty text, but ReadInteger
    // cannot parse it and gives the default.
    EXPECT_EQ(ini.ReadInteger("s", "empty", 3), 3);
    EXPECT_EQ(ini.ReadString("s", "empty", "d"), "");
    // The decimal separator is the comma: "1,5" reads as 1.5, while "1.5" fails and the default -1
    // comes back.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("s", "f", 0), 1.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("s", "fdot", -1), -1);

    ini.WriteBool("s", "nb", true);
    ini.WriteFloat("s", "nf", 45352.25);
    ini.WriteInt64("s", "ni", -9000000000LL);
    // Writes use the same forms as reads: true becomes "1" and 45352.25 becomes "45352,25".
    EXPECT_EQ(ini.ReadString("s", "nb", ""), "1");
    EXPECT_EQ(ini.ReadString("s", "nf", ""), "45352,25");
    EXPECT_EQ(ini.ReadString("s", "ni", ""), "-9000000000");
}

TEST(IniFile, WritesKeepOtherSectionsOrderAndComments) {
    TIniFile ini;
    ini.SetText("; head comment\n[one]\na=1\n\n[Two]\nb=2\n; keep me\nc=3\n\n[three]\nd=4\n");
    ini.WriteString("TWO", "B", "20");      // in place, keeps the stored key's spelling
    ini.WriteString("two", "new", "x;y,z"); // appended after the last key of its section
    ini.WriteString("four", "e", "5");      // new section at the end
    ini.DeleteKey("one", "A");
    ini.EraseSection("THREE");
    // Text() ends every line with CR LF, although the input used bare LF. The deleted key's line
    // goes but the blank line after it stays, and the new key sits after c=3, ahead of the blank
    // line that closed its section.
    EXPECT_EQ(ini.Text(), QString("; head comment\r\n[one]\r\n\r\n[Two]\r\nb=20\r\n; keep me\r\n"
                                  "c=3\r\nnew=x;y,z\r\n\r\n[four]\r\ne=5\r\n"));
    // Names come back in their stored spelling and in file order: "Two", not the "TWO" passed to
    // WriteString.
    EXPECT_EQ(ini.ReadSections(), QStringList({"one", "Two", "four"}));
    EXPECT_EQ(ini.ReadSection("two"), QStringList({"b", "c", "new"}));
    TStringList values;
    ini.ReadSectionValues("Two", values);
    EXPECT_EQ(values.Items(), QStringList({"b=20", "c=3", "new=x;y,z"}));
    // Edits mark the object modified until a successful save clears the mark.
    EXPECT_TRUE(ini.Modified());
}

TEST(IniFile, UpdateFileWritesAtomicallyWithBackup) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("FtpSettings.LST");
    WriteFile(path, "[ftpsettings]\r\nport=21\r\n[window]\r\nleft=5\r\n");
    WriteFile(path + ".BAK", "stale backup");

    TIniFile ini(path);
    EXPECT_FALSE(ini.LoadFailed());
    ini.WriteInteger("ftpsettings", "port", 2121);
    // The backup receives the file as it stood before this save, replacing the stale one, and the
    // target gets the edited text.
    ASSERT_TRUE(ini.UpdateFile(path + ".BAK"));
    EXPECT_FALSE(ini.Modified());
    EXPECT_EQ(ReadFile(path + ".BAK"), "[ftpsettings]\r\nport=21\r\n[window]\r\nleft=5\r\n");
    EXPECT_EQ(ReadFile(path), "[ftpsettings]\r\nport=2121\r\n[window]\r\nleft=5\r\n");
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    // Without a backup name no backup is made.
    TIniFile other(dir.filePath("new.ini"));
    other.WriteString("a", "b", "c");
    ASSERT_TRUE(other.UpdateFile());
    EXPECT_FALSE(QFile::exists(dir.filePath("new.ini.bak")));
    EXPECT_EQ(ReadFile(dir.filePath("new.ini")), "[a]\r\nb=c\r\n");
}

TEST(IniFile, FailedSaveLeavesTargetUntouched) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TIniFile missingFolder(dir.filePath("no/such/folder/x.ini"));
    missingFolder.WriteString("a", "b", "c");
    EXPECT_FALSE(missingFolder.UpdateFile());

    // An object made without a path has nowhere to save, so UpdateFile returns false.
    TIniFile unbound;
    unbound.WriteString("a", "b", "c");
    EXPECT_FALSE(unbound.UpdateFile());

    // A backup that cannot be made stops the save before the target is touched.
    const QString path = dir.filePath("x.ini");
    WriteFile(path, "[a]\r\nb=old\r\n");
    TIniFile ini(path);
    ini.WriteString("a", "b", "new");
    // The backup folder does not exist, so the save fails. The target keeps its old text, and
    // Modified shows the edit is still pending.
    EXPECT_FALSE(ini.UpdateFile(dir.filePath("missing/x.ini.BAK")));
    EXPECT_EQ(ReadFile(path), "[a]\r\nb=old\r\n");
    EXPECT_TRUE(ini.Modified());

    // Root is not held back by permission bits, so the read-only case runs only for other users.
    if (geteuid() != 0) {
        // A read-only folder: neither backup nor temporary file can be made.
        const QString sub = dir.filePath("ro");
        ASSERT_TRUE(QDir().mkdir(sub));
        WriteFile(sub + "/x.ini", "[a]\r\nb=old\r\n");
        ::chmod(sub.toLocal8Bit().constData(), 0500);
        TIniFile ini(sub + "/x.ini");
        ini.WriteString("a", "b", "new");
        // With mode 0500 no file can be created in the folder, so the save fails both with a
        // backup name and without one.
        EXPECT_FALSE(ini.UpdateFile(sub + "/x.ini.BAK"));
        EXPECT_FALSE(ini.UpdateFile());
        ::chmod(sub.toLocal8Bit().constData(), 0700);
        EXPECT_EQ(ReadFile(sub + "/x.ini"), "[a]\r\nb=old\r\n");
    }
}

TEST(IniFile, ReadsBomUtf8AndOldWindows1252) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"bom.ini", QByteArray("\xEF\xBB\xBF[s]\r\nname=G\xC3\xB6ran\r\n")},
                 // An editor that prepends its mark to a file that has one already.
                 {"twobom.ini", QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[s]\r\nname=G\xC3\xB6ran\r\n")},
                 {"utf8.ini", QByteArray("[s]\nname=G\xC3\xB6ran\n")},
                 {"ansi.ini", QByteArray("[s]\r\nname=G\xF6ran\r\n")}};
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.name);
        WriteFile(path, c.bytes);
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("S", "NAME", ""), QString::fromUtf8("G\xC3\xB6ran")) << c.name;
        // The object is unmodified, yet the save still rewrites the file: any leading marks are
        // dropped, LF becomes CR LF, and the single-byte text becomes UTF-8.
        ASSERT_TRUE(ini.UpdateFile());
        // Written back as UTF-8 without BOM.
        EXPECT_EQ(ReadFile(path), QByteArray("[s]\r\nname=G\xC3\xB6ran\r\n")) << c.name;
    }
}
