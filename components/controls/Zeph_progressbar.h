#pragma once
// TZeph_progressbar: a progress bar painted on a paint box: the filled part shows a two-colour
// gradient, the rest a background colour, optional step separators divide the bar into equal
// cells, a border frames it and a caption or the value itself is written over it.

#include "components/controls/Zeph_graphics.h"
#include "components/controls/Zeph_visualbase.h"

struct TProgressLook {
    double Min = 0;
    double Max = 100;
    double Position = 0;
    TColor ColorBack = clBlack;
    TColor ColorStart = 0x00FF00;
    TColor ColorEnd = 0x0000FF;
    bool ValueAsText = false;
    QString AddToText = QStringLiteral("%");
    bool Vertical = false;
    int BorderWidth = 1;
    TColor ColorBorder = clGray;
    TAlignment Alignment = taCenter;
    QString Caption;
    int Steps = 0;
    TFont Font = [] {
        TFont f;
        f.Color = clWhite;
        return f;
    }();
};

// The filled fraction 0..1; with steps, whole cells only.
double ProgressFraction(double min, double max, double position, int steps);
// The part that shows the background colour instead of the gradient.
TRect ProgressBackRect(int width, int height, double fraction, bool vertical);
// The separator lines between the cells.
std::vector<TFigure> ProgressSeparators(int width, int height, int steps, int borderWidth,
                                        bool vertical, TColor color);
// The border's rectangle (drawn when the border width is at least 1).
TRect ProgressBorderRect(int width, int height, int borderWidth);
// The text: the value with two decimals and AddToText, or the caption.
QString ProgressText(const TProgressLook& look, int height);
// Where the text of the given size starts.
QPoint ProgressTextOrigin(int width, int height, int borderWidth, TAlignment alignment,
                          int textWidth, int textHeight);
void PaintProgressBar(TCanvas& canvas, const TProgressLook& look, int width, int height);

class TZeph_progressbar : public TZeph_Custom_PaintBox {
public:
    explicit TZeph_progressbar(QWidget* parent = nullptr);

    const TProgressLook& Look() const { return FLook; }

    double Min() const { return FLook.Min; }
    // Max follows a minimum above it; the position is kept inside.
    void SetMin(double value);
    double Max() const { return FLook.Max; }
    // Min follows a maximum below it; the position is kept inside.
    void SetMax(double value);
    double Position() const { return FLook.Position; }
    // Limited to Max, then to Min.
    void SetPosition(double value);
    TColor ColorBack() const { return FLook.ColorBack; }
    void SetColorBack(TColor value) { Change(FLook.ColorBack, value); }
    TColor ColorStart() const { return FLook.ColorStart; }
    void SetColorStart(TColor value) { Change(FLook.ColorStart, value); }
    TColor ColorEnd() const { return FLook.ColorEnd; }
    void SetColorEnd(TColor value) { Change(FLook.ColorEnd, value); }
    bool ValueAsText() const { return FLook.ValueAsText; }
    void SetValueAsText(bool value) { Change(FLook.ValueAsText, value); }
    QString AddToText() const { return FLook.AddToText; }
    void SetAddToText(const QString& value) { Change(FLook.AddToText, value); }
    bool Vertical() const { return FLook.Vertical; }
    void SetVertical(bool value) { Change(FLook.Vertical, value); }
    int BorderWidth() const { return FLook.BorderWidth; }
    void SetBorderWidth(int value) { Change(FLook.BorderWidth, value); }
    TColor ColorBorder() const { return FLook.ColorBorder; }
    void SetColorBorder(TColor value) { Change(FLook.ColorBorder, value); }
    TAlignment Alignment() const { return FLook.Alignment; }
    void SetAlignment(TAlignment value);
    QString Caption() const { return FLook.Caption; }
    void SetCaption(const QString& value);
    int Steps() const { return FLook.Steps; }
    // A negative count becomes 0.
    void SetSteps(int value) { Change(FLook.Steps, qMax(0, value)); }
    const TFont& Font() const { return FLook.Font; }
    void SetFont(const TFont& value) { Change(FLook.Font, value); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TProgressLook FLook;
};
