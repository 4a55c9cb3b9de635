// The checksum cache: lookups, least-recently-used order, the 360-entry limit,
// "Checksum.CACHE" and the entries of one file under several names.

#include "server/ucache.h"
#include "server/ulog.h"
#include "store_test_util.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace storetest;

namespace {

// Fixture that gives each test its own temporary folder for the cache file, runs ChecksumCacheInit
// and ServerLogInit before the test, and ChecksumCacheDone after it.
class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path();
        ChecksumCacheInit();
        ServerLogInit();
    }
    void TearDown() override { ChecksumCacheDone(); }
    // The tests write and read this path directly, while the load and save calls take only the
    // folder, so the tests depend on the cache file being named "Checksum.CACHE" there.
    QString File() const { return folder + QStringLiteral("/Checksum.CACHE"); }
    // Builds the i-th test entry from i alone, so a later call with the same i gives the same key.
    // For example, Item(3) is "/srv/f3" with size 1003, time 46003.1234567890123 and MD5 "md5-3",
    // and its Crc is left default.
    static TChecksumCacheItem Item(int i) {
        TChecksumCacheItem it;
        it.Filename = QStringLiteral("/srv/f%1").arg(i);
        it.Size = 1000 + i;
        it.DateTime = 46000.1234567890123 + i; // a time that 15 digits do not keep
        it.MD5 = QStringLiteral("md5-%1").arg(i);
        return it;
    }
    // ASSERT_TRUE inside this void helper only returns from the helper, so a refused add stops the
    // filling but the calling test goes on.
    static void Fill(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(AddChecksumItem(Item(i)));
    }
    // FindChecksumByName is always called with a ChecksumCacheLock held; the tests read -1 as
    // absent.
    static int IndexOf(int i) {
        ChecksumCacheLock lock;
        return FindChecksumByName(Item(i).Filename);
    }

    QTemporaryDir dir;
    QString folder;
};

} // namespace

TEST_F(CacheTest, LookupMatchesPathSizeAndTimeExactly) {
    TChecksumCacheItem crcOnly = Item(0);
    crcOnly.MD5.clear();
    crcOnly.Crc = QStringLiteral("1A2B3C4D");
    ASSERT_TRUE(AddChecksumItem(crcOnly));
    QString sum = QStringLiteral("unchanged");
    // An entry without an MD5 still counts as a hit: the lookup returns true and sets sum to an
    // empty string instead of leaving the old text.
    EXPECT_TRUE(LookupCachedMd5(crcOnly.Filename, sum, crcOnly.Size, crcOnly.DateTime));
    EXPECT_EQ(sum, QString()); // only the CRC is cached
    EXPECT_TRUE(LookupCachedCrc(crcOnly.Filename, sum, crcOnly.Size, crcOnly.DateTime));
    EXPECT_EQ(sum, QStringLiteral("1A2B3C4D"));
    // Each of the three key fields must match exactly: the path case-sensitively, the size, and
    // the time, where even one second later misses.
    EXPECT_FALSE(LookupCachedCrc(crcOnly.Filename.toUpper(), sum, crcOnly.Size, crcOnly.DateTime));
    EXPECT_FALSE(LookupCachedCrc(crcOnly.Filename, sum, crcOnly.Size + 1, crcOnly.DateTime));
    EXPECT_FALSE(LookupCachedCrc(crcOnly.Filename, sum, crcOnly.Size, crcOnly.DateTime + Second));
}

