#pragma once
// TFOstrel: Ostrel's main window. It owns the server side's host (TOstrelHost: the stores, the
// FTP server, the timed saves and the shutdown order) and adds what a person sees: creating it
// creates the host, then the views, and applies the stored layout; its first showing runs the
// update check, the optional minimise and the optional server start. The host's two timers drive
// its views: the status tick (tray, status bar, statistics, list refreshes) and the log tick
// (system log view and status bar). Closing asks unless told not to, and destroying it closes the
// host, which saves every store, with the window's layout between the domain aliases and the
// checksum cache, and ends the stores.
//
// The dialogs are opened through the hooks below, set by the program's main; while a hook is
// empty its command does nothing. Message boxes and the file dialog go through TMainPrompter so
// that tests can answer them.

#include "server/host/uhost.h"
#include "server/usettings.h"
#include "server/uusers.h"
#include "server/windows/umainlogic.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QHeaderView;
class QLabel;
class QMenu;
class QTabWidget;
class TF_Update;
class TZeph_checkbox;
class TZeph_grbutton;
class TZeph_label;
class TZeph_listbox;
class TZeph_processlimit;
class TZeph_richedit;
class TZeph_statusbar;
class TZeph_trayicon;

// The boxes and dialogs of the main window; tests replace them.
class TMainPrompter {
public:
    virtual ~TMainPrompter() = default;
    // An error box with OK. It does not wait: the program goes on while it is shown. One box at a
    // time: while one is shown, a further error takes its place instead of stacking up.
    virtual void Error(QWidget* owner, const QString& text);
    // A question with Yes and No; true for Yes.
    virtual bool Confirm(QWidget* owner, const QString& text);
    // Closes a question that is being asked; it then answers No.
    virtual void DismissQuestion();
    // A file to open; empty when cancelled.
    virtual QString OpenFile(QWidget* owner, const QString& filter);
    // Hands a folder to the desktop (never through a shell).
    virtual bool OpenUrl(const QUrl& url);
    // Hands a web address to the desktop's opener and later tells done whether the desktop could
    // open it; done is not called once owner is gone.
    virtual void OpenWebAddress(QWidget* owner, const QUrl& url,
                                const std::function<void(bool opened)>& done);

private:
    QPointer<QWidget> FErrorBox;
    QPointer<QWidget> FQuestion;
};

class TFOstrel : public QWidget {
    Q_OBJECT
public:
    // Where the program's folder is, the pause after a migration, the listening address.
    using TOptions = TOstrelHost::TOptions;
    explicit TFOstrel(const TOptions& options, QWidget* parent = nullptr);
    ~TFOstrel() override;

    // --- hooks for the dialogs (set by main; empty: the command does nothing)
    // Shows the settings dialog modally.
    std::function<void(TFOstrel&)> OpenSettings;
    // Shows the account editor modally over data; true when it closed with execute.
    std::function<bool(TFOstrel&, TFtpUserData& data)> EditAccount;
    // Creates the communication log window (not shown yet); the main window shows it and frees
    // it once it is closed.
    std::function<QWidget*(TFOstrel&)> CreateCommunicationLog;
    // Called once the log file setting may have changed (after the settings dialog).
    void ApplyLogFileSettings();

    std::unique_ptr<TMainPrompter> Prompter;
    // Called once a close was accepted (the program's main ends its event loop).
    std::function<void()> OnClosed;

    // --- server
    // Raises when the engine cannot start; the callers show the message.
    void startftpserver();
    void stopftpserver();
    void updateftpclientcount(int count);
    TMainServer& Server() { return *FHost->Server(); }
    QString DataFolder() const { return FHost->DataFolder(); }
    int fbuildinfo = 0;

    // --- commands
    void ClearLogClick();
    void CommunicationClick();
    void NewMemberClick();
    void ModifyMemberClick();
    void DeleteMemberClick();
    void StartServerClick();
    void StopServerClick();
    void SettingsClick();
    void DisconnectAllClick();
    void DisconnectClick();
    void BanClick();
    void DisableFilteringClick(bool checked);
    void AddFileClick();
    void RemoveFileClick();
    void ResetDataClick();
    void ClearStatsClick();
    void DataFolderClick();
    void HomePageClick();
    void UpdateClick();
    void MemberHeaderClick(int column);
    void WatchedHeaderClick(int column);
    void RestoreWindow();
    void MinimizeToTray();

