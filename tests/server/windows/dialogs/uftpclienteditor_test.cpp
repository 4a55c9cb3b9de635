// The account editor driven through its controls: new members, modified and copied members with
// rights, virtual folders, the extension filter, speed limits and quota, and what Apply refuses.

#include "dialogs_fixture.h"
#include "platform/inifile.h"
#include "screenshot.h"
#include "server/windows/dialogs/uclienteditorlogic.h"
#include "server/windows/dialogs/uftpclienteditor.h"

#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <limits>

namespace {

// Tests the account editor by setting its boxes and clicking its painted controls, then reading
// what Apply left in its data record and execute flag. Open copies a record into a shown editor.
// NewMember builds the preset the main window gives a new account, and Fill types a full set of
// values across all three pages. Accepted records are handed to the member store (AddMember,
// SetMember, SaveMembers, LoadMembers) to show that what the editor produced works at login.
// Refusals are read from the scripted prompter's errors, and each one must leave the dialog open
// with its record as it came in.
const QString Group = QStringLiteral("ostrel_clienteditor");

class ClientEditorTest : public DialogsTest {
protected:
    // The editor uses the fixture's prompter and data folder. Its record is assigned before show,
    // and the tests expect the controls to show that record.
    std::unique_ptr<Tftpclienteditor> Open(const TFtpUserData& data) {
        auto d = std::make_unique<Tftpclienteditor>(prompter, Folder());
        d->data = data;
        d->show();
        return d;
    }
    // The preset of a new member, as the main window gives it.
    static TFtpUserData NewMember(const QString& home) {
        TFtpUserData d;
        d.home = home;
        // Eight home rights in the record's field order; every one but the last is granted.
        d.HomeAllos = {true, true, true, true, true, true, true, false};
        // Inside virtual folders, only download and change directory are granted.
        d.VirtualAllos.download = true;
        d.VirtualAllos.changedirectory = true;
        return d;
    }
    // Fills the editor as an administrator would.
    void Fill(Tftpclienteditor& d, const QString& user, const QString& pass) {
        d.UserEdit->setText(user);
        d.PassEdit->setText(pass);
        d.DownloadEdit->setText("5000");
        // A negative speed, which Apply stores as 0.
        d.UploadEdit->setText("-7");
        // Ten billion does not fit in 32 bits; the quota field is 64-bit.
        d.DiskEdit->setText("10000000000");
        // The preset grants this right, so the click turns it off.
        Click(d.HomeChecks[1]); // no upload at home
        // Page 1 holds the virtual folder list: alias and folder are typed, then Add puts the pair
        // in the list.
        d.PageControl->setCurrentIndex(1);
        d.VirtualDirs->NameEdit->setText("music");
        d.VirtualDirs->ValueEdit->setText(Folder() + "music");
        Click(d.VirtualDirs->AddButton);
        d.PageControl->setCurrentIndex(0);
        // Back on page 0: the virtual rights can be clicked only now that a virtual folder exists.
        Click(d.VirtualChecks[1]); // uploads into virtual folders
        d.PageControl->setCurrentIndex(2);
        // Page 2 is the extension filter. The name is typed without a dot and is stored as .dll;.
        d.Extensions->NameEdit->setText("dll");
        Click(d.Extensions->AddButton);
        // Makes the list the only extensions allowed, instead of the ones blocked.
        Click(d.AllowListedCheck);
    }
};

} // namespace

