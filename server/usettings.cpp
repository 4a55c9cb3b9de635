/*
 * Holds the server's single settings record and moves it between memory and the "ftpsettings"
 * section of the settings file, with each function that touches the record taking its recursive
 * lock. SetDefaultSettings resets the record but keeps the data folder and the startup flag.
 * LoadSettings applies those defaults and then overlays each key of the StoredKeys table, and
 * SaveSettings writes the same table back into the existing file after asking for a backup copy. A
 * file that could not be read sets SaveBlocked, which stops every later save until SettingsInit
 * clears it. Bans and web logins are ';'-separated name=value items that the remaining functions
 * search and extend, and log messages are written only after the lock is released.
 */
#include "server/usettings.h"

#include "components/Zeph_strings.h"
#include "platform/inifile.h"
#include "server/uftptools.h"
#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/ustorefiles.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <variant>

// The one shared record; code outside this file reaches it either through these functions or by
// holding Settings.lock itself.
TSettings Settings;

namespace {

// Resolved against mainpath, which ends with a slash, so the two are simply concatenated.
const QString SettingsFileName = QStringLiteral("FtpSettings.LST");
const QString Section = QStringLiteral("ftpsettings");

using Guard = std::lock_guard<std::recursive_mutex>;
using FieldRef =
    std::variant<int TSettingsValues::*, bool TSettingsValues::*, QString TSettingsValues::*>;

// Pairs a file key with a member pointer of one of three types; the variant's active type decides
// which Read or Write call LoadSettings and SaveSettings make for it.
struct StoredKey {
    const char* key;
    // The file key, not the member name, is what gets stored, and several differ (preventuploads
    // holds filecontrol, maxloglines holds logmaxlines), so renaming a key leaves the values in
    // existing files unread.
    FieldRef field;
};

// The stored fields in file order.
const StoredKey StoredKeys[] = {
    {"serverport", &TSettingsValues::serverport},
    {"dataport", &TSettingsValues::dataport},
    {"startonstartup", &TSettingsValues::startonstartup},
    {"greetingtext", &TSettingsValues::greetingtext},
    {"pasvipaddr", &TSettingsValues::pasvipaddr},
    {"pasvrangestart", &TSettingsValues::pasvrangestart},
    {"pasvrangesize", &TSettingsValues::pasvrangesize},
    {"bannedlist", &TSettingsValues::bannedlist},
    {"webinterfaceenabled", &TSettingsValues::webinterfaceenabled},
    {"webinterfaceport", &TSettingsValues::webinterfaceport},
    {"webinterfaceusers", &TSettingsValues::webinterfaceusers},
    {"webinterfacesessiontimeout", &TSettingsValues::webinterfacesessiontimeout},
    {"maxclientcount", &TSettingsValues::maxclientcount},
    {"maxclientcountreply", &TSettingsValues::maxclientcountreply},
    {"servertitle", &TSettingsValues::servertitle},
    {"preventuploads", &TSettingsValues::filecontrol},
    {"filecontrol_allow", &TSettingsValues::filecontrol_allow},
    {"confirmexit", &TSettingsValues::confirmexit},
    {"anonymoushome", &TSettingsValues::anonymoushome},
    {"allowanonymous", &TSettingsValues::allowanonymous},
    {"anonymous_allowdownload", &TSettingsValues::anonymous_allowdownload},
    {"anonymous_allowupload", &TSettingsValues::anonymous_allowupload},
    {"anonymous_allowrename", &TSettingsValues::anonymous_allowrename},
    {"anonymous_allowdelete", &TSettingsValues::anonymous_allowdelete},
    {"anonymous_allowchangedir", &TSettingsValues::anonymous_allowchangedir},
    {"anonymous_allowcreatedir", &TSettingsValues::anonymous_allowcreatedir},
    {"anonymous_allowdeletedir", &TSettingsValues::anonymous_allowdeletedir},
    {"anonymous_virtual", &TSettingsValues::anonymous_virtual},
    {"autoban", &TSettingsValues::autoban},
    {"autoban_downloads", &TSettingsValues::autoban_downloads},
    {"autoban_minutes", &TSettingsValues::autoban_minutes},
    {"autoban_logins", &TSettingsValues::autoban_logins},
    {"autoban_mkdir", &TSettingsValues::autoban_mkdir},
    {"maxloglines", &TSettingsValues::logmaxlines},
    {"logfilelines", &TSettingsValues::logfilelines},
    {"logfile", &TSettingsValues::logfile},
    {"logtofile", &TSettingsValues::logtofile},
    {"startminimized", &TSettingsValues::startminimized},
    {"showtrayicon", &TSettingsValues::showtrayicon},
    {"anonymous_upload", &TSettingsValues::anonymous_uploadspeed},
    {"anonymous_download", &TSettingsValues::anonymous_downloadspeed},
    {"ssl_enable", &TSettingsValues::ssl_enable},
    {"ssl_root", &TSettingsValues::ssl_root},
    {"ssl_cert", &TSettingsValues::ssl_cert},
    {"ssl_key", &TSettingsValues::ssl_key},
    {"ssl_pass", &TSettingsValues::ssl_pass},
    {"log_fileperday", &TSettingsValues::log_fileperday},
    {"log_dontlogdate", &TSettingsValues::log_dontlogdate},
    {"log_onlyimportant", &TSettingsValues::log_onlyimportant},
    {"log_noportinfo", &TSettingsValues::log_noportinfo},
    {"disableupdatecheck", &TSettingsValues::disableupdatecheck},
    {"enable_domainaliases", &TSettingsValues::enable_domainaliases},
    {"timeout_idle", &TSettingsValues::timeout_idle},
    {"timeout_transfer", &TSettingsValues::timeout_transfer},
    {"webinterfaceaddress", &TSettingsValues::webinterfaceaddress},
    {"updatehost", &TSettingsValues::updatehost},
    {"updateport", &TSettingsValues::updateport},
    {"updatepublickey", &TSettingsValues::updatepublickey},
    {"updatemaxsize", &TSettingsValues::updatemaxsize},
};

// Set when an existing settings file could not be read: it must not be saved over.
bool SaveBlocked = false;

// Web logins: every password value in hash form (clear text from an old file is hashed).
QString HashWebLogins(const QString& list) {
    // The stored text is kept as it is, item by item (an unterminated last item too); only the
    // password after each item's first "=" is put into its hashed form.
    QStringList pieces = list.split(QLatin1Char(';'));
    // changed avoids rebuilding the text when every password is already in stored form, so the
    // original string is returned exactly as it came.
    bool changed = false;
    for (QString& piece : pieces) {
        // Pieces without '=' are left as they are. Example: "admin=x;;" splits into "admin=x", ""
        // and ""; the empty pieces are skipped and the join restores both separators.
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        // Everything after the first '=' counts as the password, so a password that itself
        // contains '=' stays whole.
        const QString value = piece.mid(eq + 1);
        const QString stored = StoredPasswordForm(value);
        if (stored != value) {
            piece = piece.left(eq + 1) + stored;
            changed = true;
        }
    }
    return changed ? pieces.join(QLatin1Char(';')) : list;
}

} // namespace

