// Members made, modified and copied in the account editor are enforced by the ostrel program with
// a real FTP client (Python's ftplib): passwords, home and virtual rights, the extension filter
// and the disk quota.

#include "dialogs_fixture.h"
#include "e2e_client.h"
#include "platform/inifile.h"
#include "server/windows/dialogs/uftpclienteditor.h"
#include "test_files.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTabWidget>
#include <QThread>
#include <memory>

namespace {

using testsupport::WriteFile;

// Drives the account editor as the main window would: it creates bob from a preset, modifies him
// with the password box left empty, and copies him as carol with new rights and a disk quota. It
// then saves the members and an INI file into a temporary data folder. The separate ostrel program
// is started offscreen with its XDG folders pointed at that data. The test reads the program's
// port from its view dump and runs a Python ftplib client against it. The client's printed results
// and the files left on disk show which logins and uploads the program allowed or refused. Editor
// and AddExtension are the helpers the test uses for each editing pass.
class DialogsEndToEnd : public DialogsTest {
protected:
    // The editor over data, shown as the main window shows it; the test then clicks Apply.
    std::unique_ptr<Tftpclienteditor> Editor(const TFtpUserData& data) {
        auto editor = std::make_unique<Tftpclienteditor>(prompter, Folder());
        editor->data = data;
        editor->show();
        return editor;
    }
    void AddExtension(Tftpclienteditor& editor, const QString& extension) {
        // Page 2 holds the extension list; the helper switches back to page 0 afterwards, the page
        // the other steps use.
        editor.PageControl->setCurrentIndex(2);
        editor.Extensions->NameEdit->setText(extension);
        Click(editor.Extensions->AddButton);
        editor.PageControl->setCurrentIndex(0);
    }
};

} // namespace

