#pragma once
// Message boxes of VYR's link and zone logic. The window supplies the real boxes; tests answer
// them.

#include <QString>
#include <memory>

namespace vyr {

enum class TMessageKind {
    Error,          // error box with an OK button
    Information,    // information box with an OK button
    InformationYes, // information box whose only button is Yes
};

class TPrompter {
public:
    virtual ~TPrompter() = default;
    // Always called on the GUI thread.
    virtual void Message(TMessageKind kind, const QString& text) = 0;
};

// Shows a message on the GUI thread: directly when called there, otherwise by queued invocation
// (a worker thread never touches a window). With queued set, it is queued on the GUI thread too,
// so that no modal box runs inside the caller. Does nothing without a prompter.
void ShowMessage(const std::shared_ptr<TPrompter>& prompter, TMessageKind kind, const QString& text,
                 bool queued = false);

} // namespace vyr
