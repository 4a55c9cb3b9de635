// The settings dialog driven through its controls: every page's values reach "FtpSettings.LST"
// and come back, Apply refuses bad values and leaves everything as it was, the list editors, the
// domain alias list, the start-at-login entry and the stored placement.

#include "components/Zeph_logfile.h"
#include "components/Zeph_registry.h"
#include "dialogs_fixture.h"
#include "platform/inifile.h"
#include "screenshot.h"
#include "server/uclock.h"
#include "server/upasswords.h"
#include "server/windows/dialogs/uftpsettings.h"

#include <QDir>
#include <QFile>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <sys/stat.h>

namespace {

// Tests the settings dialog through its pages, boxes and painted check boxes, reading the results
// back from FtpSettings.LST, the settings store and the scripted prompter. Open builds the dialog
// with the fixture's prompter and this test program as the program file. Edit and Check bring a
// field's page forward, then look up its control by the TSettingsValues member. Type clears a box
// and enters text with real key clicks, and Stored reads one key of the ftpsettings section.
// RoundTrips lists every single-value control with its page, file key and a value to enter, and
// IsBool tells check box rows from text rows. Further tests cover refusals on Apply, list editors,
// domain aliases, the start-at-login entry, placement, layout and the log viewer.
const QString Group = QStringLiteral("ostrel_settings");
using S = TSettingsValues;

class SettingsDialogTest : public DialogsTest {
public:
    // The program file is what the start-at-login entry points at; one test gives a missing file
    // to make that entry fail.
    std::unique_ptr<Tftpsettings> Open() {
        TSettingsServices services;
        services.prompter = prompter;
        services.programFile = QCoreApplication::applicationFilePath();
        auto d = std::make_unique<Tftpsettings>(services);
        d->show();
        return d;
    }
    // The page is brought forward first, so the control is on a shown page when it is clicked or
    // typed into.
    TZeph_edit* Edit(Tftpsettings& d, TSettingsPage page, const TSettingsField& f) {
        d.PageControl->setCurrentWidget(d.Page(page));
        return d.Page(page)->Edit(f);
    }
    TZeph_checkbox* Check(Tftpsettings& d, TSettingsPage page, const TSettingsField& f) {
        d.PageControl->setCurrentWidget(d.Page(page));
        return d.Page(page)->Check(f);
    }
    // Opens the file anew on each call, so it sees the last save; <missing> marks a key that was
    // never written.
    QString Stored(const QString& key) {
        return platform::TIniFile(Folder() + QStringLiteral("FtpSettings.LST"))
            .ReadString(QStringLiteral("ftpsettings"), key, QStringLiteral("<missing>"));
    }
    // Types into a box as a person does: a click into it, Ctrl+A and Backspace over what it holds,
    // the keys.
    void Type(Tftpsettings& d, TZeph_edit* e, const QString& text) {
        ASSERT_NE(e, nullptr);
        // Key clicks reach only widgets of the active window.
        QApplication::setActiveWindow(&d);
        QTest::mouseClick(e, Qt::LeftButton);
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, text);
        // Checks that the box took every key, so a later refusal comes from Apply and not from
        // input filtering.
        ASSERT_EQ(e->text(), text);
    }
    // Sets a check box by clicking it when it is not in the wanted state.
    void SetCheck(TZeph_checkbox* c, bool on) {
        ASSERT_NE(c, nullptr);
        // A click toggles the box, so it is sent only when the state differs.
        if (c->Checked() != on) Click(c);
        ASSERT_EQ(c->Checked(), on);
    }
};

struct TRoundTrip {
    TSettingsPage page;
    TSettingsField field;
    const char* key;   // key in the file
    const char* value; // typed into the box, or "1"/"0" for a check box
};

