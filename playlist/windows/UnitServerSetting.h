#pragma once
// The server settings dialog: address, port, user name and password of the FTP server, tried
// with Connect and then kept in "ftpServer.ini".

#include "playlist/model/PlayListClass.h"
#include "playlist/model/PlayListWorker.h"
#include "playlist/windows/WindowPrompter.h"

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace vyr {

// The text of a masked input without its blanks and NUL characters.
QString RemoveBlanks(const QString& text);

class TUnitServerSettingFrm : public QDialog {
public:
    TUnitServerSettingFrm(QString settingsDir, TPlayListServer& server, TFtpWorker& worker,
                          std::shared_ptr<TWindowPrompter> prompter, QWidget* parent = nullptr);

    QLineEdit *edtIP, *edtPort, *edtUserName, *edtPassword;
    QPushButton* btnConnect;
    QLabel* StatusPanels[2];

    void btnConnectClick();
    bool Busy() const { return fBusy; }
    void reject() override; // not while connecting

private:
    QString fSettingsDir;
    TPlayListServer& fServer;
    TFtpWorker& fWorker;
    std::shared_ptr<TWindowPrompter> fPrompter;
    bool fBusy = false;
};

} // namespace vyr
