#pragma once
// Ostrel's message boxes and file and folder pickers. The windows ask through this interface, so
// that the program shows real boxes and dialogs while tests answer them from a script.

#include <QPointer>
#include <QString>
#include <QWidget>

class TOstrelPrompter {
public:
    virtual ~TOstrelPrompter() = default;
    // Error box with an OK button.
    virtual void Error(const QString& text) = 0;
    // Information box with an OK button.
    virtual void Information(const QString& text) = 0;
    // Question with Yes and No; true for Yes.
    virtual bool Confirm(const QString& text) = 0;
    // A folder, or empty when cancelled.
    virtual QString BrowseForFolder(const QString& title, const QString& startFolder,
                                    bool allowNewFolder) = 0;
    // A file name to save under / to open, or empty when cancelled. The filter is "Text|*.ext".
    virtual QString SaveFileName(const QString& filter, const QString& defaultExt,
                                 const QString& startFile) = 0;
    virtual QString OpenFileName(const QString& filter, const QString& startFolder) = 0;
    // Opens a document with the desktop's application for it; false when that failed.
    virtual bool OpenDocument(const QString& path) = 0;
};

// The real boxes and dialogs, centred on the owner.
class TWindowOstrelPrompter : public TOstrelPrompter {
public:
    explicit TWindowOstrelPrompter(QWidget* owner = nullptr) : fOwner(owner) {}
    void SetOwner(QWidget* owner) { fOwner = owner; }

    void Error(const QString& text) override;
    void Information(const QString& text) override;
    bool Confirm(const QString& text) override;
    QString BrowseForFolder(const QString& title, const QString& startFolder,
                            bool allowNewFolder) override;
    QString SaveFileName(const QString& filter, const QString& defaultExt,
                         const QString& startFile) override;
    QString OpenFileName(const QString& filter, const QString& startFolder) override;
    bool OpenDocument(const QString& path) override;

private:
    QPointer<QWidget> fOwner;
};

// "Log files (*.txt)|*.txt" in the form of Qt's file dialogs: "Log files (*.txt)".
QString QtFileFilter(const QString& filter);
