#pragma once
// The update client's logic behind the window TF_Update, free of widgets: the update run (build
// check, change notes, installer download, confirmation, signature check, start), the single
// protocol requests and the refresh of one file by date. Every operation is asynchronous and
// reports through a callback; the window and the message boxes are reached through TUpdateView,
// whose questions are answered through callbacks too, so no event loop is ever nested.

#include "platform/datetime.h"
#include "server/update/uupdateclient.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

using platform::TDateTime;

class TUpdateView {
public:
    virtual ~TUpdateView() = default;
    virtual void ClearLog() = 0;
    virtual void AddLogLine(const QString& line) = 0;
    virtual void SetCaption(const QString& caption) = 0;
    virtual void SetProgress(int64_t position, int64_t maximum) = 0;
    // An information box; closed is called once it is dismissed.
    virtual void Inform(const QString& text, std::function<void()> closed) = 0;
    // A question with Yes and No.
    virtual void Ask(const QString& text, std::function<void(bool yes)> answered) = 0;
};

class TUpdater : public QObject {
    Q_OBJECT
public:
    // Sets the fields as the window's creation does; host, port, key and size cap come from the
    // settings and are read again at every run.
    explicit TUpdater(TUpdateView& view, QObject* parent = nullptr);

    QString fupdatehost;
    quint16 fupdateport = 4995;
    QString fheadername = QStringLiteral("OstrelUpdate");
    QString finstallerfile = QStringLiteral("OstrelInstall.exe");
    QString fappnotesfile = QStringLiteral("OstrelInstall.txt");
    bool fruninstaller = true;
    bool frunconfirmation = true;
    int fbuild = 0;
    QString fmainpath;
    QString ftempfolder;
    QString fpublickey;
    int64_t fsizecap = 0;
    // The deadline of an answer's lines and the lowest rate of a download (TUpdateRequestOptions).
    int replyTimeoutMs = 30000;
    int64_t minDownloadRate = 1024;
    int rateWindowMs = 30000;
    // The longest a whole update run may take, downloads included.
    int64_t runLimitMs = 2 * 60 * 60 * 1000;

    // Starts the verified installer (by its full path, no shell); the default uses QProcess.
    std::function<bool(const QString& program)> startProgram;
    // Ends the program after the installer started; the default quits the application.
    std::function<void()> quitProgram;
    // Called at the end of every update run.
    std::function<void()> onRunFinished;

    // A check without download; result is false when a run is already in progress.
    void UpdateAvailable(std::function<void(bool available)> result);
    // The window's activation: the full run with download, unless one is in progress.
    void FormActivate();
    bool CheckingUpdates() const { return fupdating; }
    bool Downloading() const { return fdownloading; }
    bool UpdateIsAvailable() const { return fupdateavailable; }

    void AddToUpdateLog(const QString& text, bool addDateTime = true, bool updateCaption = true);
    // Logs the reason unless noComments; true when accepted.
    bool YesResponse(const QByteArray& status, bool noComments);

    void RetrieveBuild(const QString& filename, bool noMessages,
                       std::function<void(bool ok, int build)> done);
    void DownloadFile(const QString& filename, const QString& toPath, TDateTime newDateForFile,
                      bool doNotCombinePaths, bool noComments,
                      std::function<void(bool ok, const QString& resultFilename)> done);
    void RetrieveDate(const QString& filename, bool noMessage,
                      std::function<void(bool ok, int64_t date)> done);
    void RetrieveList(const QString& fileMask, bool noMessages, QChar separator,
                      std::function<void(bool ok, const QStringList& list)> done);
    void UpdateIndividualFile(const QString& individualFile, const QString& targetFolder,
                              bool showMessages, std::function<void(bool updated)> done);

private:
    void LoadUpdateSettings();
    TUpdateRequestOptions Options(const QString& command, const QString& argument) const;
    // Starts one request; it deletes itself after done ran.
    TUpdateRequest* Send(const TUpdateRequestOptions& options, TUpdateRequest::DoneHandler done);
    void Download(const QString& filename, const QString& target, TDateTime newDateForFile,
                  bool noComments, int64_t cap,
                  std::function<void(bool ok, const QString& resultFilename)> done);
    void ShowDownloadProgress(int64_t total, int64_t written);
    // GETBUILD and GETDATE: an accepted status and a decimal number on the next line.
    void RetrieveNumber(const QString& command, const QString& filename, bool noMessages,
                        std::function<void(bool ok, int64_t number)> done);
    void RetrieveListFrom(QStringList masks, bool noMessages, bool found, QStringList list,
                          std::function<void(bool, const QStringList&)> done);

    // The update run, one method per step.
    void RunStart();
    void RunBuild(bool ok, int build);
    void RunReconnected(const TUpdateReply& reply);
    void RunNotes(bool ok, const QString& notesFile);
    void RunInstaller();
    void RunAsk(const QString& installer);
    void RunSignature(const QString& installer);
    void RunVerifyAndStart(const QString& installer, bool gotSignature, const QString& sigFile);
    void RunEnd(bool fullProgress);

    TUpdateView& view;
    bool fupdating = false;
    bool fdownloading = false;
    bool fupdateavailable = false;
    bool fcheckforupdates = false;
    int fofferedbuild = 0; // the build the server offered in this run
    QDeadlineTimer runDeadline{QDeadlineTimer::Forever};
    std::function<void(bool)> checkResult;
};
