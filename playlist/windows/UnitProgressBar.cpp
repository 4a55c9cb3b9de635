/*
 * Drives two frameless tool windows that stay on top and show progress without taking the
 * keyboard. TUnitProgressBarFrm takes the client's work notifications: a Write ftpWorkBegin sets
 * the current-song gauge's range from the byte total and restarts the speed timer. Each ftpWork
 * then moves that gauge, rewrites the speed and, once Cancel has raised the flag, calls OnAbort.
 * Both windows are placed by CentreWidgetOn, which keeps the second window from covering the
 * first.
 */
#include "playlist/windows/UnitProgressBar.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace vyr {

// KB here is 1024 bytes: 1048576 bytes over 2000 ms gives 1024 / 2.0 = 512 KB/s. A zero or
// negative time returns 0 instead of dividing by it.
double UploadSpeed(std::int64_t bytes, std::int64_t elapsedMs) {
    if (elapsedMs <= 0) return 0.0;
    return static_cast<double>(bytes) / 1024.0 / (static_cast<double>(elapsedMs) / 1000.0);
}

// Always two decimals, so 512 becomes "512.00 KB/s".
QString UploadSpeedText(double kbPerSecond) {
    return QString::number(kbPerSecond, 'f', 2) + QStringLiteral(" KB/s");
}

