// File helpers on real files in temporary folders.

#include "components/Zeph_files.h"
#include "platform/exception.h"
#include "platform/numtext.h"
#include "platform/version.h"
#include "qt_print.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

using platform::TStringList;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Points the XDG folders at a temporary folder for the test's lifetime.
class XdgFixture : public ::testing::Test {
protected:
    // HOME and the XDG variables are set for the whole process and point into root, so trash and
    // temporary files land there. The runtime folder gets mode 0700, as the XDG base directory
    // rules ask of it.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // The trash lies in the data folder only for files on the home folder's volume.
        qputenv("HOME", root.path().toUtf8());
        qputenv("XDG_DATA_HOME", root.filePath("data").toUtf8());
        qputenv("XDG_RUNTIME_DIR", root.filePath("run").toUtf8());
        QDir().mkpath(root.filePath("run"));
        QDir().mkpath(root.filePath("data"));
        ::chmod(root.filePath("run").toUtf8().constData(), 0700);
    }
    QTemporaryDir root;
};

} // namespace

// MergePath joins a folder and a path. When the path begins with the folder's last name
// ("updates"), that name is not doubled. An absolute path already inside the folder is kept, and
// any other leading slash is dropped. No separator is added after "/temp", and the name overlap is
// case-sensitive, so "Updates" and "updates/x" keep both names.
TEST(ZephFiles, PathTexts) {
    struct {
        const char* folder;
        const char* path;
        const char* want;
    } merges[] = {{"/data/updates/", "updates/setup.bin", "/data/updates/setup.bin"},
                  {"/data/", "/data/x.txt", "/data/x.txt"},
                  {"/a/", "/b", "/a/b"},
                  {"/x/", "", "/x/"},
                  {"", "a.txt", "a.txt"},
                  {"/temp", "notes.txt", "/tempnotes.txt"},
                  {"/data/Updates/", "updates/x", "/data/Updates/updates/x"}};
    for (const auto& c : merges) EXPECT_EQ(MergePath(c.folder, c.path), c.want) << c.folder;

    // Only the last extension is replaced. An empty one removes it along with its dot, and a
    // leading dot in the new one is optional.
    struct {
        const char* name;
        const char* ext;
        const char* want;
    } exts[] = {{"my.app.exe", "", "my.app"},
                {"my.app.exe", "txt", "my.app.txt"},
                {"my.app.exe", ".txt", "my.app.txt"},
                {"name", "txt", "name.txt"},
                {"Server.exe", "", "Server"}};
    for (const auto& c : exts) EXPECT_EQ(ChangeFileExtension(c.name, c.ext), c.want) << c.name;
}

