#pragma once
// The settings store: the one settings record of the server, guarded by its own re-entrant lock,
// with its defaults, the section "ftpsettings" of "FtpSettings.LST" and the policy operations on
// list-valued settings (bans, web logins, the anonymous upload filter).
//
// Web administration passwords in `webinterfaceusers` are held as salted hashes; a clear-text
// value read from the file is hashed at load and so written as a hash at the next save.
// The store takes no other lock while it holds its own.

#include "platform/stringlist.h"

#include <QString>
#include <mutex>

struct TSettingsValues {
    QString mainpath; // data folder, ending with "/"
    int serverport = 21;
    int dataport = 1024;
    bool startonstartup = false;
    QString greetingtext = QStringLiteral("Wellcome to Ostrel!");
    QString pasvipaddr;
    int pasvrangestart = 0;
    int pasvrangesize = 0; // the LAST port of the passive range
    QString bannedlist;
    bool webinterfaceenabled = false;
    int webinterfaceport = 4993;
    QString webinterfaceusers;
    int webinterfacesessiontimeout = 60000;
    int maxclientcount = 0;
    QString maxclientcountreply = QStringLiteral("Server busy. Try again later.");
    QString servertitle = QStringLiteral("Ostrel");
    QString filecontrol;
    bool filecontrol_allow = false;
    bool confirmexit = false;
    QString anonymoushome;
    bool allowanonymous = true;
    bool anonymous_allowdownload = true;
    bool anonymous_allowupload = false;
    bool anonymous_allowrename = false;
    bool anonymous_allowdelete = false;
    bool anonymous_allowchangedir = true;
    bool anonymous_allowcreatedir = false;
    bool anonymous_allowdeletedir = false;
    QString anonymous_virtual;
    bool autoban = false;
    int autoban_downloads = 20;
    int autoban_minutes = 1;
    int autoban_logins = 10;
    int autoban_mkdir = 20;
    int logmaxlines = 100;
    int logfilelines = 500;
    QString logfile = QStringLiteral("FTPLog.txt");
    bool logtofile = false;
    bool startonwinstartup = false;
    bool startminimized = false;
    bool showtrayicon = true;
    int anonymous_uploadspeed = 0;
    int anonymous_downloadspeed = 0;
    bool ssl_enable = false;
    QString ssl_root;
    QString ssl_cert;
    QString ssl_key;
    QString ssl_pass;
    bool log_fileperday = true;
    bool log_dontlogdate = false;
    bool log_onlyimportant = false;
    bool log_noportinfo = true;
    bool disableupdatecheck = true;
    bool enable_domainaliases = false;
    int timeout_idle = 600;
    int timeout_transfer = 300;
    // Address the web administration listens on; empty means every IPv4 address.
    QString webinterfaceaddress;
    // The update server; with no host the update check fails to connect and ends.
    QString updatehost;
    int updateport = 4995;
    // Ed25519 public key (base64 of the 32 raw bytes) that signs downloaded installers; with
    // none set no installer is started.
    QString updatepublickey;
    // Largest download the update client accepts, in bytes.
    int updatemaxsize = 256 * 1024 * 1024;
};

// The record and its lock. The settings dialog may hold `lock` while it reads and writes the
// fields directly; every operation below takes it for its own work.
struct TSettings : TSettingsValues {
    std::recursive_mutex lock;
};

extern TSettings Settings;

void SettingsInit();
void SettingsDone();
void SetDefaultSettings();
QString GetMainPath();
void SetMainPath(const QString& path);
// Loads defaults, then the file. False only when an existing file could not be read (the
// defaults then stay and the file is not saved over during this run).
bool LoadSettings();
bool SaveSettings();

// Locked read of one field, e.g. GetSetting(&TSettingsValues::allowanonymous).
template <class T> T GetSetting(T TSettingsValues::*field) {
    std::lock_guard<std::recursive_mutex> g(Settings.lock);
    return Settings.*field;
}
// Locked copy of every field.
TSettingsValues GetSettingsCopy();

// True when the address matches a pattern of the banned list.
bool IsBanned(const QString& address);
// Appends address=reason unless the address is listed; ";", "=", CR and LF are removed from both
// (they come from clients).
void AddBan(const QString& address, const QString& reason);
// Web administration login check; an empty user, an empty password or an empty stored
// password never match.
bool CheckWebLogin(const QString& user, const QString& password);
// A digest of the stored web password that CheckWebLogin compares for the user (empty when no
// item names the user or the stored value is empty). A web session keeps it instead of the
// password, so that a change of that login in the settings ends the session.
QString WebLoginStamp(const QString& user);
// True when an anonymous upload of that file is refused by the extension filter.
bool UploadBlockedByFilter(const QString& fileName);
