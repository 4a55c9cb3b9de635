#include "components/controls/Zeph_trayicon.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QPixmap>
#include <QWindow>
#include <QWindowStateChangeEvent>

QString TrayTip(const QString& hint) {
    return hint.left(127);
}

TZeph_trayhover::Event TZeph_trayhover::Tick(const QPoint& cursor) {
    const bool movement = cursor.x() != last.x() && cursor.y() != last.y();
    Event event = None;
    if (entered == 0 && movement) {
        if (inside) {
            event = Leave;
            inside = false;
        }
    } else if (movement) {
        if (!inside) {
            event = Enter;
            inside = true;
        }
        --entered;
    }
    last = cursor;
    return event;
}

namespace {

// An icon is needed to show anything; a program without one gets a plain square.
QIcon FallbackIcon() {
    QPixmap square(16, 16);
    square.fill(QColor(0x33, 0x66, 0x99));
    return QIcon(square);
}

} // namespace

TZeph_trayicon::TZeph_trayicon(QObject* owner) : QObject(owner) {
    Version = QStringLiteral("1.0");
    TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    FTray = std::make_unique<QSystemTrayIcon>();
    connect(FTray.get(), &QSystemTrayIcon::activated, this, &TZeph_trayicon::Activated);
    if (auto* w = qobject_cast<QWidget*>(owner)) Window = w->window();
    FTimer.setInterval(100);
    connect(&FTimer, &QTimer::timeout, this, &TZeph_trayicon::Tick);
    FTimer.start();
    FTrayWasAvailable = TrayAvailable();
    FHover.last = QCursor::pos();
    Watch();
}

TZeph_trayicon::~TZeph_trayicon() {
    FTimer.stop();
    if (!FWatched.isNull()) FWatched->removeEventFilter(this);
    if (!FWatchedNative.isNull()) FWatchedNative->removeEventFilter(this);
    FVisible = false;
    Changed();
}

bool TZeph_trayicon::CanHide() const {
    return TrayAvailable && TrayAvailable();
}

void TZeph_trayicon::Watch() {
    // Follow the window's own minimise and restore (Window may be set after creation).
    if (Window.isNull() || FWatched == Window) return;
    if (!FWatched.isNull()) FWatched->removeEventFilter(this);
    if (!FWatchedNative.isNull()) FWatchedNative->removeEventFilter(this);
    FWatchedNative = nullptr;
    FWatched = Window;
    FWatched->installEventFilter(this);
    // A window watched from when it is already on screen has been placed.
    FOnScreen = FWatched->testAttribute(Qt::WA_Mapped);
    WatchNative();
}

void TZeph_trayicon::WatchNative() {
    // The window system's window exists from the window's first showing on.
    QWindow* native = FWatched.isNull() ? nullptr : FWatched->windowHandle();
    if (native == nullptr || native == FWatchedNative) return;
    if (!FWatchedNative.isNull()) FWatchedNative->removeEventFilter(this);
    FWatchedNative = native;
    native->installEventFilter(this);
}

void TZeph_trayicon::Changed() {
    Watch();
    if (FVisible) {
        QIcon icon = FIcon.isNull() ? QApplication::windowIcon() : FIcon;
        FTray->setIcon(icon.isNull() ? FallbackIcon() : icon);
        FTray->setToolTip(TrayTip(FHint));
        FTray->show();
        FAdded = FTray->isVisible();
    } else if (FAdded) {
        FTray->hide();
        FAdded = FTray->isVisible();
    }
}

void TZeph_trayicon::SetVisible(bool value) {
    if (value == FVisible) return;
    FVisible = value;
    Changed();
}

void TZeph_trayicon::SetIcon(const QIcon& icon) {
    FIcon = icon;
    Changed();
}

void TZeph_trayicon::SetHint(const QString& hint) {
    if (!FHint.isEmpty()) {
        FHint.clear();
        Changed();
    }
    FHint = hint;
    Changed();
}

void TZeph_trayicon::Loaded() {
    if (MinimizeOnStartup && !Window.isNull()) {
        FInternal = true;
        Window->setWindowState(Window->windowState() | Qt::WindowMinimized);
        if (!DoNotHide && CanHide()) {
            Window->hide();
            FHidden = true;
            FVisible = true;
        }
        FInternal = false;
    }
    Changed();
}

