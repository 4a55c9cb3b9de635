#pragma once
// TZeph_label: a transparent text label that draws a drop shadow under its caption, changes its
// text colour while the mouse is over it, can open an address when clicked, can follow a linked
// control's moves and enabled state, and saves its look as key=value text.

#include "components/controls/Zeph_visualbase.h"

#include <QUrl>

struct TLabelLook {
    QString Caption;
    TAlignment Alignment = taLeftJustify;
    bool WordWrap = false;
    bool Enabled = true;
    TColor ColorMouse = 0xFF0000;
    bool Shadow = true;
    int ShadowOffset = -2;
    int Angle = 0;
    TFont Font = [] {
        TFont f;
        f.Color = clBlack;
        return f;
    }();
    TFont FontShadow = [] {
        TFont f;
        f.Color = clGray;
        return f;
    }();
};

// The shadow's rectangle: the client rectangle moved by -shadowOffset on both axes.
TRect LabelShadowRect(int width, int height, int shadowOffset);
// Paints shadow and caption; origin is where the label sits on its parent (the rotated shadow
// is drawn at that point of the label's own canvas).
void PaintLabel(TCanvas& canvas, const TLabelLook& look, int width, int height, QPoint origin);

// The address a click opens: "http://" goes in front unless the text names http, https or
// mailto itself. The result is what the label keeps.
QString LabelAddress(const QString& gotoUrl);
// SECURITY: only web and mail addresses are handed to the desktop; anything else (files,
// programs, other schemes) is refused.
bool IsOpenableAddress(const QUrl& url);

class TZeph_label : public TZeph_Custom_Label {
public:
    explicit TZeph_label(QWidget* parent = nullptr);

    const TLabelLook& Look() const { return FLook; }

    QString Caption() const { return FLook.Caption; }
    void SetCaption(const QString& value);
    TAlignment Alignment() const { return FLook.Alignment; }
    void SetAlignment(TAlignment value) { Change(FLook.Alignment, value); }
    bool WordWrap() const { return FLook.WordWrap; }
    void SetWordWrap(bool value) { Change(FLook.WordWrap, value); }
    TColor ColorMouse() const { return FLook.ColorMouse; }
    void SetColorMouse(TColor value) { FLook.ColorMouse = value; }
    bool Shadow() const { return FLook.Shadow; }
    void SetShadow(bool value) { Change(FLook.Shadow, value); }
    int ShadowOffset() const { return FLook.ShadowOffset; }
    void SetShadowOffset(int value) { FLook.ShadowOffset = value; }
    QString GotoUrl() const { return FGotoUrl; }
    void SetGotoUrl(const QString& value) { FGotoUrl = value; }
    int Angle() const { return FLook.Angle; }
    void SetAngle(int value) { Change(FLook.Angle, value); }
    const TFont& Font() const { return FLook.Font; }
    void SetFont(const TFont& value) { Change(FLook.Font, value); }
    const TFont& FontShadow() const { return FLook.FontShadow; }
    void SetFontShadow(const TFont& value) { Change(FLook.FontShadow, value); }

    QWidget* LinkedTo() const { return FLink->Linked(); }
    void SetLinkedTo(QWidget* control) { FLink->SetLinked(control); }
    void FollowLinkedControl() { FLink->Follow(); }

    QString Settings() const;
    // A missing or unreadable number or Boolean raises platform::Exception at that key; the keys
    // before it stay applied.
    void Settings(const QString& s);

    TNotifyEvent OnClick;
    // How an address is opened; the desktop's handler unless replaced (tests replace it).
    std::function<bool(const QUrl&)> OpenUrl;

protected:
    // Opens the address, then fires OnClick; nothing at all happens without an address.
    void Click();
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TLabelLook FLook;
    QString FGotoUrl;
    TColor FRememberedColor = clBlack;
    TZeph_ControlLink* FLink;
};
