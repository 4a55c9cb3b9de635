#pragma once
// What the dialog tests share: a data folder and a config folder of their own, the stores the
// dialogs use, a prompter that answers from a script and records what it was told, and clicks
// through the painted controls.

#include "server/udomainalias.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/uusers.h"
#include "server/windows/dialogs/uprompter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

class TScriptedPrompter : public TOstrelPrompter {
public:
    QStringList errors, informations, opened;
    QStringList folders;      // answers of the folder picker, in turn ("" cancels)
    QStringList files;        // answers of the file pickers, in turn
    QStringList folderTitles; // titles the folder picker was shown with
    QStringList fileFilters;
    bool confirmAnswer = true;

    void Error(const QString& text) override { errors << text; }
    void Information(const QString& text) override { informations << text; }
    bool Confirm(const QString&) override { return confirmAnswer; }
    QString BrowseForFolder(const QString& title, const QString&, bool) override {
        folderTitles << title;
        return folders.isEmpty() ? QString() : folders.takeFirst();
    }
    QString SaveFileName(const QString& filter, const QString&, const QString&) override {
        fileFilters << filter;
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    QString OpenFileName(const QString& filter, const QString&) override {
        fileFilters << filter;
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    bool OpenDocument(const QString& path) override {
        opened << path;
        return true;
    }
};

// A left click on a painted control, as the mouse gives it.
inline void Click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        ServerLogInit();
        CommunicationLogInit();
        UsersInit();
        SettingsInit();
        DomainAliasesInit();
        SetMainPath(Folder());
        LoadSettings();
        ClearMembers();
        prompter = std::make_shared<TScriptedPrompter>();
    }
    void TearDown() override {
        DomainAliasesDone();
        SettingsDone();
        UsersDone();
        CommunicationLogDone();
        ServerLogDone();
    }
    QString Folder() const { return data.path() + QLatin1Char('/'); }

    QTemporaryDir data;
    QTemporaryDir config;
    std::shared_ptr<TScriptedPrompter> prompter;
};
