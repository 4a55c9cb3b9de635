/*
 * Builds the update dialog and implements the view calls its TUpdater makes. Log lines go to a
 * read-only memo, and the caption and progress go to the bar. Questions and notices become message
 * boxes opened with open() and deleted on close, each reporting through its callback from the
 * finished signal. The updater's run is started from showEvent through a zero-delay timer.
 */
#include "server/update/u_update.h"

#include "components/controls/Zeph_grbutton.h"
#include "components/controls/Zeph_memo.h"
#include "components/controls/Zeph_progressbar.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

TF_Update::TF_Update(QWidget* parent)
    : QDialog(parent), Zeph_progressbar1(new TZeph_progressbar(this)),
      Zeph_memo1(new TZeph_memo(this)), Zeph_grbutton1(new TZeph_grbutton(this)),
      updater(*this, this) {
    setWindowTitle(QStringLiteral("Internet Update") + QStringLiteral(" [03102009]"));
    resize(574, 181);
    Zeph_progressbar1->setFixedHeight(25);
    Zeph_progressbar1->SetSteps(25);
    Zeph_progressbar1->SetBorderWidth(2);
    TFont captionFont = Zeph_progressbar1->Font();
    captionFont.Style = fsBold;
    Zeph_progressbar1->SetFont(captionFont);
    // Bounds of 0 to 100 until SetProgress passes the real size.
    Zeph_progressbar1->SetMax(100);
    Zeph_progressbar1->SetPosition(0);
    Zeph_memo1->setReadOnly(true);
    Zeph_memo1->setFrameShape(QFrame::NoFrame);
    Zeph_memo1->setLineWrapMode(QTextEdit::NoWrap);
    Zeph_memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Zeph_memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Zeph_grbutton1->SetCaption(tr("Close"));
    Zeph_grbutton1->setFixedWidth(46);
    Zeph_grbutton1->OnClick = [this](QObject*) { close(); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Zeph_progressbar1);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->addWidget(Zeph_memo1, 1);
    row->addWidget(Zeph_grbutton1);
    // Stretch factor 1 gives the memo row all spare height, while the bar keeps its fixed 25
    // pixels.
    layout->addLayout(row, 1);
}

QString TF_Update::LogText() const {
    return Zeph_memo1->toPlainText();
}

QString TF_Update::Caption() const {
    return Zeph_progressbar1->Caption();
}

double TF_Update::Position() const {
    return Zeph_progressbar1->Position();
}

void TF_Update::ClearLog() {
    Zeph_memo1->clear();
}

void TF_Update::AddLogLine(const QString& line) {
    // Plain text: lines that name what the server sent are never read as markup.
    Zeph_memo1->AddLine(line);
    Zeph_memo1->ScrollToBottom();
}

void TF_Update::SetCaption(const QString& caption) {
    Zeph_progressbar1->SetCaption(caption);
}

void TF_Update::SetProgress(int64_t position, int64_t maximum) {
    Zeph_progressbar1->SetMax(double(maximum));
    Zeph_progressbar1->SetPosition(double(position));
}

void TF_Update::Inform(const QString& text, std::function<void()> closed) {
    auto* box =
        new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    // Plain text, so text taken from the server is never rendered as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished fires for every way the box is dismissed, so closed always runs once the box goes.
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
    // The run starts from the event loop, once the window is up.
    QTimer::singleShot(0, this, [this] { updater.FormActivate(); });
}
