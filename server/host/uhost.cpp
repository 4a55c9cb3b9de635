/*
 * Sets up the server side in the constructor in a fixed order: data folder, first-run copy and
 * migration, settings, FTP server, log file, stores, and the two timers last. StatusTick makes the
 * timed saves, and LogTick empties the system log queue into OnLogLine and the log file. Every
 * save result goes through SaveOrLog, which uses FFailingSaves so each failing store is reported
 * once. Close stops everything and saves each store, and runs only once. The destructor calls
 * Close, then drains the log with atEnd set.
 */
#include "server/host/uhost.h"

#include "components/Zeph_files.h"
#include "components/Zeph_logfile.h"
#include "platform/numtext.h"
#include "server/uautoban.h"
#include "server/ucache.h"
#include "server/uclock.h"
#include "server/udomainalias.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/uspecialfiles.h"
#include "server/ustatistics.h"
#include "server/uusers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <optional>

using namespace platform;

// ---------------------------------------------------------------------------------------------
// Start-up

TOstrelHost::TOstrelHost(const TOptions& options, QObject* parent) : QObject(parent) {
    // Every number text of the data files uses a comma.
    SetDecimalSeparator(QLatin1Char(','));
    FProgramFolder = options.programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                     : options.programFolder;
    FDataFolder = GetAppDataFolder(QStringLiteral("Ostrel"), QString(), false, true);
    // Later paths are built by appending file names straight to FDataFolder (FDataFolder +
    // "FtpMembers.LST"), so the slash must be there.
    if (!FDataFolder.endsWith(QLatin1Char('/'))) FDataFolder += QLatin1Char('/');
    SetMainPath(FDataFolder);
    // The copy and the migration come before LoadSettings and LoadStores, so the files moved into
    // the data folder are the ones that get read.
    CopyShippedFtpFolder(FProgramFolder, FDataFolder);
    MigrateOldDataFiles(FProgramFolder, FDataFolder, options.migrationWaitMs,
                        [](const QString& line) { AddToServerLog(line); });
    LoadSettings();

    FServer = std::make_unique<TMainServer>(options.listenAddress);

    FLogFile = std::make_unique<TZeph_logfile>();
    // WriteLogFile sets the line limit for each line from the settings and puts the LogTimeText
    // stamp in front itself.
    FLogFile->SetMaxLines(0);
    FLogFile->SetTimeStamp(false);

    LoadStores();

    connect(&FStatusTimer, &QTimer::timeout, this, &TOstrelHost::StatusTick);
    connect(&FLogTimer, &QTimer::timeout, this, &TOstrelHost::LogTick);
    // The timers start only after the stores are loaded, so the first tick sees loaded stores.
    FStatusTimer.start(StatusTickMs);
    FLogTimer.start(options.logTickMs);
}

void TOstrelHost::LoadStores() {
    // The lists are emptied first, so a load never adds to entries already there.
    ClearClients();
    ClearMembers();
    AddToServerLog(LoadMembers(FDataFolder) ? QStringLiteral("- Account list loaded")
                                            : QStringLiteral("- Failed to load account list"));
    FWatchedFilesLoaded = LoadWatchedFiles(FDataFolder);
    AddToServerLog(FWatchedFilesLoaded ? QStringLiteral("- Monitored files list loaded")
                                       : QStringLiteral("- Failed to load monitored files list"));
    LoadDomainAliases(FDataFolder);
    // Without a readable statistics file the all-time statistics start fresh, reset now.
    ResetStatistics(true);
    LoadStatistics(FDataFolder);
    LoadChecksumCache(FDataFolder);
}

// ---------------------------------------------------------------------------------------------
// Timers

void TOstrelHost::StatusTick() {
    TStatusTick tick;
    tick.clock.start();
    // The stores' clock, which also stamped the saves compared here.
    const TDateTime now = StoreNow();
    if (StatisticsSaveDue(GetLastSaved(), now))
        SaveOrLog(SaveStatistics(FDataFolder), QStringLiteral("statistics"));
    tick.membersChanged = TakeMembersChanged();
    if (tick.membersChanged) FMemberSave.Changed(now);
    // Saved runs only after a save that worked, so a failed save stays due and is tried again on
    // the next tick. Example: a change first seen at minute 0 with no later change becomes due at
    // minute 10.
    if (FMemberSave.Due(MembersLastSaved(), now) && SaveMembersFile()) FMemberSave.Saved();
    AutoBanPurge(GetSetting(&TSettingsValues::autoban_minutes));
    if (DomainAliasesSaveDue(GetDomainAliasesChanged(), now))
        SaveOrLog(SaveDomainAliases(FDataFolder), QStringLiteral("domain aliases"));
    // FServer is null once Close has run, but StatusTick can still be called directly.
    if (FServer) FServer->NoteTransferDelivery();
    if (OnStatusTick) OnStatusTick(tick);
}

