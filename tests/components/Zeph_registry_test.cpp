// The registry component on a store, autostart folder and file associations in temporary
// config and data folders.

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
using testsupport::WriteFile;

class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        ASSERT_TRUE(data.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        reg.Key = "Software\\Maker\\Ostrel";
    }
    QTemporaryDir config;
    QTemporaryDir data;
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
}

namespace {

QString DefaultOf(troottype root, const QString& key) {
    TZeph_registry r;
    r.Root = root;
    r.Key = key;
    QString v;
    return r.ReadString("@", v) ? v : QString("<no key>");
}

int IntOf(troottype root, const QString& key, const QString& name) {
    TZeph_registry r;
    r.Root = root;
    r.Key = key;
    int v = -1;
    return r.ReadInt(name, v) ? v : -2;
}

} // namespace

TEST_F(RegistryFixture, FileTypesReachTheStoreAndTheDesktop) {
    const QString program = config.filePath("bin/viewer");
    QDir().mkpath(config.filePath("bin"));
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Something of the owner's own stays in the association list.
    QFile apps(config.filePath("mimeapps.list"));
    ASSERT_TRUE(apps.open(QIODevice::WriteOnly));
    apps.write("[Default Applications]\ntext/html=browser.desktop;\n");
    apps.close();

    EXPECT_EQ(reg.GetExeByExtension("zqx"), "");
    ASSERT_TRUE(reg.RegisterFileType("zqx", program));
    EXPECT_EQ(DefaultOf(_HKEY_CLASSES_ROOT, ".zqx"), "zqxfile");
    EXPECT_EQ(DefaultOf(_HKEY_CLASSES_ROOT, "zqxfile"), "");
    EXPECT_EQ(DefaultOf(_HKEY_CLASSES_ROOT, "zqxfile\\DefaultIcon"), program + ",0");
    // The program without quotes: the whole command is what the extension opens with.
    EXPECT_EQ(reg.GetExeByExtension(".zqx"), program + " \"%1\"");
    EXPECT_EQ(reg.GetExeByExtension("zqx"), program + " \"%1\"");

    // The desktop: an entry for the program, a type of its own for the unknown extension, and
    // the type's default application.
    const QByteArray entry = ReadFile(data.filePath("applications/zqxfile.desktop"));
    EXPECT_TRUE(entry.contains(("\nExec=" + program + " %f\n").toUtf8())) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nMimeType=application/x-zqxfile;\n")) << entry.toStdString();
    EXPECT_TRUE(ReadFile(data.filePath("mime/packages/zqxfile.xml")).contains("*.zqx"));
    QByteArray list = ReadFile(config.filePath("mimeapps.list"));
    EXPECT_TRUE(list.contains("text/html=browser.desktop;\n")) << list.toStdString();
    EXPECT_TRUE(list.contains("[Default Applications]\ntext/html=browser.desktop;\n"
                              "application/x-zqxfile=zqxfile.desktop;\n"))
        << list.toStdString();

    // A further command: under the type's shell key and in its "Open With" list.
    ASSERT_TRUE(reg.RegisterFileTypeCommand("zqx", "Edit", "/usr/bin/ed"));
    EXPECT_EQ(DefaultOf(_HKEY_CLASSES_ROOT, "zqxfile\\shell\\Edit\\command"), "/usr/bin/ed \"%1\"");
    EXPECT_TRUE(QFile::exists(data.filePath("applications/zqxfile-Edit.desktop")));
    list = ReadFile(config.filePath("mimeapps.list"));
    EXPECT_TRUE(list.contains("[Added Associations]\napplication/x-zqxfile=zqxfile-Edit.desktop;"
                              "zqxfile.desktop;\n"))
        << list.toStdString();
    ASSERT_TRUE(reg.UnRegisterFileTypeCommand("zqx", "Edit"));
    EXPECT_EQ(DefaultOf(_HKEY_CLASSES_ROOT, "zqxfile\\shell\\Edit\\command"), "<no key>");
    EXPECT_FALSE(QFile::exists(data.filePath("applications/zqxfile-Edit.desktop")));
    list = ReadFile(config.filePath("mimeapps.list"));
    EXPECT_FALSE(list.contains("zqxfile-Edit")) << list.toStdString();
    EXPECT_EQ(reg.GetExeByExtension("zqx"), program + " \"%1\""); // the open command stays

    // A command for an extension without a type makes the type.
    ASSERT_TRUE(reg.RegisterFileTypeCommand("qzy", "Print", "/usr/bin/lp"));
    EXPECT_EQ(DefaultOf(_HKEY_CLASSES_ROOT, ".qzy"), "qzyfile");
    // A known extension keeps the desktop's own type.
    ASSERT_TRUE(reg.RegisterFileType("txt", program));
    EXPECT_TRUE(ReadFile(config.filePath("mimeapps.list")).contains("text/plain=txtfile.desktop;"));

    for (const char* bad : {"", "../x", "a b", "a\\b"}) {
        EXPECT_FALSE(reg.RegisterFileType(bad, program)) << bad;
        EXPECT_FALSE(reg.RegisterFileTypeCommand(bad, "Edit", program)) << bad;
    }
    for (const char* bad : {"../../evil", "a;b", "x=y", ""})
        EXPECT_FALSE(reg.RegisterFileTypeCommand("zqx", bad, program)) << bad;
    // An identifier in the store that would lead a desktop entry out of its folder is refused.
    TZeph_registry evil;
    evil.Root = _HKEY_CLASSES_ROOT;
    evil.Key = ".evil";
    ASSERT_TRUE(evil.WriteString("@", "../../outside"));
    EXPECT_FALSE(reg.RegisterFileTypeCommand("evil", "Edit", program));
    EXPECT_FALSE(reg.UnRegisterFileTypeCommand("evil", "Edit"));
    EXPECT_FALSE(QFile::exists(data.filePath("outside-Edit.desktop")));
    EXPECT_FALSE(reg.UnRegisterFileTypeCommand("none", "Edit")); // no type registered
}