// Clears SaveBlocked so saving is allowed again; this is the only place it is cleared, so a failed
// load keeps saves off until the next SettingsInit.
void SettingsInit() {
    {
        Guard g(Settings.lock);
        SaveBlocked = false;
    }
    SetDefaultSettings();
}

void SettingsDone() {}

void SetDefaultSettings() {
    Guard g(Settings.lock);
    // mainpath and startonwinstartup survive the reset: the first locates every data file, and the
    // second is not in StoredKeys, so no load would restore it.
    const QString mainpath = Settings.mainpath;
    const bool startonwinstartup = Settings.startonwinstartup;
    // The cast limits the assignment to the value fields, leaving the mutex in TSettings
    // untouched.
    static_cast<TSettingsValues&>(Settings) = TSettingsValues{};
    Settings.mainpath = mainpath;
    Settings.startonwinstartup = startonwinstartup;
    // The default log file lives in the data folder, e.g. "/data/" gives "/data/FTPLog.txt"; a
    // logfile key in the file then overrides it.
    Settings.logfile = mainpath + QStringLiteral("FTPLog.txt");
}

QString GetMainPath() {
    Guard g(Settings.lock);
    return Settings.mainpath;
}

void SetMainPath(const QString& path) {
    Guard g(Settings.lock);
    Settings.mainpath = path;
}

