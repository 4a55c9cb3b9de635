#pragma once
// The visual half of the library's base classes: paint box, panel, edit and label, each with a
// version text, a shutdown notification and mouse enter and leave events. Also the pieces that
// several controls share: following a linked control, and the look text (key=value lines,
// Booleans as "0" and "-1") that the button and the label save and restore.

#include "components/controls/Zeph_canvas.h"
#include "components/controls/Zeph_graphics.h"

#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TMouseEvent = std::function<void(QObject* Sender, Qt::MouseButton Button,
                                       Qt::KeyboardModifiers Shift, int X, int Y)>;

class QMouseEvent;
// Fires a mouse event handler, if assigned, with the event's button, modifiers and point.
void FireMouseEvent(const TMouseEvent& handler, QObject* sender, const QMouseEvent* event);

template <class TBase> class TZeph_VisualControl : public TBase {
public:
    using TBase::TBase;

    // Release text of the concrete control, set by its constructor.
    QString Version;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    // Fired by SessionEnding() (the desktop session or the process is ending).
    TNotifyEvent OnShutDown;

    void SessionEnding() {
        if (OnShutDown) OnShutDown(this);
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        Q_UNUSED(event);
        if (OnMouseEnter) OnMouseEnter(this);
    }
    void leaveEvent(QEvent* event) override {
        Q_UNUSED(event);
        if (OnMouseLeave) OnMouseLeave(this);
    }
    // Paints through the canvas into the control's own off-screen image, then copies the image
    // in one operation. A transparent control starts from a clear image.
    void PaintOffscreen(const std::function<void(TCanvas&)>& paint, bool transparent = false) {
        const QImage::Format format =
            transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
        if (FBitmap.size() != this->size() || FBitmap.format() != format)
            FBitmap = QImage(this->size().expandedTo(QSize(1, 1)), format);
        if (transparent) FBitmap.fill(Qt::transparent);
        {
            TCanvas canvas(FBitmap);
            paint(canvas);
        }
        QPainter(this).drawImage(0, 0, FBitmap);
    }
    // Gives the window its shape (see RoundedRegion).
    void ApplyWindowRegion(bool elliptic, int radius) {
        if (elliptic)
            this->setMask(RoundedRegion(true, this->width(), this->height(), radius));
        else
            this->clearMask();
    }
    // Stores a property value; repaints and gives true only when it changed.
    template <class T, class U> bool Change(T& field, const U& value) {
        if (field == value) return false;
        field = value;
        this->update();
        return true;
    }

private:
    QImage FBitmap;
};

class TZeph_Custom_PaintBox : public TZeph_VisualControl<QWidget> {
public:
    explicit TZeph_Custom_PaintBox(QWidget* parent = nullptr);
};

class TZeph_Custom_Panel : public TZeph_VisualControl<QWidget> {
public:
    explicit TZeph_Custom_Panel(QWidget* parent = nullptr);
};

class TZeph_Custom_Edit : public TZeph_VisualControl<QLineEdit> {
public:
    explicit TZeph_Custom_Edit(QWidget* parent = nullptr);
};

// Shows its caption as plain text: captions may carry text from outside.
class TZeph_Custom_Label : public TZeph_VisualControl<QLabel> {
public:
    explicit TZeph_Custom_Label(QWidget* parent = nullptr);
};

// Keeps a control (the follower) at a fixed offset from another control of the same parent and
// reports that control's enabled state. The link lapses by itself when the linked control goes.
class TZeph_ControlLink : public QObject {
public:
    explicit TZeph_ControlLink(QWidget* follower);

    QWidget* Linked() const { return FLinked.data(); }
    // Links to control (none with nullptr) and records the follower's offsets from it.
    void SetLinked(QWidget* control);
    // Records the follower's present offsets from the linked control.
    void RecordOffsets();
    // Moves the follower to its offsets from the linked control.
    void Follow();

    // The linked control's enabled state changed.
    std::function<void(bool enabled)> OnEnabledChange;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* FFollower;
    QPointer<QWidget> FLinked;
    int FLeft = 0;
    int FTop = 0;
};

// The colour of a widget as a control's parent gives it (the colour of its background) and its
// font with the colour of its text, in the controls' own terms.
TColor WidgetColor(const QWidget* widget);
TFont WidgetFont(const QWidget* widget);

// Watches a control's parent for changes of its colour and its font, as the parent's own palette
// and font change events report them, and moves along when the control gets another parent (a
// new parent's look counts as a change). Each change is reported once, with the new value.
class TZeph_ParentLook : public QObject {
public:
    explicit TZeph_ParentLook(QWidget* control);

    // The parent's colour and font as last seen.
    TColor Color() const { return FColor; }
    const TFont& Font() const { return FFont; }

    std::function<void(TColor color)> OnColorChange;
    std::function<void(const TFont& font)> OnFontChange;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Watch();
    void Report();

    QWidget* FControl;
    QPointer<QWidget> FParent;
    TColor FColor = clBtnFace;
    TFont FFont;
};

// Reads a look text. Number and Boolean reads of a missing key or a value that does not convert
// raise platform::Exception with the conversion's message.
class TLookReader {
public:
    explicit TLookReader(const QString& text);
    int Int(const QString& key) const;
    bool Bool(const QString& key) const;
    QString Text(const QString& key) const;
    // "<prefix>_name", "_size", "_color", "_style", each applied as soon as it is read.
    void ReadFont(const QString& prefix, TFont& font) const;

private:
    QString Value(const QString& key) const;
    QStringList FLines;
};

class TLookWriter {
public:
    void Int(const QString& key, int value);
    void Bool(const QString& key, bool value);
    void Text(const QString& key, const QString& value);
    void WriteFont(const QString& prefix, const TFont& font);
    // Every line ended by CR LF.
    QString Result() const { return FText; }

private:
    QString FText;
};
