// A member made in the account editor and saved is enforced by ostrel-fixture with a real FTP
// client (Python's ftplib): its password, home and virtual rights and its extension filter.

#include "dialogs_fixture.h"
#include "e2e_client.h"
#include "platform/inifile.h"
#include "server/windows/dialogs/uftpclienteditor.h"

#include <QDir>
#include <QTabWidget>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class DialogsEndToEnd : public DialogsTest {};

} // namespace

TEST_F(DialogsEndToEnd, MemberFromTheAccountEditorIsEnforcedByTheServer) {
    // The server's data folder as the program finds it.
    QTemporaryDir xdg;
    ASSERT_TRUE(xdg.isValid());
    const QString dataFolder = xdg.path() + "/Ostrel/";
    ASSERT_TRUE(QDir().mkpath(dataFolder));
    SetMainPath(dataFolder);
    const QString home = data.path() + "/home";
    const QString music = data.path() + "/music";
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(music));
    WriteFile(home + "/readme.txt", "hello from home");

    // New Member in the editor, as the main window presets it.
    TFtpUserData preset;
    preset.home = home;
    preset.HomeAllos = {true, true, true, true, true, true, true, false};
    preset.VirtualAllos.download = true;
    preset.VirtualAllos.changedirectory = true;
    Tftpclienteditor editor(prompter, dataFolder);
    editor.data = preset;
    editor.show();
    editor.UserEdit->setText("bob");
    editor.PassEdit->setText("s3cret-pw");
    Click(editor.HomeChecks[1]); // no uploads at home
    editor.PageControl->setCurrentIndex(1);
    editor.VirtualDirs->NameEdit->setText("music");
    editor.VirtualDirs->ValueEdit->setText(music);
    Click(editor.VirtualDirs->AddButton);
    editor.PageControl->setCurrentIndex(0);
    Click(editor.VirtualChecks[1]); // uploads into the virtual folder
    editor.PageControl->setCurrentIndex(2);
    editor.Extensions->NameEdit->setText("exe");
    Click(editor.Extensions->AddButton);
    Click(editor.ApplyButton);
    ASSERT_TRUE(editor.execute) << prompter->errors.join('|').toStdString();
    ASSERT_TRUE(AddMember(editor.data));
    ASSERT_TRUE(SaveMembers(dataFolder));

    platform::TIniFile settings(dataFolder + "FtpSettings.LST");
    settings.WriteInteger("ftpsettings", "serverport", 0);
    settings.WriteBool("ftpsettings", "startonstartup", true);
    settings.WriteBool("ftpsettings", "allowanonymous", false);
    ASSERT_TRUE(settings.UpdateFile());

    QProcess fixture;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", xdg.path());
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("XDG_RUNTIME_DIR", data.path());
    fixture.setProcessEnvironment(env);
    fixture.start(OSTREL_FIXTURE_PATH, {});
    ASSERT_TRUE(fixture.waitForStarted(LongWaitMs));
    QElapsedTimer t;
    t.start();
    while (!fixture.canReadLine() && t.elapsed() < LongWaitMs) fixture.waitForReadyRead(500);
    const QString first = QString::fromUtf8(fixture.readLine()).trimmed();
    ASSERT_TRUE(first.startsWith("port ")) << first.toStdString();
    const quint16 port = first.mid(5).toUShort();
    ASSERT_NE(port, 0);

    const QStringList results = RunClient(
        port,
        QStringLiteral(
            "f2 = ftplib.FTP(); f2.connect('127.0.0.1', %1, timeout=60)\n"
            "attempt('wrong', lambda: f2.login('bob', 'nope'))\n"
            "attempt('login', lambda: ftp.login('bob', 's3cret-pw'))\n"
            "b = io.BytesIO()\n"
            "attempt('get', lambda: ftp.retrbinary('RETR readme.txt', b.write))\n"
            "print('content=' + b.getvalue().decode())\n"
            "attempt('puthome', lambda: ftp.storbinary('STOR new.txt', io.BytesIO(b'x')))\n"
            "attempt('putvirtual', lambda: ftp.storbinary('STOR /music/song.txt', "
            "io.BytesIO(b'la')))\n"
            "attempt('putexe', lambda: ftp.storbinary('STOR /music/tool.exe', io.BytesIO(b'MZ')))\n"
            "ftp.quit()\n")
            .arg(port),
        false);

    fixture.terminate();
    ASSERT_TRUE(fixture.waitForFinished(LongWaitMs));
    const QString err = QString::fromUtf8(fixture.readAllStandardError());
    EXPECT_EQ(fixture.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains("Sanitizer") || err.contains("runtime error")) << err.toStdString();

    const QString all = results.join('\n');
    EXPECT_TRUE(results.contains("wrong=530")) << all.toStdString();
    EXPECT_TRUE(results.contains("login=ok")) << all.toStdString();
    EXPECT_TRUE(results.contains("get=ok")) << all.toStdString();
    EXPECT_TRUE(results.contains("content=hello from home")) << all.toStdString();
    EXPECT_TRUE(results.contains("putvirtual=ok")) << all.toStdString();
    EXPECT_FALSE(results.contains("puthome=ok")) << all.toStdString();
    EXPECT_FALSE(results.contains("putexe=ok")) << all.toStdString();
    EXPECT_FALSE(QFile::exists(home + "/new.txt"));
    EXPECT_TRUE(QFile::exists(music + "/song.txt"));
    EXPECT_FALSE(QFile::exists(music + "/tool.exe"));
}
