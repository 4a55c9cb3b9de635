#pragma once
// TZeph_gradient: a borderless panel painted with a two-colour gradient over its whole area. It
// can take a rounded shape and can hide itself while the mouse is away from it.

#include "components/controls/Zeph_graphics.h"
#include "components/controls/Zeph_visualbase.h"

#include <QTimer>

// Whether the cursor lies strictly inside the area whose top-left screen point is origin: a
// cursor on the left or top edge counts as outside.
bool CursorInside(const QPoint& origin, const QSize& size, const QPoint& cursor);

class TZeph_gradient : public TZeph_Custom_Panel {
public:
    explicit TZeph_gradient(QWidget* parent = nullptr);

    // The panel's own colour.
    TColor Color() const { return FColor; }
    void SetColor(TColor value) { FColor = value; }
    // With ParentColor the panel takes its parent's colour when it is set and whenever the
    // parent's changes; off at creation.
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool value);
    // The panel takes the parent's colour: a start colour that equalled the panel's colour moves
    // along, a different one stays.
    void ParentColorChanged(TColor parentColor);
    TColor ColorStart() const { return FColorStart; }
    // Also becomes the panel's Color.
    void SetColorStart(TColor value);
    TColor ColorEnd() const { return FColorEnd; }
    void SetColorEnd(TColor value) { Change(FColorEnd, value); }
    TGradientStyle GradientStyle() const { return FGradientStyle; }
    void SetGradientStyle(TGradientStyle value) { Change(FGradientStyle, value); }
    bool AutoHide() const { return FAutoHide; }
    void SetAutoHide(bool value) { FAutoHide = value; }
    bool Elliptic() const { return FElliptic; }
    void SetElliptic(bool value);
    int EllipticRadius() const { return FEllipticRadius; }
    void SetEllipticRadius(int value);

    // Called once the form has set the properties: an auto-hiding panel starts hidden.
    void Loaded();
    // The auto-hide check of each timer tick, with the cursor's screen position.
    void CheckAutoHide(const QPoint& cursor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TColor FColor = clBtnFace;
    TColor FColorStart = clBtnFace;
    TColor FColorEnd = clWhite;
    TGradientStyle FGradientStyle = gsHorCenter;
    bool FAutoHide = false;
    bool FElliptic = false;
    int FEllipticRadius = 5;
    bool FParentColor = false;
    QTimer* FTimer;
    TZeph_ParentLook* FParentLook;
};