TEST_F(XdgFixture, AppDataFolderIsPrivateAndKeepsItsPathWhenItCannotBeMade) {
    // The ".exe" ending is dropped from the name. With the last argument false only the path comes
    // back; true makes the folder with mode 0700. A vendor becomes a folder above the name.
    const QString expected = root.filePath("data") + "/Server";
    EXPECT_EQ(GetAppDataFolder("Server.exe", "", false, false), expected);
    EXPECT_FALSE(QFileInfo::exists(expected));
    EXPECT_EQ(GetAppDataFolder("Server.exe", "", false, true), expected);
    struct stat st {};
    ASSERT_EQ(::stat(expected.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(GetAppDataFolder("Ostrel", "Vendor", true, true),
              root.filePath("data") + "/Vendor/Ostrel");

    // A file in the way: the folder cannot be made, but the path stays the data folder's (never
    // the file-system root), so a save there fails with its own error.
    WriteFile(root.filePath("data") + "/Blocked", "x");
    EXPECT_EQ(GetAppDataFolder("inner", "Blocked", false, true),
              root.filePath("data") + "/Blocked/inner");
    // A save under that path fails, since the folder does not exist.
    EXPECT_FALSE(QFile(GetAppDataFolder("inner", "Blocked", false, true) + "/FtpMembers.LST")
                     .open(QIODevice::WriteOnly));
}

TEST_F(XdgFixture, TempFileNameMakesFreshPrivateFiles) {
    // Two calls give different names in the runtime folder, each starting with "~", and the file
    // is empty.
    const QString a = TempFileName();
    const QString b = TempFileName();
    ASSERT_FALSE(a.isEmpty());
    EXPECT_NE(a, b);
    EXPECT_EQ(QFileInfo(a).path(), root.filePath("run"));
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith("~"));
    EXPECT_EQ(QFileInfo(a).size(), 0);
}

TEST(ZephFiles, Crc32OfBuffersAndFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 0xCBF43926 is the standard CRC-32 check value of "123456789"; a zero length gives 0.
    EXPECT_EQ(Crc32Buffer("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32Buffer("123456789", 0), 0u);

    // The size is not a multiple of 65536, so a file read in blocks of that size ends with a
    // partial block; each byte is (i × 7919) >> 3 cut to a char.
    QByteArray big(3 * 65536 + 17, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
    WriteFile(dir.filePath("big.bin"), big);
    WriteFile(dir.filePath("empty.bin"), "");
    WriteFile(dir.filePath("check.txt"), "123456789");
    EXPECT_EQ(FileCrc32(dir.filePath("big.bin")),
              uint32_t(crc32(0, reinterpret_cast<const Bytef*>(big.constData()), big.size())));
    EXPECT_EQ(FileCrc32(dir.filePath("check.txt")), 0xCBF43926u);
    EXPECT_EQ(FileCrc32(dir.filePath("empty.bin")), 0u);
    // A missing file and a folder give 0, the same as an empty file.
    EXPECT_EQ(FileCrc32(dir.filePath("missing.bin")), 0u);
    EXPECT_EQ(FileCrc32(dir.path()), 0u);
}

TEST(ZephFiles, SizeDateAndTimes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath("a.txt"), "hello");
    WriteFile(dir.filePath("b.log"), "hello world");
    EXPECT_EQ(GetFileSize64(dir.filePath("a.txt")), 5);
    // A wildcard name reads the size of the matching file; no match gives -1.
    EXPECT_EQ(GetFileSize64(dir.filePath("*.log")), 11);
    EXPECT_EQ(GetFileSize64(dir.filePath("?.txt")), 5);
    EXPECT_EQ(GetFileSize64(dir.filePath("missing")), -1);
    EXPECT_EQ(GetFileSize64(dir.filePath("*.none")), -1);
    EXPECT_EQ(GetFileDateTime(dir.filePath("missing")), -1);

    const platform::TDateTime stamp = platform::EncodeDateTime(2021, 6, 15, 10, 20, 31, 0);
    ASSERT_TRUE(SetFileDateTime(dir.filePath("a.txt"), stamp));
    // Two-second steps: 31 s reads back as 30 s.
    EXPECT_NEAR(GetFileDateTime(dir.filePath("a.txt")),
                platform::EncodeDateTime(2021, 6, 15, 10, 20, 30, 0), 1e-9);
    EXPECT_FALSE(SetFileDateTime(dir.filePath("missing"), stamp));

    // Converting 31 s to a file time and back also yields 30 s. 1970-01-01 converts to 0, so these
    // file times count from that day.
    const uint64_t ft = DateTimeToFileTime(stamp);
    EXPECT_NEAR(FileTimeToDateTime(ft), platform::EncodeDateTime(2021, 6, 15, 10, 20, 30, 0), 1e-9);
    EXPECT_EQ(DateTimeToFileTime(platform::EncodeDate(1970, 1, 1)), 0u);
    // A file time of 0 cannot be turned back and throws.
    EXPECT_THROW(FileTimeToDateTime(0), platform::Exception);

    // A plain file has faArchive, and removing write permission adds faReadOnly. A folder has
    // faDirectory, and a missing file gives -1.
    EXPECT_EQ(FileAttributesOf(dir.filePath("a.txt")), faArchive);
    ::chmod(dir.filePath("b.log").toUtf8().constData(), 0444);
    EXPECT_EQ(FileAttributesOf(dir.filePath("b.log")), faArchive | faReadOnly);
    EXPECT_EQ(FileAttributesOf(dir.path()) & faDirectory, faDirectory);
    EXPECT_EQ(FileAttributesOf(dir.filePath("missing")), -1);
}

TEST(ZephFiles, FindFilesRecursiveCountsEveryRegularFileOnce) {
    QTemporaryDir dir, outside;
    ASSERT_TRUE(dir.isValid() && outside.isValid());
    const QString home = dir.filePath("home");
    WriteFile(home + "/README", "12345");         // no dot
    WriteFile(home + "/.profile", "123");         // dot-file
    WriteFile(home + "/.svn/entries", "1234567"); // inside a dot-folder
    WriteFile(home + "/sub/a.TXT", "12");
    WriteFile(home + "/sub/deeper/b.txt", "1");
    WriteFile(home + "/zero.txt", "");
    WriteFile(outside.filePath("big.bin"), QByteArray(100000, 'x'));
    ASSERT_TRUE(QFile::link(outside.filePath("big.bin"), home + "/link.bin"));
    ASSERT_TRUE(QFile::link(outside.path(), home + "/linkdir"));

    TStringList list;
    // The result is the byte total of the files found, 18 here from six files. "*.*" also matches
    // names without a dot, and dot-files and dot-folders are searched. The linked file and the
    // linked folder add nothing, so big.bin's 100000 bytes stay out.
    EXPECT_EQ(FindFilesRecursive(list, home, "*.*", "", true, false, false, QChar(0), false),
              5 + 3 + 7 + 2 + 1 + 0);
    EXPECT_EQ(list.Count(), 6);
    EXPECT_GE(list.IndexOf(home + "/README"), 0);
    EXPECT_GE(list.IndexOf(home + "/.svn/entries"), 0);
    EXPECT_GE(list.IndexOf(home + "/zero.txt"), 0);
    EXPECT_LT(list.IndexOf(home + "/link.bin"), 0);

    // A mask, case-insensitive, relative to a base folder, with the detail fields.
    list.Clear();
    // Searching sub with home as the base finds a.TXT and b.txt for 3 bytes, and names come out
    // relative to home. With "|" each line carries five fields: name, a date above 40000, size,
    // attributes and an empty last field.
    EXPECT_EQ(
        FindFilesRecursive(list, home + "/sub", "*.txt", home, true, false, false, '|', false), 3);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_TRUE(list[0].startsWith("sub/a.TXT|")) << list[0].toStdString();
    EXPECT_TRUE(list[1].startsWith("sub/deeper/b.txt|")) << list[1].toStdString();
    const QStringList fields = list[1].split('|');
    ASSERT_EQ(fields.size(), 5);
    EXPECT_GT(platform::StrToFloatDef(fields[1], 0), 40000);
    EXPECT_EQ(fields[2], "1");
    EXPECT_EQ(fields[3], QString::number(faArchive));
    EXPECT_EQ(fields[4], "");

    // Not recursive, and stopping at the first match of each folder.
    list.Clear();
    // Not recursive with "*": README's 5, .profile's 3 and zero.txt's 0 make 8, and link.bin's
    // size is not counted.
    EXPECT_EQ(FindFilesRecursive(list, home, "*", "", false, false, false, QChar(0), false), 8);
    list.Clear();
    FindFilesRecursive(list, home, "*.txt", "", true, false, false, QChar(0), true);
    // sub/a.TXT ends the search of sub before its folder deeper; zero.txt in home.
    EXPECT_EQ(list.Items(), QStringList({home + "/sub/a.TXT", home + "/zero.txt"}));
    // A file name holding wildcards is a name, not a pattern.
    WriteFile(home + "/*", "1");
    list.Clear();
    // A file named "*" does not make "x*y" match anything; a missing folder gives 0.
    EXPECT_EQ(FindFilesRecursive(list, home, "x*y", "", false, false, false, QChar(0), false), 0);
    EXPECT_EQ(FindFilesRecursive(list, dir.filePath("missing"), "*.*", "", true, false, false,
                                 QChar(0), false),
              0);
}

TEST_F(XdgFixture, CopyMoveAndDelete) {
    const QString src = root.filePath("prog/ftp");
    WriteFile(src + "/welcome.txt", "hi");
    WriteFile(src + "/sub/.hidden", "h");
    // A relative link, which the copy must keep as a link that resolves inside the copy.
    ASSERT_TRUE(QFile::link("welcome.txt", src + "/alias.txt"));
    // A missing source fails.
    EXPECT_FALSE(ShellCopyFolder(root.filePath("prog/none"), root.filePath("x"), false, false,
                                 false, false));
    // Target missing: the copy becomes the target.
    QDir().mkpath(root.filePath("data1"));
    ASSERT_TRUE(ShellCopyFolder(src, root.filePath("data1/ftp2"), false, false, false, false));
    EXPECT_EQ(ReadFile(root.filePath("data1/ftp2/welcome.txt")), "hi");
    EXPECT_EQ(ReadFile(root.filePath("data1/ftp2/sub/.hidden")), "h");
    EXPECT_EQ(QFileInfo(root.filePath("data1/ftp2/alias.txt")).symLinkTarget(),
              root.filePath("data1/ftp2/welcome.txt"));
    // Target exists: the folder is copied into it; a collision may get a free name.
    ASSERT_TRUE(ShellCopyFolder(src, root.filePath("data1"), false, false, false, false));
    EXPECT_EQ(ReadFile(root.filePath("data1/ftp/welcome.txt")), "hi");
    // With the last argument true, the second copy into data1 names the colliding file "welcome
    // (2).txt".
    ASSERT_TRUE(ShellCopyFolder(src, root.filePath("data1"), false, false, false, true));
    EXPECT_EQ(ReadFile(root.filePath("data1/ftp/welcome (2).txt")), "hi");
    // With the fourth argument true an existing target fails, and a folder cannot be copied into
    // its own subfolder.
    EXPECT_FALSE(ShellCopyFolder(src, root.filePath("data1"), false, true, false, false));
    EXPECT_FALSE(ShellCopyFolder(src, src + "/sub", false, false, false, false));

    // Moves into a folder, by wildcard, and to a new name.
    WriteFile(root.filePath("prog/FtpSettings.LST"), "s");
    WriteFile(root.filePath("prog/a.STAT"), "a");
    WriteFile(root.filePath("prog/b.STAT"), "b");
    // A single file, a wildcard matching two files, and a rename to a new name all move.
    EXPECT_TRUE(ShellMoveFiles(root.filePath("prog/FtpSettings.LST"), root.filePath("data1"), false,
                               false, false));
    EXPECT_EQ(ReadFile(root.filePath("data1/FtpSettings.LST")), "s");
    EXPECT_FALSE(QFile::exists(root.filePath("prog/FtpSettings.LST")));
    EXPECT_TRUE(
        ShellMoveFiles(root.filePath("prog/*.STAT"), root.filePath("data1"), false, false, false));
    EXPECT_EQ(ReadFile(root.filePath("data1/b.STAT")), "b");
    // A missing source fails.
    EXPECT_FALSE(
        ShellMoveFiles(root.filePath("prog/none"), root.filePath("data1"), false, false, false));
    WriteFile(root.filePath("prog/c"), "c");
    // With the fourth argument true, an existing target file makes the move fail.
    EXPECT_FALSE(
        ShellMoveFiles(root.filePath("prog/c"), root.filePath("data1/b.STAT"), false, true, false));
    EXPECT_TRUE(
        ShellMoveFiles(root.filePath("prog/c"), root.filePath("data1/c2"), false, false, false));

    // Deleting: missing is false; a folder goes whole; with undo the file goes to the trash.
    EXPECT_FALSE(ShellDeleteFile(root.filePath("nothing"), false, false, false));
    EXPECT_TRUE(ShellDeleteFile(root.filePath("data1/ftp2"), false, false, false));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("data1/ftp2")));
    EXPECT_TRUE(ShellDeleteFile(root.filePath("data1/c2"), false, false, true));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("data1/c2")));
    // The trash used is the one under the XDG_DATA_HOME set by the fixture.
    EXPECT_TRUE(QFileInfo::exists(root.filePath("data/Trash/files/c2")));
}

