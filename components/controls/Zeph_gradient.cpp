/*
 * Draws a self-painted panel filled with a gradient from its start colour to its end colour,
 * optionally clipped to a rounded shape. When auto-hide is on, the panel shows itself while the
 * cursor is inside its area and hides itself otherwise. A 100 ms timer drives that check. The
 * parent-look helper reports changes to the parent's colour, and the panel takes them only while
 * ParentColor is on.
 */
#include "components/controls/Zeph_gradient.h"

#include <QCursor>

bool CursorInside(const QPoint& origin, const QSize& size, const QPoint& cursor) {
    return origin.x() < cursor.x() && cursor.x() < origin.x() + size.width() &&
           origin.y() < cursor.y() && cursor.y() < origin.y() + size.height();
}

TZeph_gradient::TZeph_gradient(QWidget* parent)
    : TZeph_Custom_Panel(parent), FTimer(new QTimer(this)),
      FParentLook(new TZeph_ParentLook(this)) {
    Version = QStringLiteral("1.0");
    FParentLook->OnColorChange = [this](TColor color) {
        if (FParentColor) ParentColorChanged(color);
    };
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(125, 125);
    FTimer->setInterval(100);
    // Each tick reads the global cursor position, so the check still works while the panel is
    // hidden and gets no mouse events.
    QObject::connect(FTimer, &QTimer::timeout, this, [this] { CheckAutoHide(QCursor::pos()); });
    FTimer->start();
}

void TZeph_gradient::SetParentColor(bool value) {
    FParentColor = value;
    if (value && parentWidget()) ParentColorChanged(FParentLook->Color());
}

void TZeph_gradient::ParentColorChanged(TColor parentColor) {
    // The comparison must come before FColor is overwritten. With FColor and FColorStart both
    // clBtnFace and a white parent, both become white. With a red start colour, only FColor
    // becomes white.
    const bool follow = FColor == FColorStart;
    FColor = parentColor;
    if (follow) SetColorStart(parentColor);
}

void TZeph_gradient::SetColorStart(TColor value) {
    if (Change(FColorStart, value)) FColor = value;
}

void TZeph_gradient::SetElliptic(bool value) {
    if (Change(FElliptic, value)) ApplyWindowRegion(FElliptic, FEllipticRadius);
}

void TZeph_gradient::SetEllipticRadius(int value) {
    if (Change(FEllipticRadius, value)) ApplyWindowRegion(FElliptic, FEllipticRadius);
}

void TZeph_gradient::Loaded() {
    if (FAutoHide && isVisible()) hide();
}

void TZeph_gradient::CheckAutoHide(const QPoint& cursor) {
    if (!FAutoHide) return;
    // A hidden child has no screen position of its own; its parent's mapping still holds.
    const QPoint origin = parentWidget() ? parentWidget()->mapToGlobal(pos()) : pos();
    const bool inside = CursorInside(origin, size(), cursor);
    if (inside && isHidden())
        show();
    else if (!inside && !isHidden())
        hide();
}

void TZeph_gradient::paintEvent(QPaintEvent*) {
    PaintOffscreen([this](TCanvas& canvas) {
        PaintGradient(canvas, {0, 0, width(), height()}, FColorStart, FColorEnd, FGradientStyle);
    });
}

// The window region depends on the size, so it is rebuilt after every resize, once the base class
// has handled it.
void TZeph_gradient::resizeEvent(QResizeEvent* event) {
    TZeph_Custom_Panel::resizeEvent(event);
    ApplyWindowRegion(FElliptic, FEllipticRadius);
}