TEST_F(ClientEditorTest, NewMemberIsCreatedWithEverythingTheEditorShows) {
    auto d = Open(NewMember(Folder()));
    // Stays false until Apply accepts.
    EXPECT_FALSE(d->execute);
    EXPECT_EQ(d->PassEdit->echoMode(), QLineEdit::Password);
    Fill(*d, "bob", "secret");
    Click(d->ApplyButton);
    // If Apply refused, the refusal messages are printed.
    ASSERT_TRUE(d->execute) << prompter->errors.join('|').toStdString();
    const TFtpUserData& m = d->data;
    EXPECT_EQ(m.user, "bob");
    EXPECT_EQ(m.pass, "secret");
    EXPECT_EQ(m.downloadspeed, 5000);
    EXPECT_EQ(m.uploadspeed, 0); // below 0 is stored as 0
    EXPECT_EQ(m.foldersize, 10000000000LL);
    EXPECT_TRUE(m.HomeAllos.download);
    EXPECT_FALSE(m.HomeAllos.upload);
    EXPECT_TRUE(m.VirtualAllos.upload);
    EXPECT_FALSE(m.HomeAllos.belowhome);
    // Virtual folders are stored as alias=folder; pairs.
    EXPECT_EQ(m.virtualdir, "music=" + Folder() + "music;");
    EXPECT_EQ(m.filecontrol, ".dll;");
    EXPECT_TRUE(m.filecontrol_allow);

    // Through the store file and back: what the editor produced must still log in after a reload.
    ASSERT_TRUE(AddMember(m));
    ASSERT_TRUE(SaveMembers(Folder()));
    ClearMembers();
    ASSERT_TRUE(LoadMembers(Folder()));
    ASSERT_EQ(MemberCount(), 1);
    EXPECT_EQ(GetMemberHome("bob", "secret"), Folder());
    EXPECT_EQ(GetMemberQuota("bob", "secret"), 10000000000LL);
    EXPECT_EQ(GetMemberDownloadSpeed("bob", "secret"), 5000);
    // "Allow Listed Extensions instead of Blocking": the member's list lets only .dll through.
    EXPECT_FALSE(MemberMayPut("k", "bob", "secret", false, "a.dll"));
    EXPECT_FALSE(MemberMayPut("k", "bob", "secret", true, "a.txt"));
    EXPECT_TRUE(MemberMayPut("k", "bob", "secret", true, "a.dll"));
    // The allow flag also survives the reload in the record read back by index.
    TFtpUserData back;
    ASSERT_TRUE(GetMember(0, back));
    EXPECT_TRUE(back.filecontrol_allow);
}

