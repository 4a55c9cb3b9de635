#pragma once
// The update window: a progress bar with a caption, the log and a Close button. Showing it runs
// the update with download; the program asks it for a check without download at start. Its
// questions and notices are window-modal boxes answered through callbacks, so the window stays
// responsive while the update runs.

#include "server/update/uupdater.h"

#include <QDialog>

class TZeph_grbutton;
class TZeph_memo;
class TZeph_progressbar;

class TF_Update : public QDialog, public TUpdateView {
    Q_OBJECT
public:
    explicit TF_Update(QWidget* parent = nullptr);

    TUpdater& Updater() { return updater; }
    QString LogText() const;
    QString Caption() const;
    double Position() const;
    // The Close button (tests click it).
    TZeph_grbutton* CloseButton() const { return Zeph_grbutton1; }

    void ClearLog() override;
    void AddLogLine(const QString& line) override;
    void SetCaption(const QString& caption) override;
    void SetProgress(int64_t position, int64_t maximum) override;
    void Inform(const QString& text, std::function<void()> closed) override;
    void Ask(const QString& text, std::function<void(bool yes)> answered) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TZeph_progressbar* Zeph_progressbar1;
    TZeph_memo* Zeph_memo1;
    TZeph_grbutton* Zeph_grbutton1;
    TUpdater updater;
};
