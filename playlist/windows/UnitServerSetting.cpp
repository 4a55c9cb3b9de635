/*
 * Edits and tests the FTP server settings. The constructor fills the fields from
 * ReadFtpServerSettings. btnConnectClick checks them, then has the worker quit and reconnect the
 * shared client. While that runs, fBusy is set, the dialog is disabled and reject is refused. When
 * the result comes back the status panel is set, and only a successful connection is saved with
 * WriteFtpServerSettings and has its login message shown.
 */
#include "playlist/windows/UnitServerSetting.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vyr {

QString RemoveBlanks(const QString& text) {
    QString out;
    for (const QChar ch : text)
        if (ch != QLatin1Char(' ') && ch != QChar(0)) out.append(ch);
    return out;
}

namespace {

// The worker job's answer: whether Connect succeeded, and the server's login message, trimmed.
struct TConnectResult {
    bool ok = false;
    QString loginMessage;
};

} // namespace

TUnitServerSettingFrm::TUnitServerSettingFrm(QString settingsDir, TPlayListServer& server,
                                             TFtpWorker& worker,
                                             std::shared_ptr<TWindowPrompter> prompter,
                                             QWidget* parent)
    : QDialog(parent), fSettingsDir(std::move(settingsDir)), fServer(server), fWorker(worker),
      fPrompter(std::move(prompter)) {
    setObjectName(QStringLiteral("UnitServerSettingFrm"));
    setWindowTitle(QStringLiteral("FTP Server"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    edtIP = edit("edtIP");
    // Four groups of up to three digits, where the last digit of each group is required and the
    // first two are optional; the text after ';' makes a space the blank for unfilled places.
    edtIP->setInputMask(QStringLiteral("009.009.009.009; "));
    edtPort = edit("edtPort");
    edtUserName = edit("edtUserName");
    edtPassword = edit("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    // The stored settings are read once, when the dialog is built.
    const TFtpServerSettings s = ReadFtpServerSettings(fSettingsDir);
    edtIP->setText(s.IP);
    edtPort->setText(QString::number(s.Port));
    edtUserName->setText(s.UserName);
    edtPassword->setText(s.Password);
    form->addRow(QStringLiteral("Server IP:"), edtIP);
    form->addRow(QStringLiteral("Port:"), edtPort);
    form->addRow(QStringLiteral("User Name:"), edtUserName);
    form->addRow(QStringLiteral("Password:"), edtPassword);
    layout->addLayout(form);
    btnConnect = new QPushButton(QStringLiteral("Connect"), this);
    btnConnect->setObjectName(QStringLiteral("btnConnect"));
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(btnConnect);
    layout->addLayout(row);
    auto* status = new QHBoxLayout;
    // The first panel, at least 90 pixels wide, holds the connection state; the second stretches
    // to take the login message.
    for (int i = 0; i < 2; ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setTextFormat(Qt::PlainText);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setFrameShape(QFrame::StyledPanel);
        status->addWidget(StatusPanels[i], i == 0 ? 0 : 1);
    }
    StatusPanels[0]->setMinimumWidth(90);
    layout->addLayout(status);
    setMinimumWidth(420);
    connect(btnConnect, &QPushButton::clicked, this, [this] { btnConnectClick(); });
}

void TUnitServerSettingFrm::reject() {
    if (!fBusy) QDialog::reject();
}

void TUnitServerSettingFrm::btnConnectClick() {
    if (fBusy) return;
    // An existing connection is dropped only after the user confirms.
    const bool reconnect = fServer.Ftp().Connected();
    if (reconnect && !fPrompter->Confirm(QStringLiteral("Reconnect?"))) return;
    TFtpServerSettings s;
    s.IP = RemoveBlanks(edtIP->text());
    bool portOk = false;
    const int port = edtPort->text().trimmed().toInt(&portOk, 10);
    s.Port = port;
    s.UserName = edtUserName->text();
    s.Password = edtPassword->text();
    // The port must parse as a base-10 integer in 1..65535 after trimming, and the address must
    // not be empty once blanks are gone; otherwise only the error shows and no job is started.
    if (!portOk || port < 1 || port > 65535 || s.IP.isEmpty()) {
        fPrompter->Message(TMessageKind::Error, MsgNoConnection);
        return;
    }
    fBusy = true;
    setEnabled(false);
    // Quitting the old connection waits for the server's goodbye first.
    StatusPanels[0]->setText(reconnect ? QStringLiteral("Communicating... Please wait!")
                                       : QStringLiteral("Connecting..."));
    // The job reads only the server and its own copy of the settings, never the dialog's widgets.
    TPlayListServer* server = &fServer;
    fWorker.Run<TConnectResult>(
        this,
        [server, s] {
            TConnectResult r;
            TFtpClient& ftp = server->Ftp();
            try {
                // The old session is closed before the new host, port and login are set. Any
                // std::exception from quitting or connecting leaves ok false.
                ftp.Quit();
                ftp.Host = s.IP;
                // The cast cannot truncate, since the port was checked to lie in 1..65535.
                ftp.Port = static_cast<std::uint16_t>(s.Port);
                ftp.UserName = s.UserName;
                ftp.Password = s.Password;
                ftp.Connect();
                r.ok = true;
                r.loginMessage = ftp.LoginMessage().trimmed();
            } catch (const std::exception&) {
                r.ok = false;
            }
            return r;
        },
        [this, s](TConnectResult r) {
            fBusy = false;
            setEnabled(true);
            StatusPanels[0]->setText(r.ok ? QStringLiteral("Connected")
                                          : QStringLiteral("Not connected"));
            // A failed connection and a failed save show the same error. The settings are written
            // only after a successful connection, and the login message appears only when both
            // succeed.
            if (!r.ok || !WriteFtpServerSettings(fSettingsDir, s)) {
                fPrompter->Message(TMessageKind::Error, MsgNoConnection);
                return;
            }
            StatusPanels[1]->setText(r.loginMessage);
        });
}

} // namespace vyr
