/*
 * Describes the settings dialog as data and carries out its Apply step. SettingsControls lists
 * every single-value control with its page, caption and the TSettingsValues member it reads and
 * writes, so widget code can build the pages and copy values by walking one table. ApplySettings
 * runs the dialog's values through a store callback into a copy, lets CheckSettings refuse it, and
 * only then swaps it into the shared Settings under its lock. The files are saved after the lock
 * is released. KeepItemsAddedMeanwhile merges a ";"-list that both the dialog and the running
 * server may change.
 */
#include "server/windows/dialogs/usettingslogic.h"

#include "components/Zeph_logfile.h"
#include "platform/exception.h"
#include "server/host/uhostlogic.h"
#include "server/udomainalias.h"
#include "server/uftptools.h"
#include "server/windows/dialogs/uplacement.h"

// The array is read by the enum's numeric value, so its order has to stay that of TSettingsPage:
// General is index 0 and gives "General", Web is 7 and gives "Web Interface". A new page needs a
// caption at the same place and a higher SettingsPageCount.
QString SettingsPageCaption(TSettingsPage page) {
    static const char* const captions[SettingsPageCount] = {
        "General",      "Anonymous",   "Log",      "Domain Aliases",
        "File Control", "Banned List", "Open SSL", "Web Interface"};
    return QString::fromLatin1(captions[int(page)]);
}

const std::vector<TSettingsControl>& SettingsControls() {
    using P = TSettingsPage;
    using S = TSettingsValues;
    using X = TControlExtra;
    // Built once on the first call and then shared by reference. An entry with an empty caption
    // continues the sentence of the entry before it. The auto-ban rows read as one sentence
    // through their captions and suffixes, with each number box standing between two pieces of
    // text.
    static const std::vector<TSettingsControl> controls = {
        {P::General, "Greeting Text:", &S::greetingtext},
        {P::General, "Server port (21):", &S::serverport},
        {P::General, "Data Port (20):", &S::dataport},
        {P::General, "Max client count:", &S::maxclientcount},
        {P::General, "Max Connection Count Reply:", &S::maxclientcountreply, "", X::Hidden},
        {P::General, "Timeout, Idle:", &S::timeout_idle},
        {P::General, ", Transfer:", &S::timeout_transfer, "", X::None, "seconds."},
        {P::General, "Port range Start:", &S::pasvrangestart},
        {P::General, "Range End:", &S::pasvrangesize},
        {P::General, "Passive mode Ip address:", &S::pasvipaddr, "", X::NoteBelow,
         "If unsure what to put above, make them zero."},
        {P::General, "Start Minimized to Tray", &S::startminimized,
         "Minimize application on startup"},
        {P::General, "Start FTP Server on Program Startup", &S::startonstartup,
         "Set ftp server active when program starts"},
        {P::General, "Show trayicon (if not, Restore on Another Instance)", &S::showtrayicon},
        {P::General, "Do not Confirm program Close", &S::confirmexit},
        {P::General, "Disable checking updates on Program Startup", &S::disableupdatecheck},

        {P::Anonymous, "Allow anonymous users", &S::allowanonymous},
        {P::Anonymous, "Anonymous Home Directory:", &S::anonymoushome, "", X::FolderBrowse},
        {P::Anonymous, "Allow download files", &S::anonymous_allowdownload},
        {P::Anonymous, "Allow upload files", &S::anonymous_allowupload},
        {P::Anonymous, "Allow renaming files (or dirs)", &S::anonymous_allowrename},
        {P::Anonymous, "Allow deleting files", &S::anonymous_allowdelete},
        {P::Anonymous, "Allow change directory", &S::anonymous_allowchangedir},
        {P::Anonymous, "Allow creating directories", &S::anonymous_allowcreatedir},
        {P::Anonymous, "Allow deleting directories", &S::anonymous_allowdeletedir},
        {P::Anonymous, "Download Speed:", &S::anonymous_downloadspeed, "", X::None,
         "Bytes/s, 0 = No Limitation"},
        {P::Anonymous, "Upload Speed:", &S::anonymous_uploadspeed, "", X::None,
         "Bytes/s, 0 = No Limitation"},

        {P::Log, "Visible Log Lines:", &S::logmaxlines},
        {P::Log, "Log to File", &S::logtofile},
        {P::Log, "", &S::logfile, "", X::LogFilePick},
        {P::Log, "Max line count (0= no limit)", &S::logfilelines},
        {P::Log, "Create New File on Day Change (Date will be used as FileName)",
         &S::log_fileperday},
        {P::Log, "Do not show date in the Time Stamp", &S::log_dontlogdate},
        {P::Log, "Show only most important Client Actions", &S::log_onlyimportant},
        {P::Log, "Do not show Client Ports on the Log", &S::log_noportinfo},

        {P::DomainAliases, "Enable using domain aliases", &S::enable_domainaliases},

        {P::FileControl, "Allow Listed Extensions instead of Blocking", &S::filecontrol_allow},

        {P::Banned, "Enable auto-ban with following options:", &S::autoban},
        {P::Banned, "Add IP to banned list if it tries to download not existing file more than",
         &S::autoban_downloads, "", X::None, "times, tries to login more than "},
        {P::Banned, "", &S::autoban_logins, "", X::None, "times or"},
        {P::Banned, "tries to make/remove/change directory ", &S::autoban_mkdir, "", X::None,
         "times within"},
        {P::Banned, "", &S::autoban_minutes, "", X::None, "minutes."},

        {P::Ssl, "Enable Open SSL Support", &S::ssl_enable},
        {P::Ssl, "Root Certification File", &S::ssl_root, "", X::Certificate},
        {P::Ssl, "Certification File", &S::ssl_cert, "", X::Certificate},
        {P::Ssl, "Key File", &S::ssl_key, "", X::Certificate},
        {P::Ssl, "Password Phrase", &S::ssl_pass, "", X::Secret},

        {P::Web, "Web interface enabled", &S::webinterfaceenabled},
        {P::Web, "Authorization port:", &S::webinterfaceport},
        {P::Web, "Session timeout:", &S::webinterfacesessiontimeout},
        {P::Web, "Server Title:", &S::servertitle},
    };
    return controls;
}

