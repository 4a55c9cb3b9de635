#include "server/update/u_update.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

TF_Update::TF_Update(QWidget* parent)
    : QDialog(parent), Zeph_progressbar1(new QProgressBar(this)),
      Zeph_memo1(new QPlainTextEdit(this)), Zeph_grbutton1(new QPushButton(tr("Close"), this)),
      updater(*this, this) {
    setWindowTitle(QStringLiteral("Internet Update") + QStringLiteral(" [03102009]"));
    resize(574, 181);
    Zeph_progressbar1->setFixedHeight(25);
    Zeph_progressbar1->setRange(0, 100);
    Zeph_progressbar1->setValue(0);
    Zeph_progressbar1->setTextVisible(true);
    Zeph_memo1->setReadOnly(true);
    Zeph_memo1->setFrameShape(QFrame::NoFrame);
    Zeph_memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Zeph_grbutton1->setFixedWidth(46);
    connect(Zeph_grbutton1, &QPushButton::clicked, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Zeph_progressbar1);
    auto* row = new QHBoxLayout();
    row->addWidget(Zeph_memo1, 1);
    row->addWidget(Zeph_grbutton1, 0, Qt::AlignTop);
    layout->addLayout(row, 1);
}

QString TF_Update::LogText() const {
    return Zeph_memo1->toPlainText();
}

QString TF_Update::Caption() const {
    return Zeph_progressbar1->format();
}

int TF_Update::Position() const {
    return Zeph_progressbar1->value();
}

void TF_Update::ClearLog() {
    Zeph_memo1->clear();
}

void TF_Update::AddLogLine(const QString& line) {
    // Plain text: lines from the server are never read as markup.
    Zeph_memo1->appendPlainText(line);
    Zeph_memo1->verticalScrollBar()->setValue(Zeph_memo1->verticalScrollBar()->maximum());
}

void TF_Update::SetCaption(const QString& caption) {
    QString escaped = caption;
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%")); // the bar reads %p, %v and %m
    Zeph_progressbar1->setFormat(escaped);
}

void TF_Update::SetProgress(int64_t position, int64_t maximum) {
    // The bar counts in int; large downloads are shown in KB steps.
    const int64_t scale = maximum > INT32_MAX ? 1024 : 1;
    Zeph_progressbar1->setRange(0, int(std::max<int64_t>(maximum / scale, 1)));
    Zeph_progressbar1->setValue(int(position / scale));
}

void TF_Update::Inform(const QString& text, std::function<void()> closed) {
    auto* box =
        new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [closed](int) { closed(); });
    box->open();
}

void TF_Update::Ask(const QString& text, std::function<void(bool)> answered) {
    auto* box = new QMessageBox(QMessageBox::Question, windowTitle(), text,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this,
            [answered](int result) { answered(result == QMessageBox::Yes); });
    box->open();
}

void TF_Update::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QTimer::singleShot(0, this, [this] { updater.FormActivate(); });
}
