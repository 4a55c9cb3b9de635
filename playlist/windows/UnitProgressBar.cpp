#include "playlist/windows/UnitProgressBar.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

namespace vyr {

double UploadSpeed(std::int64_t bytes, std::int64_t elapsedMs) {
    if (elapsedMs <= 0) return 0.0;
    return static_cast<double>(bytes) / 1024.0 / (static_cast<double>(elapsedMs) / 1000.0);
}

QString UploadSpeedText(double kbPerSecond) {
    return QString::number(kbPerSecond, 'f', 2) + QStringLiteral(" KB/s");
}

namespace {

void CentreWidgetOn(QWidget* w, const QWidget* owner) {
    if (!owner) return;
    w->adjustSize();
    const QRect r = owner->frameGeometry();
    w->move(r.center() - QPoint(w->width() / 2, w->height() / 2));
}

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
    setCursor(Qt::WaitCursor);
    auto* layout = new QGridLayout(this);
    lblSpeed = new QLabel(this);
    lblSpeed->setObjectName(QStringLiteral("lblSpeed"));
    gCurrentProgress = new QProgressBar(this);
    gCurrentProgress->setObjectName(QStringLiteral("gCurrentProgress"));
    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    gWholeProgress = new QProgressBar(this);
    gWholeProgress->setObjectName(QStringLiteral("gWholeProgress"));
    gWholeProgress->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: red; }"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->hide();
    for (QProgressBar* g : {gCurrentProgress, gWholeProgress}) {
        g->setMinimumWidth(360);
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

void TUnitProgressBarFrm::CentreOn(const QWidget* owner) {
    CentreWidgetOn(this, owner);
}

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

void TUnitProgressBarFrm::ftpWork(TWorkMode mode, std::int64_t count) {
    const std::int64_t elapsed = fUploadStartTime.isValid() ? fUploadStartTime.elapsed() : 0;
    const double speed = UploadSpeed(count, elapsed);
    if (mode == TWorkMode::Write) {
        gCurrentProgress->setValue(static_cast<int>(std::min(count, fTotal) / fScale));
        lblSpeed->setText(UploadSpeedText(speed));
    }
    if (fUploadCancelled && OnAbort) OnAbort();
}

void TUnitProgressBarFrm::btnCancelClick() {
    fUploadCancelled = true;
}

TfrmSinglePgBar::TfrmSinglePgBar(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmSinglePgBar"));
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

void TfrmSinglePgBar::CentreOn(const QWidget* owner) {
    CentreWidgetOn(this, owner);
}

} // namespace vyr
