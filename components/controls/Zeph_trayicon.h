#pragma once
// TZeph_trayicon: the program's icon in the desktop's notification area. It hides and shows the
// program's main window (Window, by default the owner's window), turns clicks on the icon into
// events and follows the window's own minimise and restore. Where the desktop has no
// notification area, hiding only minimises, so the window always stays reachable.

#include <QDeadlineTimer>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

// The tip as the notification area takes it: at most 127 characters.
QString TrayTip(const QString& hint);

// Mouse enter and leave over the icon, judged on every 100 ms tick from the cursor position:
// a tick is a movement when both coordinates changed. MouseMove over the icon arms the counter;
// a cursor that moved onto or over the icon's place is such a move.
struct TZeph_trayhover {
    enum Event { None, Enter, Leave };
    int entered = 0;
    bool inside = false;
    QPoint last;
    Event Tick(const QPoint& cursor);
};

class TZeph_trayicon : public QObject {
    Q_OBJECT
public:
    explicit TZeph_trayicon(QObject* owner = nullptr);
    ~TZeph_trayicon() override;

    QString Version;
    bool Visible() const { return FVisible; }
    void SetVisible(bool value);
    QIcon Icon() const { return FIcon; }
    void SetIcon(const QIcon& icon);
    QString Hint() const { return FHint; }
    void SetHint(const QString& hint);
    uint32_t HintDelay = 500;
    QPointer<QMenu> PopupMenu;
    bool AutoShowIcon = true;
    bool AutoHideIcon = true;
    bool DoNotHide = false;
    bool HideTitle = false;
    bool MinimizeOnStartup = false;
    // The window that is hidden and shown.
    QPointer<QWidget> Window;
    // Whether the desktop offers a notification area (replaceable for tests).
    std::function<bool()> TrayAvailable;

    using Notify = std::function<void(TZeph_trayicon*)>;
    using MouseEvent =
        std::function<void(TZeph_trayicon*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)>;
    Notify OnClick, OnDblClick, OnMinimize, OnRestore, OnShow, OnHide, OnMouseEnter, OnMouseLeave;
    std::function<void(TZeph_trayicon*, Qt::KeyboardModifiers, int, int)> OnMouseMove;
    MouseEvent OnMouseDown, OnMouseUp;

    void Loaded();
    // Brings the desktop's icon in line with Visible.
    void Changed();
    void Show();
    void Hide();
    void Minimize();
    void Restore();
    bool IsHidden() const { return FHidden; }
    QPoint GetMousePos() const;
    void PopupAtCursor();
    void Click();
    void DblClick();
    void DeleteIcon();
    void MouseMove(Qt::KeyboardModifiers shift, int x, int y);
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // What the notification area reports for the icon.
    void Activated(QSystemTrayIcon::ActivationReason reason);
    // The desktop session ends: the icon goes.
    void SessionEnding() { DeleteIcon(); }
    // The shown icon (for tests and the owner's own use).
    const QSystemTrayIcon& TrayIcon() const { return *FTray; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Tick();
    void Watch();
    void WatchNative();
    bool CanHide() const;

    bool FVisible = false;
    QIcon FIcon;
    QString FHint;
    bool FAdded = false;
    bool FHidden = false;
    bool FInternal = false; // our own minimise or restore is under way
    bool FTrayWasAvailable = false;
    int FTrayCheck = 0;
    QString FSavedTitle;
    // Where the window was when it was hidden; null while it is shown. Its client area's place,
    // or its frame's for a window that was never on screen (FHiddenAtFrame).
    std::optional<QPoint> FHiddenAt;
    bool FHiddenAtFrame = false;
    // Where a window shown again must appear (its client area), until the window manager has
    // placed it; a place it was given off from that is asked again. Its frame's place until
    // the frame is known (FShowAtFrame).
    std::optional<QPoint> FShowAt;
    bool FShowAtFrame = false;
    // The window has been on screen since it was first shown: the window manager has placed it,
    // and the widget's place is its client area's from then on.
    bool FOnScreen = false;
    QDeadlineTimer FShowAtUntil;
    int FShowAtTries = 0;
    TZeph_trayhover FHover;
    QTimer FTimer;
    std::unique_ptr<QSystemTrayIcon> FTray;
    QPointer<QWidget> FWatched;
    QPointer<QWindow> FWatchedNative; // the window system's window of FWatched
};