TEST(ZephFiles, VersionNumbersOfTheProgramOnly) {
    int major = -1, minor = -1, release = -1, build = -1;
    // The running test program's own version numbers match the platform constants; a text file has
    // no version numbers and fails.
    ASSERT_TRUE(GetFileVersionNumbers(QFileInfo("/proc/self/exe").canonicalFilePath(), major, minor,
                                      release, build));
    EXPECT_EQ(build, platform::VersionBuild);
    EXPECT_EQ(major, platform::VersionMajor);
    EXPECT_FALSE(GetFileVersionNumbers("/etc/hostname", major, minor, release, build));
    TZeph_files files;
    TStringList info;
    files.GetFileInfo(QFileInfo("/proc/self/exe").canonicalFilePath(), info);
    // The "File Version" value ends with the build number.
    EXPECT_TRUE(info.Values("File Version").endsWith(QString::number(platform::VersionBuild)));
    // Without a picker the result is empty. An installed picker's answer is returned as it is, and
    // resetting the picker to null keeps later tests on the default.
    EXPECT_EQ(BrowseForFolder("t", "/", true), "");
    SetFolderPicker([](const QString&, const QString& start, bool) { return start + "/x"; });
    EXPECT_EQ(BrowseForFolder("t", "/srv", true), "/srv/x");
    SetFolderPicker(nullptr);
}