TEST_F(ClientEditorTest, ModifyKeepsOrReplacesThePasswordAndPassesHiddenFieldsOn) {
    TFtpUserData m = NewMember(Folder());
    m.user = "ann";
    m.pass = "first";
    m.HomeAllos.belowhome = true;
    m.allowsiteexec = true;
    m.virtualdir = "film=/srv/film;";
    ASSERT_TRUE(AddMember(m));

    struct Case {
        const char* typed;
        const char* works;
        const char* fails;
    };
    // First pass: an empty box keeps first. Second pass: typing second replaces it, so first no
    // longer logs in.
    const Case cases[] = {{"", "first", "second"}, {"second", "second", "first"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TFtpUserData stored;
        // Read afresh on each pass, so the second pass edits what the first pass stored.
        ASSERT_TRUE(GetMember(0, stored));
        EXPECT_TRUE(stored.pass.isEmpty()); // never given out
        auto d = Open(stored);
        EXPECT_TRUE(d->PassEdit->text().isEmpty());
        // ann already has a virtual folder, so the virtual rights are enabled as soon as the
        // editor opens.
        EXPECT_TRUE(d->VirtualChecks[0]->isEnabled());
        d->PassEdit->setText(c.typed);
        d->HomeEdit->setText(Folder() + "ann");
        Click(d->ApplyButton);
        ASSERT_TRUE(d->execute);
        // Fields the editor has no control for must pass through Apply unchanged.
        EXPECT_TRUE(d->data.HomeAllos.belowhome);
        EXPECT_TRUE(d->data.allowsiteexec);
        // With the box left empty, the record goes back with no password, and the store keeps the
        // old one.
        ASSERT_TRUE(SetMember(0, d->data));
        EXPECT_EQ(GetMemberHome("ann", c.works), Folder() + "ann");
        EXPECT_TRUE(GetMemberHome("ann", c.fails).isEmpty());
    }
}

TEST_F(ClientEditorTest, CopyOfAMemberUnderAnotherNameLeavesTheOriginal) {
    TFtpUserData m = NewMember(Folder() + "carl");
    m.user = "carl";
    m.pass = "pw1";
    m.virtualdir = "music=/srv/music;";
    m.filecontrol = ".exe;";
    m.uploadspeed = 300;
    ASSERT_TRUE(AddMember(m));
    TFtpUserData source;
    ASSERT_TRUE(GetMember(0, source));
    auto d = Open(source);
    d->UserEdit->setText("dora");
    d->PassEdit->setText("pw2");
    Click(d->ApplyButton);
    ASSERT_TRUE(d->execute);
    // The edited copy is added as a second member; the original keeps its login and home.
    ASSERT_TRUE(AddMember(d->data));
    ASSERT_EQ(MemberCount(), 2);
    EXPECT_EQ(GetMemberUploadSpeed("dora", "pw2"), 300);
    EXPECT_EQ(GetMemberVirtualDirs("dora", "pw2"), "music=/srv/music;");
    EXPECT_EQ(GetMemberHome("carl", "pw1"), Folder() + "carl");
    // Cancel leaves the caller's record as it was.
    auto c = Open(source);
    c->UserEdit->setText("changed");
    Click(c->CancelButton);
    EXPECT_FALSE(c->execute);
    EXPECT_EQ(c->data.user, "carl");
}

TEST_F(ClientEditorTest, ApplyRefusals) {
    struct Case {
        const char* user;
        const char* home;
        const char* message;
    };
    const Case cases[] = {
        {"", "/srv", "Invalid user name."},
        {"eve", "", "Invalid home directory."},
        {"eve\nuser=root", "/srv", "User name cannot contain a line break."},
        {"eve||x", "/srv", "User name cannot contain \"||\"."},
        {"eve", "/srv/a||b", "Home directory cannot contain \"||\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared on each pass, so the check below sees only this case's messages.
        prompter->errors.clear();
        TFtpUserData m = NewMember(Folder());
        m.user = "keep";
        auto d = Open(m);
        d->UserEdit->setText(c.user);
        d->HomeEdit->setText(c.home);
        Click(d->ApplyButton);
        // The one bad field gives exactly its one message.
        EXPECT_EQ(prompter->errors, QStringList{c.message});
        EXPECT_FALSE(d->execute);
        EXPECT_TRUE(d->isVisible());
        // A refused Apply leaves the record exactly as it was opened.
        EXPECT_EQ(d->data.user, "keep");
    }
}

TEST_F(ClientEditorTest, ApplyRefusesANewMemberWithoutPasswordAndBlanksAroundNameOrHome) {
    struct Case {
        const char* member; // the member being changed; empty: New Member
        const char* user;   // typed into the boxes, after what they hold
        const char* pass;
        const char* home;
        const char* message; // empty: applied
    };
    const Case cases[] = {
        {"", "bob", "", "", "A new member needs a password."},
        {"", " bob", "pw", "", "User name cannot begin or end with a blank."},
        {"", "bob ", "pw", "", "User name cannot begin or end with a blank."},
        {"", "bob", "pw", " ", "Home directory cannot begin or end with a blank."},
        {"ann", "", "", " ", "Home directory cannot begin or end with a blank."},
        // No client could log in with these: the server drops the blanks around PASS.
        {"", "bob", "   ", "/bob", "Password cannot be blanks only."},
        {"", "bob", " pw", "/bob", "Password cannot begin or end with a blank."},
        {"ann", "", "pw ", "", "Password cannot begin or end with a blank."},
        {"", "bob", "pw", "/bob", ""},
        {"ann", "", "", "", ""}, // an empty box keeps the member's password
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + "|" + c.user + "|" + c.pass + "|" + c.home);
        prompter->errors.clear();
        // The preset home is /srv, and typed text is appended to it: " " makes "/srv " and "/bob"
        // makes "/srv/bob".
        TFtpUserData m = NewMember("/srv");
        // An empty name means New Member, which needs a password. ann is an existing member, so an
        // empty password box keeps that member's password.
        m.user = QString::fromUtf8(c.member);
        auto d = Open(m);
        // Key clicks reach only widgets of the active window.
        QApplication::setActiveWindow(d.get());
        for (auto [edit, text] : {std::pair{d->UserEdit, c.user}, std::pair{d->PassEdit, c.pass},
                                  std::pair{d->HomeEdit, c.home}}) {
            // Click, End, then the keys, so each text lands after what the box already holds.
            QTest::mouseClick(edit, Qt::LeftButton);
            QTest::keyClick(edit, Qt::Key_End);
            QTest::keyClicks(edit, QString::fromUtf8(text));
        }
        Click(d->ApplyButton);
        if (*c.message != 0) {
            EXPECT_EQ(prompter->errors, QStringList{c.message});
            EXPECT_FALSE(d->execute);
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(d->data.user, m.user);
        } else {
            EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();
            ASSERT_TRUE(d->execute);
            // "/srv" plus the typed text: "/bob" gives "/srv/bob" and "" leaves "/srv".
            EXPECT_EQ(d->data.home, "/srv" + QString::fromUtf8(c.home));
        }
    }
}

TEST_F(ClientEditorTest, VirtualRightsFollowTheVirtualFolderList) {
    auto d = Open(NewMember(Folder()));
    // The preset has no virtual folder, so every virtual right is disabled.
    for (TZeph_checkbox* c : d->VirtualChecks) EXPECT_FALSE(c->isEnabled());
    d->PageControl->setCurrentIndex(1);
    d->VirtualDirs->NameEdit->setText("music");
    d->VirtualDirs->ValueEdit->setText("D:/Music");
    Click(d->VirtualDirs->AddButton);
    for (TZeph_checkbox* c : d->VirtualChecks) EXPECT_TRUE(c->isEnabled());
    // A second line with the same alias: a click on it shows the first line's folder.
    d->VirtualDirs->NameEdit->setText("music");
    d->VirtualDirs->ValueEdit->setText("/other");
    Click(d->VirtualDirs->AddButton);
    d->VirtualDirs->List->SetItemIndex(1);
    d->VirtualDirs->List->Click();
    EXPECT_EQ(d->VirtualDirs->ValueEdit->text(), "D:/Music");
    // All lines are selected, so Delete empties the list and the rights become disabled again.
    d->VirtualDirs->List->selectAll();
    Click(d->VirtualDirs->DeleteButton);
    EXPECT_EQ(d->VirtualDirs->Items().Count(), 0);
    for (TZeph_checkbox* c : d->VirtualChecks) EXPECT_FALSE(c->isEnabled());
    // An alias holding "=" or ";" would split the stored list.
    d->VirtualDirs->NameEdit->setText("a=b");
    d->VirtualDirs->ValueEdit->setText("/x");
    Click(d->VirtualDirs->AddButton);
    // Refused: nothing is added and exactly one error is shown.
    EXPECT_EQ(d->VirtualDirs->Items().Count(), 0);
    EXPECT_EQ(prompter->errors.size(), 1);
    // Closing shows the General page next time.
    Click(d->CancelButton);
    EXPECT_EQ(d->PageControl->currentIndex(), 0);
}

namespace {

// What a painted check box shows: pixels of its red or green mark, and dark caption pixels.
struct TBoxInk {
    // Pixels whose colour channels differ by more than 60.
    int coloured = 0;
    // Low-saturation pixels with a grey level under 80.
    int dark = 0;
};

// Grabs the widget as painted and sorts each pixel. A spread of more than 60 between the highest
// and lowest channel counts as coloured; otherwise a grey level under 80 counts as dark; anything
// else is background. Example: red (255,0,0) has a spread of 255 and counts as coloured; black
// (0,0,0) has a spread of 0 and grey 0, so it counts as dark; light grey (200,200,200) counts as
// neither.
TBoxInk InkOf(QWidget* box) {
    const QImage image = box->grab().toImage();
    TBoxInk ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) -
                    std::min({c.red(), c.green(), c.blue()}) >
                60)
                ++ink.coloured;
            else if (qGray(c.rgb()) < 80)
                ++ink.dark;
        }
    return ink;
}

} // namespace