// The rows hold raw const char* pointers into these static strings, so the strings live on after
// the vector is returned; each call rewrites them for the given folder.
std::vector<TRoundTrip> RoundTrips(const QString& folder) {
    using P = TSettingsPage;
    static std::string anonHome, logFile, root, cert, key;
    anonHome = (folder + "anon").toStdString();
    logFile = (folder + "server.txt").toStdString();
    root = (folder + "root.pem").toStdString();
    cert = (folder + "cert.pem").toStdString();
    key = (folder + "key.pem").toStdString();
    // File keys do not always match field names: anonymous_downloadspeed is stored as
    // anonymous_download and logmaxlines as maxloglines.
    return {
        {P::General, &S::greetingtext, "greetingtext", "Hello there"},
        {P::General, &S::serverport, "serverport", "2121"},
        {P::General, &S::dataport, "dataport", "2020"},
        {P::General, &S::maxclientcount, "maxclientcount", "7"},
        {P::General, &S::timeout_idle, "timeout_idle", "120"},
        {P::General, &S::timeout_transfer, "timeout_transfer", "60"},
        {P::General, &S::pasvrangestart, "pasvrangestart", "50000"},
        {P::General, &S::pasvrangesize, "pasvrangesize", "50010"},
        {P::General, &S::pasvipaddr, "pasvipaddr", "127.0.0.5"},
        {P::General, &S::startminimized, "startminimized", "1"},
        {P::General, &S::startonstartup, "startonstartup", "1"},
        {P::General, &S::showtrayicon, "showtrayicon", "0"},
        {P::General, &S::confirmexit, "confirmexit", "1"},
        {P::General, &S::disableupdatecheck, "disableupdatecheck", "0"},
        {P::Anonymous, &S::allowanonymous, "allowanonymous", "1"},
        {P::Anonymous, &S::anonymoushome, "anonymoushome", anonHome.c_str()},
        {P::Anonymous, &S::anonymous_allowdownload, "anonymous_allowdownload", "0"},
        {P::Anonymous, &S::anonymous_allowupload, "anonymous_allowupload", "1"},
        {P::Anonymous, &S::anonymous_allowrename, "anonymous_allowrename", "1"},
        {P::Anonymous, &S::anonymous_allowdelete, "anonymous_allowdelete", "1"},
        {P::Anonymous, &S::anonymous_allowchangedir, "anonymous_allowchangedir", "0"},
        {P::Anonymous, &S::anonymous_allowcreatedir, "anonymous_allowcreatedir", "1"},
        {P::Anonymous, &S::anonymous_allowdeletedir, "anonymous_allowdeletedir", "1"},
        {P::Anonymous, &S::anonymous_downloadspeed, "anonymous_download", "1000"},
        {P::Anonymous, &S::anonymous_uploadspeed, "anonymous_upload", "2000"},
        {P::Log, &S::logmaxlines, "maxloglines", "300"},
        {P::Log, &S::logtofile, "logtofile", "1"},
        {P::Log, &S::logfile, "logfile", logFile.c_str()},
        {P::Log, &S::logfilelines, "logfilelines", "50"},
        {P::Log, &S::log_fileperday, "log_fileperday", "0"},
        {P::Log, &S::log_dontlogdate, "log_dontlogdate", "1"},
        {P::Log, &S::log_onlyimportant, "log_onlyimportant", "1"},
        {P::Log, &S::log_noportinfo, "log_noportinfo", "0"},
        {P::DomainAliases, &S::enable_domainaliases, "enable_domainaliases", "1"},
        {P::FileControl, &S::filecontrol_allow, "filecontrol_allow", "1"},
        {P::Banned, &S::autoban, "autoban", "1"},
        {P::Banned, &S::autoban_downloads, "autoban_downloads", "5"},
        {P::Banned, &S::autoban_logins, "autoban_logins", "3"},
        {P::Banned, &S::autoban_mkdir, "autoban_mkdir", "4"},
        {P::Banned, &S::autoban_minutes, "autoban_minutes", "9"},
        {P::Ssl, &S::ssl_enable, "ssl_enable", "1"},
        {P::Ssl, &S::ssl_root, "ssl_root", root.c_str()},
        {P::Ssl, &S::ssl_cert, "ssl_cert", cert.c_str()},
        {P::Ssl, &S::ssl_key, "ssl_key", key.c_str()},
        {P::Ssl, &S::ssl_pass, "ssl_pass", "phrase"},
        {P::Web, &S::webinterfaceenabled, "webinterfaceenabled", "1"},
        {P::Web, &S::webinterfaceport, "webinterfaceport", "8080"},
        {P::Web, &S::webinterfacesessiontimeout, "webinterfacesessiontimeout", "30000"},
        {P::Web, &S::servertitle, "servertitle", "My server"},
    };
}

// A field is a variant of member pointers; a bool member means its control is a check box.
bool IsBool(const TSettingsField& f) {
    return std::holds_alternative<bool TSettingsValues::*>(f);
}

} // namespace

