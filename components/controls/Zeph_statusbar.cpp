/*
 * Decides the bar's auto-hide visibility and keeps its panels. StatusBarVisibleAfter turns a
 * screen rectangle, a cursor point and the current state into the next state. A 100 ms timer
 * passes the global cursor to CheckAutoHide, which measures the bar in screen coordinates and
 * calls setVisible only when the state flips. Panels are plain-text, fixed-width sunken labels
 * kept by index, and an index out of range yields null or empty text.
 */
#include "components/controls/Zeph_statusbar.h"

#include <QCursor>

bool StatusBarVisibleAfter(const QRect& bar, const QPoint& cursor, bool visible) {
    const int X = bar.x(), Y = bar.y(), W = bar.width(), H = bar.height();
    // Example: a bar at Y=100 with H=20 gives strip=5, so a hidden bar returns for cursor y from
    // 116 to 119, while a shown bar stays for y from 101 to 119.
    const int strip = std::max(1, H / 4);
    const bool insideX = X < cursor.x() && cursor.x() < X + W;
    if (visible) return insideX && Y < cursor.y() && cursor.y() < Y + H;
    return insideX && Y + H - strip < cursor.y() && cursor.y() < Y + H;
}

TZeph_statusbar::TZeph_statusbar(QWidget* parent) : QStatusBar(parent) {
    Version = QStringLiteral("1.0");
    setSizeGripEnabled(false);
    FTimer.setInterval(100);
    connect(&FTimer, &QTimer::timeout, this, [this] { CheckAutoHide(QCursor::pos()); });
    FTimer.start();
}

void TZeph_statusbar::Loaded() {
    if (AutoHide && isVisible()) hide();
}

void TZeph_statusbar::CheckAutoHide(const QPoint& cursor) {
    if (!AutoHide) return;
    const QRect bar(mapToGlobal(QPoint(0, 0)), size());
    // This uses the bar's own hidden flag rather than isVisible, so a bar whose window is not
    // shown yet still counts as shown and is judged by its own state.
    const bool visible = !isHidden();
    const bool after = StatusBarVisibleAfter(bar, cursor, visible);
    if (after != visible) setVisible(after);
}

int TZeph_statusbar::AddPanel(int width) {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setFixedWidth(width);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    addWidget(label);
    FPanels.append(label);
    // The returned index is the panel's position in FPanels, the one Panel, SetPanelText and
    // PanelText take.
    return static_cast<int>(FPanels.size()) - 1;
}

QLabel* TZeph_statusbar::Panel(int index) const {
    // QList::value returns nullptr for any index outside the list, negative ones included.
    return FPanels.value(index, nullptr);
}

void TZeph_statusbar::SetPanelText(int index, const QString& text) {
    if (QLabel* panel = Panel(index)) panel->setText(text);
}

QString TZeph_statusbar::PanelText(int index) const {
    const QLabel* panel = Panel(index);
    return panel != nullptr ? panel->text() : QString();
}

void TZeph_statusbar::enterEvent(QEnterEvent* event) {
    if (OnMouseEnter) OnMouseEnter(this);
    QStatusBar::enterEvent(event);
}

void TZeph_statusbar::leaveEvent(QEvent* event) {
    if (OnMouseLeave) OnMouseLeave(this);
    QStatusBar::leaveEvent(event);
}