TEST_F(ClientEditorTest, DisabledVirtualRightsAreDrawnDisabled) {
    auto d = Open(NewMember(Folder()));
    QApplication::setActiveWindow(d.get());
    // The preset grants virtual download, so this box is checked yet disabled.
    TZeph_checkbox* box = d->VirtualChecks[0]; // download: checked
    ASSERT_TRUE(box->Checked());
    ASSERT_FALSE(box->isEnabled());
    // Without a virtual folder: no coloured mark and a grey caption, unlike the home rights.
    const TBoxInk enabledHome = InkOf(d->HomeChecks[0]);
    EXPECT_GT(enabledHome.coloured, 0);
    EXPECT_GT(enabledHome.dark, 0);
    const TBoxInk disabled = InkOf(box);
    EXPECT_EQ(disabled.coloured, 0);
    EXPECT_EQ(disabled.dark, 0);
    EXPECT_FALSE(
        testsupport::SaveScreenshot(d.get(), Group, "editor_general_no_virtual_folder").isEmpty());
    // A virtual folder typed in and added: the boxes come alive and look it.
    d->PageControl->setCurrentIndex(1);
    // Typed with real key clicks, as a person would type them, rather than with setText.
    for (auto [edit, text] : {std::pair{d->VirtualDirs->NameEdit, "music"},
                              std::pair{d->VirtualDirs->ValueEdit, "/srv/music"}}) {
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClicks(edit, QString::fromUtf8(text));
    }
    Click(d->VirtualDirs->AddButton);
    d->PageControl->setCurrentIndex(0);
    // Adding the folder enables the box without a reopen.
    ASSERT_TRUE(box->isEnabled());
    const TBoxInk enabled = InkOf(box);
    EXPECT_GT(enabled.coloured, 0);
    EXPECT_GT(enabled.dark, 0);
}

