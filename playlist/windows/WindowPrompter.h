#pragma once
// VYR's message boxes, questions and file dialogs, shown on the GUI thread. Tests replace the
// boxes and the file dialog with scripted answers.

#include "playlist/mPrompter.h"
#include "playlist/model/PlayListClass.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace vyr {

class TWindowPrompter : public TPrompter, public TPlayListPrompter {
public:
    // owner: the window the boxes and dialogs are centred on (may be null).
    explicit TWindowPrompter(QWidget* owner = nullptr) : fOwner(owner) {}
    void SetOwner(QWidget* owner) { fOwner = owner; }
    QWidget* Owner() const { return fOwner; }

    // Link and zone messages.
    void Message(TMessageKind kind, const QString& text) override;
    // The same box above a window that stays on top of the others (its owner then).
    virtual void MessageAbove(QWidget* window, TMessageKind kind, const QString& text);
    // Play-list operations.
    void ErrorBox(const QString& text) override;
    bool Confirm(const QString& text) override;
    bool InputName(const QString& caption, const QString& tip, QString& name, int mode,
                   const QStringList& names) override;
    void EndApplication() override;

    // The open dialog for songs: "mp3 (*.mp3)", several files at once. Empty when cancelled.
    virtual QStringList OpenSongFiles();

    // What ending the program does (the main window sets it).
    std::function<void()> OnEndApplication;

private:
    QPointer<QWidget> fOwner;
};

} // namespace vyr