// With 100 entries at indices 0 to 99, the newest 63 sit at 37 to 99. A hit on entry 36 at index
// 36 moves it to 99 and shifts entry 37 down to 36, while a hit at index 37 moves nothing.
TEST_F(CacheTest, HitsMoveTowardsTheEndExceptTheNewest63) {
    Fill(100);
    QString sum;
    TChecksumCacheItem it = Item(36);
    ASSERT_TRUE(LookupCachedMd5(it.Filename, sum, it.Size, it.DateTime));
    EXPECT_EQ(IndexOf(36), 99);
    EXPECT_EQ(IndexOf(37), 36);
    it = Item(38); // now at index 37: among the newest, stays
    ASSERT_TRUE(LookupCachedMd5(it.Filename, sum, it.Size, it.DateTime));
    EXPECT_EQ(IndexOf(38), 37);

    // In a cache of fewer than 64 entries no hit moves anything.
    ClearChecksumCache();
    // With 63 entries every index lies among the newest 63, so the hit on index 0 leaves it in
    // place.
    Fill(63);
    it = Item(0);
    ASSERT_TRUE(LookupCachedMd5(it.Filename, sum, it.Size, it.DateTime));
    EXPECT_EQ(IndexOf(0), 0);
}

// Traced: the hit moves entry 0 from index 0 to 359, the add makes 361 entries, and the trim drops
// the one now at index 0, which is entry 1. Entries 0 and 360 then slide down to 358 and 359.
TEST_F(CacheTest, TrimDropsTheLeastRecentlyUsedBeyond360) {
    Fill(360);
    QString sum;
    // Entry 0 was used: it moves to the end and survives; entry 1 becomes the oldest.
    ASSERT_TRUE(LookupCachedMd5(Item(0).Filename, sum, Item(0).Size, Item(0).DateTime));
    ASSERT_TRUE(AddChecksumItem(Item(360)));
    TrimChecksumCache();
    EXPECT_EQ(ChecksumCount(), 360);
    EXPECT_EQ(IndexOf(1), -1);
    EXPECT_EQ(IndexOf(0), 358);
    EXPECT_EQ(IndexOf(360), 359);
}

// The times are compared as doubles with EXPECT_EQ, so the saved text must carry more digits than
// the 15 noted in Item.
TEST_F(CacheTest, EntriesStillMatchAfterSaveAndLoad) {
    Fill(3);
    ASSERT_TRUE(SaveChecksumCache(folder));
    ChecksumCacheInit();
    ASSERT_TRUE(LoadChecksumCache(folder));
    ASSERT_EQ(ChecksumCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QString sum;
        const TChecksumCacheItem it = Item(i);
        EXPECT_TRUE(LookupCachedMd5(it.Filename, sum, it.Size, it.DateTime)) << i;
        EXPECT_EQ(sum, it.MD5);
        TChecksumCacheItem loaded;
        ASSERT_TRUE(GetChecksumItem(i, loaded));
        EXPECT_EQ(loaded.DateTime, it.DateTime); // the text reads back to the same number
    }
}

// The hand-written file uses CRLF line ends and a comma as the decimal mark, so "45352,5" must
// load as 45352.5. The save must reproduce the text byte for byte and, per the last check, write
// no ".bak".
TEST_F(CacheTest, HandWrittenFileRoundTripsAndShorterSaveKeepsOldKeys) {
    const QString text = QStringLiteral(
        "[FTPServer]\r\nCount=2\r\n"
        "0Filename=/srv/"
        "a.iso\r\n0Filesize=123\r\n0Filedate=45352,5\r\n0FileCrc=\r\n0FileMd5=abc\r\n"
        "1Filename=/srv/"
        "b.iso\r\n1Filesize=7\r\n1Filedate=45000,25\r\n1FileCrc=0000FFFF\r\n1FileMd5=\r\n");
    WriteText(File(), text);
    ASSERT_TRUE(LoadChecksumCache(folder));
    QString sum;
    EXPECT_TRUE(LookupCachedMd5(QStringLiteral("/srv/a.iso"), sum, 123, 45352.5));
    EXPECT_EQ(sum, QStringLiteral("abc"));
    ASSERT_TRUE(SaveChecksumCache(folder));
    EXPECT_EQ(ReadText(File()), text);
    EXPECT_FALSE(QFileInfo::exists(File() + QStringLiteral(".bak")));

    {
        // Deletion by index happens under the lock, and an index past the end, here 5 with only 2
        // entries, returns false.
        ChecksumCacheLock lock;
        ASSERT_TRUE(DeleteChecksumItem(FindChecksumByName(QStringLiteral("/srv/a.iso"))));
        EXPECT_FALSE(DeleteChecksumItem(5));
    }
    ASSERT_TRUE(SaveChecksumCache(folder));
    const QString saved = ReadText(File());
    // The shorter save rewrites Count and key 0 but leaves key 1 from the earlier file in place.
    // The reload follows Count and so yields one entry.
    EXPECT_TRUE(
        saved.startsWith(QStringLiteral("[FTPServer]\r\nCount=1\r\n0Filename=/srv/b.iso\r\n")));
    EXPECT_TRUE(
        saved.contains(QStringLiteral("1Filename=/srv/b.iso\r\n"))); // left from the longer cache
    ChecksumCacheInit();
    ASSERT_TRUE(LoadChecksumCache(folder));
    EXPECT_EQ(ChecksumCount(), 1);
}

