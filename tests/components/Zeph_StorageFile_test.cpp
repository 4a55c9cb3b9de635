// The storage file: round trips on real files and crafted damaged or hostile archives.

#include "components/Zeph_StorageFile.h"
#include "components/Zeph_compress.h"
#include "components/Zeph_files.h"
#include "qt_print.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

using platform::TStringList;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Pads text with zero bytes to exactly size bytes, or cuts it when longer: Field("32", 33) is "32"
// followed by 31 zero bytes.
QByteArray Field(const QByteArray& text, int size) {
    QByteArray f = text;
    f.resize(size, '\0');
    return f;
}

// One entry as the format lays it out; the numbers are taken as given.
QByteArray Entry(const QByteArray& path, const QByteArray& data, QByteArray crc = QByteArray(),
                 QByteArray size = QByteArray(), QByteArray csize = QByteArray()) {
    // The data is compressed once. crc, size and csize are computed only when not given, so a case
    // can forge any one of them. The entry head is 513 + 5 × 33 = 678 bytes (path, a date,
    // attributes "32", crc, size and packed size), then the packed bytes follow.
    const QByteArray packed = ZCompressBuffer(data);
    if (crc.isNull())
        crc = QByteArray::number(
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), data.size())));
    if (size.isNull()) size = QByteArray::number(data.size());
    if (csize.isNull()) csize = QByteArray::number(packed.size());
    return Field(path, 513) + Field("45352.5", 33) + Field("32", 33) + Field(crc, 33) +
           Field(size, 33) + Field(csize, 33) + packed;
}

// The five-byte magic padded to the 256-byte file header.
QByteArray Header() {
    return Field(QByteArray("\x04SFH2", 5), 256);
}

class StorageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        data = dir.filePath("data");
        storagePath = data + "/backup.sf";
        store.SetFilename(storagePath);
    }
    QTemporaryDir dir;
    QString data, storagePath;
    TZeph_StorageFile store;
};

} // namespace