TEST_F(ClientEditorTest, NumbersTheirFieldsCannotHoldAreRefused) {
    struct Case {
        int box; // 0 download, 1 upload, 2 disk space
        const char* typed;
        const char* message; // empty: applied
        int64_t stored;
    };
    // Speeds take 0 to the 32-bit maximum and disk space takes 0 to the 64-bit maximum. Larger
    // text is refused, not cut down, and negative text is stored as 0.
    const Case cases[] = {
        {0, "2147483648", "2147483648 is out of range: enter a number from 0 to 2147483647.", 0},
        {1, "99999999999", "99999999999 is out of range: enter a number from 0 to 2147483647.", 0},
        {2, "99999999999999999999",
         "99999999999999999999 is out of range: enter a number from 0 to 9223372036854775807.", 0},
        {0, "2147483647", "", 2147483647},
        {2, "9223372036854775807", "", std::numeric_limits<int64_t>::max()},
        {1, "-99999999999", "", 0}, // below 0 is taken as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        prompter->errors.clear();
        TFtpUserData m = NewMember(Folder());
        m.user = "bob";
        auto d = Open(m);
        QApplication::setActiveWindow(d.get());
        TZeph_edit* boxes[] = {d->DownloadEdit, d->UploadEdit, d->DiskEdit};
        TZeph_edit* edit = boxes[c.box];
        QTest::mouseClick(edit, Qt::LeftButton);
        // Ctrl+A and Backspace clear the preset value before the digits go in.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromUtf8(c.typed));
        // The box takes the long digits as typed, so the range check happens only at Apply.
        ASSERT_EQ(edit->text(), QString::fromUtf8(c.typed));
        // Apply is pressed from another page, so a refusal has to bring back page 0 and focus the
        // box.
        d->PageControl->setCurrentIndex(2);
        Click(d->ApplyButton);
        if (*c.message != 0) {
            EXPECT_EQ(prompter->errors, QStringList{c.message});
            EXPECT_FALSE(d->execute);
            EXPECT_EQ(d->PageControl->currentIndex(), 0);
            EXPECT_TRUE(edit->hasFocus());
        } else {
            EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();
            ASSERT_TRUE(d->execute);
            // Widened to int64 so that one table serves both the 32-bit speeds and the 64-bit
            // quota.
            const int64_t stored[] = {d->data.downloadspeed, d->data.uploadspeed,
                                      d->data.foldersize};
            EXPECT_EQ(stored[c.box], c.stored);
        }
    }
}

