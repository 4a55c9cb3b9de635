#include "server/policy/upolicy.h"

#include "components/Zeph_files.h"
#include "components/Zeph_strings.h"
#include "engine/ftptools.h"
#include "server/uftptools.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/uusers.h"

#include <QFile>
#include <sys/stat.h>

namespace upolicy {

namespace {

const QChar kSlash = QLatin1Char('/');

QString WithSlash(const QString& folder) {
    return folder.endsWith(kSlash) ? folder : folder + kSlash;
}

} // namespace

QString ConnectionKey(const QString& peerAddr, unsigned peerPort) {
    return peerAddr + QLatin1Char(':') + QString::number(peerPort);
}

QString MapVirtualDirs(const QString& virtualList, const QString& home, const QString& path,
                       bool& isVirtual) {
    isVirtual = false;
    QString result = path;
    const int n = static_cast<int>(home.size());
    // SECURITY: only the leading home+alias part is replaced, and only for a path inside the
    // home folder; the same text further on in the path stays as it is.
    if (n > 0 && path.startsWith(home)) {
        // The folder's own name ("music", not only "music/...") is the folder as well: a client
        // names a folder with or without the trailing slash.
        const int slash = static_cast<int>(path.indexOf(kSlash, n));
        const int p = slash < 0 ? static_cast<int>(path.size()) : slash;
        const QString alias = p > n ? path.mid(n, p - n) : QString();
        platform::TStringList items;
        SplitList(virtualList, items);
        for (int i = 0; !alias.isEmpty() && i < items.Count(); ++i) {
            if (items.Names(i) != alias) continue;
            isVirtual = true;
            QString folder;
            for (int j = 0; j < items.Count(); ++j) {
                if (TextEquals(items.Names(j), alias, true)) {
                    folder = items.ValueFromIndex(j);
                    break;
                }
            }
            // The folder is a root: named by itself it is given in the root's form, with the
            // slash, which the home test and the listings read as the folder itself.
            if (!folder.isEmpty()) result = WithSlash(folder) + path.mid(p + 1);
            break;
        }
    }
    // Everything outside the home folder counts as virtual.
    if (!path.isEmpty() && !path.startsWith(home)) isVirtual = true;
    return result;
}

QStringList VirtualFolders(const QString& virtualList, QStringList* names) {
    platform::TStringList items;
    SplitList(virtualList, items);
    QStringList folders;
    if (names) names->clear();
    for (int i = 0; i < items.Count(); ++i) {
        folders << items.ValueFromIndex(i);
        if (names) *names << kSlash + items.Names(i);
    }
    return folders;
}

bool AnonymousMay(TOp op) {
    // SECURITY: anonymous rights come from the settings alone, read at every operation.
    switch (op) {
    case TOp::Get:
        return GetSetting(&TSettingsValues::anonymous_allowdownload);
    case TOp::Put:
    case TOp::Append:
        return GetSetting(&TSettingsValues::anonymous_allowupload);
    case TOp::Rename:
        return GetSetting(&TSettingsValues::anonymous_allowrename);
    case TOp::ChangeDir:
        return GetSetting(&TSettingsValues::anonymous_allowchangedir);
    case TOp::MakeDir:
        return GetSetting(&TSettingsValues::anonymous_allowcreatedir);
    case TOp::Delete:
        return GetSetting(&TSettingsValues::anonymous_allowdelete);
    case TOp::RemoveDir:
        return GetSetting(&TSettingsValues::anonymous_allowdeletedir);
    }
    return false;
}

namespace {

TMemberRight RightOf(TOp op) {
    switch (op) {
    case TOp::Get:
        return TMemberRight::Download;
    case TOp::Put:
    case TOp::Append:
        return TMemberRight::Upload;
    case TOp::Rename:
        return TMemberRight::Rename;
    case TOp::ChangeDir:
        return TMemberRight::ChangeDirectory;
    case TOp::MakeDir:
        return TMemberRight::MakeDirectory;
    case TOp::Delete:
        return TMemberRight::DeleteFile;
    case TOp::RemoveDir:
        return TMemberRight::DeleteDirectory;
    }
    return TMemberRight::Download;
}

} // namespace

bool MemberMay(TOp op, const TSessionFacts& s, bool isVirtual, const QString& fileName) {
    // SECURITY: a member's rights are read from the account store for every command (home or
    // virtual set by where the path leads), so a changed account takes effect at the next
    // command, and an account deleted, renamed or given another password grants nothing.
    return s.member && MemberHasRight(*s.member, RightOf(op), isVirtual, fileName);
}

bool SessionMay(TOp op, const TSessionFacts& s, bool isVirtual, const QString& fileName) {
    // SECURITY: whether a session is a member was decided by its login; an anonymous session
    // never gains a member's rights, whatever name and password it carries.
    switch (s.login) {
    case TLogin::Member:
        return MemberMay(op, s, isVirtual, fileName);
    case TLogin::Anonymous:
        return AnonymousMay(op);
    case TLogin::None:
        break;
    }
    return false;
}

bool MayReadFileFacts(const TSessionFacts& s, bool isVirtual) {
    // SECURITY: size and time of a file are what a listing of its folder shows; whoever may
    // neither download it nor enter the folder learns neither.
    return SessionMay(TOp::Get, s, isVirtual) || SessionMay(TOp::ChangeDir, s, isVirtual);
}

bool AnonymousUploadBlocked(const QString& fileName) {
    // SECURITY: the extension filter of anonymous uploads; a member's own filter is part of
    // its upload right.
    return UploadBlockedByFilter(fileName);
}

bool UploadNameBlocked(const TSessionFacts& s, const QString& fileName) {
    switch (s.login) {
    case TLogin::Member:
        return !s.member || MemberUploadBlocked(*s.member, fileName);
    case TLogin::Anonymous:
        return AnonymousUploadBlocked(fileName);
    case TLogin::None:
        break;
    }
    return true;
}

int64_t HomeUsedBytes(const QString& home) {
    // SECURITY: the scan counts every regular file, dot-files too, and never follows a link, so
    // no file can hide from the quota and no link can make the scan leave the home folder.
    platform::TStringList files;
    return FindFilesRecursive(files, home, QStringLiteral("*.*"), QString(), true, false, true,
                              QChar(0), false);
}

int64_t FileBytes(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return 0;
    return st.st_size;
}

namespace {

// key + tag + text (+ " " + more when given), made in one piece, as a log line.
QString SessionLogLine(const QString& key, QLatin1String tag, const QString& text,
                       const QString* more = nullptr) {
    QString line;
    line.reserve(key.size() + tag.size() + text.size() + (more ? 1 + more->size() : 0));
    line += key;
    line += tag;
    line += text;
    if (more) {
        line += QLatin1Char(' ');
        line += *more;
    }
    return LogText(std::move(line));
}

} // namespace

TLoginOutcome DecideLogin(const TLoginFacts& f) {
    TLoginOutcome o;
    if (f.banned) {
        o.result = TLoginResult::Banned;
        return o;
    }
    // SECURITY: a home whose way leads through a link that another user may have placed is
    // never served; a wrong password for a member's name is still counted.
    if (!f.refusedRoot.isEmpty() && (f.memberMatched || f.allowAnonymous)) {
        o.result = TLoginResult::RootRefused;
        o.home = f.refusedRoot;
        o.countFailure = !f.memberMatched && f.memberName;
        return o;
    }
    if (f.memberMatched) {
        o.result = TLoginResult::Member;
        o.home = f.memberHome;
        return o;
    }
    if (f.allowAnonymous) {
        // SECURITY: without an existing home an anonymous session would serve the whole disk;
        // an alias whose folder is missing does not fall back to the anonymous home, which its
        // host was not meant to see.
        o.home = f.aliasHome ? *f.aliasHome : f.anonymousHome;
        if (!o.home.isEmpty()) o.result = TLoginResult::Anonymous;
    }
    // SECURITY: a wrong password for a member's name is a failed login, also when the session
    // goes on as anonymous, so guessing a member's password is still counted.
    o.countFailure = f.memberName || o.result == TLoginResult::Failed;
    if (o.result == TLoginResult::Failed) o.home.clear();
    return o;
}

QString CommandLogText(const QString& key, const QString& keyword, const QString& params) {
    // SECURITY: passwords never reach the communication log.
    const bool secret = keyword.compare(QLatin1String("PASS"), Qt::CaseInsensitive) == 0 ||
                        keyword.compare(QLatin1String("SITE PSWD"), Qt::CaseInsensitive) == 0;
    return SessionLogLine(key, QLatin1String("> Recv: "), keyword, secret ? nullptr : &params);
}

QString AnswerLogText(const QString& key, const QString& answer) {
    return SessionLogLine(key, QLatin1String("> Sent: "), answer);
}

QString ParamSeparators() {
    return QStringLiteral("=,.<>;:\\/?+-*&^%(){}[]|!~ \t\n\r") + QChar(0);
}

bool ParsePasswordChange(const QString& params, QString& oldPassword, QString& newPassword) {
    const QString seps = ParamSeparators();
    QString rest = params;
    oldPassword.clear();
    newPassword.clear();
    FetchToken(rest, oldPassword, seps, true);
    // The new password is the whole rest: a separator inside it would cut it short without the
    // member knowing, so such a password is refused instead.
    newPassword = rest.trimmed();
    if (newPassword.isEmpty()) return false;
    for (const QChar c : newPassword)
        if (seps.contains(c)) return false;
    return true;
}

} // namespace upolicy
