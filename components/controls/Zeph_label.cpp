/*
 * Draws and drives a transparent text label. PaintLabel draws an optional shadow and then the
 * caption from a TLabelLook, and the address helpers turn the GotoUrl text into a URL and decide
 * whether it may be opened. The widget keeps the look in FLook. It swaps the font colour to
 * ColorMouse on enter and back to FRememberedColor on leave. A left-button release inside it opens
 * the address through the replaceable OpenUrl before firing OnClick. Settings carries the hover
 * colour, the shadow and both fonts as keyed text.
 */
#include "components/controls/Zeph_label.h"

#include <QDesktopServices>
#include <QMouseEvent>

TRect LabelShadowRect(int width, int height, int shadowOffset) {
    // With the default offset of -2 and a 100x20 label this gives {2, 2, 102, 22}: the shadow lies
    // 2 pixels right of and below the caption.
    return {-shadowOffset, -shadowOffset, width - shadowOffset, height - shadowOffset};
}

namespace {

unsigned LabelTextFlags(const TLabelLook& look) {
    // Tabs are always expanded. With neither the right nor the centre flag set, the text is
    // left-aligned.
    unsigned flags = DT_EXPANDTABS;
    if (look.WordWrap) flags |= DT_WORDBREAK;
    if (look.Alignment == taRightJustify) flags |= DT_RIGHT;
    if (look.Alignment == taCenter) flags |= DT_CENTER;
    return flags;
}

} // namespace

void PaintLabel(TCanvas& canvas, const TLabelLook& look, int width, int height, QPoint origin) {
    canvas.Brush.Style = TCanvas::bsClear;
    if (look.Shadow) {
        canvas.Font = look.FontShadow;
        // A non-zero angle rotates only the shadow; the caption below is drawn unrotated in the
        // client rectangle.
        if (look.Angle == 0) {
            TRect r = LabelShadowRect(width, height, look.ShadowOffset);
            // The shadow wraps whatever WordWrap holds, because DT_WORDBREAK is added here
            // unconditionally.
            canvas.DrawText(look.Caption, r, LabelTextFlags(look) | DT_WORDBREAK);
        } else {
            canvas.TextOutRotated(origin.x(), origin.y(), look.Caption, look.Angle * 10);
        }
    }
    canvas.Font = look.Font;
    // Only the canvas's copy of the font turns grey; FLook keeps its colour.
    if (!look.Enabled) canvas.Font.Color = clGrayText;
    TRect r{0, 0, width, height};
    canvas.DrawText(look.Caption, r, LabelTextFlags(look));
}

QString LabelAddress(const QString& gotoUrl) {
    const QString t = gotoUrl.trimmed();
    if (t.contains(QLatin1String("http:"), Qt::CaseInsensitive) ||
        t.startsWith(QLatin1String("https:"), Qt::CaseInsensitive) ||
        t.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return gotoUrl;
    return QStringLiteral("http://") + gotoUrl;
}

bool IsOpenableAddress(const QUrl& url) {
    // Any other scheme, or an invalid URL, gives false. A mailto address needs a path, and an http
    // or https address needs a host.
    if (!url.isValid()) return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

TZeph_label::TZeph_label(QWidget* parent)
    : TZeph_Custom_Label(parent), FLink(new TZeph_ControlLink(this)) {
    Version = QStringLiteral("1.0");
    // Seeded so that a leave before any enter restores the starting font colour.
    FRememberedColor = FLook.Font.Color;
    setAttribute(Qt::WA_TranslucentBackground);
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // Unlike the button, the link toggles the widget's real enabled state, and paintEvent copies
    // that state into the look.
    FLink->OnEnabledChange = [this](bool enabled) { setEnabled(enabled); };
}

void TZeph_label::SetCaption(const QString& value) {
    // Both the label's own text and FLook.Caption are set; painting reads only FLook.Caption.
    setText(value);
    Change(FLook.Caption, value);
}

QString TZeph_label::Settings() const {
    TLookWriter w;
    w.Int(QStringLiteral("colormouse"), FLook.ColorMouse);
    w.Bool(QStringLiteral("shadow"), FLook.Shadow);
    w.Int(QStringLiteral("shadowoffset"), FLook.ShadowOffset);
    w.WriteFont(QStringLiteral("font"), FLook.Font);
    w.WriteFont(QStringLiteral("fontshadow"), FLook.FontShadow);
    return w.Result();
}

void TZeph_label::Settings(const QString& s) {
    const TLookReader r(s);
    SetColorMouse(r.Int(QStringLiteral("colormouse")));
    SetShadow(r.Bool(QStringLiteral("shadow")));
    SetShadowOffset(r.Int(QStringLiteral("shadowoffset")));
    // Fonts change key by key, so a failure keeps what was read before it.
    r.ReadFont(QStringLiteral("font"), FLook.Font);
    r.ReadFont(QStringLiteral("fontshadow"), FLook.FontShadow);
    update();
}

void TZeph_label::Click() {
    if (FGotoUrl.isEmpty()) return;
    // The rewritten address replaces FGotoUrl, so it already carries its scheme on later clicks.
    FGotoUrl = LabelAddress(FGotoUrl);
    const QUrl url(FGotoUrl.trimmed(), QUrl::StrictMode);
    // A failure to open is not reported, as before; a refused address is not opened at all.
    if (IsOpenableAddress(url) && OpenUrl) OpenUrl(url);
    if (OnClick) OnClick(this);
}

void TZeph_label::paintEvent(QPaintEvent*) {
    // Refreshed on every paint, so the greyed text follows enable changes made anywhere.
    FLook.Enabled = isEnabled();
    PaintOffscreen([this](TCanvas& canvas) { PaintLabel(canvas, FLook, width(), height(), pos()); },
                   true);
}

void TZeph_label::changeEvent(QEvent* event) {
    TZeph_Custom_Label::changeEvent(event);
    // Repaints so that the grey disabled text appears or disappears at once.
    if (event->type() == QEvent::EnabledChange) update();
}

void TZeph_label::resizeEvent(QResizeEvent* event) {
    TZeph_Custom_Label::resizeEvent(event);
    FLink->RecordOffsets();
}

void TZeph_label::enterEvent(QEnterEvent* event) {
    // The colour is remembered only when it differs from ColorMouse, so a second enter without a
    // leave cannot store the hover colour as the one to restore.
    if (FLook.Font.Color != FLook.ColorMouse) {
        FRememberedColor = FLook.Font.Color;
        FLook.Font.Color = FLook.ColorMouse;
        update();
    }
    TZeph_Custom_Label::enterEvent(event);
}

void TZeph_label::leaveEvent(QEvent* event) {
    if (FLook.Font.Color != FRememberedColor) {
        FLook.Font.Color = FRememberedColor;
        update();
    }
    TZeph_Custom_Label::leaveEvent(event);
}

void TZeph_label::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Click();
    TZeph_Custom_Label::mouseReleaseEvent(event);
}