TEST_F(ClientEditorTest, GenerateAndBrowse) {
    auto d = Open(NewMember(Folder()));
    Click(d->GenerateButton);
    EXPECT_TRUE(
        QRegularExpression("^[A-Ya-y]{4}[1-9][0-9]{5}$").match(d->PassEdit->text()).hasMatch())
        << d->PassEdit->text().toStdString();
    const QString first = d->PassEdit->text();
    Click(d->GenerateButton);
    // Each click makes a new password.
    EXPECT_NE(d->PassEdit->text(), first);
    // Two scripted answers: a folder, then "" which cancels. The cancel leaves the first choice in
    // the box.
    prompter->folders = {Folder() + "home", ""};
    Click(d->HomeBrowseButton);
    EXPECT_EQ(d->HomeEdit->text(), Folder() + "home");
    Click(d->HomeBrowseButton);
    EXPECT_EQ(d->HomeEdit->text(), Folder() + "home");
    EXPECT_EQ(prompter->folderTitles.first(), "Select Home Directory");
}

TEST_F(ClientEditorTest, PlacementFileKeepsItsTwoSections) {
    {
        platform::TIniFile ini(Folder() + "ClientEditor.ini");
        // Left is kept under ClientEditr while Top and Width are kept under ClientEditor; both
        // sections are read and written.
        ini.WriteInteger("ClientEditr", "Left", -40);
        ini.WriteInteger("ClientEditor", "Top", 100000);
        ini.WriteInteger("ClientEditor", "Width", 520);
        ASSERT_TRUE(ini.UpdateFile());
    }
    {
        auto d = Open(NewMember(Folder()));
        const QSize screen = QGuiApplication::primaryScreen()->size();
        // -40 is clamped to 0, and 100000 to the screen height minus the window height.
        EXPECT_EQ(d->x(), 0);
        EXPECT_EQ(d->y(), screen.height() - d->height());
        EXPECT_EQ(d->width(), 520);
        d->move(12, 34);
    }
    const platform::TIniFile ini(Folder() + "ClientEditor.ini");
    EXPECT_EQ(ini.ReadInteger("ClientEditr", "Left", -1), 12);
    EXPECT_EQ(ini.ReadInteger("ClientEditor", "Top", -1), 34);
    // Left is never written into the ClientEditor section.
    EXPECT_FALSE(ini.ValueExists("ClientEditor", "Left"));
}

TEST_F(ClientEditorTest, TheDesignedSizeHoldsEveryPageWithItsCaptionsWhole) {
    auto d = Open(NewMember("/srv/ftp/bob"));
    EXPECT_EQ(d->size(), QSize(474, 429));
    for (int i = 0; i < d->PageControl->count(); ++i) {
        // Each tab is clicked on the tab bar, as a person would, instead of being selected by
        // index.
        QTest::mouseClick(d->PageControl->tabBar(), Qt::LeftButton, {},
                          d->PageControl->tabBar()->tabRect(i).center());
        ASSERT_EQ(d->PageControl->currentIndex(), i);
        QWidget* page = d->PageControl->currentWidget();
        const QSize need = page->minimumSizeHint();
        EXPECT_LE(need.width(), page->width()) << i;
        EXPECT_LE(need.height(), page->height()) << i;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            // No visible control is squeezed below its minimum width.
            EXPECT_GE(w->width(), w->minimumWidth()) << i << " " << w->metaObject()->className();
            // Nothing reaches past the page's right edge.
            EXPECT_LE(w->mapTo(page, QPoint(w->width(), 0)).x(), page->width())
                << i << " " << w->metaObject()->className();
        }
    }
}

TEST_F(ClientEditorTest, ScreenshotOfEveryPage) {
    TFtpUserData m = NewMember("/srv/ftp/bob");
    m.user = "bob";
    // Two virtual folders and two extensions, so the list pages are not empty in the pictures.
    m.virtualdir = "music=/srv/music;films=/srv/films;";
    m.filecontrol = ".exe;.dll;";
    m.downloadspeed = 100000;
    auto d = Open(m);
    const char* const names[] = {"general", "virtual", "filecontrol"};
    for (int i = 0; i < 3; ++i) {
        d->PageControl->setCurrentIndex(i);
        EXPECT_FALSE(
            testsupport::SaveScreenshot(d.get(), Group, QString("editor_") + names[i]).isEmpty());
    }
}
