/*
 * Links Qt widgets to the control layer. It passes mouse events to callbacks in integer widget
 * coordinates and reads a widget's palette and font as TColor and TFont. TZeph_ParentLook keeps
 * event filters on a control and its parent and reports parent colour or font changes only when a
 * value differs. TZeph_ControlLink moves a follower widget so it keeps its recorded offset from a
 * linked control. TLookReader and TLookWriter read and write key=value lines, and ReadFont and
 * WriteFont use the same four keys.
 */
#include "components/controls/Zeph_visualbase.h"

#include "platform/exception.h"
#include "platform/numtext.h"
#include "platform/stringlist.h"

#include <QEvent>
#include <QMouseEvent>

// With no handler the event is ignored. The float local position is rounded to whole pixels before
// the handler is called.
void FireMouseEvent(const TMouseEvent& handler, QObject* sender, const QMouseEvent* event) {
    if (!handler) return;
    const QPoint p = event->position().toPoint();
    handler(sender, event->button(), event->modifiers(), p.x(), p.y());
}

TZeph_Custom_PaintBox::TZeph_Custom_PaintBox(QWidget* parent)
    : TZeph_VisualControl<QWidget>(parent) {}

TZeph_Custom_Panel::TZeph_Custom_Panel(QWidget* parent) : TZeph_VisualControl<QWidget>(parent) {}

TZeph_Custom_Edit::TZeph_Custom_Edit(QWidget* parent) : TZeph_VisualControl<QLineEdit>(parent) {}

TZeph_Custom_Label::TZeph_Custom_Label(QWidget* parent) : TZeph_VisualControl<QLabel>(parent) {
    setTextFormat(Qt::PlainText);
}

TColor WidgetColor(const QWidget* widget) {
    return FromQColor(widget->palette().color(widget->backgroundRole()));
}

// A pixel-sized font of 16 px becomes qRound(16*72/96) = 12 points, and a point size of 10.5 is
// rounded to 11.
TFont WidgetFont(const QWidget* widget) {
    const QFont f = widget->font();
    TFont font;
    font.Name = f.family();
    // Sizes are points of a 96-dpi desktop, as TFont::ToQFont makes them pixels.
    font.Size = f.pixelSize() > 0 ? qRound(f.pixelSize() * 72.0 / 96.0) : qRound(f.pointSizeF());
    font.Style = (f.bold() ? fsBold : 0) | (f.italic() ? fsItalic : 0) |
                 (f.underline() ? fsUnderline : 0) | (f.strikeOut() ? fsStrikeOut : 0);
    font.Color = FromQColor(widget->palette().color(widget->foregroundRole()));
    return font;
}

// The look object is a child of the control, so it is deleted with it. The parent's starting
// colour and font are stored without a report, so later reports fire only on a real change.
TZeph_ParentLook::TZeph_ParentLook(QWidget* control) : QObject(control), FControl(control) {
    control->installEventFilter(this);
    FParent = control->parentWidget();
    if (!FParent) return;
    FParent->installEventFilter(this);
    FColor = WidgetColor(FParent);
    FFont = WidgetFont(FParent);
}

bool TZeph_ParentLook::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FControl && event->type() == QEvent::ParentChange)
        Watch();
    else if (watched == FParent &&
             (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange))
        Report();
    // Returning false lets every event go on to its own target.
    return false;
}

void TZeph_ParentLook::Watch() {
    // On a reparent the filter moves to the new parent. Report then compares against the old
    // parent's values, so a differing new parent fires the callbacks. A null new parent keeps the
    // old values.
    if (FParent == FControl->parentWidget()) return;
    if (FParent) FParent->removeEventFilter(this);
    FParent = FControl->parentWidget();
    if (FParent) FParent->installEventFilter(this);
    Report();
}

void TZeph_ParentLook::Report() {
    if (!FParent) return;
    const TColor color = WidgetColor(FParent);
    const TFont font = WidgetFont(FParent);
    // The stored value is updated before its callback runs, and the colour is handled before the
    // font.
    if (color != FColor) {
        FColor = color;
        if (OnColorChange) OnColorChange(color);
    }
    if (font != FFont) {
        FFont = font;
        if (OnFontChange) OnFontChange(font);
    }
}

