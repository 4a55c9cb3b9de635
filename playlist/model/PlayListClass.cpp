// The play lists on the FTP server: settings, the model and the operations on lists and songs.

#include "playlist/model/PlayListClass.h"

#include "platform/datetime.h"
#include "platform/inifile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyr {

const QString MsgConnectFail = QStringLiteral("Connect Fail!\r\n\r\n1.Be sure ftp-server is in "
                                              "service.\r\n\r\n2.Please check your settings!");
const QString MsgNoConnection = QStringLiteral("Connect Fail!");
const QString MsgNoRights = QStringLiteral(
    "Sorry, you are not allowed to change directory.Please check server user rights");
const QString MsgEmptyListName = QStringLiteral("Play List name can not be null");
const QString MsgBadListName =
    QStringLiteral("A play list name can not hold \"/\", \"\\\" or control characters, and can "
                   "not be \".\" or \"..\"");
const QString MsgRenameFailed =
    QStringLiteral("Can not modify play list name.Be sure you have the rights.");
const QString MsgDeleteList = QStringLiteral("Delete selected play list?");
const QString MsgUploadFailed = QStringLiteral("These songs were not uploaded:");

namespace {

const QString IniName = QStringLiteral("ftpServer.ini");
const QString IniSection = QStringLiteral("ftpServer");

// Stand-ins when the window gives no prompter or progress: every question is answered No.
class TSilentPrompter : public TPlayListPrompter {
public:
    void ErrorBox(const QString&) override {}
    bool Confirm(const QString&) override { return false; }
    bool InputName(const QString&, const QString&, QString&, int, const QStringList&) override {
        return false;
    }
    void EndApplication() override {}
};

class TSilentProgress : public TUploadProgress {
public:
    void BatchBegin(int) override {}
    void FileBegin(int, int) override {}
    void ShowWindow() override {}
    void WorkBegin(std::int64_t) override {}
    void Work(std::int64_t) override {}
    void FileEnd(int) override {}
    void BatchEnd(bool) override {}
};

QString Quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString ExistsText(const QString& name) {
    return Quoted(name) + QStringLiteral(" exists. Replace it?");
}

QString FileDateText(const QDateTime& dt) {
    return platform::DateTimeToStr(platform::QDateTimeToDateTime(dt));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings and names

TFtpServerSettings ReadFtpServerSettings(const QString& settingsDir) {
    const platform::TIniFile ini(QDir(settingsDir).filePath(IniName));
    TFtpServerSettings s;
    s.IP = ini.ReadString(IniSection, QStringLiteral("IP"), QString());
    bool ok = false;
    const int port =
        ini.ReadString(IniSection, QStringLiteral("Port"), QStringLiteral("21")).toInt(&ok);
    s.Port = ok && port >= 1 && port <= 65535 ? port : 21;
    s.UserName = ini.ReadString(IniSection, QStringLiteral("UserName"), QString());
    s.Password = ini.ReadString(IniSection, QStringLiteral("Password"), QString());
    return s;
}

bool WriteFtpServerSettings(const QString& settingsDir, const TFtpServerSettings& settings) {
    const QString path = QDir(settingsDir).filePath(IniName);
    platform::TIniFile ini(path);
    if (ini.LoadFailed()) return false; // rewriting would lose what could not be read
    ini.WriteString(IniSection, QStringLiteral("IP"), settings.IP);
    ini.WriteString(IniSection, QStringLiteral("Port"), QString::number(settings.Port));
    ini.WriteString(IniSection, QStringLiteral("UserName"), settings.UserName);
    ini.WriteString(IniSection, QStringLiteral("Password"), settings.Password);
    const QByteArray bytes = ini.Text().toUtf8();

    // SECURITY: the file keeps the FTP password in plain text, so it is readable by its owner
    // only. mkstemp creates the temporary file with mode 0600 before anything is written to it.
    QByteArray tmpl = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += n;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmpl.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) ::unlink(tmpl.constData());
    return ok;
}

bool IsValidPlayListName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\')) return false;
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString MakeUniqueListName(const QString& base, const QStringList& names) {
    QString candidate = base;
    for (int n = 1; names.contains(candidate); ++n) candidate = base + QString::number(n);
    return candidate;
}

QStringList PlayListNames(const std::vector<std::unique_ptr<TPlayListObj>>& lists) {
    QStringList names;
    for (const auto& l : lists) names << l->Name;
    return names;
}

// ---------------------------------------------------------------------------------------------
// Connection and refresh

TPlayListServer::TPlayListServer(QString settingsDir, std::shared_ptr<TPlayListPrompter> prompter,
                                 std::shared_ptr<TUploadProgress> progress)
    : FSettingsDir(std::move(settingsDir)),
      FPrompter(prompter ? std::move(prompter) : std::make_shared<TSilentPrompter>()),
      FProgress(progress ? std::move(progress) : std::make_shared<TSilentProgress>()) {}

QString TPlayListServer::ListDir(const QString& name) const {
    return FtpRootDir.endsWith(QLatin1Char('/')) ? FtpRootDir + name
                                                 : FtpRootDir + QLatin1Char('/') + name;
}

bool TPlayListServer::LogIn(QString* why) {
    if (FFtp.Connected()) return true;
    const TFtpServerSettings s = ReadFtpServerSettings(FSettingsDir);
    FFtp.Host = s.IP;
    FFtp.Port = static_cast<std::uint16_t>(s.Port);
    FFtp.UserName = s.UserName;
    FFtp.Password = s.Password;
    try {
        FFtp.Connect();
    } catch (const EFtpError& e) {
        // The reason goes to the log for the person who sets the server up; never the password.
        qWarning("vyr: cannot connect to the FTP server %s port %d as %s: %s", qUtf8Printable(s.IP),
                 s.Port, qUtf8Printable(s.UserName), e.what());
        if (why) *why = e.Message();
        return false;
    }
    // The server is back: what it kept of songs cut off when it went away goes before anything
    // else happens, so that no player is ever told to read one.
    RemovePendingCutOffCopies();
    return true;
}

bool TPlayListServer::RemoveCutOffCopies() {
    if (FCutOffCount.load() == 0) return true;
    if (!LogIn()) return false;
    RemovePendingCutOffCopies();
    return FCutOffCount.load() == 0;
}

void TPlayListServer::RemovePendingCutOffCopies() {
    if (FRemovingCutOffs || FCutOffCopies.empty()) return;
    FRemovingCutOffs = true;
    std::vector<std::pair<QString, QString>> left;
    for (const auto& [listName, name] : FCutOffCopies) {
        const TRemoval r = RemoveCutOffCopy(listName, name);
        if (r == TRemoval::NoAnswer) left.emplace_back(listName, name);
        if (r == TRemoval::Refused)
            qWarning("vyr: the server keeps a cut-off song and refuses to delete it");
    }
    FCutOffCopies = std::move(left);
    FCutOffCount = static_cast<int>(FCutOffCopies.size());
    FRemovingCutOffs = false;
}

bool TPlayListServer::ConnectFtpServer() {
    if (LogIn()) return true;
    FPrompter->ErrorBox(MsgConnectFail);
    FPrompter->EndApplication();
    return false;
}

TPlayListRefresh TPlayListServer::RefreshPlayLists(const QString& selectName) {
    QString name = selectName;
    for (;;) {
        if (!ConnectFtpServer()) return {};
        try {
            return RefreshOnce(name);
        } catch (const EFtpError& e) {
            qWarning("vyr: refreshing the play lists failed: %s", e.what());
            // Counted over the whole run, so a server that keeps refusing is asked at most five
            // more times.
            if (++FFtpErrorCount <= MaxRefreshFailures) {
                name.clear();
                continue;
            }
            FPrompter->ErrorBox(MsgNoRights);
            return {};
        }
    }
}

std::vector<TFtpListItem> TPlayListServer::Entries(const QString& dir, TFtpItemType type) {
    FFtp.ChangeDir(dir);
    std::vector<TFtpListItem> items = FFtp.List();
    // Names that could not be sent back safely ("..", "a/b", control characters) are no lists or
    // songs of ours.
    std::erase_if(items, [type](const TFtpListItem& i) {
        return i.ItemType != type || !IsValidPlayListName(i.FileName);
    });
    return items;
}

TPlayListRefresh TPlayListServer::RefreshOnce(const QString& selectName) {
    TPlayListRefresh r;
    for (const TFtpListItem& item : Entries(FtpRootDir, TFtpItemType::Directory)) {
        auto list = std::make_unique<TPlayListObj>();
        list->Seq = static_cast<int>(r.Lists.size()) + 1;
        list->Name = item.FileName;
        r.Lists.push_back(std::move(list));
    }
    int seqInSonavel = 0;
    for (auto& list : r.Lists) {
        FFtp.ChangeDir(ListDir(list->Name));
        for (const TFtpListItem& item : FFtp.List()) {
            if (item.ItemType == TFtpItemType::File) {
                list->SeqInSonavel = ++seqInSonavel;
                break;
            }
        }
    }
    r.Ok = true;
    r.SelectName = selectName;
    return r;
}

void TPlayListServer::ClearPlayLists(TPlayListObj& root) {
    root.PlayList.clear();
}

// ---------------------------------------------------------------------------------------------
// Lists

bool TPlayListServer::CreateOnServer(const TPlayListObj& list, bool* connectionLost) {
    if (connectionLost) *connectionLost = false;
    if (list.Name.isEmpty()) return false;
    if (!IsValidPlayListName(list.Name)) {
        FPrompter->ErrorBox(MsgBadListName);
        return false;
    }
    if (!LogIn()) {
        if (connectionLost) *connectionLost = true;
        return false;
    }
    try {
        FFtp.ChangeDir(FtpRootDir);
        FFtp.MakeDir(list.Name);
        return true;
    } catch (const EFtpError& e) {
        if (connectionLost) *connectionLost = e.ReplyCode() == 0;
        return false;
    }
}

bool TPlayListServer::LoadSongs(TPlayListObj& list, QString* why) {
    if (list.GotSong) return true;
    QString failure;
    for (int attempt = 1; attempt <= MaxLoadAttempts; ++attempt) {
        try {
            if (!LogIn(&failure)) continue;
            list.SongList.clear();
            for (const TFtpListItem& item : Entries(ListDir(list.Name), TFtpItemType::File)) {
                auto song = std::make_unique<TSongObj>();
                song->Seq = static_cast<int>(list.SongList.size()) + 1;
                song->Name = item.FileName;
                song->DateTime = FileDateText(item.ModifiedDate);
                song->ParentName = list.Name;
                list.SongList.push_back(std::move(song));
            }
            list.GotSong = true;
            return true;
        } catch (const EFtpError& e) {
            qWarning("vyr: loading the songs of a play list failed: %s", e.what());
            failure = e.Message();
        }
    }
    if (why) *why = failure;
    return false;
}

bool TPlayListServer::RenamePlayList(TPlayListObj& list, const QString& currentName,
                                     const QStringList& names) {
    QString name = currentName;
    if (!FPrompter->InputName(QStringLiteral("Edit play list"), QStringLiteral("Please enter name"),
                              name, 2, names))
        return false;
    if (name.isEmpty()) {
        FPrompter->ErrorBox(MsgEmptyListName);
        return false;
    }
    if (!IsValidPlayListName(name) || !IsValidPlayListName(currentName)) {
        FPrompter->ErrorBox(MsgBadListName);
        return false;
    }
    // Rights are blamed only when the server answered; a lost connection says so.
    if (!LogIn()) {
        FPrompter->ErrorBox(MsgNoConnection);
        return false;
    }
    try {
        FFtp.ChangeDir(FtpRootDir);
        FFtp.Rename(currentName, name);
    } catch (const EFtpError& e) {
        FPrompter->ErrorBox(e.ReplyCode() == 0 ? MsgNoConnection : MsgRenameFailed);
        return false;
    }
    list.Name = name;
    // Songs already loaded now live in the renamed directory; a later move reads this name.
    for (auto& song : list.SongList) song->ParentName = name;
    return true;
}

bool TPlayListServer::DeletePlayList(TPlayListObj& list) {
    if (!FPrompter->Confirm(MsgDeleteList)) return false;
    if (!IsValidPlayListName(list.Name)) return false;
    bool lost = !LogIn();
    if (!lost && DeleteDirTree(list.Name, &lost)) {
        try {
            FFtp.ChangeDir(FtpRootDir);
            FFtp.RemoveDir(list.Name);
            return true;
        } catch (const EFtpError& e) {
            lost = e.ReplyCode() == 0;
        }
    }
    // A refusal ends the action silently; a connection that broke off is named.
    if (lost) FPrompter->ErrorBox(MsgNoConnection);
    return false;
}

bool TPlayListServer::DeleteDirTree(const QString& dir, bool* connectionLost) {
    if (connectionLost) *connectionLost = false;
    try {
        return DeleteDirTreeAt(dir, 0);
    } catch (const EFtpError& e) {
        if (connectionLost) *connectionLost = e.ReplyCode() == 0;
        return false;
    }
}

bool TPlayListServer::DeleteDirTreeAt(const QString& dir, int depth) {
    if (depth > MaxTreeDepth) return false;
    const QString path = ListDir(dir);
    FFtp.ChangeDir(path);
    const std::vector<TFtpListItem> items = FFtp.List();
    for (const TFtpListItem& item : items) {
        if (item.FileName == QLatin1String(".") || item.FileName == QLatin1String("..")) continue;
        // SECURITY: a listed name with a path in it ("../x", "a/b") would delete outside the list.
        if (!IsValidPlayListName(item.FileName)) return false;
        if (item.ItemType == TFtpItemType::Directory) {
            if (!DeleteDirTreeAt(dir + QLatin1Char('/') + item.FileName, depth + 1)) return false;
            FFtp.ChangeDir(path);
            FFtp.RemoveDir(item.FileName);
        } else {
            FFtp.Delete(item.FileName);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Songs

bool TPlayListServer::UploadSong(TPlayListObj& list, const QString& localPath) {
    return UploadSongOnce(list, localPath).Uploaded;
}

namespace {

// The name a replacement travels under: hidden beside the old song, so that a listing (and a
// player reading the folder) never takes it for a song, and still no longer than a file name
// may be.
QString TempUploadName(const QString& name) {
    constexpr qsizetype MaxNameBytes = 255;
    const QString suffix = QStringLiteral(".part");
    QString base = name;
    while (!base.isEmpty() && (QLatin1Char('.') + base + suffix).toUtf8().size() > MaxNameBytes) {
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
    }
    return QLatin1Char('.') + base + suffix;
}

} // namespace

TPlayListServer::TRemoval TPlayListServer::RemoveCutOffCopy(const QString& listName,
                                                            const QString& name) {
    try {
        if (!LogIn()) return TRemoval::NoAnswer;
        FFtp.ChangeDir(ListDir(listName));
        FFtp.Delete(name);
        return TRemoval::Gone;
    } catch (const EFtpError& e) {
        qWarning("vyr: removing a cut-off song failed: %s", e.what());
        if (e.ReplyCode() == 0) return TRemoval::NoAnswer;
    }
    // A refusal may only mean that the server never created the file.
    try {
        return FFtp.Size(name) == -1 ? TRemoval::Gone : TRemoval::Refused;
    } catch (const EFtpError& e) {
        return e.ReplyCode() == 0 ? TRemoval::NoAnswer : TRemoval::Refused;
    }
}

bool TPlayListServer::PutWhole(const TPlayListObj& list, const QString& localPath,
                               const QString& remoteName, QString& failure) {
    try {
        FFtp.Put(localPath, remoteName);
        return true;
    } catch (const EFtpError& e) {
        qWarning("vyr: uploading a song failed: %s", e.what());
        failure = e.Message();
    }
    // The name was free or ours, so what the server holds under it now is a cut-off copy. It
    // goes, over a new login when the failure took the connection with it, so that no player is
    // ever told to play it.
    failure += RemoveNowOrLater(list.Name, remoteName);
    return false;
}

QString TPlayListServer::RemoveNowOrLater(const QString& listName, const QString& name) {
    switch (RemoveCutOffCopy(listName, name)) {
    case TRemoval::Gone:
        return QString();
    case TRemoval::Refused:
        break;
    case TRemoval::NoAnswer:
        // A server that cannot be reached now is asked again when it answers.
        if (FCutOffCopies.size() >= MaxCutOffCopies) break;
        FCutOffCopies.emplace_back(listName, name);
        FCutOffCount = static_cast<int>(FCutOffCopies.size());
        return QStringLiteral(" (what arrived of it is deleted when the server answers again)");
    }
    return QStringLiteral(" (a cut-off copy may be left on the server)");
}

TPlayListServer::TUploadOutcome TPlayListServer::UploadSongOnce(TPlayListObj& list,
                                                                const QString& localPath) {
    const QString name = QFileInfo(localPath).fileName();
    if (!IsValidPlayListName(name) || !IsValidPlayListName(list.Name))
        return {false, QStringLiteral("the name can not be used on the server")};
    if (!QFileInfo(localPath).isFile()) return {false, QStringLiteral("the file can not be read")};
    QString why;
    if (!LogIn(&why)) return {false, why};
    try {
        FFtp.ChangeDir(ListDir(list.Name));
        // Only a "no such file" answer means absent: any other failure raised, so nothing is
        // overwritten on a guess.
        if (FFtp.Size(name) != -1) {
            if (!FPrompter->Confirm(ExistsText(name))) return {};
            if (FCancelUploads.load()) return {};
            return ReplaceSong(list, localPath, name);
        }
        if (FCancelUploads.load()) return {};
        FProgress->ShowWindow();
        if (QString failure; !PutWhole(list, localPath, name, failure)) return {false, failure};
        auto song = std::make_unique<TSongObj>();
        song->Seq = static_cast<int>(list.SongList.size()) + 1;
        song->Name = name;
        song->DateTime = platform::DateTimeToStr(platform::Now());
        song->ParentName = list.Name;
        list.SongList.push_back(std::move(song));
        return {true, QString()};
    } catch (const EFtpError& e) {
        qWarning("vyr: uploading a song failed: %s", e.what());
        return {false, e.Message()};
    }
}

TPlayListServer::TUploadOutcome
TPlayListServer::ReplaceSong(TPlayListObj& list, const QString& localPath, const QString& name) {
    const QString temp = TempUploadName(name);
    FProgress->ShowWindow();
    if (QString failure; !PutWhole(list, localPath, temp, failure)) return {false, failure};
    // All of the new song is on the server: only now does the old one go.
    try {
        try {
            FFtp.Delete(name);
        } catch (const EFtpError& e) {
            // Gone already (another client) is as good as deleted.
            if (e.ReplyCode() == 0 || FFtp.Size(name) != -1) throw;
        }
    } catch (const EFtpError& e) {
        qWarning("vyr: replacing a song failed: %s", e.what());
        // The old song stays as it was; the new one goes.
        return {false, e.Message() + RemoveNowOrLater(list.Name, temp)};
    }
    try {
        FFtp.Rename(temp, name);
    } catch (const EFtpError& e) {
        qWarning("vyr: replacing a song failed: %s", e.what());
        return {false,
                e.Message() + QStringLiteral(" (the new song is left on the server as ") +
                    Quoted(temp) + QLatin1Char(')'),
                true};
    }
    for (auto& song : list.SongList)
        if (song->Name == name && !song->Deleted)
            song->DateTime = platform::DateTimeToStr(platform::Now());
    return {true, QString()};
}

QString SongLoadFailureText(const QString& listName, const QString& why) {
    // A server's reply can be long and many lines; the box names the list and the gist.
    constexpr qsizetype MaxReason = 160;
    QString reason = why.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (reason.size() > MaxReason) reason = reason.left(MaxReason) + QStringLiteral("...");
    return QStringLiteral("The songs of play list ") + Quoted(listName) +
           QStringLiteral(" could not be loaded: ") + reason;
}

QString UploadFailureText(const std::vector<std::pair<QString, QString>>& failures) {
    constexpr int MaxNamed = 10;
    constexpr qsizetype MaxReason = 160;
    QString text = MsgUploadFailed;
    for (std::size_t i = 0; i < failures.size() && i < MaxNamed; ++i) {
        // A server's reply can be long and many lines; the box names the song and the gist.
        QString reason = failures[i].second.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (reason.size() > MaxReason) reason = reason.left(MaxReason) + QStringLiteral("...");
        text += QStringLiteral("\r\n") + Quoted(failures[i].first) + QStringLiteral(": ") + reason;
    }
    if (failures.size() > MaxNamed)
        text += QStringLiteral("\r\n... and ") + QString::number(failures.size() - MaxNamed) +
                QStringLiteral(" more");
    return text;
}

bool TPlayListServer::UploadSongs(TPlayListObj& list, const QStringList& localPaths) {
    const int count = static_cast<int>(localPaths.size());
    FFtp.OnWorkBegin = [p = FProgress](std::int64_t total) { p->WorkBegin(total); };
    FFtp.OnWork = [p = FProgress](std::int64_t done) { p->Work(done); };
    FProgress->BatchBegin(count);
    bool any = false;
    bool changed = false; // the list changed on the server without a song arriving
    std::vector<std::pair<QString, QString>> failures;
    QString loginFailure; // once a new login fails, the songs after it are not tried
    for (int i = 1; i <= count && !FCancelUploads.load(); ++i) {
        FProgress->FileBegin(i, count);
        const QString& path = localPaths[i - 1];
        QString why;
        if (loginFailure.isEmpty() && !LogIn(&why)) loginFailure = why;
        const TUploadOutcome outcome = loginFailure.isEmpty() ? UploadSongOnce(list, path)
                                                              : TUploadOutcome{false, loginFailure};
        if (outcome.Uploaded) any = true;
        if (outcome.Changed) changed = true;
        if (!outcome.Failure.isEmpty())
            failures.emplace_back(QFileInfo(path).fileName(), outcome.Failure);
        FProgress->FileEnd(i);
    }
    FFtp.OnWorkBegin = nullptr;
    FFtp.OnWork = nullptr;
    if (any || changed) {
        list.GotSong = false;
        LoadSongs(list);
    }
    FProgress->BatchEnd(any || changed);
    // Stopped on purpose: the song that was on its way is no failure to report.
    if (!failures.empty() && !FCancelUploads.exchange(false))
        FPrompter->ErrorBox(UploadFailureText(failures));
    FCancelUploads = false;
    return any;
}

void TPlayListServer::CancelUploads() {
    FCancelUploads = true;
    FFtp.Abort();
}

bool TPlayListServer::DeleteSong(TPlayListObj& list, TSongObj& song, bool ask) {
    if (!IsValidPlayListName(song.Name) || !IsValidPlayListName(list.Name)) return false;
    if (ask &&
        !FPrompter->Confirm(QStringLiteral("Delete ") + Quoted(song.Name) + QStringLiteral(" ?")))
        return false;
    if (!LogIn()) return false;
    try {
        FFtp.ChangeDir(ListDir(list.Name));
        FFtp.Delete(song.Name);
        song.Deleting = true;
        return true;
    } catch (const EFtpError&) {
        return false;
    }
}

void TPlayListServer::PurgeDeletedSongs(TPlayListObj& list) {
    int n = 0;
    for (auto& song : list.SongList) {
        if (song->Deleted) continue;
        if (song->Deleting) {
            song->Deleted = true;
            ++n;
        } else {
            song->Seq -= n;
        }
    }
}

bool TPlayListServer::MoveSongsTo(TPlayListObj& target, const std::vector<TSongObj*>& songs) {
    if (songs.empty() || !IsValidPlayListName(target.Name)) return false;
    // The names are looked up in the target; a new login starts elsewhere, so it enters the
    // target again.
    auto enterTarget = [this, &target] {
        if (FFtp.Connected()) return true;
        if (!LogIn()) return false;
        FFtp.ChangeDir(ListDir(target.Name));
        return true;
    };
    try {
        if (!LogIn()) return false;
        FFtp.ChangeDir(ListDir(target.Name));
    } catch (const EFtpError&) {
        return false;
    }
    bool moved = false;
    for (TSongObj* song : songs) {
        if (!song || song->ParentName == target.Name) continue;
        if (!IsValidPlayListName(song->Name) || !IsValidPlayListName(song->ParentName)) continue;
        const QString from = ListDir(song->ParentName) + QLatin1Char('/') + song->Name;
        const QString to = ListDir(target.Name) + QLatin1Char('/') + song->Name;
        try {
            if (!enterTarget()) break;
            if (FFtp.Size(song->Name) == -1) {
                FFtp.Rename(from, to);
                moved = true;
            } else if (FPrompter->Confirm(ExistsText(song->Name)) &&
                       DeleteSong(target, *song, false)) {
                FFtp.Rename(from, to);
                moved = true;
            }
        } catch (const EFtpError& e) {
            qWarning("vyr: moving a song failed: %s", e.what());
        }
    }
    return moved;
}

} // namespace vyr
