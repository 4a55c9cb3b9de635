// Appends 100,000 log lines to the memo and the rich edit with a line limit of 200 and prints
// the time each takes. Run: QT_QPA_PLATFORM=offscreen <build>/bench/textview_bench
#include "components/controls/Zeph_memo.h"
#include "components/controls/Zeph_richedit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextCursor>
#include <QWidget>
#include <cstdio>

namespace {

constexpr int kLines = 100000;
constexpr int kLimit = 200;

QString LogLine(int i) {
    return QStringLiteral("host> 127.0.0.1:%1, user> RETR /pub/file%2.bin")
        .arg(40000 + i % 20000)
        .arg(i);
}

// Sets the line limit before any append, so trimming runs throughout the loop, and moves the
// cursor to the end first. The timer covers only the appends. The report shows how many lines were
// kept and the text of the last one.
template <class Edit, class Append> void Run(const char* name, Edit& edit, Append append) {
    edit.SetMaxLines(kLimit);
    edit.moveCursor(QTextCursor::End);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kLines; ++i) append(LogLine(i));
    const qint64 ms = timer.elapsed();
    std::printf("%-10s %d lines, limit %d: %lld ms, %d lines kept, last \"%s\"\n", name, kLines,
                kLimit, static_cast<long long>(ms), edit.LineCount(),
                qPrintable(edit.LineText(edit.LineCount() - 1)));
}

} // namespace

int main(int argc, char** argv) {
    // An existing QT_QPA_PLATFORM setting wins; only when it is unset does the run fall back to
    // the offscreen platform, which needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Both edits share this parent widget.
    QWidget form;
    TZeph_memo memo(&form);
    Run("memo", memo, [&](const QString& line) { memo.AddLine(line); });
    TZeph_richedit rich(&form);
    Run("richedit", rich, [&](const QString& line) { rich.AddLine(line, Qt::darkGreen); });
    return 0;
}
