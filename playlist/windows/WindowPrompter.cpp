#include "playlist/windows/WindowPrompter.h"

#include "playlist/windows/UnitUserInput.h"

#include <QFileDialog>
#include <QMessageBox>

namespace vyr {

void TWindowPrompter::Message(TMessageKind kind, const QString& text) {
    switch (kind) {
    case TMessageKind::Error:
        QMessageBox::critical(fOwner, QStringLiteral("Error"), text, QMessageBox::Ok);
        break;
    case TMessageKind::Information:
        QMessageBox::information(fOwner, QStringLiteral("Information"), text, QMessageBox::Ok);
        break;
    case TMessageKind::InformationYes:
        QMessageBox::information(fOwner, QStringLiteral("Information"), text, QMessageBox::Yes);
        break;
    }
}

void TWindowPrompter::ErrorBox(const QString& text) {
    QMessageBox::critical(fOwner, QStringLiteral("Error"), text, QMessageBox::Yes);
}

bool TWindowPrompter::Confirm(const QString& text) {
    return QMessageBox::question(fOwner, QStringLiteral("Confirm"), text,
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
