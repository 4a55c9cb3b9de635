#pragma once
// TOstrelHost: Ostrel's server side without a window, one for the program and its test fixture.
// Creating it sets the process's decimal separator, sets up every store, finds the data folder
// (copying the shipped "ftp" folder there on a first run and moving the data files of older
// versions out of the program's folder), loads the settings, creates the FTP server
// (TMainServer) and loads the accounts, watched files, domain aliases, statistics and checksum
// cache. From then on two timers run on the thread that created it: the status tick every 2 s
// (the statistics, member and domain alias saves when they are due, and the autoban purge) and
// the log tick (the system log queue into the log file). Close stops the servers and saves every
// store; destroying the host writes what is still queued to the log file and ends the stores.
//
// A window adds what a person sees through OnStatusTick and OnLogLine; the test fixture copies
// the log lines into its own file through OnLogLine.

#include "platform/datetime.h"
#include "server/host/uhostlogic.h"
#include "server/host/umainserver.h"
#include "server/host/ustores.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class TZeph_logfile;
struct TSettingsValues;

class TOstrelHost : public QObject {
public:
    struct TOptions {
        // Where the shipped "ftp" folder and the old data files are looked for; empty: the
        // program's folder.
        QString programFolder;
        // The pause after moving old data files, as the shell's moves needed.
        int migrationWaitMs = 2000;
        // Address of the FTP server's listening socket.
        QString listenAddress = QStringLiteral("0.0.0.0");
        // How often the log tick drains the system log queue. The queue keeps its newest 32
        // lines only, so a copy of every line (the test fixture's log file) needs a shorter tick.
        int logTickMs = 500;
    };
    static constexpr int StatusTickMs = 2000;

    // What the status tick found, for what a window shows.
    struct TStatusTick {
        // The member list changed since the previous tick (the store's flag, taken here).
        bool membersChanged = false;
        // Started when the tick began, so that the whole tick can be measured.
        QElapsedTimer clock;
    };

    explicit TOstrelHost(const TOptions& options, QObject* parent = nullptr);
    ~TOstrelHost() override;

    // The FTP server and the web administration; nullptr once Close has run.
    TMainServer* Server() const { return FServer.get(); }
    // The data folder with a trailing "/"; the program folder as the options gave it or found.
    QString DataFolder() const { return FDataFolder; }
    QString ProgramFolder() const { return FProgramFolder; }
    // Whether the watched files list was read at start.
    bool WatchedFilesLoaded() const { return FWatchedFilesLoaded; }

    // --- the timers (called by them; callable directly, as a timer would)
    // The periodic saves and the autoban purge, then OnStatusTick.
    void StatusTick();
    // Every waiting system log line: OnLogLine, then the log file when the settings say so.
    void LogTick();
    std::function<void(const TStatusTick& tick)> OnStatusTick;
    // A log line leaving the queue, with the settings read for this tick.
    std::function<void(const QString& text, TDateTime stamp, const TSettingsValues& st)> OnLogLine;

    // --- saves
    // Saves the member file, readable by its owner only; a failure reaches the system log.
    bool SaveMembersFile();
    // Logs "- Failed to save " + what at a failed save, once until a save of it works again.
    void SaveOrLog(bool ok, const QString& what);
    // The next log line opens the file that the settings name now.
    void ApplyLogFileSettings();

    // Stops the timers, the web administration and the FTP server, ends the sessions, then saves
    // the statistics, settings, accounts, watched files and domain aliases, runs saveWindowFiles
    // (a window's layout), and saves the checksum cache. Runs once; the destructor runs it when
    // nobody has.
    void Close(const std::function<void()>& saveWindowFiles = {});

private:
    void LoadStores();
    bool SaveSettingsFile();
    void WriteLogFile(const QString& text, TDateTime stamp, const TSettingsValues& st);
    // Every waiting system log line to OnLogLine and the log file, with the settings read once;
    // atEnd: failed saves go to stderr as well.
    void DrainLog(bool atEnd);

    // Declared first, so the stores end after everything else here has gone.
    TServerStores FStores;
    QString FProgramFolder;
    QString FDataFolder;
    bool FWatchedFilesLoaded = false;
    bool FClosed = false;
    TMemberSaveClock FMemberSave;
    QStringList FFailingSaves;
    QString FReportedLogFile;
    std::unique_ptr<TMainServer> FServer;
    std::unique_ptr<TZeph_logfile> FLogFile;
    QTimer FStatusTimer;
    QTimer FLogTimer;
};
