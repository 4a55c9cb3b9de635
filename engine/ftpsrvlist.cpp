// Directory listings: LIST, NLST, MLSD, MLST, SITE INDEX, SITE CMLSD, SITE DMLSD, XCMLSD and
// XDMLSD; the three line formats; listings built inline or as a job on the session's worker.

#include "engine/ftpserver.h"
#include "engine/ftpthread.h"
#include "platform/codepage.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using platform::TStream;

namespace {

const QString kDirectoryJob = QStringLiteral("DIRECTORY");
const QString kOpening = QStringLiteral("150 Opening data connection for directory list.");

bool IsControlListing(uint8_t t) {
    return t == kCmdSiteIndex || t == kCmdSiteCmlsd || t == kCmdXcmlsd;
}

QString LinePrefixOf(uint8_t t) {
    if (t == kCmdSiteIndex) return QStringLiteral("200-");
    if (t == kCmdSiteCmlsd || t == kCmdXcmlsd) return QStringLiteral("250-");
    return {};
}

// A name that goes back on the control connection must not end the reply early.
QString ControlSafe(QString name) {
    name.replace(QChar(u'\r'), QChar(u'?'));
    name.replace(QChar(u'\n'), QChar(u'?'));
    return name;
}

// The first and last lines of a listing that goes back on the control connection.
QString ControlListingHead(uint8_t Cmd, const QString& Param) {
    if (Cmd == kCmdSiteIndex) return QStringLiteral("200-Index ") + ControlSafe(Param) + "\r\n";
    return QStringLiteral("250-Listing \r\n");
}

QString ControlListingTail(uint8_t Cmd) {
    return Cmd == kCmdSiteIndex ? QStringLiteral("200 END Index") : QStringLiteral("250 END");
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The lines are built either as text (QString, encoded afterwards for the session's code page)
// or directly as the bytes of a UTF-8 listing (std::string, names as their UTF-8 bytes).
void Put(QString& out, QLatin1String s) {
    out += s;
}
void Put(std::string& out, QLatin1String s) {
    out.append(s.data(), size_t(s.size()));
}
void PutName(QString& out, const QString& name) {
    out += name;
}
void PutName(std::string& out, std::string_view name) {
    out.append(name);
}

bool IsDotName(const QString& name, QLatin1String dots) {
    return name == dots;
}
bool IsDotName(std::string_view name, QLatin1String dots) {
    return name == std::string_view(dots.data(), size_t(dots.size()));
}

char16_t Unit(QChar c) {
    return c.unicode();
}
char16_t Unit(char c) {
    return static_cast<unsigned char>(c);
}

// Whether the name's extension (from its last ".", in its last path part) is one that runs.
template <class Name> bool IsExecutableName(const Name& name) {
    const qsizetype size = qsizetype(name.size());
    qsizetype dot = size - 4; // the only place where a dot starts one of the three
    if (dot < 0 || Unit(name[dot]) != u'.') return false;
    for (qsizetype i = dot + 1; i < size; ++i)
        if (Unit(name[i]) == u'.' || Unit(name[i]) == u'/') return false;
    char ext[3];
    for (int k = 0; k < 3; ++k) {
        const char16_t c = Unit(name[dot + 1 + k]);
        ext[k] = (c >= u'a' && c <= u'z') ? char(c - 32) : c < 0x80 ? char(c) : '\0';
    }
    const std::string_view e(ext, 3);
    return e == "EXE" || e == "COM" || e == "BAT";
}

template <class Out> void AppendDigits(Out& out, int64_t value, int width, char pad) {
    char buf[48];
    int pos = sizeof buf;
    uint64_t v = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    do {
        buf[--pos] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) buf[--pos] = '-';
    while (int(sizeof buf) - pos < width && pos > 0) buf[--pos] = pad;
    Put(out, QLatin1String(buf + pos, int(sizeof buf) - pos));
}

// Local date and time of an entry: from its packed date and time, or (outside the packed
// range) from its modification time.
void EntryLocalTime(const TFtpSearchRec& r, int& year, int& month, int& day, int& hour,
                    int& minute) {
    if (r.Time != 0) {
        const int date = (r.Time >> 16) & 0xFFFF;
        const int time = r.Time & 0xFFFF;
        day = date & 0x1F;
        month = (date >> 5) & 0x0F;
        year = 1980 + (date >> 9);
        hour = time >> 11;
        minute = (time >> 5) & 0x3F;
        if (month >= 1 && month <= 12) return;
    }
    const int64_t secs = FileTimeUnixSecs(r.LastWriteTime);
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(secs).toLocalTime();
    year = dt.date().year();
    month = dt.date().month();
    day = dt.date().day();
    hour = dt.time().hour();
    minute = dt.time().minute();
}

template <class Out, class Name>
void AppendUnixLine(Out& out, const TFtpSearchRec& r, const Name& name, int currentYear) {
    char perm[10] = {'-', 'r', 'w', '-', 'r', 'w', '-', 'r', 'w', '-'};
    if (r.Attr & TFtpSearchRec::faDirectory) perm[0] = 'd';
    if (r.Attr & TFtpSearchRec::faReadOnly) perm[2] = perm[5] = perm[8] = '-';
    if (IsExecutableName(name)) perm[3] = perm[6] = perm[9] = 'x';
    Put(out, QLatin1String(perm, 10));
    Put(out, QLatin1String("   1 ftp      ftp  "));
    AppendDigits(out, r.Size, 11, ' ');
    int year = 0, month = 1, day = 0, hour = 0, minute = 0;
    EntryLocalTime(r, year, month, day, hour, minute);
    Put(out, QLatin1String(" "));
    Put(out, QLatin1String(kMonths[(month >= 1 && month <= 12) ? month - 1 : 0]));
    Put(out, QLatin1String(" "));
    AppendDigits(out, day, 2, '0');
    Put(out, QLatin1String(" "));
    if (year == currentYear) {
        AppendDigits(out, hour, 2, '0');
        Put(out, QLatin1String(":"));
        AppendDigits(out, minute, 2, '0');
    } else {
        AppendDigits(out, year, 5, ' ');
    }
    Put(out, QLatin1String(" "));
    PutName(out, name);
    Put(out, QLatin1String("\r\n"));
}

template <class Out> void AppendFactTime(Out& out, uint64_t fileTime) {
    const int64_t secs = FileTimeUnixSecs(fileTime);
    int64_t days = secs / 86400;
    int64_t rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    AppendDigits(out, y, 4, '0');
    AppendDigits(out, m, 2, '0');
    AppendDigits(out, d, 2, '0');
    AppendDigits(out, rest / 3600, 2, '0');
    AppendDigits(out, (rest / 60) % 60, 2, '0');
    AppendDigits(out, rest % 60, 2, '0');
}

// The facts of an entry followed by "; " and the name (no line end). The type comes first: the
// order of facts is free, but some clients take only lines that begin with it.
template <class Out, class Name>
void AppendFactsLine(Out& out, const TFtpSearchRec& r, const Name& name) {
    if (r.Attr & TFtpSearchRec::faDirectory) {
        if (IsDotName(name, QLatin1String(".")))
            Put(out, QLatin1String("type=cdir;size=0;perm=fdelcmp;"));
        else if (IsDotName(name, QLatin1String("..")))
            Put(out, QLatin1String("type=pdir;size=0;perm=fdelcmp;"));
        else
            Put(out, QLatin1String("type=dir;size=0;perm=fdelcmp;"));
    } else {
        Put(out, QLatin1String("type=file;size="));
        AppendDigits(out, r.Size, 0, ' ');
        Put(out, QLatin1String(";perm="));
        Put(out,
            (r.Attr & TFtpSearchRec::faReadOnly) ? QLatin1String("r;") : QLatin1String("fdrwa;"));
    }
    Put(out, QLatin1String("create="));
    AppendFactTime(out, r.CreationTime);
    Put(out, QLatin1String(";modify="));
    AppendFactTime(out, r.LastWriteTime);
    Put(out, QLatin1String("; "));
    PutName(out, name);
}

void Flush(QString& buf, TStream& out, unsigned codePage) {
    if (buf.isEmpty()) return;
    const QByteArray b = EncodeWireText(buf, codePage);
    out.WriteBuffer(b.constData(), b.size());
    buf.resize(0); // keeps its room for the next lines
}

void WriteText(TStream& out, const QString& text, unsigned codePage) {
    const QByteArray b = EncodeWireText(text, codePage);
    out.WriteBuffer(b.constData(), b.size());
}

// The progress text of a finished listing.
QString ListingDoneText(const QString& path, int total) {
    if (total < 0) return "Completed directory listing for: " + path + " failed";
    return "Completed directory listing for: " + path + ", Total Files: " + QString::number(total);
}

// Whether the last part of a path (with mask) is a pattern: none ("dir/") or one with "*" or "?".
bool HasWildcard(const QString& pathWithMask) {
    const QStringView mask = QStringView(pathWithMask).mid(pathWithMask.lastIndexOf(u'/') + 1);
    return mask.isEmpty() || mask.contains(u'*') || mask.contains(u'?');
}

// Whether the last part of a path is a pattern with "*" or "?".
bool IsPattern(const QString& path) {
    const QStringView last = QStringView(path).mid(path.lastIndexOf(u'/') + 1);
    return last.contains(u'*') || last.contains(u'?');
}

bool IsHiddenOption(const QString& options) {
    const QString upper = options.toUpper();
    return upper == QLatin1String("-LA") || upper == QLatin1String("-AL");
}

bool IsRecursiveOption(const QString& options) {
    return options == QLatin1String("-R") || options.toUpper() == QLatin1String("-SUBDIRS");
}

// Reads a listing command's parameter into the listing's options: the first word is the path
// and the second the options, unless the parameter begins with "-" and is all options. Only
// whole option texts count ("-la" or "-al" for hidden entries, "-R" or "-SubDirs" for a
// recursive listing); SITE INDEX is always recursive. Returns the path.
QString ReadListingParams(TListingState& listing, TListType type, uint8_t cmd,
                          const QString& param) {
    QString path, options;
    listing.DirListHidden = false;
    listing.DirListSubDir = false;
    listing.DirListType = type;
    listing.DirListPrefix = LinePrefixOf(cmd);
    if (param.startsWith(QLatin1Char('-'))) {
        options = param;
    } else {
        int pos = 1;
        path = ScanArgument(param, pos);
        options = ScanArgument(param, pos);
    }
    if (IsHiddenOption(options)) listing.DirListHidden = true;
    if (IsRecursiveOption(options)) listing.DirListSubDir = true;
    if (cmd == kCmdSiteIndex) listing.DirListSubDir = true;
    return path;
}

} // namespace

bool TFtpServer::IsListingOption(const QString& Param) {
    return IsHiddenOption(Param) || IsRecursiveOption(Param);
}

// ---------------------------------------------------------------------------------------------
// Line formats

QString TFtpServer::FormatUnixLine(const TFtpFileRec& Entry, const QString& Name, int CurrentYear) {
    QString s;
    AppendUnixLine(s, Entry.FrSearchRec, Name, CurrentYear);
    return s;
}

QString TFtpServer::FormatFactsLine(const TFtpFileRec& Entry, const QString& Name) {
    QString s;
    AppendFactsLine(s, Entry.FrSearchRec, Name);
    return s;
}

QString TFtpServer::FileTimeFactText(uint64_t FileTime) {
    QString s;
    AppendFactTime(s, FileTime);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Building a listing

TDirListRequest TFtpCtrlSocket::DirListRequest() const {
    TDirListRequest r;
    r.Path = Listing.DirListPath;
    r.SubDir = Listing.DirListSubDir;
    r.Hidden = Listing.DirListHidden;
    r.Type = Listing.DirListType;
    r.LinePrefix = Listing.DirListPrefix;
    r.CodePage = CurrentCodePage();
    r.Year = Listing.DirListYear;
    r.Dir = Listing.DirListDir;
    r.DirAt = Listing.DirListAt;
    if (FtpServer) {
        r.MaxDepth = FtpServer->MaxListDepth;
        r.MaxEntries = FtpServer->MaxListEntries;
    }
    return r;
}

void TFtpCtrlSocket::BuildDirList(int& TotalFiles) {
    TotalFiles = 0;
    if (!FtpServer || !DataConn.DataStream()) return;
    TotalFiles = FtpServer->BuildDirListing(this, DirListRequest(), *DataConn.DataStream(),
                                            &TFtpServer::ListProgress, this);
}

namespace {

TDirScanLimits ScanLimitsOf(const TDirListRequest& Req) {
    TDirScanLimits limits;
    limits.MaxDepth = Req.MaxDepth;
    limits.MaxEntries = Req.MaxEntries;
    return limits;
}

// SECURITY: a tree built to be too deep or too large is refused as a whole rather than sent in
// part, so that one listing holds bounded memory and time.
void RefuseOverLimits(const TDirScanLimits& limits, const TDirListRequest& Req) {
    if (limits.Reached == TDirScanLimits::lrDepth)
        throw EListingRefused(
            QStringLiteral("Listing refused: folders nested deeper than %1 levels")
                .arg(Req.MaxDepth));
    if (limits.Reached == TDirScanLimits::lrEntries)
        throw EListingRefused(
            QStringLiteral("Listing refused: more than %1 entries").arg(Req.MaxEntries));
}

// The descriptor a scan of the request reads its folder from.
int ScanDirOf(const TDirListRequest& Req) {
    return Req.Dir ? Req.Dir->Get() : AT_FDCWD;
}

bool IsUtf8Listing(unsigned codePage) {
    return codePage == 0 || codePage == platform::CP_UTF8;
}

// Whether the folder of a listing (opened as a path, or not opened with OpenError) can be read:
// one that is missing can (it holds nothing), one that refuses its reading cannot.
bool FolderReadable(const TFd& dir, int openError) {
    const auto missing = [](int error) { return error == ENOENT || error == ENOTDIR; };
    if (!dir.Valid()) return missing(openError);
    const TFd read(::openat(dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return read.Valid() || missing(errno);
}

// A listing of one folder in UTF-8: the names go from the table to the output as bytes, with
// no record or text of their own on the way. The lines are those of the general path.
int BuildTableListing(const TDirListRequest& Req, TStream& Out, const TMD5Progress& Progress,
                      void* Obj) {
    TDirTable table;
    TDirScanLimits limits = ScanLimitsOf(Req);
    const int total = CollectDirTable(Req.Path, Req.Hidden, Req.Type == ListTypeName, Progress, Obj,
                                      table, &limits, ScanDirOf(Req), Req.DirAt.get());
    RefuseOverLimits(limits, Req);
    if (total <= 0) return total;
    std::string buf;
    buf.reserve(80 * 1024);
    for (const uint32_t i : table.Order) {
        const std::string_view name = table.Name(i);
        switch (Req.Type) {
        case ListTypeName:
            buf.append(name);
            buf.append("\r\n");
            break;
        case ListTypeUnix:
            AppendUnixLine(buf, table.Recs[i], name, Req.Year);
            break;
        case ListTypeFacts:
            AppendFactsLine(buf, table.Recs[i], name);
            buf.append("\r\n");
            break;
        }
        if (buf.size() >= 64 * 1024) {
            Out.WriteBuffer(buf.data(), static_cast<int64_t>(buf.size()));
            buf.clear();
        }
    }
    if (!buf.empty()) Out.WriteBuffer(buf.data(), static_cast<int64_t>(buf.size()));
    return total;
}

// Appends the lines of the tree's entries Order[from, to) to buf.
void AppendTreeLines(std::string& buf, const TDirTree& tree, const TDirListRequest& Req,
                     size_t from, size_t to) {
    std::string name;
    for (size_t k = from; k < to; ++k) {
        const uint32_t i = tree.Order[k];
        name.assign(tree.Folders[tree.Entries[i].Folder]).append(tree.Name(i));
        const std::string_view shown(name);
        switch (Req.Type) {
        case ListTypeName:
            buf.append(shown);
            buf.append("\r\n");
            break;
        case ListTypeUnix:
            AppendUnixLine(buf, tree.Rec(i), shown, Req.Year);
            break;
        case ListTypeFacts:
            AppendFactsLine(buf, tree.Rec(i), shown);
            buf.append("\r\n");
            break;
        }
    }
}

// A recursive listing in UTF-8: as BuildTableListing, with each name behind its folder. A large
// one has its lines made in parts on several threads, written out in order.
int BuildTreeListing(const TDirListRequest& Req, TStream& Out, const TMD5Progress& Progress,
                     void* Obj) {
    TDirTree tree;
    TDirScanLimits limits = ScanLimitsOf(Req);
    const int total = CollectDirTree(Req.Path, Req.Hidden, Req.Type == ListTypeName, Progress, Obj,
                                     tree, &limits, ScanDirOf(Req), Req.DirAt.get());
    RefuseOverLimits(limits, Req);
    if (total <= 0) return total;
    constexpr size_t kPart = 16384;
    const size_t count = tree.Order.size();
    const size_t parts = std::min<size_t>(4, (count + kPart - 1) / kPart);
    std::vector<std::string> text(parts);
    std::vector<std::thread> threads;
    const size_t per = (count + parts - 1) / parts;
    auto make = [&](size_t p) {
        text[p].reserve((std::min(count, (p + 1) * per) - p * per) * 80);
        AppendTreeLines(text[p], tree, Req, p * per, std::min(count, (p + 1) * per));
    };
    size_t started = 1;
    try {
        for (; started < parts; ++started) threads.emplace_back(make, started);
    } catch (...) {
        // No more threads to be had: the rest is made here.
    }
    make(0);
    for (std::thread& t : threads) t.join();
    for (size_t p = started; p < parts; ++p) make(p);
    for (const std::string& t : text) Out.WriteBuffer(t.data(), static_cast<int64_t>(t.size()));
    return total;
}

} // namespace

int TFtpServer::BuildDirListing(TFtpCtrlSocket* Client, const TDirListRequest& Req, TStream& Out,
                                const TMD5Progress& Progress, void* Obj) {
    // One folder in UTF-8 with no entries of the owner's to add needs no record per entry.
    if (!Req.SubDir && Req.LinePrefix.isEmpty() && !OnAddVirtFiles && IsUtf8Listing(Req.CodePage) &&
        HasWildcard(Req.Path))
        return BuildTableListing(Req, Out, Progress, Obj);
    // So does a tree.
    if (Req.SubDir && Req.LinePrefix.isEmpty() && !OnAddVirtFiles && IsUtf8Listing(Req.CodePage))
        return BuildTreeListing(Req, Out, Progress, Obj);
    TFtpFileRecs recs;
    TFtpFileRecList list;
    TDirScanLimits limits = ScanLimitsOf(Req);
    // Bare names need no status of the entries.
    int total =
        CollectDirEntries(Req.Path, Req.SubDir, Req.Hidden, Progress, Obj, list, recs,
                          Req.Type == ListTypeName, &limits, ScanDirOf(Req), Req.DirAt.get());
    RefuseOverLimits(limits, Req);
    if (total >= 0) TriggerAddVirtFiles(Client, recs, list, total, Progress);
    if (total <= 0) return total;
    const bool control = !Req.LinePrefix.isEmpty();
    int lines = 0;
    QString buf;
    buf.reserve(80 * 1024);
    QString built;
    for (const TFtpFileRec* e : list) {
        if (!e) continue;
        // The entry's own name as it is, unless a path or the control connection needs more.
        const QString* shown = &e->FrSearchRec.Name;
        if (Req.SubDir || control) {
            built = Req.SubDir ? ToForwardSlashes(e->FrSubDirs) + e->FrSearchRec.Name
                               : e->FrSearchRec.Name;
            if (control) built = ControlSafe(built);
            shown = &built;
        }
        const QString& name = *shown;
        if (!Req.LinePrefix.isEmpty()) buf += Req.LinePrefix;
        switch (Req.Type) {
        case ListTypeName:
            buf += name;
            buf += QLatin1String("\r\n");
            break;
        case ListTypeUnix:
            AppendUnixLine(buf, e->FrSearchRec, name, Req.Year);
            break;
        case ListTypeFacts:
            AppendFactsLine(buf, e->FrSearchRec, name);
            buf += QLatin1String("\r\n");
            break;
        }
        ++lines;
        if (buf.size() >= 64 * 1024) Flush(buf, Out, Req.CodePage);
    }
    Flush(buf, Out, Req.CodePage);
    return lines;
}

void TFtpServer::ListProgress(void* Obj, int64_t, bool& Cancel) {
    auto* client = static_cast<TFtpCtrlSocket*>(Obj);
    if (!client) return;
    Cancel = client->AbortingTransfer();
    client->LastTick = GetTick();
}

// ---------------------------------------------------------------------------------------------
// The listing commands

void TFtpServer::CommandLIST(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdList;
    StartListing(Client, ListTypeUnix, Answer, Params);
}

void TFtpServer::CommandNLST(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdNlst;
    StartListing(Client, ListTypeName, Answer, Params);
}

void TFtpServer::CommandMLSD(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdMlsd;
    StartListing(Client, ListTypeFacts, Answer, Params);
}

void TFtpServer::CommandSiteIndex(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                                  TFtpString& Answer) {
    Client->CurCmdType = kCmdSiteIndex;
    StartListing(Client, ListTypeName, Answer, Params);
}

void TFtpServer::CommandSiteCmlsd(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                                  TFtpString& Answer) {
    Client->CurCmdType = kCmdSiteCmlsd;
    StartListing(Client, ListTypeFacts, Answer, Params);
}

void TFtpServer::CommandSiteDmlsd(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                                  TFtpString& Answer) {
    Client->CurCmdType = kCmdSiteDmlsd;
    StartListing(Client, ListTypeFacts, Answer, Params);
}

void TFtpServer::CommandXCMLSD(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                               TFtpString& Answer) {
    Client->CurCmdType = kCmdXcmlsd;
    StartListing(Client, ListTypeFacts, Answer, Params);
}

void TFtpServer::CommandXDMLSD(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                               TFtpString& Answer) {
    Client->CurCmdType = kCmdXdmlsd;
    StartListing(Client, ListTypeFacts, Answer, Params);
}

void TFtpServer::StartListing(TFtpCtrlSocket* Client, TListType ListType, TFtpString& Answer,
                              TFtpString& Params) {
    if (RefuseWhileTransferring(Client, Answer)) return;
    if (Client->ProcessingThread) {
        // The listing is built on the worker, which the running job holds.
        Answer = QStringLiteral("450 Listing refused: the session's checksum is still running.");
        return;
    }
    CloseFileStreams(Client);
    Client->DataConn.ClearStop();
    const uint8_t cmd = Client->CurCmdType;
    QString param;
    try {
        // "\" is taken as "/" in client paths.
        param = ToForwardSlashes(Params);
        QString path = ReadListingParams(Client->Listing, ListType, cmd, param);
        if (ListingTakesWholeParam(Client, cmd, param, path)) {
            path = param;
            Client->Listing.DirListHidden = false;
            Client->Listing.DirListSubDir = cmd == kCmdSiteIndex;
        }
        const bool detailed = ListType != ListTypeName;
        TriggerBuildDirectory(Client, path, detailed);
        // What MLSD names must be there, as for MLST; a pattern may match nothing.
        if (cmd == kCmdMlsd && !path.isEmpty() && !IsPattern(path)) {
            bool exists = false;
            try {
                exists = ListedPathExists(Client, path);
            } catch (const std::exception&) {
                DropDataConnection(Client); // refused for now, as for a path that names nothing
                throw;
            }
            if (!exists) {
                Answer = QStringLiteral("550 '%1': no such file or directory.").arg(Params);
                DropDataConnection(Client);
                return;
            }
        }
        Client->FilePath.clear();
        if (!Client->DataConn.DataStream()) {
            Client->DataConn.SetDataStream(std::make_unique<platform::TMemoryStream>());
            PrepareListing(Client, path);
            if (Client->AnswerDelayed) return; // the worker answers when it ends
            TriggerAlterDirectory(Client, path, detailed);
            if (Client->DataConn.DataStream())
                Client->DataConn.DataStream()->Seek(0, platform::soBeginning);
        }
        if (IsControlListing(cmd)) {
            SendControlListing(Client, cmd, param, Answer);
        } else {
            Answer = kOpening;
            Client->DataConn.BeginTransfer(cmd);
            DoStartSendData(Client, Answer);
        }
    } catch (const EListingRefused& e) {
        Answer = ListingRefusedAnswer(Client, e.Message());
        CloseFileStreams(Client);
    } catch (const std::exception& e) {
        Answer = QStringLiteral("451 Failed: %1.").arg(ErrorText(e));
    }
    if (Client->DataConn.DataStream() && !Client->AnswerDelayed && !IsControlListing(cmd))
        ApplyPassiveRefusal(Client, Answer, false);
}

bool TFtpServer::ListingTakesWholeParam(TFtpCtrlSocket* Client, uint8_t Cmd, const QString& Param,
                                        const QString& FirstWord) {
    // MLSD has no options (RFC 3659): its whole parameter is the path, but for a parameter that
    // is just one of the option texts of the other listings ("-R") and names nothing.
    if (Cmd == kCmdMlsd)
        return !Param.isEmpty() && (!IsListingOption(Param) || ListedPathExists(Client, Param));
    // The others keep options after the first word, unless that word names nothing and the
    // whole parameter does.
    if (Param == FirstWord || Param.startsWith(QLatin1Char('-'))) return false;
    return !FirstWord.isEmpty() && !ListedPathExists(Client, FirstWord) &&
           ListedPathExists(Client, Param);
}

bool TFtpServer::ListedPathExists(TFtpCtrlSocket* Client, const QString& Path) {
    struct stat st {};
    if (StatClientPath(Client, BuildFilePath(Client, Client->Directory(), Path), st)) return true;
    // A look that failed for want of a descriptor tells nothing of the path.
    RaiseIfOutOfDescriptors(errno);
    return false;
}

QString TFtpServer::ListingRefusedAnswer(TFtpCtrlSocket* Client, const QString& Reason) {
    LogSessionError(Client, Reason);
    TriggerDisplay(Client, Reason);
    // The passive connection, if any, is of no use any more.
    DropDataConnection(Client);
    return QStringLiteral("451 Failed: %1.").arg(Reason);
}

void TFtpServer::SendControlListing(TFtpCtrlSocket* Client, uint8_t Cmd, const QString& Param,
                                    TFtpString& Answer) {
    QString text = ControlListingHead(Cmd, Param);
    if (Client->DataConn.DataStream()) {
        const int64_t size =
            Client->DataConn.DataStream()->Size() - Client->DataConn.DataStream()->Position();
        if (size > 0) text += Client->DataStreamReadString(size, Client->CurrentCodePage());
    }
    text += ControlListingTail(Cmd);
    Answer = std::move(text);
    CloseFileStreams(Client);
}

void TFtpServer::PrepareListing(TFtpCtrlSocket* Client, const QString& Path) {
    Client->Listing.DirListYear = QDate::currentDate().year();
    Client->Listing.DirListDir.reset();
    Client->Listing.DirListAt.reset();
    const QString given = SetListingPath(Client, Path);
    const QString& listed = Client->Listing.DirListPath;
    if (!CheckInHomeDir(Client, listed, false)) {
        WriteText(*Client->DataConn.DataStream(),
                  BuildDisplayPath(Client, listed) + QStringLiteral(" Permission denied\r\n"),
                  Client->CurrentCodePage());
        return;
    }
    // The folder is opened now, beneath the session's root, and read from that descriptor
    // wherever the scan runs.
    int openError = 0;
    Client->Listing.DirListDir =
        OpenListingFolder(Client, listed, &Client->Listing.DirListAt, &openError);
    // A folder that is there but cannot be read fails the listing: it is no empty match.
    if (!FolderReadable(*Client->Listing.DirListDir, openError)) {
        TriggerDisplay(Client, ListingDoneText(listed, -1));
        WriteText(*Client->DataConn.DataStream(), QStringLiteral("Listing failed\r\n"),
                  Client->CurrentCodePage());
        return;
    }
    // Every listing is built on the worker: a folder of any size is read, sorted and formatted
    // there, never on the event loop that serves the other sessions.
    if (!Client->ProcessingThread)
        StartListingJob(Client, given);
    else
        BuildListingInline(Client);
}

QString TFtpServer::SetListingPath(TFtpCtrlSocket* Client, const QString& Path) {
    QString path = ToForwardSlashes(Path);
    if (path.size() > 999) path.truncate(999);
    const QString given = path;
    QString& listed = Client->Listing.DirListPath;
    if (path.isEmpty()) {
        listed = BuildFilePath(Client, Client->Directory(), QStringLiteral("*.*"));
        return given;
    }
    if (path.endsWith(QLatin1Char('/'))) path += QStringLiteral("*.*");
    listed = BuildFilePath(Client, Client->Directory(), path);
    // A directory named without a mask lists its contents.
    const QString last = listed.mid(listed.lastIndexOf(u'/') + 1);
    if (!last.contains(QLatin1Char('*')) && !last.contains(QLatin1Char('?'))) {
        struct stat st {};
        if (StatClientPath(Client, listed, st) && S_ISDIR(st.st_mode))
            listed += QStringLiteral("/*.*");
    }
    return given;
}

void TFtpServer::StartListingJob(TFtpCtrlSocket* Client, const QString& Given) {
    TriggerDisplay(Client, QStringLiteral("Using thread to list directory"));
    const TDirListRequest req = Client->DirListRequest();
    const QString notFound =
        BuildDisplayPath(Client, Client->Listing.DirListPath) + QStringLiteral(" not found\r\n");
    const uint8_t cmd = Client->CurCmdType;
    // Handed from the work to the completion: the reason of a refused listing, and a listing
    // for the control connection as its reply up to the last line (as text too when the owner
    // sees the replies).
    auto refused = std::make_shared<QString>();
    auto reply = std::make_shared<TPreparedReply>();
    reply->WantText = static_cast<bool>(OnAnswerToClient);
    TClientProcessingThread::Start(
        this, Client, kDirectoryJob, [&Given](TClientProcessingThread& job) { job.InData = Given; },
        [this, req, notFound, refused, reply, cmd](TClientProcessingThread& job) {
            ListOnWorker(job, req, cmd, notFound, *refused, *reply);
        },
        [this, cmd, req, refused, reply](TClientProcessingThread& job) {
            if (refused->isEmpty()) return ListingThreadDone(job, cmd, req, *reply);
            TFtpCtrlSocket* c = job.Client;
            QString answer = ListingRefusedAnswer(c, *refused);
            CloseFileStreams(c);
            c->AnswerDelayed = false;
            SendAnswer(c, answer);
        });
    // The job writes into a stream of its own and hands it over when it ends.
    if (Client->ProcessingThread) Client->DataConn.SetDataStream(nullptr);
}

void TFtpServer::ListOnWorker(TClientProcessingThread& Job, const TDirListRequest& Req, uint8_t Cmd,
                              const QString& NotFound, QString& Refused, TPreparedReply& Reply) {
    auto out = std::make_unique<platform::TMemoryStream>();
    Job.Total = -1;
    try {
        const TSecurityContextGuard inContext(this, Job.Client);
        Job.Total =
            BuildDirListing(Job.Client, Req, *out, &TClientProcessingThread::Progress, &Job);
        TriggerDisplay(Job.Client, ListingDoneText(Req.Path, Job.Total));
    } catch (const EListingRefused& e) {
        Refused = e.Message();
        return;
    }
    if (out->Size() == 0)
        WriteText(*out, Job.Total < 0 ? QStringLiteral("Listing failed\r\n") : NotFound,
                  Req.CodePage);
    if (IsControlListing(Cmd) && !Job.Terminated()) {
        // The reply is made here, in the bytes that go out: the loop that serves every session
        // only appends its last line and hands it to the connection without a copy.
        const QString head = ControlListingHead(Cmd, Job.InData);
        const QByteArray& content = out->Data();
        const QByteArray headBytes = EncodeWireText(head, Req.CodePage);
        Reply.Bytes.reserve(headBytes.size() + content.size() + 64);
        Reply.Bytes += headBytes;
        Reply.Bytes.append(content.constData(), static_cast<qsizetype>(out->Size()));
        if (Reply.WantText) {
            const QString text =
                DecodeStreamText(content.left(static_cast<qsizetype>(out->Size())), Req.CodePage);
            Reply.Text.reserve(head.size() + text.size() + 32);
            Reply.Text += head;
            Reply.Text += text;
        }
        Reply.Prepared = true;
        out = std::make_unique<platform::TMemoryStream>();
    }
    Job.Output = std::move(out);
    // A stopped job has no listing to send.
    Job.Done = !Job.Terminated();
}

void TFtpServer::BuildListingInline(TFtpCtrlSocket* Client) {
    int total = 0;
    {
        const TSecurityContextGuard inContext(this, Client);
        Client->BuildDirList(total);
        TriggerDisplay(Client, ListingDoneText(Client->Listing.DirListPath, total));
    }
    platform::TStream* out = Client->DataConn.DataStream();
    if (out && out->Size() == 0)
        WriteText(*out,
                  total < 0 ? QStringLiteral("Listing failed\r\n")
                            : BuildDisplayPath(Client, Client->Listing.DirListPath) +
                                  QStringLiteral(" not found\r\n"),
                  Client->CurrentCodePage());
}

std::shared_ptr<const TFd> TFtpServer::OpenListingFolder(TFtpCtrlSocket* Client,
                                                         const QString& PathWithMask,
                                                         std::shared_ptr<const TPathAt>* At,
                                                         int* Error) {
    const QString folder = PathWithMask.left(PathWithMask.lastIndexOf(QLatin1Char('/')) + 1);
    TPathAt at;
    auto dir = std::make_shared<const TFd>(
        ClientPathAt(Client, folder, at) ? OpenAt(at, O_PATH | O_DIRECTORY | O_NOCTTY) : -1);
    const int error = dir->Valid() ? 0 : errno;
    // SECURITY: a folder that has come to lead out of the root since the home test is not
    // listed: the listing is refused rather than shown empty.
    if (!dir->Valid() && LeftRoot(error))
        throw EListingRefused(QStringLiteral("Permission denied"));
    // No descriptor left to open the folder with tells nothing of the folder.
    if (!dir->Valid()) RaiseIfOutOfDescriptors(error);
    if (Error) *Error = error;
    if (At) *At = at.Root.Dir ? std::make_shared<const TPathAt>(std::move(at)) : nullptr;
    return dir;
}

void TFtpServer::ListingThreadDone(TClientProcessingThread& Job, uint8_t Cmd,
                                   const TDirListRequest& Req, TPreparedReply& Reply) {
    TFtpCtrlSocket* Client = Job.Client;
    QString answer;
    bool prepared = false;
    try {
        if (Client->DataConn.DataStream()) {
            // Another listing or transfer of the session holds the stream meanwhile: it is
            // left alone.
            Client->AnswerDelayed = false;
            SendAnswer(
                Client,
                QStringLiteral("451 Failed: %1.").arg(QStringLiteral("Data connection in use")));
            return;
        } else {
            Client->DataConn.SetDataStream(std::move(Job.Output));
            if (!Client->DataConn.DataStream())
                Client->DataConn.SetDataStream(std::make_unique<platform::TMemoryStream>());
            Client->DataConn.DataStream()->Seek(0, platform::soEnd);
            QString path = Job.InData;
            TriggerAlterDirectory(Client, path, Req.Type != ListTypeName);
            if (Client->DataConn.DataStream())
                Client->DataConn.DataStream()->Seek(0, platform::soBeginning);
            Client->FilePath.clear();
            if (!Job.Done) {
                answer = QStringLiteral("451 Failed: %1.")
                             .arg(QStringLiteral("Thread Processing Error"));
                CloseFileStreams(Client);
            } else if (IsControlListing(Cmd) && Reply.Prepared) {
                FinishPreparedListing(Client, Cmd, Reply);
                prepared = true;
            } else if (IsControlListing(Cmd)) {
                SendControlListing(Client, Cmd, path, answer);
            } else {
                answer = kOpening;
                Client->AnswerDelayed = false;
                Client->DataConn.BeginTransfer(Cmd);
                DoStartSendData(Client, answer);
                if (Client->ProcessingThread) return; // another job answers later
            }
        }
    } catch (const std::exception& e) {
        answer = QStringLiteral("451 Failed: %1.").arg(ErrorText(e));
    }
    // A failed listing leaves no connection behind, also when its stream is already closed: one
    // the client opened meanwhile would otherwise answer for the listing a second time when it
    // closes (or when ABOR closes it).
    if (!IsControlListing(Cmd)) ApplyPassiveRefusal(Client, answer, false);
    Client->AnswerDelayed = false;
    if (prepared)
        SendPreparedAnswer(Client, Reply.Text, Reply.Bytes);
    else
        SendAnswer(Client, answer);
}

void TFtpServer::FinishPreparedListing(TFtpCtrlSocket* Client, uint8_t Cmd, TPreparedReply& Reply) {
    // What the owner added to the listing, then the last line.
    if (platform::TStream* added = Client->DataConn.DataStream()) {
        const int64_t size = added->Size() - added->Position();
        if (size > 0) {
            const QByteArray more = Client->DataStreamReadBytes(size);
            Reply.Bytes += more;
            if (Reply.WantText) Reply.Text += DecodeStreamText(more, Client->CurrentCodePage());
        }
    }
    const QString tail = ControlListingTail(Cmd);
    Reply.Bytes += EncodeWireText(tail, Client->CurrentCodePage());
    Reply.Bytes += "\r\n";
    if (Reply.WantText) Reply.Text += tail;
    CloseFileStreams(Client);
}

void TFtpServer::AbortProcessing(TFtpCtrlSocket* Client) {
    TClientProcessingThread::StopAndComplete(Client);
}

// ---------------------------------------------------------------------------------------------
// MLST

void TFtpServer::CommandMLST(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdMlst;
    const QString param = Params.isEmpty() ? QStringLiteral("*.*") : Params;
    QString path;
    if (!PrepareClientPath(Client, param, path, {}, QStringLiteral("550 Access denied"), Answer))
        return;
    const QString mask = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    std::shared_ptr<const TFd> dir;
    std::shared_ptr<const TPathAt> dirAt;
    try {
        const TSecurityContextGuard inContext(this, Client);
        dir = OpenListingFolder(Client, path, &dirAt);
    } catch (const EListingRefused&) {
        Answer = QStringLiteral("550 Access denied");
        return;
    }
    if (!mask.isEmpty() && !mask.contains(QLatin1Char('*')) && !mask.contains(QLatin1Char('?'))) {
        // One name: its own status is read, not its folder.
        QString line;
        {
            const TSecurityContextGuard inContext(this, Client);
            line = FirstFactsLine(path, nullptr, nullptr, dir->Get(), dirAt.get());
        }
        Answer = MlstAnswer(param, line);
        return;
    }
    // A pattern reads and sorts the whole folder: that is done on the worker.
    if (Client->ProcessingThread) {
        Answer = QStringLiteral("450 MLST refused: the session's worker is busy.");
        return;
    }
    TClientProcessingThread::Start(
        this, Client, QStringLiteral("MLST"),
        [&](TClientProcessingThread& job) {
            job.InData = path;
            job.Params = param;
        },
        [this, dir, dirAt](TClientProcessingThread& job) {
            const TSecurityContextGuard inContext(this, job.Client);
            job.OutData = FirstFactsLine(job.InData, &TClientProcessingThread::Progress, &job,
                                         dir->Get(), dirAt.get());
        },
        [this](TClientProcessingThread& job) {
            job.Client->AnswerDelayed = false;
            SendAnswer(job.Client, MlstAnswer(job.Params, job.OutData));
        });
}

QString TFtpServer::FirstFactsLine(const QString& Path, const TMD5Progress& Progress, void* Obj,
                                   int DirFd, const TPathAt* DirAt) {
    TFtpFileRecs recs;
    TFtpFileRecList list;
    QString line;
    if (CollectDirEntries(Path, false, false, Progress, Obj, list, recs, false, nullptr, DirFd,
                          DirAt) > 0) {
        for (const TFtpFileRec* e : list) {
            const int a = e->FrSearchRec.Attr;
            if (!(a & TFtpSearchRec::faDirectory) && !S_ISREG(e->FrSearchRec.Mode)) continue;
            AppendFactsLine(line, e->FrSearchRec, ControlSafe(e->FrSearchRec.Name));
            break;
        }
    }
    return line;
}

QString TFtpServer::MlstAnswer(const QString& Param, const QString& Line) {
    if (Line.isEmpty()) return QStringLiteral("550 '%1': no such file or directory.").arg(Param);
    return QStringLiteral("250-Listing %1\r\n %2\r\n250 END").arg(Param, Line);
}