namespace {

// The file system id as the system's own tool reports it (its two halves written as one 64-bit
// number), folded to 32 bits; empty when the tool cannot read it.
QString SerialByStatTool(const QString& place) {
    // stat -f with %i prints the file system id in hex. A failure of the tool, or a zero id, gives
    // an empty text.
    QProcess stat;
    stat.start("stat", {"-f", "-c", "%i", place});
    if (!stat.waitForFinished(10000) || stat.exitCode() != 0) return {};
    bool ok = false;
    const quint64 id =
        QString::fromLatin1(stat.readAllStandardOutput()).trimmed().toULongLong(&ok, 16);
    if (!ok || id == 0) return {};
    // Example: id 0x0000000100000002 folds to 1 ^ 2 = 3 and is written "00000003".
    const auto serial = static_cast<quint32>(id >> 32) ^ static_cast<quint32>(id);
    return QString::number(serial, 16).toUpper().rightJustified(8, '0');
}

} // namespace

TEST(ZephFiles, VolumeSerialOfThePlacesFileSystem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath("a.txt"), "x");
    QStringList places = {dir.path(), "/", "/proc"};
    if (QFileInfo("/dev/shm").isDir()) places << "/dev/shm";
    // Each place must agree with the stat tool, an empty result included, and a non-empty serial
    // must be eight upper-case hex digits.
    for (const QString& place : places) {
        const QString serial = GetVolumeSerial(place);
        EXPECT_EQ(serial, SerialByStatTool(place)) << place.toStdString();
        if (!serial.isEmpty()) {
            EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}$").match(serial).hasMatch())
                << serial.toStdString();
        }
    }
    // The temporary folder must have a serial.
    EXPECT_FALSE(GetVolumeSerial(dir.path()).isEmpty());
    // A file and its folder lie on one volume.
    EXPECT_EQ(GetVolumeSerial(dir.filePath("a.txt")), GetVolumeSerial(dir.path()));
    // A path that does not exist, or an empty one, gives an empty serial.
    EXPECT_EQ(GetVolumeSerial(dir.filePath("missing/b.txt")), "");
    EXPECT_EQ(GetVolumeSerial(""), "");
    // The component takes the root file system's once.
    TZeph_files files;
    // DiskSerial is the root file system's serial, and it is not empty.
    EXPECT_EQ(files.DiskSerial(), GetVolumeSerial("/"));
    EXPECT_FALSE(files.DiskSerial().isEmpty());
}
