// The file streams the engine writes uploads through: creating a file, and the buffered stream
// with small and large writes mixed, seeks and reads between them, compared with the same steps
// on a byte array.

#include "platform/stream.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray Pattern(int size, int seed) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) b[i] = char((i * 31 + seed * 7) & 0xFF);
    return b;
}

TEST(BufferedFileStream, MixedWritesSeeksAndReadsKeepEveryByte) {
    constexpr int kBuf = 4096;
    // Each step: a seek target (-1 stays), a write of that many bytes (0 none), a read of that
    // many bytes (0 none).
    struct Step {
        int64_t seek;
        int write;
        int read;
    };
    const std::vector<std::vector<Step>> runs = {
        // A small write first, then large ones: the large ones must land after it.
        {{-1, 10, 0}, {-1, 3 * kBuf + 5, 0}, {-1, 1, 0}, {-1, kBuf, 0}, {-1, 2 * kBuf, 0}},
        // Exactly a buffer after a partly filled one, then a read back from the start.
        {{-1, kBuf - 1, 0}, {-1, kBuf, 0}, {0, 0, 100}, {-1, 5 * kBuf, 0}, {50, 0, 3 * kBuf}},
        // Overwrites inside what was written, with large writes over the buffered part.
        {{-1, 8 * kBuf, 0}, {100, 7, 0}, {-1, 2 * kBuf, 0}, {3, 0, 10}, {-1, kBuf + 1, 0}},
    };
    for (size_t r = 0; r < runs.size(); ++r) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("f"));
        QByteArray model;
        int64_t pos = 0;
        {
            platform::TBufferedFileStream s(path, platform::fmCreate, kBuf);
            int seed = 0;
            for (const Step& st : runs[r]) {
                if (st.seek >= 0) {
                    EXPECT_EQ(s.Seek(st.seek, platform::soBeginning), st.seek);
                    pos = st.seek;
                }
                if (st.write > 0) {
                    const QByteArray data = Pattern(st.write, ++seed);
                    s.WriteBuffer(data.constData(), data.size());
                    if (model.size() < pos + data.size()) model.resize(pos + data.size());
                    memcpy(model.data() + pos, data.constData(), size_t(data.size()));
                    pos += data.size();
                }
                if (st.read > 0) {
                    QByteArray got(st.read, '\0');
                    const int64_t n = s.Read(got.data(), st.read);
                    const int64_t want = std::min<int64_t>(st.read, model.size() - pos);
                    ASSERT_EQ(n, want) << "run " << r;
                    EXPECT_EQ(got.left(n), model.mid(pos, n)) << "run " << r;
                    pos += n;
                }
                EXPECT_EQ(s.Position(), pos) << "run " << r;
                EXPECT_EQ(s.Size(), model.size()) << "run " << r;
            }
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), model) << "run " << r;
    }
}

// Creating a file leaves it empty whatever was there: a new name, an empty file and a file
// with content; a folder of that name is refused.
TEST(FileStream, CreateEmptiesWhatWasThere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        QByteArray before; // null: no file
    } cases[] = {{"new", QByteArray()}, {"empty", QByteArray("")}, {"full", Pattern(9000, 1)}};
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (!c.before.isNull()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.before);
        }
        {
            platform::TFileStream s(path, platform::fmCreate);
            EXPECT_EQ(s.Size(), 0) << c.name;
            s.WriteBuffer("abc", 3);
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("abc")) << c.name;
    }
    EXPECT_THROW(platform::TFileStream(dir.path(), platform::fmCreate), platform::EStreamError);
}

} // namespace