TEST_F(SettingsDialogTest, EveryPageRoundTripsThroughTheSettingsFile) {
    const auto rows = RoundTrips(Folder());
    // Every single-value control of the dialog is in the table.
    EXPECT_EQ(rows.size() + 1, SettingsControls().size()); // the hidden busy reply aside
    {
        auto d = Open();
        for (const TRoundTrip& r : rows) {
            const QString value = QString::fromUtf8(r.value);
            if (IsBool(r.field)) {
                // Check box rows hold "1" or "0"; anything other than "1" means unchecked.
                SetCheck(Check(*d, r.page, r.field), value == QLatin1String("1"));
            } else {
                TZeph_edit* e = Edit(*d, r.page, r.field);
                ASSERT_NE(e, nullptr) << r.key;
                e->setText(value);
            }
        }
        // The list editors of four pages.
        TListEditor* virt = d->AnonymousPage()->Editor;
        virt->NameEdit->setText("music");
        virt->ValueEdit->setText("/srv/music");
        Click(virt->AddButton);
        TListEditor* ext = d->ListPage(TSettingsPage::FileControl)->Editor;
        ext->NameEdit->setText("exe");
        Click(ext->AddButton);
        TListEditor* ban = d->ListPage(TSettingsPage::Banned)->Editor;
        ban->NameEdit->setText("10.0.0.1");
        ban->ValueEdit->setText("a");
        Click(ban->AddButton);
        TListEditor* web = d->ListPage(TSettingsPage::Web)->Editor;
        web->NameEdit->setText("admin");
        web->ValueEdit->setText("secret");
        Click(web->AddButton);
        EXPECT_EQ(web->List->GetItem(0), "admin"); // the stored password form is never shown
        Click(d->ApplyButton);
        EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();
        // An accepted Apply closes the dialog.
        EXPECT_FALSE(d->isVisible());
    }
    // Each key is stored as its typed text, with check boxes as 1 or 0.
    for (const TRoundTrip& r : rows) EXPECT_EQ(Stored(r.key), r.value) << r.key;
    EXPECT_EQ(Stored("anonymous_virtual"), "music=/srv/music;");
    EXPECT_EQ(Stored("preventuploads"), ".exe;");
    EXPECT_EQ(Stored("bannedlist"), "10.0.0.1=a;");
    // The web password is stored as a hash after admin=, and the login check accepts the typed
    // password against it.
    EXPECT_TRUE(Stored("webinterfaceusers").startsWith("admin=$pbkdf2-sha256$"));
    EXPECT_TRUE(CheckWebLogin("admin", "secret"));

    // SECURITY: the file holds password hashes and the key phrase.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Folder() + "FtpSettings.LST").constData(), &st), 0);
    // 0600: only the owner may read and write; group and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Read back from the file, every control shows the stored value again.
    SetDefaultSettings();
    // Defaults are set first, so any value the load missed would show as the default instead of
    // the row's value.
    ASSERT_TRUE(LoadSettings());
    auto d = Open();
    for (const TRoundTrip& r : rows) {
        if (IsBool(r.field))
            EXPECT_EQ(Check(*d, r.page, r.field)->Checked(), QLatin1String(r.value) == "1")
                << r.key;
        else
            EXPECT_EQ(Edit(*d, r.page, r.field)->text(), r.value) << r.key;
    }
    // The banned list shows its lines as address=reason; the web list shows only names.
    EXPECT_EQ(d->ListPage(TSettingsPage::Banned)->Editor->List->Lines(), QStringList{"10.0.0.1=a"});
    EXPECT_EQ(d->ListPage(TSettingsPage::Web)->Editor->List->Lines(), QStringList{"admin"});
    // The boxes start empty and are filled only when a line is clicked.
    EXPECT_TRUE(d->ListPage(TSettingsPage::Banned)->Editor->NameEdit->text().isEmpty());
    // The web login's password box is masked.
    EXPECT_EQ(d->ListPage(TSettingsPage::Web)->Editor->ValueEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit(*d, TSettingsPage::Ssl, &S::ssl_pass)->echoMode(), QLineEdit::Password);
}

