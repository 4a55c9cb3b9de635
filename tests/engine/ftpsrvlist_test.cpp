// Listing lines and listing building of the engine: the UNIX and fact line formats, a large
// folder read by several threads, bare-name scans, and the owner's added entries.

#include "engine/ftpserver.h"
#include "platform/eventdispatcher_epoll.h"
#include "platform/stream.h"
#include "qt_print.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// FILETIME of a UTC calendar time.
uint64_t FileTimeOf(int y, int mo, int d, int h, int mi, int s) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    return uint64_t(t.toSecsSinceEpoch() + 11644473600LL) * 10000000ULL;
}

// An entry with a packed local date and time.
TFtpFileRec Entry(const QString& name, int64_t size, int attr, int y, int mo, int d, int h,
                  int mi) {
    TFtpFileRec e;
    e.FrSearchRec.Name = name;
    e.FrSearchRec.Size = size;
    e.FrSearchRec.Attr = attr;
    e.FrSearchRec.Time = (((y - 1980) << 9 | mo << 5 | d) << 16) | (h << 11 | mi << 5);
    e.FrSearchRec.LastWriteTime = FileTimeOf(y, mo, d, h, mi, 0);
    e.FrSearchRec.CreationTime = FileTimeOf(2001, 2, 3, 4, 5, 6);
    return e;
}

constexpr int kDir = TFtpSearchRec::faDirectory;
constexpr int kRo = TFtpSearchRec::faReadOnly;
const QString kOwner = QStringLiteral("   1 ftp      ftp  ");

