#include "playlist/windows/WindowPrompter.h"

#include "playlist/windows/UnitUserInput.h"

#include <QFileDialog>
#include <QMessageBox>

namespace vyr {

namespace {

// Texts in boxes carry names from the server and the players: always plain text, never markup.
int Box(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

} // namespace

void TWindowPrompter::Message(TMessageKind kind, const QString& text) {
    switch (kind) {
    case TMessageKind::Error:
        Box(fOwner, QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
        break;
    case TMessageKind::Information:
        Box(fOwner, QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok);
        break;
    case TMessageKind::InformationYes:
        Box(fOwner, QMessageBox::Information, QStringLiteral("Information"), text,
            QMessageBox::Yes);
        break;
    }
}

void TWindowPrompter::ErrorBox(const QString& text) {
    Box(fOwner, QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Yes);
}

bool TWindowPrompter::Confirm(const QString& text) {
    return Box(fOwner, QMessageBox::Question, QStringLiteral("Confirm"), text,
               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TWindowPrompter::InputName(const QString& caption, const QString& tip, QString& name, int mode,
                                const QStringList& names) {
    return vyr::InputName(fOwner, caption, tip, name, mode, names);
}

void TWindowPrompter::EndApplication() {
    if (OnEndApplication) OnEndApplication();
}

QStringList TWindowPrompter::OpenSongFiles() {
    return QFileDialog::getOpenFileNames(fOwner, QString(), QString(),
                                         QStringLiteral("mp3 (*.mp3)"));
}

} // namespace vyr