QString CheckSettings(const TSettingsValues& values) {
    // A port of zero or below is refused. The checks run in this order, and only the first failing
    // one's message comes back.
    if (values.serverport < 1) return QStringLiteral("Invalid server port setting!");
    if (values.dataport < 1) return QStringLiteral("Invalid data port setting!");
    // A greeting of blanks only would greet with an empty banner line.
    if (values.greetingtext.trimmed().isEmpty()) return QStringLiteral("Invalid greetings text!");
    // The folder is only demanded while anonymous access is on; with it off, an empty folder
    // passes.
    if (values.allowanonymous && values.anonymoushome.isEmpty())
        return QStringLiteral("No folder defined for anonymous!");
    return {};
}

// Example: shown "a=1;b=2", current "a=1;b=2;c=3", edited "a=1". Both a=1 and b=2 were shown, so
// they are skipped and the dialog's removal of b stands. c=3 is new and "c" is not named in the
// edited list, so the result is "a=1;c=3". Had the dialog added "c=9", that edit would win and c=3
// would be dropped.
QString KeepItemsAddedMeanwhile(const QString& shown, const QString& current,
                                const QString& edited) {
    platform::TStringList before, now, result;
    SplitList(shown, before);
    SplitList(current, now);
    SplitList(edited, result);
    for (const QString& item : now.Items()) {
        if (before.Items().contains(item)) continue;
        // An item without "=" is matched by its whole text; an item with one is matched only by
        // the name before the first "=".
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (result.IndexOfName(eq < 0 ? item : item.left(eq)) >= 0) continue;
        result.Add(item);
    }
    return JoinList(result);
}

TApplyResult ApplySettings(const std::function<void(TSettingsValues&)>& store,
                           TZeph_logfile* logfile, QString& message) {
    QString folder;
    {
        // The lock is held from the copy to the assignment, so a change that other code makes
        // under the same lock cannot fall between them.
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        TSettingsValues edited = Settings;
        store(edited);
        message = CheckSettings(edited);
        // A refused apply returns before Settings, the log file or any file on disk is touched.
        if (!message.isEmpty()) return TApplyResult::Refused;
        // Only the value part is assigned; the part of Settings that carries the lock is left as
        // it is.
        static_cast<TSettingsValues&>(Settings) = edited;
        // Taken under the lock, so the saves below, made after its release, use the path that
        // belongs to the applied values.
        folder = edited.mainpath;
        if (logfile != nullptr) {
            try {
                // A relative name lives in the data folder, where the log lines go.
                logfile->SetFilename(LogFilePath(edited.logfile, folder));
            } catch (const platform::Exception&) {
                // The log timer reopens the file at its next line and reports a lasting fault.
            }
            logfile->SetMaxLines(edited.logfilelines);
        }
    }
    // SECURITY: the settings file holds the web logins' password hashes and the key phrase.
    const QString path = folder + QStringLiteral("FtpSettings.LST");
    // If the aliases fail to save, the settings file is not written at all. Either failure leaves
    // the new values applied in memory, so SaveFailed means in effect but not on disk.
    if (!SaveDomainAliases(folder) || !SavePasswordFile(path, [] { return SaveSettings(); })) {
        message = QString::fromLatin1(SaveFailedMessage);
        return TApplyResult::SaveFailed;
    }
    return TApplyResult::Done;
}