TEST(ListingLines, UnixFormat) {
    struct Case {
        TFtpFileRec entry;
        QString expected;
    } cases[] = {
        {Entry("song.mp3", 12345, 0, 2026, 3, 5, 14, 7),
         "-rw-rw-rw-" + kOwner + "      12345 Mar 05 14:07 song.mp3\r\n"},
        {Entry("song.mp3", 12345, 0, 2023, 3, 5, 14, 7),
         "-rw-rw-rw-" + kOwner + "      12345 Mar 05  2023 song.mp3\r\n"},
        {Entry("setup.exe", 1, kRo, 2026, 12, 31, 0, 0),
         "-r-xr-xr-x" + kOwner + "          1 Dec 31 00:00 setup.exe\r\n"},
        {Entry("RUN.Bat", 0, 0, 2026, 1, 1, 9, 9),
         "-rwxrwxrwx" + kOwner + "          0 Jan 01 09:09 RUN.Bat\r\n"},
        {Entry("rock", 0, kDir, 2050, 7, 1, 9, 30),
         "drw-rw-rw-" + kOwner + "          0 Jul 01  2050 rock\r\n"},
        {Entry("big.iso", 12345678901234LL, 0, 2026, 6, 1, 1, 1),
         "-rw-rw-rw-" + kOwner + "12345678901234 Jun 01 01:01 big.iso\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFtpServer::FormatUnixLine(c.entry, c.entry.FrSearchRec.Name, 2026), c.expected);
    // A recursive name keeps its folder; an extension is the one of the last segment only.
    TFtpFileRec e = Entry("x", 5, 0, 2026, 3, 5, 14, 7);
    EXPECT_EQ(TFtpServer::FormatUnixLine(e, "/a.exe/readme", 2026),
              "-rw-rw-rw-" + kOwner + "          5 Mar 05 14:07 /a.exe/readme\r\n");
}

TEST(ListingLines, FactsFormat) {
    const QString times = ";create=20010203040506;modify=20260305140700; ";
    TFtpFileRec file = Entry("a.txt", 42, 0, 2026, 3, 5, 14, 7);
    EXPECT_EQ(TFtpServer::FormatFactsLine(file, "a.txt"),
              "type=file;size=42;perm=fdrwa" + times + "a.txt");
    file.FrSearchRec.Attr = kRo;
    EXPECT_EQ(TFtpServer::FormatFactsLine(file, "a.txt"),
              "type=file;size=42;perm=r" + times + "a.txt");
    const TFtpFileRec dir = Entry("d", 4096, kDir, 2026, 3, 5, 14, 7);
    for (auto [name, type] : {std::pair{".", "cdir"}, {"..", "pdir"}, {"d", "dir"}})
        EXPECT_EQ(TFtpServer::FormatFactsLine(dir, name),
                  QStringLiteral("type=%1;size=0;perm=fdelcmp").arg(type) + times + name);
    EXPECT_EQ(TFtpServer::FileTimeFactText(FileTimeOf(1999, 12, 31, 23, 59, 59) + 9999999),
              "19991231235959");
    EXPECT_EQ(TFtpServer::FileTimeFactText(FileTimeOf(2150, 1, 2, 3, 4, 5)), "21500102030405");
}

class ListingBuild : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void Write(const QString& name, int size) {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    QStringList Lines(TFtpServer& srv, const TDirListRequest& req, int& total) {
        platform::TMemoryStream out;
        total = srv.BuildDirListing(nullptr, req, out, nullptr, nullptr);
        return QString::fromLatin1(out.Data()).split("\r\n", Qt::SkipEmptyParts);
    }
    QTemporaryDir dir;
};

TEST_F(ListingBuild, LargeFolderReadInParallelKeepsOrderAndSizes) {
    // Enough entries for the scan to read their status on several threads.
    const int count = 5000;
    for (int i = count - 1; i >= 0; --i)
        Write(QStringLiteral("f%1.dat").arg(i, 5, 10, QLatin1Char('0')), i % 97);
    TFtpServer srv;
    TDirListRequest req;
    req.Path = dir.path() + "/*.*";
    req.Year = 2026;
    for (TListType type : {ListTypeName, ListTypeFacts}) {
        req.Type = type;
        int total = 0;
        const QStringList lines = Lines(srv, req, total);
        ASSERT_EQ(total, count + 2);
        ASSERT_EQ(lines.size(), count + 2);
        EXPECT_TRUE(lines[0].endsWith(".") && lines[1].endsWith(".."));
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("f%1.dat").arg(i, 5, 10, QLatin1Char('0'));
            if (type == ListTypeName) {
                ASSERT_EQ(lines[i + 2], name);
            } else {
                ASSERT_TRUE(
                    lines[i + 2].startsWith(QStringLiteral("type=file;size=%1;").arg(i % 97)));
                ASSERT_TRUE(lines[i + 2].endsWith("; " + name));
            }
        }
    }
}

TEST_F(ListingBuild, OwnerEntriesPrefixesAndEmptyResults) {
    Write("b.txt", 1);
    Write("a.txt", 2);
    TFtpServer srv;
    srv.OnAddVirtFiles = [](TFtpServer*, TFtpCtrlSocket*, TFtpFileRecs& recs, TFtpFileRecList& list,
                            int& total, const TMD5Progress&) {
        // The owner appends its entry; the list is rebuilt as the array may have moved.
        TFtpFileRec v;
        v.FrSearchRec.Name = "virtual";
        v.FrSearchRec.Attr = TFtpSearchRec::faDirectory;
        v.FrSubDirs = "/";
        recs.push_back(v);
        list.clear();
        for (auto& r : recs) list.push_back(&r);
        std::sort(list.begin(), list.end(), [](const TFtpFileRec* a, const TFtpFileRec* b) {
            return CompareEntries(*a, *b) < 0;
        });
        list.insert(list.begin(), nullptr); // empty slots are skipped
        total = int(recs.size());
    };
    TDirListRequest req;
    req.Path = dir.path() + "/*.*";
    req.SubDir = true;
    req.LinePrefix = "200-";
    int total = 0;
    EXPECT_EQ(Lines(srv, req, total), (QStringList{"200-/a.txt", "200-/b.txt", "200-/virtual"}));
    EXPECT_EQ(total, 3);
    // Nothing matches: no lines and a count of 0; an unreadable folder: -1.
    srv.OnAddVirtFiles = nullptr;
    req.Path = dir.path() + "/*.zzz";
    EXPECT_TRUE(Lines(srv, req, total).isEmpty());
    EXPECT_EQ(total, 0);
    req.Path = dir.path() + "/missing/*.*";
    Lines(srv, req, total);
    EXPECT_EQ(total, 0);
}

// A folder of one level in UTF-8 is read into a compact table when the owner adds no entries;
// with an owner's hook the records are built. Both must give the same bytes for every kind of
// name, status, mask and option.
TEST_F(ListingBuild, CompactFolderListingMatchesRecordListing) {
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    auto make = [&](const QByteArray& name, int size) {
        const int fd = ::open((root + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name.constData();
        ASSERT_EQ(::write(fd, QByteArray(size, 'x').constData(), size_t(size)), size);
        ::close(fd);
    };
    for (const char* name :
         {"b.txt", "A.txt", "a.TXT", "_x", "Zed", "zed", ".hidden", "run.exe", "RUN.Bat",
          "x.com.txt", "\xC3\xA9 \xC3\xBC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "bad\xFF.txt",
          "\xEF\xBB\xBF"
          "bom",
          "\xF0\x9D\x84\x9E.mp3", "\xEF\xBC\xA1.txt", "ro.txt"})
        make(name, int(std::strlen(name)) * 7);
    ASSERT_EQ(::chmod((root + "ro.txt").constData(), 0444), 0);
    ASSERT_EQ(::mkdir((root + "sub").constData(), 0755), 0);
    ASSERT_EQ(::mkdir((root + ".hiddendir").constData(), 0755), 0);
    ASSERT_EQ(::symlink("b.txt", (root + "link").constData()), 0);
    ASSERT_EQ(::symlink("sub", (root + "dirlink").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "dangling").constData()), 0);

    TFtpServer compact;
    TFtpServer records;
    records.OnAddVirtFiles = [](TFtpServer*, TFtpCtrlSocket*, TFtpFileRecs&, TFtpFileRecList&, int&,
                                const TMD5Progress&) {};
    auto listing = [](TFtpServer& srv, const TDirListRequest& req, int& total) {
        platform::TMemoryStream out;
        total = srv.BuildDirListing(nullptr, req, out, nullptr, nullptr);
        return QByteArray(out.Data());
    };
    for (const char* mask : {"*.*", "", "*", "*.txt", "?ed", "*.zzz", "missing/*.*"}) {
        for (TListType type : {ListTypeName, ListTypeUnix, ListTypeFacts}) {
            for (bool hidden : {false, true}) {
                TDirListRequest req;
                req.Path = dir.path() + "/" + mask;
                req.Type = type;
                req.Hidden = hidden;
                req.Year = QDate::currentDate().year();
                int compactTotal = -2, recordTotal = -2;
                const QByteArray a = listing(compact, req, compactTotal);
                const QByteArray b = listing(records, req, recordTotal);
                EXPECT_EQ(a, b) << mask << " type " << type << " hidden " << hidden;
                EXPECT_EQ(compactTotal, recordTotal) << mask << " type " << type;
                if (QByteArray(mask) == "*.*" && !hidden) {
                    EXPECT_EQ(compactTotal, 2 + 20);
                }
            }
        }
    }
    // Both refuse a folder with more entries than allowed.
    TDirListRequest req;
    req.Path = dir.path() + "/*.*";
    req.MaxEntries = 5;
    for (TFtpServer* srv : {&compact, &records}) {
        int total = 0;
        EXPECT_THROW(listing(*srv, req, total), EListingRefused);
    }
    ::chmod((root + "ro.txt").constData(), 0644);
}

// A recursive listing in UTF-8 is read into a tree table when the owner adds no entries. It must
// give the same bytes as the records for names that sort around the folders' "!" (blanks, "!",
// case), folders with blanks, names that are not UTF-8, hidden folders, links to folders (listed,
// never entered), a loop, masks and limits.
TEST_F(ListingBuild, TreeListingMatchesRecordListing) {
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    auto make = [&](const QByteArray& name, int size) {
        const int fd = ::open((root + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name.constData();
        ASSERT_EQ(::write(fd, QByteArray(size, 'x').constData(), size_t(size)), size);
        ::close(fd);
    };
    for (const char* folder : {"a", "a/b", "a/ sp", "a/!x", "a/!x/deep", "B", "B/c d", "B/C",
                               "B/C/\xC3\xA9", "empty", ".hid", "\xC3\xA9t\xC3\xA9", "bad\xFF"})
        ASSERT_EQ(::mkdir((root + folder).constData(), 0755), 0) << folder;
    for (const char* name : {"top.txt",
                             "Top.TXT",
                             "!bang",
                             " lead",
                             "a/one.mp3",
                             "a/ONE.exe",
                             "a/!first",
                             "a/ z",
                             "a/b/two.mp3",
                             "a/b/.dot",
                             "a/ sp/in space.txt",
                             "a/!x/x.txt",
                             "a/!x/deep/d.txt",
                             "B/b.txt",
                             "B/c d/Z z.txt",
                             "B/C/y.txt",
                             "B/C/Y.txt",
                             "B/C/\xC3\xA9/e.txt",
                             "a/a-name-that-shares-a-long-start-1.txt",
                             "a/a-name-that-shares-a-long-start-2.txt",
                             "a/A-NAME-THAT-SHARES-A-LONG-START-10.txt",
                             "a/a-name-that-shares-a-long-start-1.TXT",
                             ".hid/secret",
                             "\xC3\xA9t\xC3\xA9/\xC3\xBC.txt",
                             "bad\xFF/f\xFE.txt",
                             "ro.txt"})
        make(name, int(std::strlen(name)) * 3);
    ASSERT_EQ(::chmod((root + "ro.txt").constData(), 0444), 0);
    ASSERT_EQ(::symlink("a", (root + "dirlink").constData()), 0);
    ASSERT_EQ(::symlink("../..", (root + "a/b/up").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "B/dangling").constData()), 0);

    TFtpServer tree;
    TFtpServer records;
    records.OnAddVirtFiles = [](TFtpServer*, TFtpCtrlSocket*, TFtpFileRecs&, TFtpFileRecList&, int&,
                                const TMD5Progress&) {};
    auto listing = [](TFtpServer& srv, const TDirListRequest& req, int& total) {
        platform::TMemoryStream out;
        total = srv.BuildDirListing(nullptr, req, out, nullptr, nullptr);
        return QByteArray(out.Data());
    };
    // In the whole tree "/a/!" begins "/a/!x/!", which interleaves the two folders' entries; in
    // "B" no folder's path with its "!" begins another's.
    for (const char* mask : {"*.*", "*.txt", "?", "*.zzz", "missing/*.*", "B/*.*", "B/*.txt"}) {
        for (TListType type : {ListTypeName, ListTypeUnix, ListTypeFacts}) {
            for (bool hidden : {false, true}) {
                TDirListRequest req;
                req.Path = dir.path() + "/" + QString::fromUtf8(mask);
                req.SubDir = true;
                req.Type = type;
                req.Hidden = hidden;
                req.Year = QDate::currentDate().year();
                int treeTotal = -2, recordTotal = -2;
                const QByteArray a = listing(tree, req, treeTotal);
                const QByteArray b = listing(records, req, recordTotal);
                EXPECT_EQ(a, b) << mask << " type " << type << " hidden " << hidden;
                EXPECT_EQ(treeTotal, recordTotal) << mask << " type " << type;
                if (QByteArray(mask) == "*.*" && !hidden && type == ListTypeName) {
                    // In the order of the folder, "!" and the name, a-z folded, unit by unit.
                    const QStringList lines =
                        QString::fromUtf8(a).split("\r\n", Qt::SkipEmptyParts);
                    auto key = [](const QString& line) {
                        const qsizetype slash = line.lastIndexOf(u'/');
                        QString k = line.left(slash + 1) + u'!' + line.mid(slash + 1);
                        for (QChar& c : k)
                            if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
                        return k;
                    };
                    for (qsizetype i = 1; i < lines.size(); ++i)
                        EXPECT_LE(key(lines[i - 1]), key(lines[i]))
                            << lines[i - 1].toStdString() << " / " << lines[i].toStdString();
                    EXPECT_EQ(treeTotal, 27);
                    EXPECT_TRUE(a.startsWith("/ lead\r\n/!bang\r\n")) << a.left(40).constData();
                }
            }
        }
    }
    // Both refuse a tree deeper or larger than allowed.
    for (const auto& [depth, entries] : {std::pair{1, 1000}, std::pair{100, 5}}) {
        TDirListRequest req;
        req.Path = dir.path() + "/*.*";
        req.SubDir = true;
        req.MaxDepth = depth;
        req.MaxEntries = entries;
        for (TFtpServer* srv : {&tree, &records}) {
            int total = 0;
            EXPECT_THROW(listing(*srv, req, total), EListingRefused) << depth << " " << entries;
        }
    }
    ::chmod((root + "ro.txt").constData(), 0644);
}

// Files that vanish between the tree's walk and the reading of their status are left out, and
// every entry kept shows its own status: each size here tells the folder and the name it
// belongs to, while another thread keeps removing and making files in every folder.
TEST_F(ListingBuild, TreeEntriesRemovedMeanwhileKeepTheirOwnStatus) {
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    constexpr int kFolders = 24;
    constexpr int kFiles = 100;
    auto nameOf = [](int d, int f) {
        return QByteArray("d") + QByteArray::number(100 + d) + "/f" + QByteArray::number(100 + f);
    };
    // Made under a hidden name (left out of the listing) and renamed, so that it appears with its
    // size at once.
    auto make = [&](int d, int f) {
        const QByteArray spare = root + "d" + QByteArray::number(100 + d) + "/.new";
        const int fd = ::open(spare.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        const bool sized = ::ftruncate(fd, d * kFiles + f) == 0;
        ::close(fd);
        return sized && ::rename(spare.constData(), (root + nameOf(d, f)).constData()) == 0;
    };
    for (int d = 0; d < kFolders; ++d) {
        ASSERT_EQ(::mkdir((root + "d" + QByteArray::number(100 + d)).constData(), 0755), 0);
        for (int f = 0; f < kFiles; ++f) ASSERT_TRUE(make(d, f));
    }
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (int round = 0; !stop; ++round) {
            const int d = round % kFolders;
            for (int f = round % 3; f < kFiles; f += 3) ::unlink((root + nameOf(d, f)).constData());
            for (int f = round % 3; f < kFiles; f += 3) make(d, f);
        }
    });
    struct TJoin {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~TJoin() {
            stop = true;
            thread.join();
        }
    } join{stop, churn};
    TFtpServer srv;
    TDirListRequest req;
    req.Path = dir.path() + "/*";
    req.SubDir = true;
    req.Type = ListTypeFacts;
    req.Year = 2026;
    for (int run = 0; run < 40; ++run) {
        int total = 0;
        const QStringList lines = Lines(srv, req, total);
        ASSERT_EQ(total, lines.size());
        ASSERT_GT(total, kFolders * kFiles / 2);
        QString previous;
        for (const QString& line : lines) {
            const qsizetype at = line.indexOf(QLatin1String("; /d"));
            ASSERT_GT(at, 0) << line.toStdString();
            const QString path = line.mid(at + 2);
            ASSERT_LT(previous, path);
            previous = path;
            const int d = path.mid(2, 3).toInt() - 100;
            const int f = path.mid(7).toInt() - 100;
            ASSERT_TRUE(line.startsWith(QStringLiteral("type=file;size=%1;").arg(d * kFiles + f)))
                << line.toStdString();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    platform::InstallEpollDispatcher();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
