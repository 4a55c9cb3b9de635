#include "playlist/mPrompter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace vyr {

// Delivers the message to the prompter on the GUI thread, or at once when no application object
// exists.
void ShowMessage(const std::shared_ptr<TPrompter>& prompter, TMessageKind kind, const QString& text,
                 bool queued) {
    if (!prompter) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || (!queued && QThread::currentThread() == app->thread())) {
        prompter->Message(kind, text);
        return;
    }
    // The copied pointer keeps the prompter alive until the queued call runs.
    QMetaObject::invokeMethod(
        app, [prompter, kind, text] { prompter->Message(kind, text); }, Qt::QueuedConnection);
}

} // namespace vyr