TEST_F(SettingsDialogTest, ApplyRefusesBadValuesAndChangesNothing) {
    struct Case {
        const char* what;
        std::function<void(SettingsDialogTest&, Tftpsettings&)> set;
        const char* message; // empty: accepted
    };
    const QString home = Folder() + "anon";
    const std::vector<Case> cases = {
        {"port 0",
         [](auto& t, auto& d) { t.Edit(d, TSettingsPage::General, &S::serverport)->setText("0"); },
         "Invalid server port setting!"},
        {"negative port",
         [](auto& t, auto& d) { t.Edit(d, TSettingsPage::General, &S::serverport)->setText("-5"); },
         "Invalid server port setting!"},
        {"data port 0",
         [](auto& t, auto& d) { t.Edit(d, TSettingsPage::General, &S::dataport)->setText("0"); },
         "Invalid data port setting!"},
        {"no greeting",
         [](auto& t, auto& d) { t.Edit(d, TSettingsPage::General, &S::greetingtext)->clear(); },
         "Invalid greetings text!"},
        // Blanks would greet with an empty banner line.
        {"greeting of blanks",
         [](auto& t, auto& d) {
             // Blanks only count as no greeting.
             t.Type(d, t.Edit(d, TSettingsPage::General, &S::greetingtext), "   ");
         },
         "Invalid greetings text!"},
        // Numbers that their field cannot hold are refused, not cut to the field's limit.
        {"max client count too large",
         [](auto& t, auto& d) {
             // Eleven digits cannot fit a 32-bit int, whose range is -2147483648 to 2147483647.
             t.Type(d, t.Edit(d, TSettingsPage::General, &S::maxclientcount), "99999999999");
         },
         "99999999999 is out of range: enter a number from -2147483648 to 2147483647."},
        {"idle time-out below the field's range",
         [](auto& t, auto& d) {
             // One below the 32-bit minimum.
             t.Type(d, t.Edit(d, TSettingsPage::General, &S::timeout_idle), "-2147483649");
         },
         "-2147483649 is out of range: enter a number from -2147483648 to 2147483647."},
        {"session time-out beyond every 64-bit number",
         [](auto& t, auto& d) {
             // Twenty digits do not fit even an int64, and the message still names the 32-bit
             // range of this field.
             t.Type(d, t.Edit(d, TSettingsPage::Web, &S::webinterfacesessiontimeout),
                    "99999999999999999999");
         },
         "99999999999999999999 is out of range: enter a number from -2147483648 to "
         "2147483647."},
        {"the largest number the field holds",
         [home](auto& t, auto& d) {
             // Exactly the 32-bit maximum is accepted.
             t.Type(d, t.Edit(d, TSettingsPage::General, &S::maxclientcount), "2147483647");
             // A home is given so the anonymous check does not refuse Apply; the cases that leave
             // it empty turn anonymous access on or off explicitly.
             t.Edit(d, TSettingsPage::Anonymous, &S::anonymoushome)->setText(home);
         },
         ""},
        {"anonymous without home",
         [](auto& t, auto& d) {
             t.SetCheck(t.Check(d, TSettingsPage::Anonymous, &S::allowanonymous), true);
             t.Edit(d, TSettingsPage::Anonymous, &S::anonymoushome)->clear();
         },
         "No folder defined for anonymous!"},
        {"no anonymous, no home",
         [](auto& t, auto& d) {
             t.SetCheck(t.Check(d, TSettingsPage::Anonymous, &S::allowanonymous), false);
             t.Edit(d, TSettingsPage::Anonymous, &S::anonymoushome)->clear();
         },
         ""},
        {"port 70000 (the engine refuses it at its start)",
         [home](auto& t, auto& d) {
             // Apply refuses only 0 and negative ports, so 70000 passes the dialog.
             t.Edit(d, TSettingsPage::General, &S::serverport)->setText("70000");
             t.Edit(d, TSettingsPage::Anonymous, &S::anonymoushome)->setText(home);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from defaults with no settings file, so a refusal shows up as the file
        // still being missing.
        SetDefaultSettings();
        QFile::remove(Folder() + "FtpSettings.LST");
        prompter->errors.clear();
        auto d = Open();
        // A change on another page that must not be stored when Apply refuses.
        Edit(*d, TSettingsPage::Web, &S::servertitle)->setText("changed");
        c.set(*this, *d);
        Click(d->ApplyButton);
        // Accepted: the change on the other page is stored, and the dialog closes.
        if (*c.message == 0) {
            EXPECT_TRUE(prompter->errors.isEmpty());
            EXPECT_EQ(GetSetting(&S::servertitle), "changed");
            EXPECT_FALSE(d->isVisible());
        } else {
            EXPECT_EQ(prompter->errors, QStringList{c.message});
            EXPECT_TRUE(d->isVisible());
            // Refused: the store keeps its default title and port, and no file is written.
            EXPECT_EQ(GetSetting(&S::servertitle), "Ostrel");
            EXPECT_EQ(GetSetting(&S::serverport), 21);
            EXPECT_FALSE(QFile::exists(Folder() + "FtpSettings.LST"));
        }
    }
}

TEST_F(SettingsDialogTest, ANumberItsFieldCannotHoldBringsUpItsPageAndBox) {
    auto d = Open();
    TZeph_edit* minutes = Edit(*d, TSettingsPage::Banned, &S::autoban_minutes);
    // Typed on the Banned page; then General is brought forward before Apply.
    Type(*d, minutes, "3000000000");
    d->PageControl->setCurrentWidget(d->Page(TSettingsPage::General));
    Click(d->ApplyButton);
    EXPECT_EQ(prompter->errors,
              QStringList{"3000000000 is out of range: enter a number from -2147483648 to "
                          "2147483647."});
    EXPECT_TRUE(d->isVisible());
    // The refusal switches to the page of the bad box and gives that box the focus.
    EXPECT_EQ(d->PageControl->currentWidget(), d->Page(TSettingsPage::Banned));
    EXPECT_TRUE(minutes->hasFocus());
    EXPECT_FALSE(QFile::exists(Folder() + "FtpSettings.LST"));
}

TEST_F(SettingsDialogTest, ListEditorsRefuseTextsThatWouldSplitTheStoredList) {
    auto d = Open();
    struct Case {
        TSettingsPage page;
        const char* name;
        const char* value;
    };
    // Each name or value holds ";" or "=", the separators of the stored name=value; list. The
    // extension editor has no value box.
    const Case cases[] = {
        {TSettingsPage::Banned, "10.0.0.1;10.0.0.2", "x"},
        {TSettingsPage::Banned, "10.0.0.1=x", "y"},
        {TSettingsPage::Banned, "10.0.0.1", "spam;10.0.0.9=z"},
        {TSettingsPage::Web, "ad=min", "pw"},
        {TSettingsPage::Web, "ad;min", "pw"},
        {TSettingsPage::Anonymous, "mu;sic", "/srv"},
        {TSettingsPage::Anonymous, "music", "/srv;x=/etc"},
        {TSettingsPage::FileControl, ".exe;.dll", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter->errors.clear();
        TListEditor* e = d->ListPage(c.page)->Editor;
        d->PageControl->setCurrentWidget(d->Page(c.page));
        e->NameEdit->setText(c.name);
        // Only editors that take a value get one.
        if (c.value != nullptr) e->ValueEdit->setText(c.value);
        Click(e->AddButton);
        // One "cannot contain" message per case, and nothing is added.
        ASSERT_EQ(prompter->errors.size(), 1);
        EXPECT_TRUE(prompter->errors[0].contains("cannot contain"))
            << prompter->errors[0].toStdString();
        EXPECT_EQ(e->List->Count(), 0);
        EXPECT_EQ(e->NameEdit->text(), c.name); // kept for correcting
    }
    // A web password may hold any character: it is stored hashed.
    TListEditor* web = d->ListPage(TSettingsPage::Web)->Editor;
    web->NameEdit->setText("admin");
    // Accepted although it holds both separators, because only the hash is stored.
    web->ValueEdit->setText("p;w=1");
    Click(web->AddButton);
    EXPECT_EQ(web->Items().Count(), 1);
}

TEST_F(SettingsDialogTest, ListEditorsClickModifyAndDelete) {
    {
        // The store's recursive mutex is held while its fields are written directly.
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        // Duplicate addresses and duplicate aliases show which line a click or Delete acts on.
        Settings.bannedlist = "10.0.0.1=a;10.0.0.1=b;10.0.0.3=c;";
        Settings.anonymous_virtual = "music=/a;music=/b;film=/c;";
        Settings.filecontrol = ".exe;.dll;.bat;";
    }
    auto d = Open();
    // A click on either banned line shows the first reason of that address.
    TListEditor* ban = d->ListPage(TSettingsPage::Banned)->Editor;
    ban->List->SetItemIndex(1);
    ban->List->Click();
    EXPECT_EQ(ban->NameEdit->text(), "10.0.0.1");
    EXPECT_EQ(ban->ValueEdit->text(), "a");
    ban->ValueEdit->setText("z");
    Click(ban->ModifyButton);
    EXPECT_EQ(ban->Text(), "10.0.0.1=a;10.0.0.1=z;10.0.0.3=c;");
    EXPECT_TRUE(ban->NameEdit->text().isEmpty());
    // Delete removes every selected line of the banned list.
    ban->List->selectAll();
    ban->List->SetItemIndex(0);
    ban->List->selectAll();
    Click(ban->DeleteButton);
    EXPECT_EQ(ban->Items().Count(), 0);

    // The anonymous virtual folders: a click shows that same line's folder, Delete takes only
    // the focused line.
    TListEditor* virt = d->AnonymousPage()->Editor;
    virt->List->SetItemIndex(1);
    virt->List->Click();
    EXPECT_EQ(virt->ValueEdit->text(), "/b");
    virt->List->selectAll();
    virt->List->SetItemIndex(1);
    virt->List->selectAll();
    Click(virt->DeleteButton);
    EXPECT_EQ(virt->Text(), "music=/a;film=/c;");

    // Extensions: Delete needs the extension box, Add puts a dot in front.
    TListEditor* ext = d->ListPage(TSettingsPage::FileControl)->Editor;
    ext->List->SetItemIndex(0);
    ext->NameEdit->clear();
    Click(ext->DeleteButton);
    EXPECT_EQ(ext->Items().Count(), 3);
    // The click fills the box with .exe, and Delete then removes that extension.
    ext->List->Click();
    EXPECT_EQ(ext->NameEdit->text(), ".exe");
    Click(ext->DeleteButton);
    EXPECT_EQ(ext->Text(), ".dll;.bat;");
    ext->NameEdit->setText("com");
    // "com" is stored as .com at the end of the list.
    Click(ext->AddButton);
    EXPECT_EQ(ext->Text(), ".dll;.bat;.com;");

    // The anonymous folder pickers fill their boxes; cancelling changes nothing.
    prompter->folders = {Folder() + "picked", ""};
    d->PageControl->setCurrentWidget(d->AnonymousPage());
    TZeph_edit* home = d->AnonymousPage()->Edit(&S::anonymoushome);
    // /old is replaced by the first scripted answer; the second answer, "", cancels and keeps it.
    home->setText("/old");
    Click(d->AnonymousPage()->Browse(&S::anonymoushome));
    EXPECT_EQ(home->text(), Folder() + "picked");
    Click(d->AnonymousPage()->Browse(&S::anonymoushome));
    EXPECT_EQ(home->text(), Folder() + "picked");
    EXPECT_EQ(prompter->folderTitles.first(), "Select anonymous home directory");
    // A single answer for the log file picker; its filter is given as description|pattern.
    prompter->files = {Folder() + "log.txt"};
    d->PageControl->setCurrentWidget(d->Page(TSettingsPage::Log));
    Click(d->Page(TSettingsPage::Log)->Browse(&S::logfile));
    EXPECT_EQ(d->Page(TSettingsPage::Log)->Edit(&S::logfile)->text(), Folder() + "log.txt");
    EXPECT_EQ(prompter->fileFilters.last(), "Log files (*.txt)|*.txt");
}

TEST_F(SettingsDialogTest, BansAddedWhileTheDialogIsOpenSurviveApply) {
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.allowanonymous = false;
        Settings.bannedlist = "10.0.0.1=a;10.0.0.2=b;";
    }
    auto d = Open();
    TListEditor* ban = d->ListPage(TSettingsPage::Banned)->Editor;
    ban->List->SetItemIndex(0);
    Click(ban->DeleteButton);
    // The server bans while the administrator edits: the autoban and the web login check.
    AddBan("10.9.9.9", "autoban (login)");
    AddBan("10.0.0.3", "flood");
    ban->NameEdit->setText("10.0.0.3");
    ban->ValueEdit->setText("typed");
    Click(ban->AddButton);
    Click(d->ApplyButton);
    ASSERT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();
    // The administrator's deletion holds, the server's new ban stays, an address the
    // administrator typed keeps the administrator's reason.
    EXPECT_EQ(GetSetting(&S::bannedlist), "10.0.0.2=b;10.0.0.3=typed;10.9.9.9=autoban (login);");
}

TEST_F(SettingsDialogTest, DomainAliasListWorksOnTheStoreAtOnce) {
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        // Anonymous access is off, so Apply is not refused for a missing anonymous home.
        Settings.allowanonymous = false;
    }
    auto d = Open();
    TDomainAliasPage* p = d->DomainAliases();
    d->PageControl->setCurrentWidget(p);
    p->HostEdit->setText("ftp.example.org");
    p->RootEdit->setText("/srv/a");
    // Add writes to the alias store at once, without Apply.
    Click(p->AddButton);
    p->HostEdit->setText("other.example.org");
    p->RootEdit->setText("/srv/b");
    Click(p->AddButton);
    ASSERT_EQ(DomainAliasCount(), 2);
    EXPECT_EQ(p->List->Count(), 2);
    EXPECT_EQ(p->List->GetColValue(0, 0), "ftp.example.org");
    // A successful Add empties the host box.
    EXPECT_TRUE(p->HostEdit->text().isEmpty());

    // ";" in a host name is refused with a message.
    p->HostEdit->setText("a;b");
    p->RootEdit->setText("/srv/c");
    Click(p->AddButton);
    EXPECT_EQ(DomainAliasCount(), 2);
    EXPECT_EQ(prompter->errors.size(), 1);

    p->List->SetItemIndex(1);
    p->List->Click();
    EXPECT_EQ(p->HostEdit->text(), "other.example.org");
    EXPECT_EQ(p->RootEdit->text(), "/srv/b");
    p->RootEdit->setText("/srv/bb");
    Click(p->ModifyButton);
    QString host, root;
    ASSERT_TRUE(GetDomainAlias(1, host, root));
    EXPECT_EQ(root, "/srv/bb");

    p->List->SetItemIndex(1);
    p->List->Click();
    // Called directly; the message names the host of the clicked line.
    p->ResetStatisticsClick();
    EXPECT_EQ(prompter->informations, QStringList{"Host other.example.org statistics were reset."});

    // Delete takes the host from the box, not from the selected line.
    p->List->SetItemIndex(1);
    p->HostEdit->setText("ftp.example.org");
    Click(p->DeleteButton);
    ASSERT_EQ(DomainAliasCount(), 1);
    ASSERT_TRUE(GetDomainAlias(0, host, root));
    EXPECT_EQ(host, "other.example.org");

    // Apply saves the alias file; Cancel does not undo alias changes.
    Click(d->ApplyButton);
    EXPECT_TRUE(QFile::exists(Folder() + "FtpDomainAliases.LST"));
}

TEST_F(SettingsDialogTest, StartAtLoginEntryIsCreatedAndRemoved) {
    const QString entry = TZeph_registry::AutostartFolder() + "/Ostrel.desktop";
    // The fixture points XDG_CONFIG_HOME at its own folder, so the entry is created there.
    ASSERT_TRUE(entry.startsWith(config.path())) << entry.toStdString();
    {
        auto d = Open();
        EXPECT_FALSE(d->General()->StartupCheck->Checked());
        // The click writes the entry at once, and the entry names the program file.
        Click(d->General()->StartupCheck);
        EXPECT_TRUE(QFile::exists(entry));
        QFile f(entry);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(
            f.readAll().contains(QFile::encodeName(QCoreApplication::applicationFilePath())));
        Click(d->CancelButton); // takes effect without Apply
    }
    EXPECT_TRUE(QFile::exists(entry));
    {
        auto d = Open();
        // The check box reflects whether the entry exists.
        EXPECT_TRUE(d->General()->StartupCheck->Checked());
        Click(d->General()->StartupCheck);
        EXPECT_FALSE(QFile::exists(entry));
    }
    // A program file that cannot be started gives the registry message.
    TSettingsServices services;
    services.prompter = prompter;
    // A program file that does not exist makes the click fail.
    services.programFile = Folder() + "missing-program";
    Tftpsettings d(services);
    d.show();
    Click(d.General()->StartupCheck);
    EXPECT_EQ(prompter->errors, QStringList{"Error writing to windows registry (run on startup)."});
}

TEST_F(SettingsDialogTest, PlacementAndActivePageAreKept) {
    platform::TIniFile ini(Folder() + "FtpSettings.LST");
    // 5000 is clamped to the right edge and -20 to 0; activetab picks the page shown on open.
    ini.WriteInteger("window", "left", 5000);
    ini.WriteInteger("window", "top", -20);
    ini.WriteInteger("window", "activetab", 2);
    ASSERT_TRUE(ini.UpdateFile());
    {
        auto d = Open();
        const QSize screen = QGuiApplication::primaryScreen()->size();
        EXPECT_EQ(d->x(), screen.width() - d->width());
        EXPECT_EQ(d->y(), 0);
        EXPECT_EQ(d->PageControl->currentIndex(), 2);
        // The page and position are saved when the dialog is destroyed.
        d->PageControl->setCurrentIndex(4);
        d->move(30, 40);
    }
    const platform::TIniFile after(Folder() + "FtpSettings.LST");
    EXPECT_EQ(after.ReadInteger("window", "left", -1), 30);
    EXPECT_EQ(after.ReadInteger("window", "top", -1), 40);
    EXPECT_EQ(after.ReadInteger("window", "activetab", -1), 4);
    // The settings store's save keeps the dialog's section.
    ASSERT_TRUE(SaveSettings());
    // Reread from a fresh file object after the store's own save.
    EXPECT_EQ(platform::TIniFile(Folder() + "FtpSettings.LST").ReadInteger("window", "left", -1),
              30);
}

TEST_F(SettingsDialogTest, DesignedSizeHoldsEveryPage) {
    // The client area of the design, with the fonts installed here: no page is squeezed.
    auto d = Open();
    EXPECT_EQ(d->size(), QSize(571, 436));
    for (int i = 0; i < d->PageControl->count(); ++i) {
        // Pages with hidden tabs, such as the SSL page, are skipped.
        if (!d->PageControl->isTabVisible(i)) continue;
        d->PageControl->setCurrentIndex(i);
        // Lets the newly shown page lay itself out before its sizes are read.
        QApplication::processEvents();
        QWidget* page = d->PageControl->currentWidget();
        const QSize need = page->minimumSizeHint();
        EXPECT_LE(need.width(), page->width()) << qPrintable(d->PageControl->tabText(i));
        EXPECT_LE(need.height(), page->height()) << qPrintable(d->PageControl->tabText(i));
    }
}

TEST_F(SettingsDialogTest, EveryTabIsInSightAtTheDesignedSizeAndAClickOnItShowsItsPage) {
    auto d = Open();
    ASSERT_EQ(d->size(), QSize(571, 436));
    QTabBar* bar = d->PageControl->tabBar();
    // Scroll arrows would appear on the tab bar if the tabs did not fit its width.
    for (QToolButton* arrow : bar->findChildren<QToolButton*>())
        EXPECT_FALSE(arrow->isVisible()) << "no scroll arrows";
    int shown = 0;
    // From the last tab back, so that each click changes the page.
    for (int i = d->PageControl->count() - 1; i >= 0; --i) {
        if (!d->PageControl->isTabVisible(i)) continue;
        ++shown;
        const QString caption = d->PageControl->tabText(i);
        const QRect tab = bar->tabRect(i);
        EXPECT_TRUE(bar->rect().contains(tab)) << qPrintable(caption);
        // The caption is whole, not cut by a squeezed tab.
        EXPECT_GE(tab.width(), bar->fontMetrics().horizontalAdvance(caption))
            << qPrintable(caption);
        // Clicking from the last tab back means each click moves to another page.
        QTest::mouseClick(bar, Qt::LeftButton, {}, tab.center());
        EXPECT_EQ(d->PageControl->currentIndex(), i) << qPrintable(caption);
        EXPECT_TRUE(d->PageControl->widget(i)->isVisible()) << qPrintable(caption);
    }
    EXPECT_EQ(shown, 7);
    EXPECT_FALSE(testsupport::SaveScreenshot(d.get(), Group, "settings_tabs").isEmpty());
}

TEST_F(SettingsDialogTest, ThePassiveModeNoteSitsUnderTheBoxesItIsAbout) {
    auto d = Open();
    TSettingsPageBase* general = d->Page(TSettingsPage::General);
    QLabel* note = nullptr;
    for (QLabel* l : general->findChildren<QLabel*>())
        if (l->text() == "If unsure what to put above, make them zero.") note = l;
    ASSERT_NE(note, nullptr);
    // Places on the page, whatever holds each control.
    auto at = [general](QWidget* w) { return QRect(w->mapTo(general, QPoint(0, 0)), w->size()); };
    const QRect noteAt = at(note);
    // Under the last of the three passive mode boxes, where those boxes begin, and above the
    // check boxes.
    const QRect address = at(general->Edit(&S::pasvipaddr));
    for (int S::*range : {&S::pasvrangestart, &S::pasvrangesize}) {
        const QRect box = at(general->Edit(range));
        EXPECT_LT(box.bottom(), address.top());
        EXPECT_EQ(box.left(), noteAt.left());
    }
    EXPECT_GT(noteAt.top(), address.bottom());
    // The gap under the address box is less than one box height, so the note sits right under it.
    EXPECT_LT(noteAt.top() - address.bottom(), address.height());
    // (The painted controls have no meta object of their own: qobject_cast cannot tell them.)
    for (QWidget* w : general->findChildren<QWidget*>())
        if (dynamic_cast<TZeph_checkbox*>(w) != nullptr) {
            EXPECT_GT(at(w).top(), noteAt.bottom());
        }
}

TEST_F(SettingsDialogTest, ViewLogFileOpensTheStoredLogFile) {
    auto d = Open();
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.logfile = Folder() + "FTPLog.txt";
    }
    // No log file yet: an error is shown and nothing is opened.
    Click(d->ViewLogButton);
    EXPECT_EQ(prompter->errors, QStringList{"Log file does not exist."});
    QFile f(Folder() + "FTPLog.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    Click(d->ViewLogButton);
    // Once the file exists, the prompter is asked to open that exact path.
    EXPECT_EQ(prompter->opened, QStringList{Folder() + "FTPLog.txt"});
}

// A fixed clock for the store, so the name of the day file is predictable.
static platform::TDateTime FifteenthOfDecember() {
    return platform::EncodeDateTime(2026, 12, 15, 9, 41, 0, 0);
}

TEST_F(SettingsDialogTest, ViewLogFileOpensTheDayFileBeingWritten) {
    // The store's clock is replaced here and set back with nullptr before the checks.
    SetStoreClock(&FifteenthOfDecember);
    auto d = Open();
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.logfile = Folder() + "FTPLog.txt";
        Settings.log_fileperday = true;
    }
    Click(d->ViewLogButton);
    EXPECT_EQ(prompter->errors, QStringList{"Log file does not exist."});
    // With one file per day, the file opened is the day file and not the configured name.
    QFile f(Folder() + "FTPLog151226.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    Click(d->ViewLogButton);
    SetStoreClock(nullptr);
    EXPECT_EQ(prompter->opened, QStringList{Folder() + "FTPLog151226.txt"});
    // Only the first click, made before the day file existed, reported an error.
    EXPECT_EQ(prompter->errors.size(), 1);
}

TEST_F(SettingsDialogTest, RelativeLogFileNamesMeanTheDataFolder) {
    // The main window writes a relative log file name into the data folder; the dialog must
    // look there too, and never open a file beside wherever the program was started.
    TZeph_logfile log;
    TSettingsServices services;
    services.prompter = prompter;
    services.logfile = &log;
    services.programFile = QCoreApplication::applicationFilePath();
    // The process id makes the name unique, so a file left over in the working folder cannot pass
    // the check.
    const QString name = "relative-" + QString::number(QCoreApplication::applicationPid()) + ".txt";
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.allowanonymous = false;
    }
    {
        Tftpsettings d(services);
        d.show();
        d.PageControl->setCurrentWidget(d.Page(TSettingsPage::Log));
        d.Page(TSettingsPage::Log)->Edit(&S::logfile)->setText(name);
        Click(d.ApplyButton);
        EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();
    }
    EXPECT_EQ(GetSetting(&S::logfile), name); // stored as typed
    // The log component gets the name resolved against the data folder.
    EXPECT_EQ(log.Filename(), Folder() + name);
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(name)));
    // Removed in case the check above failed, so no stray file is left in the working folder.
    QFile::remove(QDir::current().filePath(name));
    log.CloseLogFile();

    ASSERT_TRUE(QFile::exists(Folder() + name));
    Tftpsettings d(services);
    d.show();
    // The viewer also resolves the relative name against the data folder.
    Click(d.ViewLogButton);
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();
    EXPECT_EQ(prompter->opened, QStringList{Folder() + name});
}

TEST_F(SettingsDialogTest, ScreenshotOfEveryPage) {
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.bannedlist = "10.0.0.1=too many logins;192.168.1.0-255=local;";
        Settings.anonymous_virtual = "music=/srv/music;";
        Settings.filecontrol = ".exe;.bat;";
        // The web users list holds a hash, the same form the dialog stores.
        Settings.webinterfaceusers = "admin=" + HashPassword("pw") + ";";
    }
    AddDomainAlias("ftp.example.org", "/srv/ftp");
    auto d = Open();
    for (int i = 0; i < SettingsPageCount; ++i) {
        d->PageControl->setCurrentIndex(i);
        // The file names are the page captions with their blanks removed.
        const QString name = SettingsPageCaption(TSettingsPage(i)).remove(' ');
        // The hidden SSL page is pictured on its own.
        QWidget* w = d->PageControl->isTabVisible(i) ? static_cast<QWidget*>(d.get())
                                                     : d->Page(TSettingsPage(i));
        EXPECT_FALSE(testsupport::SaveScreenshot(w, Group, "settings_" + name).isEmpty());
    }
}