TEST_F(DialogsEndToEnd, MembersFromTheAccountEditorAreEnforcedByTheProgram) {
    // The program's data folder as it finds it.
    QTemporaryDir xdg;
    ASSERT_TRUE(xdg.isValid());
    // This must match XDG_DATA_HOME as given to the program below plus its Ostrel subfolder, so
    // that the members and settings saved here are the ones the program loads.
    const QString dataFolder = xdg.path() + "/Ostrel/";
    ASSERT_TRUE(QDir().mkpath(dataFolder));
    SetMainPath(dataFolder);
    const QString home = data.path() + "/home";
    const QString music = data.path() + "/music";
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(music));
    // The test expects carol's home upload to fail with Insufficient disk space under her quota of
    // 10, with this file already in her home.
    WriteFile(home + "/readme.txt", "hello from home"); // 15 bytes

    // New Member, as the main window presets it.
    TFtpUserData preset;
    preset.home = home;
    // Eight home rights, all on except the last. Index 1 is uploads, which the click on
    // HomeChecks[1] turns off for bob.
    preset.HomeAllos = {true, true, true, true, true, true, true, false};
    preset.VirtualAllos.download = true;
    preset.VirtualAllos.changedirectory = true;
    {
        auto editor = Editor(preset);
        editor->UserEdit->setText("bob");
        editor->PassEdit->setText("s3cret-pw");
        Click(editor->HomeChecks[1]); // no uploads at home
        editor->PageControl->setCurrentIndex(1);
        editor->VirtualDirs->NameEdit->setText("music");
        editor->VirtualDirs->ValueEdit->setText(music);
        Click(editor->VirtualDirs->AddButton);
        editor->PageControl->setCurrentIndex(0);
        // The preset grants only download and changedirectory in virtual folders, so this click
        // adds uploads there.
        Click(editor->VirtualChecks[1]); // uploads into the virtual folder
        AddExtension(*editor, "exe");
        Click(editor->ApplyButton);
        // execute stays false if Apply rejected the input; the prompter's collected errors then
        // explain why.
        ASSERT_TRUE(editor->execute) << prompter->errors.join('|').toStdString();
        ASSERT_TRUE(AddMember(editor->data));
    }
    // Modify Member: the password box stays empty, so bob keeps his password; one more
    // blocked extension.
    {
        TFtpUserData stored;
        // bob was the first member added, so he is at index 0.
        ASSERT_TRUE(GetMember(0, stored));
        auto editor = Editor(stored);
        AddExtension(*editor, "bin");
        // With the password box empty, the stored password is kept, which the later login with
        // s3cret-pw confirms.
        Click(editor->ApplyButton);
        ASSERT_TRUE(editor->execute);
        ASSERT_TRUE(SetMember(0, editor->data));
    }
    // A copy under another name: uploads at home, but a quota below what the home holds.
    {
        TFtpUserData stored;
        ASSERT_TRUE(GetMember(0, stored));
        auto editor = Editor(stored);
        // The copy keeps bob's music folder and his exe and bin filter; AddMember appends it as a
        // second member, leaving bob at index 0.
        editor->UserEdit->setText("carol");
        editor->PassEdit->setText("carol-pw");
        // This second click turns home uploads back on for carol, so only the quota can refuse her
        // upload.
        Click(editor->HomeChecks[1]);
        editor->DiskEdit->setText("10");
        Click(editor->ApplyButton);
        ASSERT_TRUE(editor->execute);
        ASSERT_TRUE(AddMember(editor->data));
    }
    ASSERT_TRUE(SaveMembers(dataFolder));

    platform::TIniFile settings(dataFolder + "FtpSettings.LST");
    // Port 0 lets the program take any free port and report it through the dump. startonstartup
    // makes it listen without any click in its window.
    settings.WriteInteger("ftpsettings", "serverport", 0);
    settings.WriteBool("ftpsettings", "startonstartup", true);
    settings.WriteBool("ftpsettings", "allowanonymous", false);
    settings.WriteBool("ftpsettings", "disableupdatecheck", true);
    ASSERT_TRUE(settings.UpdateFile());

    // The program, offscreen; it tells its listening port through its view dump.
    const QString dump = data.path() + "/views.json";
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", xdg.path());
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("XDG_RUNTIME_DIR", data.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("OSTREL_DUMP_VIEWS", dump);
    env.insert("OSTREL_LISTEN_ADDRESS", "127.0.0.1");
    program.setProcessEnvironment(env);
    program.start(OSTREL_PROGRAM_PATH, {});
    ASSERT_TRUE(program.waitForStarted(LongWaitMs));
    quint16 port = 0;
    QElapsedTimer t;
    t.start();
    // fromJson on a missing or half-written dump yields an empty object and port 0, so the loop
    // retries every 100 ms. It stops early if the program exits.
    while (port == 0 && t.elapsed() < LongWaitMs && program.state() == QProcess::Running) {
        QFile f(dump);
        if (f.open(QIODevice::ReadOnly))
            port = quint16(QJsonDocument::fromJson(f.readAll()).object().value("port").toInt());
        if (port == 0) QThread::msleep(100);
    }
    ASSERT_NE(port, 0) << program.readAllStandardError().toStdString();

    // f2 is a second connection used only to try a wrong password for bob, which must get 530; %1
    // takes the port in both connect calls.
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
            "attempt('putbin', lambda: ftp.storbinary('STOR /music/data.bin', io.BytesIO(b'0')))\n"
            "ftp.quit()\n"
            "f3 = ftplib.FTP(); f3.connect('127.0.0.1', %1, timeout=60)\n"
            "attempt('carol', lambda: f3.login('carol', 'carol-pw'))\n"
            "attempt('carolvirtual', lambda: f3.storbinary('STOR /music/carol.txt', "
            "io.BytesIO(b'c')))\n"
            "try:\n"
            "    f3.storbinary('STOR carol.txt', io.BytesIO(b'c'))\n"
            "    print('carolhome=ok')\n"
            "except ftplib.all_errors as e:\n"
            "    print('carolhome=' + str(e))\n"
            "f3.quit()\n")
            .arg(port),
        false);

    // A normal exit with code 0 and no sanitizer report on stderr is checked as well.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(LongWaitMs));
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains("Sanitizer") || err.contains("runtime error")) << err.toStdString();

    const QString all = results.join('\n');
    for (const char* line : {"wrong=530", "login=ok", "get=ok", "content=hello from home",
                             "putvirtual=ok", "carol=ok", "carolvirtual=ok"})
        EXPECT_TRUE(results.contains(line)) << line << "\n" << all.toStdString();
    // puthome fails because bob has no home uploads; putexe and putbin fail because of the filter,
    // with bin added in the modify pass; carolhome fails because of the quota.
    for (const char* refused : {"puthome=ok", "putexe=ok", "putbin=ok", "carolhome=ok"})
        EXPECT_FALSE(results.contains(refused)) << refused << "\n" << all.toStdString();
    EXPECT_TRUE(all.contains("carolhome=") && all.contains("Insufficient disk space"))
        << all.toStdString();
    // The music folder backs the /music virtual folder, so accepted virtual uploads land there,
    // while refused ones must leave no file behind.
    EXPECT_FALSE(QFile::exists(home + "/new.txt"));
    EXPECT_FALSE(QFile::exists(home + "/carol.txt"));
    EXPECT_TRUE(QFile::exists(music + "/song.txt"));
    EXPECT_TRUE(QFile::exists(music + "/carol.txt"));
    EXPECT_FALSE(QFile::exists(music + "/tool.exe"));
    EXPECT_FALSE(QFile::exists(music + "/data.bin"));
}
