#include "playlist/windows/WindowPrompter.h"

#include "playlist/windows/UnitUserInput.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSpacerItem>
#include <QWindow>

namespace vyr {

namespace {

// The width a box needs so that its title is shown whole.
int BoxWidthForTitle(const QWidget& box, const QString& title) {
    QFont bold = box.font();
    bold.setBold(true);
    // Room for the window manager's icon and buttons beside the title.
    constexpr int TitleBarButtons = 160;
    return QFontMetrics(bold).horizontalAdvance(title) + TitleBarButtons;
}

// Makes every QSettings of the process keep nothing, so that no settings file is written.
void KeepNoQtSettings() {
    // The user's settings of the process go below a path under which nothing can be made
    // ("/dev/null" is no folder), so the file dialog's history and view ("QtProject.conf") are
    // never written, nor read.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

// A box appears in the middle of the window it belongs to, or of the screen while that window is
// not up yet (a failure during the start): never in a corner of the screen.
class TCentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    // The window the box is centred on when it is not its parent's.
    void CentreOn(QWidget* window) { fCentreOn = window; }

protected:
    void showEvent(QShowEvent* event) override {
        // The box takes its final size while it is being shown; it is placed after that.
        QMessageBox::showEvent(event);
        move(CentreFor(size()));
    }

private:
    QPoint CentreFor(const QSize& boxSize) const {
        const QWidget* owner = fCentreOn        ? fCentreOn->window()
                               : parentWidget() ? parentWidget()->window()
                                                : nullptr;
        QRect area;
        // A window that is still being put up (a maximised one in the middle of its first
        // showing) has no settled place yet; the screen's middle is where it will be.
        if (owner && owner->isVisible() && owner->windowHandle() &&
            owner->windowHandle()->isExposed() &&
            !(owner->windowState() &
              (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
            area = owner->frameGeometry();
        else if (const QScreen* s = owner ? owner->screen() : screen())
            area = s->availableGeometry();
        return area.center() - QPoint(boxSize.width() / 2, boxSize.height() / 2);
    }

    QPointer<QWidget> fCentreOn;
};

// A window of the owner's that stays on top of the others and is up now (a progress window).
QWidget* StayOnTopWindowOf(const QWidget* owner) {
    if (!owner) return nullptr;
    const QWidget* main = owner->window();
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == main || !w->isVisible() || !(w->windowFlags() & Qt::WindowStaysOnTopHint))
            continue;
        const QWidget* parent = w->parentWidget();
        if (parent && parent->window() == main) found = w;
    }
    return found;
}

// Texts in boxes carry names from the server and the players: always plain text, never markup.
// A box with a short text is as narrow as its button; it is made wide enough for its title and
// the title bar's buttons, so that the title is never cut.
// While a window that stays on top is up, the box belongs to it and stays on top as well, or the
// box would open beneath it with its text and buttons hidden; it is still centred on its owner.
int Box(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons, Qt::WindowFlags extraFlags = {}) {
    QWidget* above = StayOnTopWindowOf(owner);
    TCentredBox box(icon, title, text, buttons, above ? above : owner);
    if (above) {
        box.CentreOn(owner);
        extraFlags |= Qt::WindowStaysOnTopHint;
    }
    box.setObjectName(QStringLiteral("VyrMessageBox"));
    box.setTextFormat(Qt::PlainText);
    if (extraFlags) box.setWindowFlags(box.windowFlags() | extraFlags);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // The layout owns the spacer.
        grid->addItem(new QSpacerItem(BoxWidthForTitle(box, title), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box.exec();
}

struct TBoxLook {
    QMessageBox::Icon icon;
    QString title;
    QMessageBox::StandardButtons buttons;
};

TBoxLook LookOf(TMessageKind kind) {
    switch (kind) {
    case TMessageKind::Error:
        return {QMessageBox::Critical, QStringLiteral("Error"), QMessageBox::Ok};
    case TMessageKind::Information:
        return {QMessageBox::Information, QStringLiteral("Information"), QMessageBox::Ok};
    case TMessageKind::InformationYes:
        break;
    }
    return {QMessageBox::Information, QStringLiteral("Information"), QMessageBox::Yes};
}

} // namespace

void TWindowPrompter::Message(TMessageKind kind, const QString& text) {
    const TBoxLook look = LookOf(kind);
    Box(fOwner, look.icon, look.title, text, look.buttons);
}

void TWindowPrompter::MessageAbove(QWidget* window, TMessageKind kind, const QString& text) {
    // The window stays on top of the others; as the box's owner, and with the box on top too,
    // it cannot cover the box.
    const TBoxLook look = LookOf(kind);
    Box(window && window->isVisible() ? window : fOwner.data(), look.icon, look.title, text,
        look.buttons, Qt::WindowStaysOnTopHint);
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
    // VYR writes no settings file, not even the file dialog's.
    KeepNoQtSettings();
    return QFileDialog::getOpenFileNames(fOwner, QString(), QString(),
                                         QStringLiteral("mp3 (*.mp3)"));
}

} // namespace vyr