TEST_F(StorageFixture, PackListExtractRoundTrip) {
    // Seeded random bytes barely compress, and 100000 of them push the reported progress positions
    // past 32768, which is checked below.
    QByteArray big(100000, '\0');
    QRandomGenerator rng(7);
    for (int i = 0; i < big.size(); ++i) big[i] = char(rng.bounded(256));
    WriteFile(data + "/sub/notes.TXT", "hello notes");
    WriteFile(data + "/empty.bin", "");
    WriteFile(data + "/big.bin", big);
    const platform::TDateTime stamp = platform::EncodeDateTime(2020, 5, 6, 7, 8, 10, 0);
    ASSERT_TRUE(SetFileDateTime(data + "/sub/notes.TXT", stamp));

    TStringList files;
    files.Add(data + "/sub/notes.TXT");
    files.Add(data + "/empty.bin");
    files.Add(data + "/big.bin");
    int added = 0;
    int64_t lastPos = 0;
    store.OnAddFiles = [&](TZeph_StorageFile*, const QString&, int index, int total) {
        EXPECT_EQ(index, added++);
        EXPECT_EQ(total, 3);
    };
    store.OnFileProgress = [&](TZeph_StorageFile*, const QString&, int64_t size, int64_t pos) {
        EXPECT_LE(pos, size);
        lastPos = pos;
    };
    ASSERT_TRUE(store.AddFiles(files)) << store.LastError().toStdString();
    EXPECT_EQ(added, 3);

    const QByteArray raw = ReadFile(storagePath);
    EXPECT_EQ(raw.left(5), QByteArray("\x04SFH2"));
    // Stored names start from the packed folder's own name and use backslashes, while FileList
    // below gives them with slashes.
    EXPECT_EQ(raw.mid(256, 19), QByteArray("data\\sub\\notes.TXT\0", 19));

    TStringList list;
    ASSERT_TRUE(store.FileList(list));
    EXPECT_EQ(list.Items(), QStringList({"data/sub/notes.TXT", "data/empty.bin", "data/big.bin"}));

    QString pattern = "*.txt";
    // The match ignores case ("*.txt" finds "notes.TXT"), and FileIndex writes the stored name
    // back into the pattern.
    EXPECT_EQ(store.FileIndex(pattern), 0);
    EXPECT_EQ(pattern, "data/sub/notes.TXT");
    QString none = "*.doc", empty;
    EXPECT_EQ(store.FileIndex(none), -1);
    EXPECT_EQ(store.FileIndex(empty), -1);

    // The last entry into a stream, several pieces of data.
    platform::TMemoryStream mem;
    QString name;
    int64_t size = 0;
    int attr = 0;
    platform::TDateTime date = 0;
    uint32_t crc = 0;
    ASSERT_TRUE(store.ExtractFile(2, name, size, attr, date, crc, &mem));
    EXPECT_EQ(name, "data/big.bin");
    EXPECT_EQ(size, big.size());
    EXPECT_EQ(mem.Data(), big);
    // The stream is rewound after extraction.
    EXPECT_EQ(mem.Position(), 0);
    EXPECT_EQ(crc, Crc32Buffer(big.constData(), big.size()));
    EXPECT_EQ(attr, faArchive);
    EXPECT_GT(lastPos, 32768);
    // Index 3 lies past the last entry; a null stream fails as well.
    EXPECT_FALSE(store.ExtractFile(3, name, size, attr, date, crc, &mem));
    EXPECT_FALSE(store.ExtractFile(0, name, size, attr, date, crc, nullptr));

    platform::TStream* target = &mem;
    // A pattern that matches nothing fails and sets the stream pointer to null.
    EXPECT_FALSE(store.ExtractFile("*.none", target));
    EXPECT_EQ(target, nullptr);

    // To a folder: content, time and the empty file.
    const QString out = dir.filePath("restore");
    // Extracting to a folder recreates the stored relative path under it and restores the file
    // time.
    ASSERT_TRUE(store.ExtractFile("*notes*", out)) << store.LastError().toStdString();
    EXPECT_EQ(ReadFile(out + "/data/sub/notes.TXT"), "hello notes");
    EXPECT_NEAR(GetFileDateTime(out + "/data/sub/notes.TXT"), stamp, 1e-6);
    ASSERT_TRUE(store.ExtractFile("data/empty.bin", out));
    EXPECT_EQ(ReadFile(out + "/data/empty.bin"), "");
}

TEST_F(StorageFixture, OneEmptyFileLayout) {
    WriteFile(data + "/empty.bin", "");
    TStringList files;
    files.Add(data + "/empty.bin");
    ASSERT_TRUE(store.AddFiles(files));
    const QByteArray raw = ReadFile(storagePath);
    const QByteArray emptyStream = ZCompressBuffer(QByteArray());
    // The 256-byte header, one 678-byte entry head, and the compressed empty stream.
    ASSERT_EQ(raw.size(), 256 + 678 + emptyStream.size());
    // Offset 612 = 513 + 3 × 33 is the size field and 579 = 513 + 2 × 33 is the crc field; both
    // hold "0" for the empty file.
    EXPECT_EQ(raw.mid(256 + 612, 2), QByteArray("0\0", 2));
    EXPECT_EQ(raw.mid(256 + 579, 2), QByteArray("0\0", 2));
    EXPECT_EQ(raw.mid(256 + 678), emptyStream);
}

TEST_F(StorageFixture, FailedPackLeavesOldStorageFile) {
    TStringList none;
    // An empty list fails without making the archive, and a store with no file name fails too.
    EXPECT_FALSE(store.AddFiles(none));
    EXPECT_FALSE(QFile::exists(storagePath));
    TZeph_StorageFile unnamed;
    WriteFile(data + "/a.txt", "a");
    TStringList files;
    files.Add(data + "/a.txt");
    EXPECT_FALSE(unnamed.AddFiles(files));

    ASSERT_TRUE(store.AddFiles(files));
    const QByteArray before = ReadFile(storagePath);
    files.Add(data + "/missing.txt");
    // A missing file in the list fails and leaves the earlier archive unchanged byte for byte.
    EXPECT_FALSE(store.AddFiles(files));
    EXPECT_EQ(ReadFile(storagePath), before);
    // The two entries are a.txt and the archive itself, which lies in the folder it packs.
    EXPECT_EQ(QDir(data).entryList(QDir::Files).size(), 2); // no temporary file left
}