// Copies only the value part under the lock; the caller gets a snapshot that later changes do not
// affect.
TSettingsValues GetSettingsCopy() {
    Guard g(Settings.lock);
    return static_cast<const TSettingsValues&>(Settings);
}

bool LoadSettings() {
    // Defaults come first, so a key missing from the file, or a file that fails to load, leaves
    // its default in place.
    SetDefaultSettings();
    QString failed;
    {
        Guard g(Settings.lock);
        const QString path = Settings.mainpath + SettingsFileName;
        platform::TIniFile ini(path);
        // A file that exists but cannot be read blocks saving for the rest of the run, so its
        // unread contents are not replaced by defaults.
        if (ini.LoadFailed()) {
            SaveBlocked = true;
            failed = path;
        } else {
            for (const StoredKey& k : StoredKeys) {
                const QString key = QString::fromLatin1(k.key);
                // Each key is read with its current default as the fallback; the visitor picks
                // ReadInteger, ReadBool or ReadString from the member's type at compile time.
                std::visit(
                    [&](auto field) {
                        using T = std::remove_reference_t<decltype(Settings.*field)>;
                        if constexpr (std::is_same_v<T, int>)
                            Settings.*field = ini.ReadInteger(Section, key, Settings.*field);
                        else if constexpr (std::is_same_v<T, bool>)
                            Settings.*field = ini.ReadBool(Section, key, Settings.*field);
                        else
                            Settings.*field = ini.ReadString(Section, key, Settings.*field);
                    },
                    k.field);
            }
            Settings.timeout_idle = ini.ReadInteger(Section, QStringLiteral("timeout_idle"), 600);
            Settings.timeout_transfer =
                ini.ReadInteger(Section, QStringLiteral("timeout_transfer"), 300);
            // Clear-text passwords from the file are put into stored form here, so the next save
            // writes them that way.
            Settings.webinterfaceusers = HashWebLogins(Settings.webinterfaceusers);
        }
    }
    // The log is written after the lock is released, because the store takes no other lock while
    // it holds its own.
    if (!failed.isEmpty()) {
        AddToServerLog(
            QStringLiteral("- Settings file could not be read, it will not be saved over: ") +
            failed);
        return false;
    }
    return true;
}

namespace {

// Takes the lock itself; it is recursive, so a caller that already holds it does not block.
bool SaveSettingsLocked(QString& backupProblem) {
    Guard g(Settings.lock);
    // Saving stays off after a failed load.
    if (SaveBlocked) return false;
    const QString path = Settings.mainpath + SettingsFileName;
    platform::TIniFile ini(path);
    // The existing file is loaded first and only this section's keys are written into it, which
    // keeps any other sections intact.
    if (ini.LoadFailed()) return false; // other sections would be lost
    // Values set by the dialog may still be clear text.
    Settings.webinterfaceusers = HashWebLogins(Settings.webinterfaceusers);
    for (const StoredKey& k : StoredKeys) {
        const QString key = QString::fromLatin1(k.key);
        std::visit(
            [&](auto field) {
                using T = std::remove_reference_t<decltype(Settings.*field)>;
                if constexpr (std::is_same_v<T, int>)
                    ini.WriteInteger(Section, key, Settings.*field);
                else if constexpr (std::is_same_v<T, bool>)
                    ini.WriteBool(Section, key, Settings.*field);
                else
                    ini.WriteString(Section, key, Settings.*field);
            },
            k.field);
    }
    // A failed backup copy does not stop the save.
    backupProblem =
        BackUpDataFile(path, path + QStringLiteral(".BAK"), QStringLiteral("the settings file"));
    // The backup is requested before UpdateFile writes. Its problem text is passed out rather than
    // logged here, so the logging happens outside the lock.
    return ini.UpdateFile();
}

} // namespace