void TOstrelHost::LogTick() {
    DrainLog(false);
}

void TOstrelHost::DrainLog(bool atEnd) {
    QString text;
    TDateTime stamp = 0;
    std::optional<TSettingsValues> st; // read once, at the first waiting line
    while (TakeServerLogLine(text, stamp)) {
        // The copy is made only when a line is waiting, and every line of one drain shares it.
        if (!st) st = GetSettingsCopy();
        if (OnLogLine) OnLogLine(text, stamp, *st);
        if (st->logtofile) WriteLogFile(text, stamp, *st);
        // Failed saves are echoed to stderr only in the destructor's final drain.
        if (atEnd && text.startsWith(QLatin1String("- Failed to save")))
            qWarning("Ostrel: %s", qUtf8Printable(text));
    }
}

void TOstrelHost::WriteLogFile(const QString& text, TDateTime stamp, const TSettingsValues& st) {
    QString name = LogFilePath(st.logfile, FDataFolder);
    // An empty log file setting gives an empty path, and then no file is written.
    if (name.isEmpty()) return;
    // Example: "log/ostrel.txt" on a line's day becomes "log/ostrel" + ddmmyy + ".txt".
    if (st.log_fileperday) name = PerDayLogFileName(name, stamp);
    try {
        QDir().mkpath(QFileInfo(name).absolutePath());
        FLogFile->SetFilename(name);
        FLogFile->SetMaxLines(st.logfilelines);
        FLogFile->Add(LogTimeText(stamp, st.log_dontlogdate) + QLatin1Char(' ') + text);
    } catch (const std::exception& e) {
        // Told once per file: the log timer would repeat it twice a second.
        if (FReportedLogFile != name) qWarning("Ostrel: %s", e.what());
        // Recording the name after each failure means a different file name is reported once more.
        FReportedLogFile = name;
    }
}

void TOstrelHost::ApplyLogFileSettings() {
    FLogFile->CloseLogFile();
}

// ---------------------------------------------------------------------------------------------
// Saves

void TOstrelHost::SaveOrLog(bool ok, const QString& what) {
    if (ok) {
        // Removing the entry on success means a later failure of the same store is logged again.
        // Example: fail (logged), fail (silent), success, fail (logged).
        FFailingSaves.removeAll(what);
        return;
    }
    if (FFailingSaves.contains(what)) return; // reported once until it works again
    FFailingSaves.append(what);
    AddToServerLog(QStringLiteral("- Failed to save ") + what);
}

bool TOstrelHost::SaveMembersFile() {
    // SECURITY: the member file holds password hashes; a new file would get the umask's mode.
    const bool ok = SavePasswordFile(FDataFolder + QStringLiteral("FtpMembers.LST"),
                                     [this] { return SaveMembers(FDataFolder); });
    // Because this call already logs through SaveOrLog, Close calls it without wrapping it.
    SaveOrLog(ok, QStringLiteral("account list"));
    return ok;
}

// Unlike SaveMembersFile, this does not log a failure itself; Close wraps it in SaveOrLog.
bool TOstrelHost::SaveSettingsFile() {
    // SECURITY: the web logins' password hashes and the key phrase.
    return SavePasswordFile(FDataFolder + QStringLiteral("FtpSettings.LST"),
                            [] { return SaveSettings(); });
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void TOstrelHost::Close(const std::function<void()>& saveWindowFiles) {
    // This guard makes the destructor's Close a no-op after an explicit Close.
    if (FClosed) return;
    FClosed = true;
    FStatusTimer.stop();
    FLogTimer.stop();
    FServer->Stop();
    // The sessions end before the saves, so their transfers are booked into the statistics.
    FServer.reset();
    SaveOrLog(SaveStatistics(FDataFolder), QStringLiteral("statistics"));
    SaveOrLog(SaveSettingsFile(), QStringLiteral("settings"));
    SaveMembersFile();
    SaveOrLog(SaveWatchedFiles(FDataFolder), QStringLiteral("monitored files list"));
    SaveOrLog(SaveDomainAliases(FDataFolder), QStringLiteral("domain aliases"));
    if (saveWindowFiles) saveWindowFiles();
    SaveOrLog(SaveChecksumCache(FDataFolder), QStringLiteral("checksum cache"));
}

TOstrelHost::~TOstrelHost() {
    // This runs with no saveWindowFiles, so no window layout is saved here.
    Close();
    // What is still queued (the last lines, failed saves) reaches the log file, and failed saves
    // stderr too.
    DrainLog(true);
    FLogFile.reset();
}
