#pragma once
// TZeph_statusbar: a status bar with mouse enter and leave events and an optional auto-hide:
// with AutoHide on, the bar disappears as soon as the cursor is not over it and comes back when
// the cursor reaches the bottom quarter of the place where it sits. Panels show plain text.

#include <QLabel>
#include <QRect>
#include <QStatusBar>
#include <QTimer>
#include <functional>

// Whether the bar at screen rectangle bar (X, Y, W, H) is visible after a check with the cursor
// at cursor: a visible bar stays only while the cursor is strictly inside it; a hidden one comes
// back when the cursor is strictly inside its bottom quarter (at least one line).
bool StatusBarVisibleAfter(const QRect& bar, const QPoint& cursor, bool visible);

class TZeph_statusbar : public QStatusBar {
    Q_OBJECT
public:
    explicit TZeph_statusbar(QWidget* parent = nullptr);

    QString Version;
    bool AutoHide = false;
    std::function<void(TZeph_statusbar*)> OnMouseEnter;
    std::function<void(TZeph_statusbar*)> OnMouseLeave;

    // Hides a visible bar with AutoHide at once (after the properties were set).
    void Loaded();
    // One auto-hide check against the cursor; the 100 ms timer runs it.
    void CheckAutoHide(const QPoint& cursor);

    // Panels side by side, each a fixed width; their texts are shown as plain text.
    int AddPanel(int width);
    int PanelCount() const { return static_cast<int>(FPanels.size()); }
    QLabel* Panel(int index) const;
    void SetPanelText(int index, const QString& text);
    QString PanelText(int index) const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QTimer FTimer;
    QList<QLabel*> FPanels; // children of the bar
};