TEST_F(CacheTest, DamagedOrOddFiles) {
    // A negative count is an empty cache.
    WriteText(File(), QStringLiteral("[FTPServer]\r\nCount=-5\r\n"));
    EXPECT_TRUE(LoadChecksumCache(folder));
    EXPECT_EQ(ChecksumCount(), 0);
    // A huge count allocates nothing beyond what the file holds.
    WriteText(File(),
              QStringLiteral("[FTPServer]\r\nCount=2000000000\r\n0Filename=/a\r\n0Filesize=1\r\n"));
    EXPECT_TRUE(LoadChecksumCache(folder));
    // Only Filename and Filesize of entry 0 are present, so the load must not trust Count for
    // sizing.
    EXPECT_LE(ChecksumCount(), 3); // never more entries than the section has keys
    // A size that is not a number stops the load: earlier entries stay, the file is set aside.
    const QString bad = QStringLiteral(
        "[FTPServer]\r\nCount=2\r\n0Filename=/a\r\n0Filesize=1\r\n1Filename=/b\r\n1Filesize=x\r\n");
    WriteText(File(), bad);
    ChecksumCacheInit();
    ClearServerLog();
    // The failed load returns false yet keeps entry 0, copies the file to ".corrupt" and logs one
    // line.
    EXPECT_FALSE(LoadChecksumCache(folder));
    EXPECT_EQ(ChecksumCount(), 1);
    EXPECT_EQ(ReadText(File() + QStringLiteral(".corrupt")), bad);
    QString line;
    TDateTime t = 0;
    ASSERT_TRUE(TakeServerLogLine(line, t));
    EXPECT_TRUE(line.startsWith(QStringLiteral("- Checksum cache damaged, kept as ")));
    EXPECT_FALSE(LoadChecksumCache(folder + QStringLiteral("/missing")));
}

// A CR LF in the name would write an extra key such as "0FileMd5" into the file, so both add and
// replace refuse it and the count stays 1.
TEST_F(CacheTest, NamesThatWouldAddKeysAreRefused) {
    TChecksumCacheItem it = Item(0);
    it.Filename = QStringLiteral("/srv/x\r\n0FileMd5=forged");
    EXPECT_FALSE(AddChecksumItem(it));
    ASSERT_TRUE(AddChecksumItem(Item(1)));
    EXPECT_FALSE(SetChecksumItem(0, it));
    EXPECT_EQ(ChecksumCount(), 1);
}