// Only the write decides the result; a backup problem is logged, but the save still returns true
// when the file was written.
bool SaveSettings() {
    QString backupProblem;
    const bool saved = SaveSettingsLocked(backupProblem);
    if (!backupProblem.isEmpty()) AddToServerLog(backupProblem);
    return saved;
}

// Names(i) is the part of each address=reason item before '='; the reason plays no part in
// matching. The loop stops at the first pattern that matches.
bool IsBanned(const QString& address) {
    Guard g(Settings.lock);
    platform::TStringList items;
    SplitList(Settings.bannedlist, items);
    for (int i = 0; i < items.Count(); ++i)
        if (IpMatchesPattern(address, items.Names(i))) return true;
    return false;
}

void AddBan(const QString& address, const QString& reason) {
    const QString addr = StripListChars(address);
    const QString why = StripListChars(reason);
    // Checked after stripping, so an address made only of removed characters adds nothing.
    if (addr.isEmpty()) return;
    Guard g(Settings.lock);
    platform::TStringList items;
    SplitList(Settings.bannedlist, items);
    // An address already listed, compared without regard to case, keeps its first reason and gets
    // no second item.
    for (int i = 0; i < items.Count(); ++i)
        if (TextEquals(items.Names(i), addr, true)) return;
    items.Add(addr + QLatin1Char('=') + why);
    Settings.bannedlist = JoinList(items);
}

namespace {

// The stored web password compared for the user; false when no item names the user exactly.
bool StoredWebPassword(const QString& user, QString& stored) {
    Guard g(Settings.lock);
    platform::TStringList items;
    SplitList(Settings.webinterfaceusers, items);
    // The user must appear spelled exactly as given before any value is returned; "ADMIN" is
    // refused when only "admin" is listed.
    bool named = false;
    for (int i = 0; i < items.Count() && !named; ++i) named = items.Names(i) == user;
    if (!named) return false;
    // The value compared is that of the first item whose name matches without regard to case.
    for (int i = 0; i < items.Count(); ++i) {
        if (TextEquals(items.Names(i), user, true)) {
            stored = items.ValueFromIndex(i);
            break;
        }
    }
    return true;
}

} // namespace

bool CheckWebLogin(const QString& user, const QString& password) {
    // Empty input fails before the lock is taken or any password check runs.
    if (user.isEmpty() || password.isEmpty()) return false;
    QString stored;
    if (!StoredWebPassword(user, stored)) return false;
    // The key derivation runs outside the lock, so the GUI thread is not held up by it.
    return VerifyPassword(stored, password);
}

QString WebLoginStamp(const QString& user) {
    QString stored;
    // An empty user, an unknown user and an empty stored value all give an empty stamp.
    if (user.isEmpty() || !StoredWebPassword(user, stored) || stored.isEmpty()) return {};
    // The SHA-256 of the stored value as 64 lowercase hex characters, so any change to that value
    // gives a different stamp.
    return QString::fromLatin1(
        QCryptographicHash::hash(stored.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Reads the extension list filecontrol and the filecontrol_allow flag under the lock; how the pair
// decides is left to ExtensionFilterBlocks.
bool UploadBlockedByFilter(const QString& fileName) {
    Guard g(Settings.lock);
    return ExtensionFilterBlocks(Settings.filecontrol, Settings.filecontrol_allow, fileName);
}
