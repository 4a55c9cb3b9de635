/*
 * These tests check TZeph_Language against a small widget tree of a form and a dialog.
 * RetrieveTexts walks the Roots and records each collectable text in All as
 * "Owner.Object.Property=value"; entries for the top-level widgets themselves start with a dot.
 * OpenLanguage reads a language file, writes the matching values into the widgets and into All,
 * and lists the collected entries the file left without a value in UnTranslated.
 * AppendUnTranslated and SaveLanguage then write these lists out. A fresh fixture per test means
 * the widgets always start with their original texts.
 */
#include "components/controls/Zeph_Language.h"
#include "qt_print.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Readable failure output for texts.
namespace {

// A main form with a button, a label, an edit and a menu separator inside an unnamed central
// widget, and a dialog.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        form.setObjectName("MainForm");
        form.setWindowTitle("Ostrel");
        auto* central = new QWidget(&form); // unnamed: passes its children on
        auto* layout = new QVBoxLayout(central);
        button = new QPushButton("Start", central);
        button->setObjectName("Button1");
        button->setToolTip("Starts the server");
        layout->addWidget(button);
        // This button's caption equals its object name and is left out of All, but its tooltip,
        // equal to the name, is kept.
        auto* same = new QPushButton("Button2", central);
        same->setObjectName("Button2");
        same->setToolTip("Button2"); // a hint equal to the name is collected
        // A caption made only of digits is not collected.
        auto* year = new QLabel("2010", central);
        year->setObjectName("Label1");
        label = new QLabel("Clients", central);
        label->setObjectName("Label2");
        auto* edit = new QLineEdit("anonymous", central);
        edit->setObjectName("Edit1");
        // An action whose text is "-" is not collected.
        auto* sep = new QAction("-", &form);
        sep->setObjectName("N1");
        dialog.setObjectName("Settings");
        dialog.setWindowTitle("Server settings");
        lang.Roots = {&form, &dialog};
    }
    // The QFile closes when f goes out of scope, so the bytes are on disk before the returned path
    // is used.
    QString Write(const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }

    // Members are destroyed in reverse order, so dir goes last, after lang and the widgets, and
    // takes the written files with it.
    QTemporaryDir dir;
    QWidget form;
    QDialog dialog;
    QPushButton* button = nullptr;
    QLabel* label = nullptr;
    TZeph_Language lang;
};

// The order shows the walk: the form's caption first, its children in creation order, then the
// dialog.
TEST_F(LanguageTest, CollectsTextsButNotNamesSeparatorsOrNumbers) {
    ASSERT_TRUE(lang.RetrieveTexts());
    EXPECT_EQ(lang.All.Items(),
              (QStringList{".MainForm.Caption=Ostrel", "MainForm.Button1.Caption=Start",
                           "MainForm.Button1.Hint=Starts the server",
                           "MainForm.Button2.Hint=Button2", "MainForm.Label2.Caption=Clients",
                           "MainForm.Edit1.Text=anonymous", ".Settings.Title=Server settings"}));
}

// Blanks around '=' are trimmed from the value. An empty value removes the entry from All. A name
// with no widget is still added to All.
TEST_F(LanguageTest, LanguageFileWithBlanksAroundTheEqualsSetsTheCaption) {
    const QString file = Write("de.lng", "MainForm.Button1.Caption = Starten\r\n"
                                         "MainForm.Label2.Caption=<b>Kunden</b>\r\n"
                                         "MainForm.Edit1.Text=\r\n"
                                         "MainForm.Gone.Caption=x\r\n");
    ASSERT_TRUE(lang.OpenLanguage(file, true));
    EXPECT_EQ(button->text(), "Starten");
    EXPECT_EQ(label->text(), "<b>Kunden</b>");
    EXPECT_EQ(label->textFormat(), Qt::PlainText); // shown as it is, not as markup
    EXPECT_EQ(lang.All.Values("MainForm.Button1.Caption"), "Starten");
    EXPECT_EQ(lang.All.IndexOfName("MainForm.Edit1.Text"), -1); // an empty value removes it
    EXPECT_EQ(lang.All.Values("MainForm.Gone.Caption"), "x");
    EXPECT_EQ(lang.UnTranslated.Items(),
              (QStringList{".MainForm.Caption=Ostrel", "MainForm.Button1.Hint=Starts the server",
                           "MainForm.Button2.Hint=Button2", ".Settings.Title=Server settings"}));
}

// The second append finds the first name already in the file and adds nothing, so the saved file
// equals All exactly.
TEST_F(LanguageTest, EmptyFileLeavesEverythingUntranslatedAndAppendsItOnce) {
    const QString file = Write("empty.lng", "");
    ASSERT_TRUE(lang.OpenLanguage(file, true));
    EXPECT_EQ(lang.UnTranslated.Items(), lang.All.Items());
    EXPECT_EQ(button->text(), "Start");

    const QString out = dir.filePath("out.lng");
    ASSERT_TRUE(lang.AppendUnTranslated(out));
    ASSERT_TRUE(lang.AppendUnTranslated(out)); // the first name is there: nothing added again
    platform::TStringList saved;
    ASSERT_TRUE(saved.LoadFromFile(out));
    EXPECT_EQ(saved.Items(), lang.All.Items());

    // With UnTranslated empty, AppendUnTranslated returns false. SaveLanguage fails when the
    // target folder does not exist.
    lang.UnTranslated.Clear();
    EXPECT_FALSE(lang.AppendUnTranslated(out));
    EXPECT_FALSE(lang.SaveLanguage(dir.filePath("missing/dir/all.lng")));
    EXPECT_TRUE(lang.SaveLanguage(dir.filePath("all.lng")));
}

// A missing file is not an error. OpenLanguage returns true with no translations and leaves every
// widget text unchanged.
TEST_F(LanguageTest, MissingFileTranslatesNothing) {
    ASSERT_TRUE(lang.OpenLanguage(dir.filePath("none.lng"), true));
    EXPECT_TRUE(lang.Translations.IsEmpty());
    EXPECT_EQ(button->text(), "Start");
    EXPECT_EQ(lang.UnTranslated.Count(), lang.All.Count());
}

} // namespace