// "/h/dd/Z", "/h/d-old/W" and "/h/d.txt" begin with the text "/h/d" but lie outside that folder,
// and "/h/e/d/V" holds "/d/" further in. The cases expect only whole path parts to match. A
// trailing slash on either name is accepted, and the folder's own entry loses it ("/h/q").
TEST_F(CacheTest, FolderRenameAndRemovalTakeTheFilesBelowAlong) {
    const QStringList names = {"/h/d",       "/h/d/X",   "/h/d/sub/Y", "/h/dd/Z",
                               "/h/d-old/W", "/h/e/d/V", "/h/d.txt"};
    auto fill = [&] {
        ClearChecksumCache();
        for (const QString& n : names) {
            TChecksumCacheItem it = Item(0);
            it.Filename = n;
            ASSERT_TRUE(AddChecksumItem(it));
        }
    };
    // namesNow takes ChecksumCacheLock while the loop below already holds one in the same thread,
    // so the test relies on that lock being re-entrant.
    auto namesNow = [] {
        QStringList out;
        ChecksumCacheLock lock;
        TChecksumCacheItem it;
        for (int i = 0; GetChecksumItem(i, it); ++i) out << it.Filename;
        return out;
    };
    struct Case {
        const char* from;
        const char* to; // nullptr: removed
        int changed;
        QStringList after;
    } cases[] = {
        {"/h/d",
         "/h/d-new",
         3,
         {"/h/d-new", "/h/d-new/X", "/h/d-new/sub/Y", "/h/dd/Z", "/h/d-old/W", "/h/e/d/V",
          "/h/d.txt"}},
        {"/h/d/",
         "/h/q/",
         3,
         {"/h/q", "/h/q/X", "/h/q/sub/Y", "/h/dd/Z", "/h/d-old/W", "/h/e/d/V", "/h/d.txt"}},
        {"/h/d/X",
         "/h/X",
         1,
         {"/h/d", "/h/X", "/h/d/sub/Y", "/h/dd/Z", "/h/d-old/W", "/h/e/d/V", "/h/d.txt"}},
        {"/h/d", nullptr, 3, {"/h/dd/Z", "/h/d-old/W", "/h/e/d/V", "/h/d.txt"}},
        {"/h/nothing", nullptr, 0, names},
        {"/", nullptr, 7, {}},
    };
    for (const Case& c : cases) {
        fill();
        ChecksumCacheLock lock;
        const int n =
            c.to ? RenameChecksumTree(QString::fromLatin1(c.from), QString::fromLatin1(c.to))
                 : DeleteChecksumTree(QString::fromLatin1(c.from));
        EXPECT_EQ(n, c.changed) << c.from;
        EXPECT_EQ(namesNow(), c.after) << c.from;
    }
    // A new name the cache file could not hold drops the entry instead.
    fill();
    // The change is still counted (1), but the entry is removed rather than renamed, leaving six
    // names.
    EXPECT_EQ(RenameChecksumTree(QStringLiteral("/h/d/X"), QStringLiteral("/h/a\nb")), 1);
    EXPECT_FALSE(namesNow().contains(QStringLiteral("/h/a\nb")));
    EXPECT_EQ(namesNow().size(), names.size() - 1);
}

TEST_F(CacheTest, AFileIsForgottenUnderEveryNameItHas) {
    // Two names of one file (a hard link), another file, and a name that is gone; the entries
    // of the first three are known by their names only, as after a load of the cache file.
    const QString a = folder + QStringLiteral("/a.bin"), b = folder + QStringLiteral("/b.bin"),
                  other = folder + QStringLiteral("/other.bin");
    WriteText(a, QStringLiteral("same content"));
    // Uses the POSIX link call to create a second name for the same file; the test stops here if
    // the file system refuses.
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    WriteText(other, QStringLiteral("other content"));
    for (const QString& name : {a, b, other, folder + QStringLiteral("/gone.bin")}) {
        TChecksumCacheItem it = Item(0);
        it.Filename = name;
        ASSERT_TRUE(AddChecksumItem(it));
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &st), 0);
    ChecksumCacheLock lock;
    // The file is identified by the device and inode that stat gives. Both of its names are
    // returned in cache order, while "other" and "gone.bin" stay, leaving a count of 2.
    EXPECT_EQ(DeleteChecksumsOfFile(st.st_dev, st.st_ino), (QStringList{a, b}));
    EXPECT_EQ(ChecksumCount(), 2);
    EXPECT_LT(FindChecksumByName(a), 0);
    EXPECT_GE(FindChecksumByName(other), 0);
    // An unknown file drops nothing.
    EXPECT_TRUE(DeleteChecksumsOfFile(st.st_dev, 0).isEmpty());
}
