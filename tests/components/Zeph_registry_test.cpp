// The registry component on a store and autostart folder in a temporary config folder.

#include "components/Zeph_registry.h"
#include "platform/exception.h"
#include "qt_print.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::ReadFile;

class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        reg.Key = "Software\\Maker\\Ostrel";
    }
    QTemporaryDir config;
    TZeph_registry reg;
};

} // namespace

TEST_F(RegistryFixture, RunAtStartEntry) {
    EXPECT_FALSE(reg.RunOnWinStartupExists("Ostrel"));
    EXPECT_FALSE(reg.RunOnWinStartupSet("Ostrel", config.filePath("missing/ostrel")));
    EXPECT_FALSE(QFile::exists(config.filePath("autostart/Ostrel.desktop")));

    const QString program = config.filePath("my apps/ostrel$1");
    QDir().mkpath(config.filePath("my apps"));
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(reg.RunOnWinStartupSet("Ostrel", program));
    EXPECT_TRUE(reg.RunOnWinStartupExists("Ostrel"));
    const QByteArray entry = ReadFile(config.filePath("autostart/Ostrel.desktop"));
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nName=Ostrel\n"));
    // Quoted for the Exec key: the blank inside quotes, "$" escaped (twice for the string type).
    EXPECT_TRUE(
        entry.contains(("\nExec=\"" + config.filePath("my apps/ostrel\\\\$1") + "\"\n").toUtf8()))
        << entry.toStdString();

    for (const char* bad : {"", "../evil", "a/b", ".hidden"}) {
        EXPECT_FALSE(reg.RunOnWinStartupSet(bad, program)) << bad;
        EXPECT_FALSE(reg.RunOnWinStartupExists(bad)) << bad;
    }
    EXPECT_TRUE(reg.RunOnWinStartupDelete("Ostrel"));
    EXPECT_FALSE(reg.RunOnWinStartupExists("Ostrel"));
    EXPECT_FALSE(reg.RunOnWinStartupDelete("Ostrel"));
}

TEST_F(RegistryFixture, TypedValues) {
    QString s = "unchanged";
    int i = 0;
    EXPECT_FALSE(reg.KeyExists());
    EXPECT_FALSE(reg.ReadString("name", s)); // the key does not exist
    ASSERT_TRUE(reg.WriteInt("count", 42));  // creates the key
    EXPECT_TRUE(reg.KeyExists());
    ASSERT_TRUE(reg.ReadString("missing", s));
    EXPECT_EQ(s, "");
    ASSERT_TRUE(reg.ReadInt("count", i));
    EXPECT_EQ(i, 42);
    EXPECT_THROW(reg.ReadInt("missing", i), platform::Exception);

    const QString text = QString::fromUtf8(" a;b,c=d %41 \\ \"Åsa\"\r\nnext ");
    ASSERT_TRUE(reg.WriteString("greeting", text));
    ASSERT_TRUE(reg.ReadString("GREETING", s));
    EXPECT_EQ(s, text);
    EXPECT_THROW(reg.ReadInt("greeting", i), platform::Exception);
    double d = 0;
    ASSERT_TRUE(reg.WriteFloat("ratio", 0.1));
    ASSERT_TRUE(reg.ReadFloat("ratio", d));
    EXPECT_EQ(d, 0.1);
    bool b = false;
    ASSERT_TRUE(reg.WriteBool("flag", true));
    ASSERT_TRUE(reg.ReadBool("flag", b));
    EXPECT_TRUE(b);

    // Roots are separate trees.
    TZeph_registry machine;
    machine.Root = _HKEY_LOCAL_MACHINE;
    machine.Key = reg.Key;
    EXPECT_FALSE(machine.KeyExists());

    EXPECT_TRUE(reg.DeleteItem("count"));
    EXPECT_FALSE(reg.DeleteItem("count"));
    EXPECT_THROW(reg.ReadInt("count", i), platform::Exception);
}

TEST_F(RegistryFixture, ReadOnlyAccessAndDeleteKey) {
    ASSERT_TRUE(reg.WriteString("a", "1"));
    TZeph_registry sub;
    sub.Key = reg.Key + "\\Sub";
    ASSERT_TRUE(sub.WriteString("b", "2"));

    TZeph_registry reader;
    reader.Key = reg.Key;
    reader.Access = as_read;
    EXPECT_THROW(reader.WriteString("a", "x"), platform::Exception);
    reader.Key = "Software\\Nothing";
    EXPECT_FALSE(reader.WriteString("a", "x"));

    TZeph_registry other;
    other.Key = "Software\\Maker\\OstrelTwo";
    ASSERT_TRUE(other.WriteString("c", "3"));
    ASSERT_TRUE(reg.DeleteKey());
    EXPECT_FALSE(reg.KeyExists());
    EXPECT_FALSE(sub.KeyExists());
    EXPECT_TRUE(other.KeyExists());
    EXPECT_FALSE(reg.DeleteKey());

    EXPECT_FALSE(reg.UninstallerSet("Ostrel", "/bin/true"));
    EXPECT_EQ(reg.GetExeByExtension("txt"), "");
}
