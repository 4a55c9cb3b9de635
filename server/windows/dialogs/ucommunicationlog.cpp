/*
 * Builds the communication log window in code, restores and saves its rectangle in the
 * "communication" section of mainftpsettings.lst under the main path, and fills a read-only memo
 * from the communication log queue. The constructor starts the drain timer and then lets
 * FormCreate place the window. Each tick while the window is visible moves queued lines into the
 * memo, trims it to MaxLines and scrolls to the end. The destructor stops the timer before
 * FormDestroy writes the position and size back.
 */
#include "server/windows/dialogs/ucommunicationlog.h"

#include "components/controls/Zeph_grbutton.h"
#include "components/controls/Zeph_memo.h"
#include "platform/inifile.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/windows/dialogs/uplacement.h"

#include <QShowEvent>
#include <QTimer>

namespace {

const QString Section = QStringLiteral("communication");

QString LayoutFile() {
    return GetMainPath() + QStringLiteral("mainftpsettings.lst");
}

} // namespace

Tf_communicationlog::Tf_communicationlog(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Communication Log"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    TFont tahoma;
    setFont(tahoma.ToQFont());
    // The design size, which FormCreate uses as the default width and height and for the default
    // position.
    resize(612, 341);

    Zeph_memo1 = new TZeph_memo(this);
    Zeph_memo1->setFrameShape(QFrame::NoFrame);
    Zeph_memo1->setReadOnly(true);
    Zeph_memo1->setLineWrapMode(QTextEdit::NoWrap);
    Zeph_memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Zeph_memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Zeph_memo1->setUndoRedoEnabled(false);

    Zeph_grbutton2 = new TZeph_grbutton(this);
    Zeph_grbutton2->SetCaption(QStringLiteral("Close"));
    Zeph_grbutton2->setGeometry(8, 311, 80, 22);
    Zeph_grbutton2->raise();
    Zeph_grbutton2->OnClick = [this](QObject*) { close(); };

    // The timer runs from construction on; ticks while the window is hidden return at once.
    Timer1 = new QTimer(this);
    Timer1->setInterval(DrainIntervalMs);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();
    FormCreate();
}

Tf_communicationlog::~Tf_communicationlog() {
    Timer1->stop();
    FormDestroy();
}

void Tf_communicationlog::FormCreate() {
    const platform::TIniFile ini(LayoutFile());
    const QPoint design = PlaceOverOwner(size(), parentWidget());
    QRect r(ini.ReadInteger(Section, QStringLiteral("left"), design.x()),
            ini.ReadInteger(Section, QStringLiteral("top"), design.y()),
            ini.ReadInteger(Section, QStringLiteral("width"), width()),
            ini.ReadInteger(Section, QStringLiteral("height"), height()));
    // The stored or default rectangle passes ApplyPlacementRule with this window's screen size
    // before it is used.
    r = ApplyPlacementRule(r, ScreenSizeOf(this));
    move(r.topLeft());
    resize(r.size());
}

void Tf_communicationlog::FormDestroy() {
    platform::TIniFile ini(LayoutFile());
    // A file that failed to load is not rewritten, so nothing is saved then.
    if (ini.LoadFailed()) return;
    ini.WriteInteger(Section, QStringLiteral("top"), y());
    ini.WriteInteger(Section, QStringLiteral("left"), x());
    ini.WriteInteger(Section, QStringLiteral("width"), width());
    ini.WriteInteger(Section, QStringLiteral("height"), height());
    ini.UpdateFile();
}

void Tf_communicationlog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a show the program asks for clears the memo; a spontaneous one, sent by the window
    // system, keeps the lines.
    if (!event->spontaneous()) Zeph_memo1->clear();
}

void Tf_communicationlog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The memo covers the whole window; the Close button, raised above it, is drawn over its lower
    // left.
    Zeph_memo1->setGeometry(rect());
    // Anchored to the bottom-left corner, as designed 30 pixels above the bottom.
    Zeph_grbutton2->move(8, height() - 30);
}

void Tf_communicationlog::Timer1Timer() {
    // A hidden window takes no lines, so they stay queued until it shows.
    if (!isVisible()) return;
    QString text;
    platform::TDateTime time = 0;
    bool added = false;
    // The queue keeps at most its newest 32 lines, so one tick's work stays small.
    while (TakeCommunicationLogLine(text, time)) {
        Zeph_memo1->AddLine(text);
        added = true;
    }
    if (!added) return;
    // Trimming runs only when a tick pushed the memo past MaxLines, 200 lines.
    if (Zeph_memo1->LineCount() > MaxLines)
        ApplyLineLimit(*Zeph_memo1, MaxLines, Zeph_memo1->LineCount());
    Zeph_memo1->ScrollToBottom();
}