namespace {

// Does nothing without an owner. shownFirst only matters when it is another widget, is visible and
// overlaps w after centring.
void CentreWidgetOn(QWidget* w, const QWidget* owner, const QWidget* shownFirst) {
    if (!owner) return;
    // Takes the layout's size first, so the width and height used for centring are the final ones.
    w->adjustSize();
    const QRect r = owner->frameGeometry();
    w->move(r.center() - QPoint(w->width() / 2, w->height() / 2));
    // Both progress windows are centred on the main window; the one that comes second goes
    // below the one already up, so that neither hides the other.
    if (shownFirst && shownFirst != w && shownFirst->isVisible() &&
        shownFirst->frameGeometry().intersects(w->frameGeometry())) {
        constexpr int Gap = 8;
        // bottom() is the first window's last pixel row, so +1 starts right below it and Gap adds
        // 8 more pixels; x stays centred.
        w->move(w->x(), shownFirst->frameGeometry().bottom() + 1 + Gap);
    }
}

// A gauge whose percentage is drawn white where the fill lies under it and in a dark colour where
// the empty part does, so that the text reads wherever the bar has got to. The whole batch's
// gauge is red, the current song's blue.
class TGauge : public QProgressBar {
public:
    TGauge(QColor fill, QColor textOnEmpty, QWidget* parent)
        : QProgressBar(parent), fFill(fill), fTextOnEmpty(textOnEmpty) {}

protected:
    // Draws the border, the white empty area and the fill by hand. With range 0..1000, value 250
    // and an inner width of 358, filled = 358*250/1000 = 89 pixels. The sums run in qint64 so the
    // product cannot overflow int. The value is clamped into the range, and an empty range (span
    // 0) draws no fill.
    void paintEvent(QPaintEvent*) override {
        static const QColor Border(0x83, 0x96, 0xb3);
        static const QColor Empty(Qt::white);
        QPainter p(this);
        p.setPen(Border);
        p.setBrush(Empty);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        const QRect inner = rect().adjusted(1, 1, -1, -1);
        const qint64 span = qint64(maximum()) - minimum();
        const qint64 done = std::clamp<qint64>(qint64(value()) - minimum(), 0, span);
        const int filled = span > 0 ? int(inner.width() * done / span) : 0;
        const QRect filledPart(inner.topLeft(), QSize(filled, inner.height()));
        p.fillRect(filledPart, fFill);
        if (!isTextVisible()) return;
        const QString percent = text();
        p.setFont(font());
        // The text is drawn twice in one place, white clipped to the fill and then fTextOnEmpty
        // clipped to the rest, so each glyph takes the colour of what lies under it.
        p.setClipRect(filledPart);
        p.setPen(Empty);
        p.drawText(inner, Qt::AlignCenter, percent);
        p.setClipRegion(QRegion(inner).subtracted(filledPart));
        p.setPen(fTextOnEmpty);
        p.drawText(inner, Qt::AlignCenter, percent);
    }

private:
    const QColor fFill;
    const QColor fTextOnEmpty;
};

QLabel* Caption(const char* text, QWidget* parent) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

TUnitProgressBarFrm::TUnitProgressBarFrm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("UnitProgressBarFrm"));
    // Nothing in it takes input: shown, it leaves the keyboard where the person had it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The wait cursor shows whenever the pointer is over the window.
    setCursor(Qt::WaitCursor);
    auto* layout = new QGridLayout(this);
    lblSpeed = new QLabel(this);
    lblSpeed->setObjectName(QStringLiteral("lblSpeed"));
    gCurrentProgress = new TGauge(QColor(0x3d, 0x6f, 0xb6), QColor(0x1d, 0x24, 0x30), this);
    gCurrentProgress->setObjectName(QStringLiteral("gCurrentProgress"));
    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    gWholeProgress = new TGauge(QColor(0xc0, 0x00, 0x00), QColor(0xc0, 0x00, 0x00), this);
    gWholeProgress->setObjectName(QStringLiteral("gWholeProgress"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Hidden at first; a click only raises the cancel flag, and the next ftpWork acts on it.
    btnCancel->hide();
    for (QProgressBar* g : {gCurrentProgress, gWholeProgress}) {
        g->setMinimumWidth(360);
        // A 0..1 range at 0 shows an empty gauge until ftpWorkBegin sets the real range.
        g->setRange(0, 1);
        g->setValue(0);
    }
    layout->addWidget(Caption("Current Song", this), 0, 0);
    layout->addWidget(lblSpeed, 0, 1, Qt::AlignRight);
    layout->addWidget(gCurrentProgress, 1, 0, 1, 2);
    layout->addWidget(Caption("Whole Progress", this), 2, 0);
    layout->addWidget(lblCount, 2, 1, Qt::AlignRight);
    layout->addWidget(gWholeProgress, 3, 0, 1, 2);
    layout->addWidget(btnCancel, 4, 1, Qt::AlignRight);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TUnitProgressBarFrm::CentreOn(const QWidget* owner, const QWidget* shownFirst) {
    CentreWidgetOn(this, owner, shownFirst);
}

// Read notifications leave the gauge alone, and a negative count counts as 0. fScale grows in
// steps of 1024 until the total fits an int: 5,000,000,000 bytes is above INT_MAX, so fScale
// becomes 1024 and the range is 0..4,882,812. Clearing the cancel flag here ties a cancel to one
// upload.
void TUnitProgressBarFrm::ftpWorkBegin(TWorkMode mode, std::int64_t count) {
    if (mode != TWorkMode::Write) return;
    fTotal = std::max<std::int64_t>(count, 0);
    fScale = 1;
    while (fTotal / fScale > std::numeric_limits<int>::max()) fScale *= 1024;
    gCurrentProgress->setRange(0, static_cast<int>(fTotal / fScale));
    gCurrentProgress->setValue(0);
    fUploadStartTime.start();
    fUploadCancelled = false;
}

// count is bytes done so far, so the speed is the average since ftpWorkBegin. Before any begin the
// timer is invalid, elapsed is 0 and the speed is 0. The value is clamped to fTotal and divided by
// the same fScale as the range, so it never passes the maximum.
void TUnitProgressBarFrm::ftpWork(TWorkMode mode, std::int64_t count) {
    const std::int64_t elapsed = fUploadStartTime.isValid() ? fUploadStartTime.elapsed() : 0;
    const double speed = UploadSpeed(count, elapsed);
    if (mode == TWorkMode::Write) {
        gCurrentProgress->setValue(static_cast<int>(std::min(count, fTotal) / fScale));
        lblSpeed->setText(UploadSpeedText(speed));
    }
    // Runs for Read notifications too, and again on every notification while the flag stays set;
    // does nothing when OnAbort is empty.
    if (fUploadCancelled && OnAbort) OnAbort();
}

void TUnitProgressBarFrm::btnCancelClick() {
    fUploadCancelled = true;
}

TfrmSinglePgBar::TfrmSinglePgBar(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmSinglePgBar"));
    // Same window kind as TUnitProgressBarFrm: it does not take focus when shown.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    lblTips = new QLabel(this);
    lblTips->setObjectName(QStringLiteral("lblTips"));
    lblTips->setTextFormat(Qt::PlainText);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setMinimumWidth(360);
    layout->addWidget(lblTips);
    layout->addWidget(ProgressBar);
}

void TfrmSinglePgBar::CentreOn(const QWidget* owner, const QWidget* shownFirst) {
    CentreWidgetOn(this, owner, shownFirst);
}

} // namespace vyr