TEST_F(RegistryFixture, ExeOfAQuotedAndAnUnquotedCommand) {
    const struct {
        const char* command;
        const char* exe;
    } cases[] = {
        {"\"/opt/my app/run\" --open \"%1\"", "/opt/my app/run"},
        {"/usr/bin/run %1", "/usr/bin/run %1"},
        {"\"/opt/unclosed", "/opt/unclosed"},
        {"", ""},
    };
    TZeph_registry ext;
    ext.Root = _HKEY_CLASSES_ROOT;
    ext.Key = ".qq";
    ASSERT_TRUE(ext.WriteString("@", "qqfile"));
    TZeph_registry command;
    command.Root = _HKEY_CLASSES_ROOT;
    command.Key = "qqfile\\shell\\open\\command"; // key names compare without regard to case
    for (const auto& c : cases) {
        ASSERT_TRUE(command.WriteString("@", c.command));
        EXPECT_EQ(reg.GetExeByExtension("qq"), c.exe) << c.command;
    }
}

TEST_F(RegistryFixture, ExeFromTheDesktopWhenTheStoreHasNone) {
    // The system's association list in a private folder too, for the test's lifetime.
    QTemporaryDir system;
    ASSERT_TRUE(system.isValid());
    const QByteArray savedDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_DIRS", system.path().toUtf8());
    struct Restore {
        QByteArray dirs;
        ~Restore() {
            if (dirs.isEmpty())
                qunsetenv("XDG_CONFIG_DIRS");
            else
                qputenv("XDG_CONFIG_DIRS", dirs);
        }
    } restore{savedDirs};

    const QString apps = data.filePath("applications/");
    // Quoted with a blank, "$" escaped for the argument and its backslash for the string type.
    WriteFile(apps + "editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\n"
                                       "Exec = \"/opt/my editor/bin/ed\\\\$it\" --new %F\n");
    WriteFile(apps + "viewer.desktop", "[Desktop Entry]\nName=Viewer\nExec=viewer %U\n"
                                       "[Desktop Action New]\nExec=viewer --new\n");
    WriteFile(apps + "gone.desktop", "[Desktop Entry]\nExec=/usr/bin/gone %f\nHidden=true\n");
    WriteFile(apps + "silent.desktop", "[Desktop Entry]\nName=Silent\n");
    WriteFile(data.filePath("evil.desktop"), "[Desktop Entry]\nExec=/usr/bin/evil\n");

    // Nothing in the store or on the desktop.
    EXPECT_EQ(reg.GetExeByExtension("txt"), "");
    // The system's default.
    WriteFile(system.filePath("mimeapps.list"),
              "[Default Applications]\ntext/plain=viewer.desktop;\n");
    EXPECT_EQ(reg.GetExeByExtension("txt"), "viewer");
    // The user's own list comes first; of its defaults the first installed one that runs
    // something answers, and only a default answers.
    WriteFile(config.filePath("mimeapps.list"),
              "# mine\n[Added Associations]\ntext/plain=viewer.desktop;\n"
              "[Default Applications]\ntext/plain=missing.desktop;gone.desktop;silent.desktop;"
              "../evil.desktop;editor.desktop;\ntext/x-csrc=../evil.desktop;\n");
    EXPECT_EQ(reg.GetExeByExtension(".txt"), "/opt/my editor/bin/ed$it");
    EXPECT_EQ(reg.GetExeByExtension("c"), "");
    EXPECT_EQ(reg.GetExeByExtension("zqq"), ""); // no type on the desktop

    // The store answers first; without its entry, the desktop's association that RegisterFileType
    // made answers with the program itself.
    const QString program = config.filePath("bin/my viewer$");
    WriteFile(program, "");
    ASSERT_TRUE(reg.RegisterFileType("txt", program));
    EXPECT_EQ(reg.GetExeByExtension("txt"), program + " \"%1\"");
    TZeph_registry ext;
    ext.Root = _HKEY_CLASSES_ROOT;
    ext.Key = ".txt";
    ASSERT_TRUE(ext.DeleteKey());
    EXPECT_EQ(reg.GetExeByExtension("txt"), program);
}