    // --- handlers
    void FormActivate();
    // The host's status tick and log tick, as its timers run them; the window's part of each
    // follows the host's.
    void Timer1Timer();
    void LogTimerTimer();
    // The desktop session ends or the process is told to end: close without asking.
    void SessionEnding();
    // Another start of the program asked this one to come forward.
    void ActivatedByOtherInstance();

    // --- what the window shows (read by tests and the view dump)
    // In the order of the layout file's column keys: "s1"... members, "s2"... watched files,
    // "s3"... active clients, "s4"... file transfers.
    enum TView { Members, Watched, Clients, Transfers };
    // How many leading columns name a line of the view across refills: a member by name, a
    // watched file by name, a client by its connection key, a transfer by its session and file.
    static int IdentityColumns(TView view) { return view == Transfers ? 2 : 1; }
    TZeph_listbox* View(TView view) const { return FLists[view]; }
    QHeaderView* Header(TView view) const { return FHeaders[view]; }
    TZeph_richedit* LogView() const { return FLogView; }
    TZeph_statusbar* StatusBar() const { return FStatusBar; }
    TZeph_trayicon* TrayIcon() const { return FTray; }
    QTabWidget* Pages() const { return FPages; }
    TZeph_checkbox* DisableFiltering() const { return FDisableFiltering; }
    // The About page's statistics grid: rows Online, (online share), Connections, Sessions,
    // Downloaded, Uploaded; column 0 since program start, column 1 all-time.
    QString AboutCell(int row, int column) const;
    QString VersionText() const;
    TZeph_label* Title() const { return FTitle; }
    QLabel* VersionLabel() const { return FVersionLabel; }
    QLabel* DateLabel() const { return FDateLabel; }
    int IconIndex() const { return ficonindex; }
    double LastTickMs() const { return FLastTickMs; }
    int Activations() const { return FActivations; }
    // Everything above as one JSON document.
    QByteArray DumpViews() const;
    // Writes DumpViews to the file after every status tick (empty: never).
    QString DumpFile;

    static QString HomePageAddress();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ShowVersion();
    void ApplyStoredLayout();
    void BuildWindow();
    QWidget* BuildLogPage();
    QWidget* BuildListPage(TView view, const QStringList& captions, const QVector<int>& widths,
                           bool sortable);
    QWidget* BuildAboutPage();
    TZeph_grbutton* AddButton(QWidget* panel, const QString& caption, const QString& hint,
                              void (TFOstrel::*command)());
    void BuildTray();
    // What the status tick shows, after the host's saves.
    void ShowStatus(const TOstrelHost::TStatusTick& tick);
    void RefreshView(TView view, const platform::TStringList& lines);
    void ApplyStatistics();
    void AddLogLine(const QString& text, TDateTime stamp, const TSettingsValues& st);
    void DisconnectAddress(const QString& key);
    // The communication log window goes to the tray with the main window and comes back with
    // it when it was shown.
    void HideCommunicationWithWindow();
    void ShowCommunicationWithWindow();
    QString SelectedLine(TView view) const;
    // The window's place, page and column widths as the layout file keeps them.
    TMainLayout CurrentLayout() const;
    void SaveLayout();
    void WriteDump() const;

    bool finitialized = false;
    bool FActivationQueued = false;
    int ficonindex = 0;
    bool FShuttingDownWindows = false;
    bool FClosing = false;
    bool FAskingToClose = false;
    double FLastTickMs = 0;
    int FActivations = 0;

    std::unique_ptr<TOstrelHost> FHost;
    QTabWidget* FPages = nullptr;
    TZeph_richedit* FLogView = nullptr;
    TZeph_listbox* FLists[4] = {};
    QHeaderView* FHeaders[4] = {};
    TZeph_checkbox* FDisableFiltering = nullptr;
    TZeph_label* FTitle = nullptr;
    QLabel* FVersionLabel = nullptr;
    QLabel* FDateLabel = nullptr;
    static constexpr int AboutRows = 6;
    QLabel* FAbout[AboutRows][2] = {};
    TZeph_statusbar* FStatusBar = nullptr;
    TZeph_trayicon* FTray = nullptr;
    QMenu* FTrayMenu = nullptr;
    TZeph_processlimit* Zeph_processlimit1 = nullptr;
    TF_Update* FUpdate = nullptr;
    QPointer<QWidget> FCommunication;
    bool FCommunicationHidden = false;
};
