/*
 * Shows message boxes and file and folder pickers with Qt's standard dialogs, each over the owner
 * widget held in fOwner. Box lays out every message, and the three message methods differ only in
 * icon, title and buttons. The file pickers turn the "Text|*.ext" filter into Qt's form with
 * QtFileFilter. Each picker returns an absolute path, or an empty string when the user cancels.
 */
#include "server/windows/dialogs/uprompter.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace {

// Texts in boxes may carry names from outside (hosts, users): never read them as markup.
QMessageBox::StandardButton Box(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                const QString& text, QMessageBox::StandardButtons buttons) {
    // Because the box is modal, exec returns the button that was pressed, which Confirm compares
    // with Yes.
    QMessageBox box(icon, title, text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

QString QtFileFilter(const QString& filter) {
    // Everything from the first "|" on is dropped, so "Log files (*.txt)|*.txt" gives "Log files
    // (*.txt)". A filter without "|" is passed through whole.
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    return bar < 0 ? filter : filter.left(bar);
}

void TWindowOstrelPrompter::Error(const QString& text) {
    Box(fOwner, QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
}

void TWindowOstrelPrompter::Information(const QString& text) {
    Box(fOwner, QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok);
}

bool TWindowOstrelPrompter::Confirm(const QString& text) {
    return Box(fOwner, QMessageBox::Question, QStringLiteral("Confirm"), text,
               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QString TWindowOstrelPrompter::BrowseForFolder(const QString& title, const QString& startFolder,
                                               bool allowNewFolder) {
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    // Without permission for new folders, the dialog is opened read-only.
    if (!allowNewFolder) options |= QFileDialog::ReadOnly;
    const QString chosen = QFileDialog::getExistingDirectory(fOwner, title, startFolder, options);
    return chosen.isEmpty() ? QString() : QFileInfo(chosen).absoluteFilePath();
}

QString TWindowOstrelPrompter::SaveFileName(const QString& filter, const QString& defaultExt,
                                            const QString& startFile) {
    QFileDialog dialog(fOwner, QString(), startFile, QtFileFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QString ext = defaultExt;
    // The leading dot is removed, so "txt" and ".txt" both give the same default suffix.
    if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
    dialog.setDefaultSuffix(ext);
    // A dialog that was cancelled, or accepted with no file chosen, gives an empty name.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
}

QString TWindowOstrelPrompter::OpenFileName(const QString& filter, const QString& startFolder) {
    const QString chosen =
        QFileDialog::getOpenFileName(fOwner, QString(), startFolder, QtFileFilter(filter));
    return chosen.isEmpty() ? QString() : QFileInfo(chosen).absoluteFilePath();
}

bool TWindowOstrelPrompter::OpenDocument(const QString& path) {
    // Returns false when the desktop could not open the file.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