void TZeph_trayicon::Show() {
    if (!Window.isNull() && !FSavedTitle.isEmpty() && Window->windowTitle().isEmpty()) {
        Window->setWindowTitle(FSavedTitle);
        FSavedTitle.clear();
    }
    if (OnShow) OnShow(this);
    if (!Window.isNull()) {
        FInternal = true;
        // The window comes back where its client area was left. Not by its frame's place: while
        // the window is withdrawn the widget has no frame, and the window manager may even have
        // moved the bare window to where its frame was.
        if (FHiddenAt) {
            // A window that the program never placed (dragged by the person only) passes no
            // place on to the window manager, which would choose one; and a request for the
            // place where the window system's window already is does not count: it is asked
            // one pixel off first.
            QWindow* native = Window->windowHandle();
            if (FHiddenAtFrame) {
                // Never on screen: the place is the one asked for its frame, and is asked again
                // as such (the window manager puts the frame there).
                if (native != nullptr) {
                    native->setFramePosition(*FHiddenAt + QPoint(1, 0));
                    native->setFramePosition(*FHiddenAt);
                }
            } else {
                Window->setGeometry(QRect(*FHiddenAt, Window->size()));
                if (native != nullptr) {
                    native->setPosition(*FHiddenAt + QPoint(1, 0));
                    native->setPosition(*FHiddenAt);
                }
            }
            if (native != nullptr) {
                // Followed until the window manager has placed it (eventFilter).
                native->installEventFilter(this);
                FShowAt = FHiddenAt;
                FShowAtFrame = FHiddenAtFrame;
                FShowAtUntil.setRemainingTime(2000);
                FShowAtTries = 0;
            }
            FHiddenAt.reset();
        }
        Window->setWindowState(Window->windowState() & ~Qt::WindowMinimized);
        Window->show();
        FInternal = false;
    }
    if (AutoHideIcon) {
        FVisible = false;
        Changed();
    }
    FHidden = false;
}

void TZeph_trayicon::Hide() {
    FShowAt.reset(); // hidden again: no longer being shown
    if (OnHide) OnHide(this);
    if (!Window.isNull()) {
        FInternal = true;
        // Without a notification area nothing would bring a hidden window back.
        if (CanHide()) {
            if (Window->isVisible()) {
                // A window hidden before it was ever on screen (minimised right at the start)
                // has not been placed by the window manager: its place is still the one the
                // program asked for, which is its frame's.
                FHiddenAt = Window->geometry().topLeft();
                FHiddenAtFrame = !FOnScreen;
            }
            Window->hide();
        } else
            Window->showMinimized();
        FInternal = false;
    }
    if (AutoShowIcon) {
        FVisible = true;
        Changed();
    }
    if (HideTitle && !Window.isNull() && !Window->windowTitle().isEmpty() &&
        FSavedTitle.isEmpty()) {
        FSavedTitle = Window->windowTitle();
        Window->setWindowTitle(QString());
    }
    FHidden = true;
}

void TZeph_trayicon::Minimize() {
    if (OnMinimize) OnMinimize(this);
    // A window going to the notification area is withdrawn at once: asked to iconify too, the
    // window manager would report that late, after a restore, and minimise the window again.
    if (!Window.isNull() && !Window->isMinimized() && (DoNotHide || !CanHide())) {
        FInternal = true;
        Window->showMinimized();
        FInternal = false;
    }
    if (!DoNotHide) Hide();
}

void TZeph_trayicon::Restore() {
    if (OnRestore) OnRestore(this);
    if (!Window.isNull()) {
        FInternal = true;
        // A hidden window is shown by Show, at its place: un-minimised here, it would be mapped
        // at once and placed by the window manager first.
        if (!FHidden) {
            Window->setWindowState(Window->windowState() & ~Qt::WindowMinimized);
            Window->show();
        }
        FInternal = false;
    }
    if (FHidden) Show();
}