TEST_F(StorageFixture, CraftedArchivesAreRefused) {
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    // Each case gives whether listing succeeds, how many entries it yields, and whether extracting
    // "*" succeeds, which is false unless stated.
    struct {
        const char* name;
        QByteArray bytes;
        bool listOk;
        int listed;
        bool extractOk = false;
    } cases[] = {
        {"bad header", QByteArray("\x04SFH3") + QByteArray(300, '\0'), false, 0},
        {"short header", QByteArray("\x04SF"), false, 0},
        {"dotdot", Header() + Entry("data\\..\\..\\evil.txt", "evil"), true, 1},
        {"absolute", Header() + Entry("/tmp/evil.txt", "evil"), true, 1},
        {"bad crc", Header() + Entry("data\\crc.txt", "content", "12345"), true, 1},
        {"wrong size", Header() + Entry("data\\size.txt", "content", {}, "3"), true, 1},
        {"huge size", Header() + Entry("data\\huge.txt", "x", {}, {}, "99999999999999"), false, 0},
        {"past the end", Header() + Entry("data\\cut.txt", "x", {}, {}, "100000"), false, 0},
        {"negative", Header() + Entry("data\\neg.txt", "x", {}, {}, "-5"), false, 0},
        {"junk number", Header() + Entry("data\\junk.txt", "x", "12a"), false, 0},
        // the first entry is sound and can still be taken out
        {"truncated entry", Header() + Entry("data\\ok.txt", "ok") + QByteArray(100, 'z'), false, 1,
         true},
        {"damaged data",
         Header() + Field("data\\z.txt", 513) + Field("1", 33) + Field("0", 33) + Field("0", 33) +
             Field("4", 33) + Field("4", 33) + "zzzz",
         true, 1},
    };
    // n numbers each case's target folder, so the truncated case, eleventh in the table, extracts
    // into "10".
    int n = 0;
    for (const auto& c : cases) {
        WriteFile(storagePath, c.bytes);
        TStringList list;
        EXPECT_EQ(store.FileList(list), c.listOk) << c.name;
        EXPECT_EQ(list.Count(), c.listed) << c.name;
        const QString target = out + "/" + QString::number(n++);
        QDir().mkpath(target);
        EXPECT_EQ(store.ExtractFile("*", target), c.extractOk) << c.name;
        // Every failed extraction leaves an error text and an empty target folder.
        if (!c.extractOk) {
            EXPECT_FALSE(store.LastError().isEmpty()) << c.name;
            // Nothing was written in the target.
            EXPECT_TRUE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
                << c.name;
        }
    }
    // The sound first entry of the truncated archive came out despite the damage after it.
    EXPECT_EQ(ReadFile(out + "/10/data/ok.txt"), "ok");
    // Nor beside it.
    EXPECT_FALSE(QFile::exists(dir.filePath("evil.txt")));
    EXPECT_FALSE(QFile::exists("/tmp/evil.txt"));

    // Only the first byte differs from the magic, and the exact error text is checked.
    WriteFile(storagePath, QByteArray("\x05SFH2") + QByteArray(300, '\0'));
    TStringList list;
    EXPECT_FALSE(store.FileList(list));
    EXPECT_EQ(store.LastError(), "Storage file header check failed.");
}

TEST_F(StorageFixture, LinkedFolderCannotLeadOutside) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    // out/data is a link to a folder elsewhere, and an entry under data would land there through
    // it, so the extraction has to fail and leave that folder empty.
    ASSERT_TRUE(QFile::link(elsewhere.path(), out + "/data"));
    WriteFile(storagePath, Header() + Entry("data\\x.txt", "x"));
    EXPECT_FALSE(store.ExtractFile("*", out));
    EXPECT_FALSE(QFile::exists(elsewhere.filePath("x.txt")));
}