TZeph_ControlLink::TZeph_ControlLink(QWidget* follower) : QObject(follower), FFollower(follower) {}

void TZeph_ControlLink::SetLinked(QWidget* control) {
    // Linking the same control again does nothing, and a null control only unlinks. Offsets are
    // measured when linking, so the follower's position at that moment sets the distance kept.
    if (control == FLinked) return;
    if (FLinked) FLinked->removeEventFilter(this);
    FLinked = control;
    if (!control) return;
    control->installEventFilter(this);
    RecordOffsets();
}

void TZeph_ControlLink::RecordOffsets() {
    if (!FLinked) return;
    // Example: follower x=120 and linked x=100 give FLeft=20. When the linked control moves to
    // x=150, Follow puts the follower at 170 at its unchanged size.
    FLeft = FFollower->x() - FLinked->x();
    FTop = FFollower->y() - FLinked->y();
}

void TZeph_ControlLink::Follow() {
    if (!FLinked) return;
    FFollower->setGeometry(FLinked->x() + FLeft, FLinked->y() + FTop, FFollower->width(),
                           FFollower->height());
}

bool TZeph_ControlLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FLinked) {
        switch (event->type()) {
        case QEvent::EnabledChange:
            if (OnEnabledChange) OnEnabledChange(FLinked->isEnabled());
            break;
        case QEvent::Move:
        case QEvent::Resize:
            Follow();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

TLookReader::TLookReader(const QString& text) {
    platform::TStringList list;
    list.SetText(text);
    FLines = list.Items();
}

// The first line whose text before its first '=' matches the key without case wins. The value is
// the rest of the line, so it may hold further '=' signs. A missing key gives an empty string.
QString TLookReader::Value(const QString& key) const {
    for (const QString& line : FLines) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

int TLookReader::Int(const QString& key) const {
    const QString v = Value(key);
    int i = 0;
    if (!platform::TryStrToInt(v, i))
        throw platform::Exception(QStringLiteral("'") + v +
                                  QStringLiteral("' is not a valid integer value"));
    return i;
}

// Besides true and false in any case, any number counts, with non-zero meaning true, so the
// writer's -1 and 0 read back correctly. Other text throws.
bool TLookReader::Bool(const QString& key) const {
    const QString v = Value(key);
    if (v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (v.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    double d = 0;
    if (platform::TryStrToFloat(v, d)) return d != 0;
    throw platform::Exception(QStringLiteral("'") + v +
                              QStringLiteral("' is not a valid boolean value"));
}

QString TLookReader::Text(const QString& key) const {
    return Value(key);
}

// The keys are read one by one, so a throw on a later key leaves the font partly filled. Style
// keeps only its low four bits.
void TLookReader::ReadFont(const QString& prefix, TFont& font) const {
    font.Name = Text(prefix + QStringLiteral("_name"));
    font.Size = Int(prefix + QStringLiteral("_size"));
    font.Color = Int(prefix + QStringLiteral("_color"));
    font.Style = Int(prefix + QStringLiteral("_style")) & 0xF;
}

void TLookWriter::Text(const QString& key, const QString& value) {
    FText += key + QLatin1Char('=') + value + QStringLiteral("\r\n");
}

void TLookWriter::Int(const QString& key, int value) {
    Text(key, QString::number(value));
}

void TLookWriter::Bool(const QString& key, bool value) {
    Text(key, value ? QStringLiteral("-1") : QStringLiteral("0"));
}

void TLookWriter::WriteFont(const QString& prefix, const TFont& font) {
    Text(prefix + QStringLiteral("_name"), font.Name);
    Int(prefix + QStringLiteral("_size"), font.Size);
    Int(prefix + QStringLiteral("_color"), font.Color);
    Int(prefix + QStringLiteral("_style"), font.Style);
}