bool TZeph_trayicon::eventFilter(QObject* watched, QEvent* event) {
    // A window shown again is followed until the window manager has placed it where it was
    // left: it is asked again when it comes up elsewhere, and no longer once the window
    // manager reported that place or the window is on screen there, so that the person's own
    // move right after is not undone.
    if (watched == FWatched && event->type() == QEvent::Show) WatchNative();
    if (watched == FWatchedNative && event->type() == QEvent::Expose && FWatchedNative->isExposed())
        FOnScreen = true;
    if (FShowAt && !FWatched.isNull() &&
        (watched == FWatched || watched == FWatched->windowHandle())) {
        const bool placed = FWatched->isVisible() && !FWatched->isMinimized();
        // The window system's word on the place: the widget learns of it a moment later.
        QWindow* native = FWatched->windowHandle();
        // A frame's place becomes the client area's once the frame is known (never, where the
        // window manager draws no frame: then both places are one).
        if (FShowAtFrame && placed && native != nullptr) {
            const QMargins frame = native->frameMargins();
            if (!frame.isNull()) {
                FShowAt = *FShowAt + QPoint(frame.left(), frame.top());
                FShowAtFrame = false;
            }
        }
        // Off the place asked for: by the frame's place while only that is known, else by the
        // client area's. Only the client area's place says that the window is there: until the
        // frame is known, the window manager may still have put the client area at the frame's
        // place.
        const auto off = [](QWindow* w, QPoint to, bool frame) {
            return (frame ? w->framePosition() : w->position()) != to;
        };
        const bool there = native != nullptr && !FShowAtFrame && !off(native, *FShowAt, false);
        const bool expose = watched != FWatched && event->type() == QEvent::Expose;
        const bool move =
            watched == FWatched && (event->type() == QEvent::Move || event->type() == QEvent::Show);
        if (FShowAtUntil.hasExpired() || FShowAtTries >= 3)
            FShowAt.reset();
        else if (placed && there && (expose || event->type() == QEvent::Move))
            FShowAt.reset();
        else if (placed && (move || expose) && native != nullptr &&
                 off(native, *FShowAt, FShowAtFrame)) {
            ++FShowAtTries;
            const QPoint to = *FShowAt;
            const bool frame = FShowAtFrame;
            QMetaObject::invokeMethod(
                this,
                [this, to, frame, off] {
                    QWindow* w = FWatched.isNull() ? nullptr : FWatched->windowHandle();
                    if (w == nullptr || FShowAt != to || FShowAtFrame != frame ||
                        !off(w, to, frame))
                        return;
                    if (frame)
                        w->setFramePosition(to);
                    else
                        w->setPosition(to);
                },
                Qt::QueuedConnection);
        }
    }
    if (watched == FWatched && event->type() == QEvent::WindowStateChange && !FInternal) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = change->oldState().testFlag(Qt::WindowMinimized);
        const bool now = FWatched->isMinimized();
        // After the window finished its own change, which would undo a hide made inside it. The
        // window manager reports its changes late: one that a later change (a restore asked for
        // meanwhile) has overtaken is not followed, or it would minimise the window again.
        if (now && !was)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!FWatched.isNull() && FWatched->isMinimized()) Minimize();
                },
                Qt::QueuedConnection);
        else if (was && !now)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!FWatched.isNull() && !FWatched->isMinimized()) Restore();
                },
                Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

QPoint TZeph_trayicon::GetMousePos() const {
    return QCursor::pos();
}

void TZeph_trayicon::PopupAtCursor() {
    if (!PopupMenu.isNull()) PopupMenu->popup(QCursor::pos());
}

void TZeph_trayicon::Click() {
    if (OnClick) OnClick(this);
}

void TZeph_trayicon::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

void TZeph_trayicon::DeleteIcon() {
    FTray->hide();
}

void TZeph_trayicon::MouseMove(Qt::KeyboardModifiers shift, int x, int y) {
    FHover.entered = 2;
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TZeph_trayicon::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TZeph_trayicon::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TZeph_trayicon::Activated(QSystemTrayIcon::ActivationReason reason) {
    const QPoint at = QCursor::pos();
    const Qt::KeyboardModifiers shift = QApplication::keyboardModifiers();
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        MouseDown(Qt::LeftButton, shift, at.x(), at.y());
        Click();
        MouseUp(Qt::LeftButton, shift, at.x(), at.y());
        break;
    case QSystemTrayIcon::DoubleClick:
        DblClick();
        break;
    case QSystemTrayIcon::Context:
        MouseDown(Qt::RightButton, shift, at.x(), at.y());
        PopupAtCursor();
        MouseUp(Qt::RightButton, shift, at.x(), at.y());
        break;
    case QSystemTrayIcon::MiddleClick:
        MouseDown(Qt::MiddleButton, shift, at.x(), at.y());
        MouseUp(Qt::MiddleButton, shift, at.x(), at.y());
        break;
    default:
        break;
    }
}

void TZeph_trayicon::Tick() {
    const QPoint cursor = QCursor::pos();
    // The notification area tells of no mouse moves over the icon: a cursor that moved since the
    // last tick and is over the icon's place (where the notification area reports it) counts
    // as one.
    if (FAdded && cursor != FHover.last && FTray->geometry().contains(cursor))
        MouseMove(QApplication::keyboardModifiers(), cursor.x(), cursor.y());
    switch (FHover.Tick(cursor)) {
    case TZeph_trayhover::Enter:
        if (OnMouseEnter) OnMouseEnter(this);
        break;
    case TZeph_trayhover::Leave:
        if (OnMouseLeave) OnMouseLeave(this);
        break;
    case TZeph_trayhover::None:
        break;
    }
    // About every 2.1 seconds: a notification area that came (back) gets the icon again.
    if (FTrayCheck >= 20) {
        const bool available = CanHide();
        if (available && !FTrayWasAvailable) {
            FAdded = false;
            Changed();
        }
        FTrayWasAvailable = available;
        FTrayCheck = 0;
    } else {
        ++FTrayCheck;
    }
}