TEST_F(RegistryFixture, UninstallerEntry) {
    const QString key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    EXPECT_FALSE(reg.UninstallerSet("Ostrel", config.filePath("missing-uninstaller")));
    TZeph_registry uninstall;
    uninstall.Root = _HKEY_LOCAL_MACHINE;
    uninstall.Key = key;
    EXPECT_FALSE(uninstall.KeyExists()); // nothing written for a missing file
    ASSERT_TRUE(reg.UninstallerSet("Ostrel", "/bin/true"));
    QString v;
    ASSERT_TRUE(uninstall.ReadString("Ostrel", v));
    EXPECT_EQ(v, "/bin/true");
    EXPECT_TRUE(reg.UninstallerDelete("Ostrel"));
    ASSERT_TRUE(uninstall.ReadString("Ostrel", v));
    EXPECT_EQ(v, "");
    EXPECT_FALSE(reg.UninstallerDelete("Ostrel"));
    // A sub key of that name goes as well.
    TZeph_registry sub;
    sub.Root = _HKEY_LOCAL_MACHINE;
    sub.Key = key + "\\Ostrel";
    ASSERT_TRUE(sub.WriteString("DisplayName", "Ostrel"));
    EXPECT_TRUE(reg.UninstallerDelete("Ostrel"));
    EXPECT_FALSE(sub.KeyExists());
}

TEST_F(RegistryFixture, DesktopPolicies) {
    const QString policies = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\";
    const QString system = policies + "System\\";
    const QString explorer = policies + "Explorer\\";
    reg.EnableCTRLALTDEL("maybe"); // writes nothing
    EXPECT_FALSE(QFile::exists(TZeph_registry::StoreFileName()));
    reg.EnableCTRLALTDEL("no");
    EXPECT_EQ(IntOf(_HKEY_CURRENT_USER, system, "DisableTaskMgr"), 1);
    for (const char* name : {"NoChangeStartMenu", "NoClose", "NoLogOff"})
        EXPECT_EQ(IntOf(_HKEY_CURRENT_USER, explorer, name), 1) << name;
    reg.EnableCTRLALTDEL("");
    EXPECT_EQ(IntOf(_HKEY_CURRENT_USER, system, "DisableTaskMgr"), 1);
    reg.EnableCTRLALTDEL("YES");
    EXPECT_EQ(IntOf(_HKEY_CURRENT_USER, system, "DisableTaskMgr"), 0);
    for (const char* name : {"NoChangeStartMenu", "NoClose", "NoLogOff"})
        EXPECT_EQ(IntOf(_HKEY_CURRENT_USER, explorer, name), 0) << name;
}
