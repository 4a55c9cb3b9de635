#include "server/policy/uostrelserver.h"

#include "components/Zeph_files.h"
#include "components/Zeph_strings.h"
#include "server/uautoban.h"
#include "server/ucache.h"
#include "server/udomainalias.h"
#include "server/uftppassiveports.h"
#include "server/uftptools.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/ustatistics.h"
#include "server/uusers.h"

#include "server/transfers/ufilestream.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using upolicy::TLogin;
using upolicy::TOp;

namespace {

TOstrelSession* Session(TFtpCtrlSocket* Client) {
    // Every session comes from the factory set in Bind().
    return static_cast<TOstrelSession*>(Client);
}

QString Key(TFtpCtrlSocket* Client) {
    const QString& key = Session(Client)->ConnectionKey;
    return key.isEmpty() ? upolicy::ConnectionKey(Client->PeerAddr, Client->PeerPortNumber) : key;
}

bool Routine() {
    return !GetSetting(&TSettingsValues::log_onlyimportant);
}

[[noreturn]] void Refuse(const QString& message) {
    throw platform::Exception(LogText(message));
}

// The cache keeps a file by its size and time as the library reads them, and the library reads a
// name holding "*" or "?" as a pattern (it would read whichever entry of the folder matches
// first, after reading the whole folder). The sum of such a file is never cached.
bool NameIsPattern(const QString& path) {
    const QStringView name = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

// The listings: commands whose data connection carries what a folder holds.
bool IsListing(uint8_t cmd) {
    switch (cmd) {
    case kCmdList:
    case kCmdNlst:
    case kCmdMlsd:
    case kCmdSiteIndex:
    case kCmdSiteCmlsd:
    case kCmdSiteDmlsd:
    case kCmdXcmlsd:
    case kCmdXdmlsd:
        return true;
    default:
        return false;
    }
}

// The commands that tell the names, sizes or times of the files their paths name.
bool ShowsFileFacts(uint8_t cmd) {
    return cmd == kCmdMdtm || cmd == kCmdMlst || IsListing(cmd);
}

// A path the session may not use: a listing is refused as a listing (its data connection is
// dropped), every other command with the refusal of its own.
[[noreturn]] void RefusePath(TFtpCtrlSocket* Client) {
    const QString denied = QStringLiteral("Permission denied");
    if (IsListing(Client->CurCmdType)) throw EListingRefused(denied);
    Refuse(denied);
}

bool IsMember(TFtpCtrlSocket* Client) {
    return Session(Client)->Login == TLogin::Member;
}

} // namespace

const TFtpUserData* TOstrelSession::MemberRights() {
    if (Login != TLogin::Member) return nullptr;
    if (!FRightsRead || FRightsSerial != CommandSerial) {
        FRightsValid = ReadMemberRights(Ticket, FRights);
        FRightsRead = true;
        FRightsSerial = CommandSerial;
    }
    return FRightsValid ? &FRights : nullptr;
}

void TOstrelSession::ForgetMember() {
    Login = TLogin::None;
    Ticket = TMemberTicket{};
    FRights = TFtpUserData{};
    FRightsValid = false;
    FRightsRead = false;
}

TOstrelServer::TOstrelServer(QObject* owner)
    : QObject(owner), FtpServer1(std::make_unique<TFtpServer>()) {
    TFtpServer& s = *FtpServer1;
    s.setObjectName(QStringLiteral("FtpServer1"));
    s.Banner = QStringLiteral("220 FTP Server ready.");
    s.Port = QStringLiteral("ftp");
    s.MaxClients = 0;
    s.TimeoutSecsIdle = 300;
    s.TimeoutSecsXfer = 900;
    s.Addr = QStringLiteral("0.0.0.0");
    s.ListenBackLog = 15;
    s.Options =
        TFtpsOptions{ftpsCwdCheck,        ftpsCdupHome,   ftpsHidePhysicalPath,  ftpsSiteXmlsd,
                     ftpsThreadRecurDirs, ftpsEnableUtf8, ftpsAutoDetectCodePage};
    s.TimeoutSecsLogin = 60;
    s.MaxAttempts = 12;
    // A checksum of a large file runs on the session's worker, so that the event loop (and every
    // other client) never waits for the disk.
    s.MD5UseThreadFileSize = ChecksumThreadBytes;
    s.AlloExtraSpace = 1000000;
    s.CodePage = 0;
    s.Language = QStringLiteral("EN*");
    s.ZlibMinLevel = 1;
    s.ZlibMaxLevel = 9;
    s.ZlibMinSpace = 50000000;
    s.ZlibMaxSize = 500000000;
    s.ZlibNoCompExt = QStringLiteral(".zip;.rar;.7z;.cab;.lzh;.gz;.avi;.wmv;.mpg;.mp3;.jpg;.png;");
    Bind();
}

TOstrelServer::~TOstrelServer() {
    // The engine goes first, while the handlers it may still call are intact.
    FtpServer1.reset();
}

void TOstrelServer::Bind() {
    TFtpServer& s = *FtpServer1;
    fenginelog.LogOptions = 1u << loProtSpecErr;
    fenginelog.OnLog = [](const QObject*, TLogOption, const QString& msg) {
        AddToServerLog(QStringLiteral("- ") + LogText(msg));
    };
    s.SockLogger = &fenginelog;
    s.ClientClass = [] { return std::make_unique<TOstrelSession>(); };
    s.OnClientConnect = std::bind_front(&TOstrelServer::FtpServer1ClientConnect, this);
    s.OnClientDisconnect = std::bind_front(&TOstrelServer::FtpServer1ClientDisconnect, this);
    s.OnHost = std::bind_front(&TOstrelServer::FtpServer1Host, this);
    s.OnAuthenticate = std::bind_front(&TOstrelServer::FtpServer1Authenticate, this);
    s.OnBuildFilePath = std::bind_front(&TOstrelServer::FtpServer1BuildFilePath, this);
    s.OnChangeDirectory = std::bind_front(&TOstrelServer::FtpServer1ChangeDirectory, this);
    s.OnMakeDirectory = std::bind_front(&TOstrelServer::FtpServer1MakeDirectory, this);
    s.OnValidateDele = std::bind_front(&TOstrelServer::FtpServer1ValidateDele, this);
    s.OnValidateGet = std::bind_front(&TOstrelServer::FtpServer1ValidateGet, this);
    s.OnValidateMfmt = std::bind_front(&TOstrelServer::FtpServer1ValidateMfmt, this);
    s.OnValidatePut = std::bind_front(&TOstrelServer::FtpServer1ValidatePut, this);
    s.OnValidateRmd = std::bind_front(&TOstrelServer::FtpServer1ValidateRmd, this);
    s.OnValidateRnFr = std::bind_front(&TOstrelServer::FtpServer1ValidateRnFr, this);
    s.OnValidateRnTo = std::bind_front(&TOstrelServer::FtpServer1ValidateRnTo, this);
    s.OnValidateSize = std::bind_front(&TOstrelServer::FtpServer1ValidateSize, this);
    s.OnAlterDirectory = std::bind_front(&TOstrelServer::FtpServer1AlterDirectory, this);
    s.OnClientCommand = std::bind_front(&TOstrelServer::FtpServer1ClientCommand, this);
    s.OnAnswerToClient = std::bind_front(&TOstrelServer::FtpServer1AnswerToClient, this);
    s.OnGetGetStream = std::bind_front(&TOstrelServer::FtpServer1GetGetStream, this);
    s.OnGetPutStream = std::bind_front(&TOstrelServer::FtpServer1GetPutStream, this);
    s.OnGetAppendStream = std::bind_front(&TOstrelServer::FtpServer1GetAppendStream, this);
    s.OnCalculateMd5 = std::bind_front(&TOstrelServer::FtpServer1CalculateMd5, this);
    s.OnCalculateCrc = std::bind_front(&TOstrelServer::FtpServer1CalculateCrc, this);
    s.OnMd5Calculated = std::bind_front(&TOstrelServer::FtpServer1Md5Calculated, this);
    s.OnCrcCalculated = std::bind_front(&TOstrelServer::FtpServer1CrcCalculated, this);
    s.OnGetUniqueFileName = std::bind_front(&TOstrelServer::FtpServer1GetUniqueFileName, this);
    s.OnValidateAllo = std::bind_front(&TOstrelServer::FtpServer1ValidateAllo, this);
    s.OnSiteMsg = std::bind_front(&TOstrelServer::FtpServer1SiteMsg, this);
    s.OnSiteExec = std::bind_front(&TOstrelServer::FtpServer1SiteExec, this);
    s.OnSitePaswd = std::bind_front(&TOstrelServer::FtpServer1SitePaswd, this);
    s.OnCombine = std::bind_front(&TOstrelServer::FtpServer1Combine, this);
    s.OnLang = std::bind_front(&TOstrelServer::FtpServer1Lang, this);
    s.OnRein = std::bind_front(&TOstrelServer::FtpServer1Rein, this);
    s.OnTimeout = std::bind_front(&TOstrelServer::FtpServer1Timeout, this);
    s.OnStart = std::bind_front(&TOstrelServer::FtpServer1Start, this);
    s.OnStop = std::bind_front(&TOstrelServer::FtpServer1Stop, this);
    s.OnStorSessionClosed = std::bind_front(&TOstrelServer::FtpServer1StorSessionClosed, this);
    s.OnRetrSessionClosed = std::bind_front(&TOstrelServer::FtpServer1RetrSessionClosed, this);
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void TOstrelServer::startftpserver() {
    const TSettingsValues st = GetSettingsCopy();
    TFtpServer& s = *FtpServer1;
    if (!s.Active()) {
        ClearClients();
        AutoBanClear();
        // The greeting must stay one line of the banner.
        s.Banner = QStringLiteral("220-") + LogText(st.greetingtext) +
                   QStringLiteral("\r\n220 Server ready.");
        s.Port = QString::number(st.serverport);
        s.MaxClients = st.maxclientcount;
        s.TimeoutSecsIdle = st.timeout_idle;
        s.TimeoutSecsXfer = st.timeout_transfer;
        s.PasvIpAddr = st.pasvipaddr;
        // The setting holds the last port of the range, the engine wants its size.
        if (st.pasvrangestart > 0 && st.pasvrangesize > st.pasvrangestart) {
            s.SetPasvPortRangeStart(st.pasvrangestart);
            s.SetPasvPortRangeSize(st.pasvrangesize - st.pasvrangestart);
            AddToServerLog(QStringLiteral("- Passive ports range set to [") +
                           QString::number(st.pasvrangestart) + QStringLiteral("..") +
                           QString::number(st.pasvrangesize) + QLatin1Char(']'));
            SetPassivePortRange(st.pasvrangestart, st.pasvrangesize);
        } else {
            s.SetPasvPortRangeStart(0);
            s.SetPasvPortRangeSize(0);
            SetPassivePortRange(0, 0);
        }
        s.SetActive(true);
        fstarttime = platform::Now();
    }
    if (st.webinterfaceenabled && s.Active() && WebStart) {
        try {
            WebStart();
        } catch (const std::exception&) {
            AddToServerLog(QStringLiteral("- Failed to start Web interface"));
        }
    }
}

void TOstrelServer::stopftpserver() {
    if (WebStop) {
        try {
            WebStop();
        } catch (const std::exception&) {
            // A web server that fails to stop changes nothing for the FTP server.
        }
    }
    if (FtpServer1->Active()) FtpServer1->SetActive(false);
}

void TOstrelServer::FtpServer1Start(TFtpServer*) {
    fstarttime = platform::Now();
    ServerOnlineChanged(true);
    AddToServerLog(QStringLiteral("- Server started (Port ") + FtpServer1->Port + QLatin1Char(')'));
}

void TOstrelServer::FtpServer1Stop(TFtpServer*) {
    fstarttime = 0;
    ServerOnlineChanged(false);
    AddToServerLog(QStringLiteral("- Server stopped"));
}

// ---------------------------------------------------------------------------------------------
// Session facts, booking and log lines

upolicy::TSessionFacts TOstrelServer::Facts(TFtpCtrlSocket* Client) {
    upolicy::TSessionFacts f;
    f.login = Session(Client)->Login;
    f.key = Key(Client);
    f.addr = Client->PeerAddr;
    f.user = Client->UserName;
    f.home = Client->HomeDir();
    f.member = Session(Client)->MemberRights();
    return f;
}

QString TOstrelServer::VirtualList(TFtpCtrlSocket* Client) {
    switch (Session(Client)->Login) {
    case TLogin::Member: {
        const TFtpUserData* member = Session(Client)->MemberRights();
        return member ? member->virtualdir : QString();
    }
    case TLogin::Anonymous:
        return GetSetting(&TSettingsValues::allowanonymous)
                   ? GetSetting(&TSettingsValues::anonymous_virtual)
                   : QString();
    case TLogin::None:
        break;
    }
    return {};
}

QString TOstrelServer::CheckForVirtualDirs(TFtpCtrlSocket* Client, const QString& vfilepath,
                                           bool& IsVirtual) {
    return upolicy::MapVirtualDirs(VirtualList(Client), Client->HomeDir(), vfilepath, IsVirtual);
}

QString TOstrelServer::SessionPath(TFtpCtrlSocket* Client, const QString& path, bool& IsVirtual) {
    // The client's view is resolved first, so that "/music/.." is the home folder and not the
    // parent of the folder behind "music".
    const QString mapped = CheckForVirtualDirs(Client, ResolveDotSegments(path), IsVirtual);
    // Where it leads is the session's resolver's answer, the one the engine's home test that
    // follows in the same command gives too.
    return Confine(Client, mapped);
}

QString TOstrelServer::Confine(TFtpCtrlSocket* Client, const QString& mapped) {
    errno = 0;
    const QString real = Client->Paths.Confine(mapped);
    // A root that could not be looked at for want of a descriptor refuses nothing.
    if (real.isEmpty()) RaiseIfOutOfDescriptors(errno);
    return real;
}

void TOstrelServer::Book(TFtpCtrlSocket* Client, const QString& action, const QString& curr) {
    const QString key = Key(Client);
    if (IsMember(Client))
        BookMemberOperation(Session(Client)->Ticket, key, Client->UserName, curr, action);
    else
        SetClientAction(key, action, curr);
}

void TOstrelServer::OpLine(TFtpCtrlSocket* Client, const QString& text, bool routine) {
    if (routine && !Routine()) return;
    const QString key = Key(Client);
    AddToServerLog(LogText(GetClientHost(key) + QStringLiteral("> ") + key + QStringLiteral(", ") +
                           Client->UserName + text));
}

void TOstrelServer::SessionLine(TFtpCtrlSocket* Client, const QString& text, bool routine) {
    if (routine && !Routine()) return;
    const QString key = Key(Client);
    AddToServerLog(LogText(GetClientHost(key) + QStringLiteral("> ") + key + text));
}

void TOstrelServer::CheckRight(TFtpCtrlSocket* Client, TOp op, const QString& action,
                               const QString& path, const TRefusal& refusal) {
    Book(Client, action, path);
    bool isVirtual = false;
    CheckForVirtualDirs(Client, path, isVirtual);
    if (upolicy::SessionMay(op, Facts(Client), isVirtual, path)) return;
    if (refusal.autoban && AutoBanStep(refusal.kind, Client->PeerAddr,
                                       QStringLiteral("Autoban: ") + refusal.denied + path))
        Refuse(refusal.denied + FtpServer1->BuildDisplayPath(Client, path));
    OpLine(Client, QStringLiteral("> ") + refusal.denied + path, true);
    Refuse(refusal.message);
}

// ---------------------------------------------------------------------------------------------
// Connect, disconnect, host, login

void TOstrelServer::FtpServer1ClientConnect(TFtpServer*, TFtpCtrlSocket* Client, int) {
    Session(Client)->ConnectionKey =
        upolicy::ConnectionKey(Client->PeerAddr, Client->PeerPortNumber);
    const QString key = Key(Client);
    if (IsBanned(Client->PeerAddr)) {
        if (Routine()) AddToServerLog(key + QStringLiteral("> Not allowed to Connect"));
        Client->SendAnswer(QByteArrayLiteral("421 Connection not allowed"));
        Client->Close();
        return;
    }
    AddConnection();
    AddClient(QString(), key, QString(), QStringLiteral("CONNECT"));
}

void TOstrelServer::FtpServer1ClientDisconnect(TFtpServer*, TFtpCtrlSocket* Client, int) {
    SettleUpload(Client);
    SessionLine(Client, QStringLiteral("> Disconnected"), true);
    RemoveClient(Key(Client));
}

void TOstrelServer::FtpServer1Host(TFtpServer*, TFtpCtrlSocket* Client, const TFtpString& Host,
                                   bool& Allowed) {
    const QString key = Key(Client);
    const QString host = LogText(Host);
    // One entry per session for its host, however often the client repeats HOST.
    if (Session(Client)->HostListed) {
        SetClientHost(key, host);
    } else {
        AddClient(Client->UserName, key, host, QStringLiteral("HOST"));
        Session(Client)->HostListed = true;
    }
    Allowed = true;
    SessionLine(Client, QStringLiteral("> Set host to ") + host, false);
}

upolicy::TLoginFacts TOstrelServer::LoginFacts(TOstrelSession* c, const QString& UserName,
                                               const QString& Password) {
    upolicy::TLoginFacts f;
    // SECURITY: a ban holds for every login from the address, also on a connection that was
    // open before it: the session that caused the ban stays connected but logs in no more.
    f.banned = IsBanned(c->PeerAddr);
    if (f.banned) return f;

    const QString key = Key(c);
    QString user = UserName;
    const qsizetype bar = user.indexOf(QLatin1Char('|'));
    if (bar >= 0) {
        const QString host = LogText(user.left(bar));
        user = user.mid(bar + 1);
        c->UserName = user;
        SetClientHost(key, host);
        SessionLine(c, QStringLiteral("> Set host to ") + host, false);
    }
    CountDomainAliasSession(c->Host);

    // The password is checked here, once; later commands reach the member through the ticket.
    if (MemberLogin(key, user, Password, QStringLiteral("/"), QStringLiteral("LOGIN"),
                    &c->Ticket)) {
        c->Login = TLogin::Member;
        if (const TFtpUserData* member = c->MemberRights()) {
            f.memberMatched = true;
            const QString canonical = ResolveHome(member->home, f);
            f.memberHome = canonical.isEmpty() ? member->home : canonical;
            SetVirtualRoots(c, member->virtualdir);
            return f;
        }
        c->ForgetMember(); // deleted or changed meanwhile
    }
    {
        UsersLock lock;
        f.memberName = FindMemberByName(user) >= 0;
    }
    const TSettingsValues st = GetSettingsCopy();
    f.allowAnonymous = st.allowanonymous;
    if (!f.allowAnonymous) return f;
    QString aliasRoot;
    if (st.enable_domainaliases && GetDomainAliasRoot(GetClientHost(key), aliasRoot))
        f.aliasHome = ResolveHome(aliasRoot, f);
    else
        f.anonymousHome = ResolveHome(st.anonymoushome, f);
    SetVirtualRoots(c, st.anonymous_virtual);
    return f;
}

QString TOstrelServer::ResolveHome(const QString& folder, upolicy::TLoginFacts& f) {
    TPathResolver::TRootProblem problem;
    const QString canonical = TPathResolver::ResolveConfigured(folder, &problem);
    // A home that could not be looked at for want of a descriptor is not missing.
    if (canonical.isEmpty()) RaiseIfOutOfDescriptors(errno);
    if (problem.Refused && f.refusedRoot.isEmpty()) {
        f.refusedRoot = folder;
        f.refusedCause = problem.Cause;
    }
    return canonical;
}

void TOstrelServer::SetVirtualRoots(TOstrelSession* c, const QString& virtualList) {
    // The policy maps the virtual folders to their configured folders; the session's resolver
    // resolves them into its roots. One that cannot be used costs the session that folder only,
    // so that nobody who may write on another member's configured way can lock that member out.
    QStringList names;
    const QStringList folders = upolicy::VirtualFolders(virtualList, &names);
    QList<TPathResolver::TRootProblem> leftOut;
    c->Paths.SetConfiguredRoots(folders, names, &leftOut);
    for (const TPathResolver::TRootProblem& p : leftOut)
        SessionLine(c,
                    LogText(QStringLiteral("> Virtual folder ") + p.Name + QStringLiteral(" of ") +
                            c->UserName + QStringLiteral(" left out: ") + p.Folder +
                            QStringLiteral(" ") + p.Cause),
                    false);
}

void TOstrelServer::FtpServer1Authenticate(TFtpServer*, TFtpCtrlSocket* Client,
                                           const TFtpString& UserName, const TFtpString& Password,
                                           bool& Authenticated) {
    TOstrelSession* c = Session(Client);
    const QString key = Key(Client);
    c->ForgetMember();
    c->Paths.ClearRoots();
    Authenticated = false;

    upolicy::TLoginFacts facts;
    try {
        facts = LoginFacts(c, UserName, Password);
    } catch (const EOutOfDescriptors& e) {
        // The login is refused for now (the engine answers 4xx); the client may try again.
        c->ForgetMember();
        c->Paths.ClearRoots();
        c->Login = TLogin::None;
        SessionLine(c,
                    QStringLiteral("> Login of ") + c->UserName + QStringLiteral(" put off: ") +
                        e.Message(),
                    false);
        throw;
    }
    const upolicy::TLoginOutcome login = upolicy::DecideLogin(facts);
    if (login.result == upolicy::TLoginResult::Banned) {
        SessionLine(c, QStringLiteral("> Not allowed to log in, address banned"), true);
        Refuse(QStringLiteral("Banned"));
    }
    const QString user = c->UserName;
    if (login.countFailure &&
        AutoBanStep(TAutoBanKind::Login, c->PeerAddr, QStringLiteral("autoban (login)"))) {
        if (Routine())
            AddToServerLog(LogText(GetClientHost(key) + QStringLiteral("> ") + c->PeerAddr +
                                   QStringLiteral(", ") + user +
                                   QStringLiteral("> AutoBan (login)")));
        Refuse(QStringLiteral("Banned"));
    }
    if (login.result == upolicy::TLoginResult::RootRefused)
        return RefuseRoot(c, user, login.home, facts.refusedCause);

    // The member's account was read for this command when the facts were gathered.
    const TFtpUserData* member =
        login.result == upolicy::TLoginResult::Member ? c->MemberRights() : nullptr;
    const bool memberGone = login.result == upolicy::TLoginResult::Member && !member;
    switch (memberGone ? upolicy::TLoginResult::Failed : login.result) {
    case upolicy::TLoginResult::Member:
        c->SetHomeDir(login.home);
        Authenticated = true;
        // The quota test before an upload needs the home's size: it is counted off the loop,
        // and the session's further commands wait for it (the other sessions do not).
        if (member->foldersize > 0 &&
            !fsizes.WhenKnown(c->HomeDir(), [s = QPointer<TOstrelSession>(c)] {
                if (s) s->ReleaseCommands();
            }))
            c->HoldCommands();
        SetClientLogin(key, user, QStringLiteral("LOGIN"));
        SessionLine(c,
                    QStringLiteral("> Authenticated as ") + user + QStringLiteral(" (") +
                        c->HomeDir() + QLatin1Char(')'),
                    false);
        break;
    case upolicy::TLoginResult::Anonymous:
        c->SetHomeDir(login.home);
        c->Login = TLogin::Anonymous;
        Authenticated = true;
        SetClientLogin(key, user, QStringLiteral("LOGIN"));
        SessionLine(c,
                    QStringLiteral("> Anonymous as ") + user + QStringLiteral(" (") + c->HomeDir() +
                        QLatin1Char(')'),
                    false);
        c->UserName = QStringLiteral("Anonymous");
        break;
    default:
        c->ForgetMember();
        c->Paths.ClearRoots();
        SessionLine(c, QStringLiteral("> Failed to authenticate as ") + user, true);
        return;
    }
    AddSession();
}

void TOstrelServer::RefuseRoot(TOstrelSession* c, const QString& user, const QString& folder,
                               const QString& cause) {
    // SECURITY: a home whose way leads through a link that another user may have bent is not
    // followed: the login fails and says why in the log.
    c->ForgetMember();
    c->SetHomeDir(QString());
    c->Paths.ClearRoots();
    SessionLine(c,
                LogText(QStringLiteral("> Failed to authenticate as ") + user +
                        QStringLiteral(", home folder ") + folder + QStringLiteral(" ") + cause),
                false);
}

// ---------------------------------------------------------------------------------------------
// Paths and directories

bool TOstrelServer::Look(TFtpCtrlSocket* Client, const QString& path, struct stat& st,
                         bool follow) {
    if (FtpServer1->StatClientPath(Client, path, st, follow)) return true;
    // A look that failed for want of a descriptor tells nothing of the file: the command is
    // refused for now, and no "not found" counts towards a ban.
    RaiseIfOutOfDescriptors(errno);
    return false;
}

void TOstrelServer::FtpServer1BuildFilePath(TFtpServer*, TFtpCtrlSocket* Client,
                                            const QString& Directory, const QString& FileName,
                                            QString& NewFileName) {
    // The engine's home test asks with "?"; it answers itself, with the session's roots.
    if (FileName == QLatin1String("?")) return;
    TOstrelSession* c = Session(Client);
    if (c->Login == TLogin::None) Refuse(QStringLiteral("Permission denied"));
    const QString path = FileName.startsWith(QLatin1Char('/')) ? c->HomeDir() + FileName.mid(1)
                                                               : Directory + FileName;
    bool isVirtual = false;
    const QString real = SessionPath(c, path, isVirtual);
    if (real.isEmpty()) RefusePath(c);
    // SECURITY: MDTM and the listings have no validation event of their own, yet they tell the
    // times, sizes and names of what they name: their read right is checked here, where their
    // paths are built, as SIZE's is in its event.
    if (ShowsFileFacts(c->CurCmdType) && !upolicy::MayReadFileFacts(Facts(c), isVirtual))
        RefusePath(c);
    NewFileName = real;
}

void TOstrelServer::FtpServer1ChangeDirectory(TFtpServer*, TFtpCtrlSocket* Client,
                                              const TFtpString& Directory, bool& Allowed) {
    // The engine keeps the session's directory inside the home folder (virtual folders in
    // their client form), so no re-rooting is needed here.
    bool isVirtual = false;
    const QString mapped = CheckForVirtualDirs(Client, ResolveDotSegments(Directory), isVirtual);
    CheckRight(Client, TOp::ChangeDir, QStringLiteral("CHDIR"), Directory,
               TRefusal::Plain(QStringLiteral("Not allowed to change directory "),
                               QStringLiteral("Not allowed to change directory")));
    const QString real = Confine(Client, mapped);
    struct stat st {};
    if (!real.isEmpty() && Look(Client, real, st) && S_ISDIR(st.st_mode)) {
        // SECURITY: the engine's own home test stays in force: a refusal there is never lifted.
        OpLine(Client, QStringLiteral("> Change directory ") + mapped, true);
        return;
    }
    OpLine(Client, QStringLiteral("> Directory does not exist ") + mapped, true);
    if (AutoBanStep(TAutoBanKind::Directory, Client->PeerAddr, QStringLiteral("autoban (chdir)"))) {
        OpLine(Client, QStringLiteral("> AutoBan (make or change directory)"), true);
        Refuse(QStringLiteral("Banned"));
    }
    Allowed = false;
    Refuse(QStringLiteral("Directory does not exist"));
}

void TOstrelServer::FtpServer1MakeDirectory(TFtpServer*, TFtpCtrlSocket* Client,
                                            const TFtpString& Directory, bool&) {
    const QString denied = QStringLiteral("Not allowed to make directory ");
    CheckRight(Client, TOp::MakeDir, QStringLiteral("MKDIR"), Directory,
               TRefusal::Banning(denied, denied, TAutoBanKind::Directory));
    OpLine(Client, QStringLiteral("> Make directory ") + Directory, false);
    AutoBanRemoveMkDir(Client->PeerAddr);
}

void TOstrelServer::FtpServer1ValidateDele(TFtpServer*, TFtpCtrlSocket* Client,
                                           TFtpString& FilePath, bool&) {
    CheckRight(Client, TOp::Delete, QStringLiteral("DELETE"), FilePath,
               TRefusal::Plain(QStringLiteral("Not allowed to delete file "),
                               QStringLiteral("Not allowed to delete file")));
    struct stat st {};
    if (!Look(Client, FilePath, st) || !S_ISREG(st.st_mode)) {
        OpLine(Client, QStringLiteral("> Cannot delete file, File not found ") + FilePath, true);
        Refuse(QStringLiteral("File not found"));
    }
    TOstrelSession* c = Session(Client);
    c->DeletePath = FilePath;
    c->DeleteSize = upolicy::FileBytes(FilePath);
    OpLine(Client, QStringLiteral("> Delete file ") + FilePath, false);
}

void TOstrelServer::FtpServer1ValidateGet(TFtpServer*, TFtpCtrlSocket* Client, TFtpString& FilePath,
                                          bool&) {
    CheckRight(Client, TOp::Get, QStringLiteral("GET"), FilePath,
               TRefusal::Banning(QStringLiteral("Not allowed to download file "),
                                 QStringLiteral("Not allowed to download file"),
                                 TAutoBanKind::Download));
    struct stat file {};
    if (!Look(Client, FilePath, file) || !S_ISREG(file.st_mode)) {
        if (AutoBanStep(TAutoBanKind::Download, Client->PeerAddr,
                        QStringLiteral("File not found ") + FilePath))
            Refuse(QStringLiteral("Autoban: File not found ") +
                   FtpServer1->BuildDisplayPath(Client, FilePath));
        OpLine(Client, QStringLiteral("> File not found ") + FilePath, true);
        Refuse(QStringLiteral("File not found"));
    }
    OpLine(Client,
           QStringLiteral("> Download file ") + FilePath + QStringLiteral(" (") +
               FormatByteSize(static_cast<int64_t>(file.st_size)) + QLatin1Char(')'),
           false);
}

void TOstrelServer::FtpServer1ValidateMfmt(TFtpServer*, TFtpCtrlSocket* Client,
                                           TFtpString& FilePath, bool&) {
    CheckRight(Client, TOp::Rename, QStringLiteral("MFMT"), FilePath,
               TRefusal::Plain(QStringLiteral("Not allowed to modify "),
                               QStringLiteral("Not allowed to modify")));
    OpLine(Client, QStringLiteral("> Modify file attributes ") + FilePath, false);
}

void TOstrelServer::FtpServer1ValidatePut(TFtpServer*, TFtpCtrlSocket* Client, TFtpString& FilePath,
                                          bool&) {
    const upolicy::TSessionFacts f = Facts(Client);
    Book(Client, QStringLiteral("PUT"), FilePath);
    SettleUpload(Client);
    bool permitted = false;
    bool blocked = false;
    if (f.login == TLogin::Member) {
        bool isVirtual = false;
        CheckForVirtualDirs(Client, FilePath, isVirtual);
        permitted = upolicy::MemberMay(TOp::Put, f, isVirtual, FilePath);
        const int64_t quota = f.member ? f.member->foldersize : 0;
        if (FilePath.startsWith(f.home) && quota > 0) {
            const int64_t free = QuotaLeft(Client, quota);
            if (free < 0) {
                const QString text = QStringLiteral("Insufficient disk space: only ") +
                                     FormatByteSize(free) + QStringLiteral(" available");
                OpLine(Client, QStringLiteral("> ") + text, true);
                Refuse(text);
            }
        }
    } else if (f.login == TLogin::Anonymous) {
        permitted = upolicy::AnonymousMay(TOp::Put);
        blocked = upolicy::UploadNameBlocked(f, FilePath);
    }
    if (blocked) {
        OpLine(Client,
               QStringLiteral("> File name not allowed to upload (") + FilePath + QLatin1Char(')'),
               true);
        Refuse(QStringLiteral("File name not allowed"));
    }
    if (!permitted) {
        OpLine(Client, QStringLiteral("> Not allowed to upload file ") + FilePath, true);
        Refuse(QStringLiteral("Not allowed to upload files"));
    }
    TOstrelSession* c = Session(Client);
    c->UploadPath = FilePath;
    c->UploadSizeBefore = upolicy::FileBytes(FilePath);
    OpLine(Client, QStringLiteral("> Upload file ") + FilePath, false);
}

void TOstrelServer::FtpServer1ValidateRmd(TFtpServer*, TFtpCtrlSocket* Client, TFtpString& FilePath,
                                          bool&) {
    CheckRight(Client, TOp::RemoveDir, QStringLiteral("RMDIR"), FilePath,
               TRefusal::Banning(QStringLiteral("Not allowed to remove directory "),
                                 QStringLiteral("Not allowed to remove directory"),
                                 TAutoBanKind::Directory));
    {
        // Only an empty folder is removed, so sums kept below it are of files gone already; when
        // the removal fails, the dropped sums are computed again at the next request.
        ChecksumCacheLock lock;
        if (DeleteChecksumTree(FilePath) > 0)
            OpLine(Client,
                   QStringLiteral("> Removed ") + FilePath + QStringLiteral(" from MD5 cache"),
                   false);
    }
    OpLine(Client, QStringLiteral("> Remove directory ") + FilePath, false);
}

void TOstrelServer::FtpServer1ValidateRnFr(TFtpServer*, TFtpCtrlSocket* Client,
                                           TFtpString& FilePath, bool&) {
    // SECURITY: naming a rename source tells whether a file exists: it takes the rename right.
    CheckRight(Client, TOp::Rename, QStringLiteral("RENAME"), FilePath,
               TRefusal::Plain(QStringLiteral("Not allowed to rename "),
                               QStringLiteral("Not allowed to rename")));
}

void TOstrelServer::FtpServer1ValidateRnTo(TFtpServer*, TFtpCtrlSocket* Client,
                                           TFtpString& FilePath, bool&) {
    CheckRight(Client, TOp::Rename, QStringLiteral("RENAME"), FilePath,
               TRefusal::Plain(QStringLiteral("Not allowed to rename "),
                               QStringLiteral("Not allowed to rename")));
    // SECURITY: a rename names a file as an upload does, so the upload filter judges the new name
    // of a file: a refused extension cannot be had by uploading under an accepted one first.
    // Folders hold no extension of their own and are left to the rename right.
    if (!QFileInfo(Client->FromFileName).isDir() &&
        upolicy::UploadNameBlocked(Facts(Client), FilePath)) {
        OpLine(Client,
               QStringLiteral("> File name not allowed to rename to (") + FilePath +
                   QLatin1Char(')'),
               true);
        Refuse(QStringLiteral("File name not allowed"));
    }
    OpLine(Client, QStringLiteral("> Rename ") + FilePath, false);
}

void TOstrelServer::FtpServer1ValidateSize(TFtpServer*, TFtpCtrlSocket* Client,
                                           TFtpString& FilePath, bool& Allowed) {
    bool isVirtual = false;
    CheckForVirtualDirs(Client, FilePath, isVirtual);
    if (!upolicy::MayReadFileFacts(Facts(Client), isVirtual)) Allowed = false;
}

void TOstrelServer::FtpServer1AlterDirectory(TFtpServer*, TFtpCtrlSocket* Client, TFtpString&,
                                             bool Detailed) {
    if (!Detailed || Client->Directory() != Client->HomeDir()) return;
    QString lines;
    if (IsMember(Client)) {
        Book(Client, QString(), QString());
        if (const TFtpUserData* member = Session(Client)->MemberRights())
            lines = MemberVirtualDirLines(*member);
    } else if (Session(Client)->Login == TLogin::Anonymous) {
        platform::TStringList items;
        SplitList(VirtualList(Client), items);
        for (int i = 0; i < items.Count(); ++i)
            lines += QStringLiteral("drwxrwxrwx   1 virtual  virtual        0 Jan 01 11:11 ") +
                     LogText(items.Names(i)) + QStringLiteral("\r\n");
    }
    if (!lines.isEmpty()) Client->DataStreamWriteString(lines, Client->CurrentCodePage());
}

// ---------------------------------------------------------------------------------------------
// Communication log

void TOstrelServer::FtpServer1ClientCommand(TFtpServer*, TFtpCtrlSocket* Client,
                                            TFtpString& Keyword, TFtpString& Params, TFtpString&) {
    AddToCommunicationLog(upolicy::CommandLogText(Key(Client), Keyword, Params));
}

void TOstrelServer::ForgetChecksum(TFtpCtrlSocket* Client, const QString& FilePath) {
    // An upload rewrites the file: a kept sum would be answered again when the new content has the
    // same size within the time stamp's two seconds.
    if (NameIsPattern(FilePath)) return; // such names are never kept
    ChecksumCacheLock lock;
    const int i = FindChecksumByName(FilePath);
    if (i < 0) return;
    DeleteChecksumItem(i);
    OpLine(Client, QStringLiteral("> Removed ") + FilePath + QStringLiteral(" from MD5 cache"),
           false);
}

void TOstrelServer::ForgetChecksums(TFtpCtrlSocket* Client, const TFileIdentity& file) {
    if (!file.Valid()) return;
    ChecksumCacheLock lock;
    for (const QString& name : DeleteChecksumsOfFile(file.Device, file.Inode))
        OpLine(Client, QStringLiteral("> Removed ") + name + QStringLiteral(" from MD5 cache"),
               false);
}

void TOstrelServer::FtpServer1AnswerToClient(TFtpServer*, TFtpCtrlSocket* Client,
                                             TFtpString& Answer) {
    AddToCommunicationLog(upolicy::AnswerLogText(Key(Client), Answer));
}

// ---------------------------------------------------------------------------------------------
// Transfer streams

std::unique_ptr<platform::TStream> TOstrelServer::OpenStream(TFtpCtrlSocket* Client,
                                                             const QString& path, unsigned mode,
                                                             bool download, const QString& action) {
    Book(Client, action, path);
    if (!download) ForgetChecksum(Client, path);
    int64_t limit = 0;
    if (IsMember(Client)) {
        const TFtpUserData* member = Session(Client)->MemberRights();
        if (member) limit = download ? member->downloadspeed : member->uploadspeed;
    } else
        limit = download ? GetSetting(&TSettingsValues::anonymous_downloadspeed)
                         : GetSetting(&TSettingsValues::anonymous_uploadspeed);
    TOstrelSession* c = Session(Client);
    if (!download && c->UploadPath == path) {
        // What the file held is read as it is opened, not at the command: a change in between
        // (a delete by another session) would otherwise count twice against the quota.
        // A link is followed: the file it leads to is what the upload writes.
        struct stat st {};
        c->UploadSizeBefore =
            FtpServer1->StatClientPath(Client, path, st) && S_ISREG(st.st_mode) ? st.st_size : 0;
    }
    // SECURITY: the file is opened by the engine beneath the session's root, at this moment;
    // never by its path, which may lead elsewhere since the command was judged.
    TFd fd;
    try {
        fd = FtpServer1->OpenClientFile(Client, path, mode);
    } catch (const platform::EStreamError&) {
        RaiseIfOutOfDescriptors(errno);
        throw;
    }
    if (!download) {
        // The file's sums are dropped under each of its names: another name (a hard link) would
        // otherwise keep answering with the old content's.
        ForgetChecksums(Client, TFileIdentity::Of(fd.Get()));
        // The sums of the file really written are dropped, also when the path reached it through
        // a link, and none is kept until the upload closes.
        char buf[PATH_MAX];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd.Get());
        const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
        if (n > 0 && n < static_cast<ssize_t>(sizeof buf)) {
            const QString written = QString::fromUtf8(buf, static_cast<qsizetype>(n));
            if (written != path) ForgetChecksum(Client, written);
            EndOpenUpload(c);
            c->UploadOpenFile = written;
            fopenuploads << written;
        }
        if (c->UploadPath == path) {
            c->UploadFile.Reset(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
            // What it writes is counted where the file lies, not where the link to it stands.
            if (!c->UploadOpenFile.isEmpty()) c->UploadPath = c->UploadOpenFile;
        }
    }
    return std::make_unique<tftp_filestream>(Key(Client), Client->UserName, fd.Release(), path,
                                             limit, 0);
}

void TOstrelServer::FtpServer1GetGetStream(TFtpServer*, TFtpCtrlSocket* Client,
                                           const QString& Filepath, unsigned FileMode,
                                           std::unique_ptr<platform::TStream>& Stream) {
    Stream = OpenStream(Client, Filepath, FileMode, true, QStringLiteral("GET"));
}

void TOstrelServer::FtpServer1GetPutStream(TFtpServer*, TFtpCtrlSocket* Client,
                                           const QString& Filepath, unsigned FileMode,
                                           std::unique_ptr<platform::TStream>& Stream) {
    Stream = OpenStream(Client, Filepath, FileMode, false, QStringLiteral("PUT"));
}

void TOstrelServer::FtpServer1GetAppendStream(TFtpServer*, TFtpCtrlSocket* Client,
                                              const QString& Filepath, unsigned FileMode,
                                              std::unique_ptr<platform::TStream>& Stream) {
    Stream = OpenStream(Client, Filepath, FileMode, false, QStringLiteral("APPEND"));
}

void TOstrelServer::FtpServer1StorSessionClosed(TFtpServer*, TFtpCtrlSocket* Client,
                                                platform::TTcpSocket*, int) {
    SettleUpload(Client);
}

void TOstrelServer::EndOpenUpload(TOstrelSession* c) {
    if (c->UploadOpenFile.isEmpty()) return;
    fopenuploads.removeOne(c->UploadOpenFile);
    // A sum taken while the upload wrote is of no content the file keeps.
    ForgetChecksum(c, c->UploadOpenFile);
    ForgetChecksums(c, TFileIdentity::Of(c->UploadFile.Get()));
    c->UploadOpenFile.clear();
}

void TOstrelServer::FtpServer1RetrSessionClosed(TFtpServer*, TFtpCtrlSocket*, platform::TTcpSocket*,
                                                int) {}

// ---------------------------------------------------------------------------------------------
// Checksums

void TOstrelServer::AnswerFromCache(TFtpCtrlSocket* Client, const QString& FilePath, QString& Sum,
                                    bool& Allowed, bool crc) {
    bool isVirtual = false;
    CheckForVirtualDirs(Client, FilePath, isVirtual);
    // SECURITY: a checksum tells about a file's content: it takes the download right.
    if (!upolicy::SessionMay(TOp::Get, Facts(Client), isVirtual)) {
        Allowed = false;
        return;
    }
    if (NameIsPattern(FilePath)) {
        if (!crc) Sum.clear();
        return;
    }
    const int64_t size = GetFileSize64(FilePath);
    // A sum over a part of the file is never the cached sum of the whole file.
    if (Client->HashStartPos != 0 || (Client->HashEndPos != 0 && Client->HashEndPos != size))
        return;
    QString cached;
    const bool hit = crc ? LookupCachedCrc(FilePath, cached, size, GetFileDateTime(FilePath))
                         : LookupCachedMd5(FilePath, cached, size, GetFileDateTime(FilePath));
    if (hit) {
        Sum = cached;
        OpLine(Client,
               (crc ? QStringLiteral("> CRC from cache ") : QStringLiteral("> MD5 from cache ")) +
                   FilePath,
               false);
    } else if (!crc) {
        Sum.clear();
    }
}

void TOstrelServer::FtpServer1CalculateMd5(TFtpServer*, TFtpCtrlSocket* Client,
                                           TFtpString& FilePath, TFtpString& Md5Sum,
                                           bool& Allowed) {
    AnswerFromCache(Client, FilePath, Md5Sum, Allowed, false);
}

void TOstrelServer::FtpServer1CalculateCrc(TFtpServer*, TFtpCtrlSocket* Client,
                                           TFtpString& FilePath, TFtpString& Md5Sum,
                                           bool& Allowed) {
    AnswerFromCache(Client, FilePath, Md5Sum, Allowed, true);
}

void TOstrelServer::RecordChecksum(TFtpCtrlSocket* Client, const QString& FilePath,
                                   const QString& Sum, bool crc) {
    const QString kind = crc ? QStringLiteral("CRC cache") : QStringLiteral("MD5 cache");
    ChecksumCacheLock lock;
    if (Client->CurCmdType == kCmdRnto) {
        // The new name was free, so whatever is kept under it belongs to files that are gone. A
        // renamed folder takes the sums of the files below it along.
        DeleteChecksumTree(FilePath);
        if (RenameChecksumTree(Client->FromFileName, FilePath) > 0)
            OpLine(Client,
                   QStringLiteral("> Remamed ") + Client->FromFileName + QStringLiteral(" in ") +
                       kind,
                   false);
        return;
    }
    const int i = FindChecksumByName(FilePath);
    if (NameIsPattern(FilePath)) {
        if (i >= 0) DeleteChecksumItem(i);
        return;
    }
    // No sum to keep and none kept to drop: the file need not be looked at.
    if (i < 0 && Sum.isEmpty()) return;
    // A file that an upload has open is read half-written: its sum is dropped, never kept.
    QString real;
    if (!Sum.isEmpty() && !fopenuploads.isEmpty() &&
        (fopenuploads.contains(FilePath) ||
         (CanonicalPath(FilePath, real) && fopenuploads.contains(real)))) {
        if (i >= 0) DeleteChecksumItem(i);
        return;
    }
    int64_t size = QFileInfo::exists(FilePath) ? GetFileSize64(FilePath) : -1;
    double time = GetFileDateTime(FilePath);
    const TFileIdentity& read = Client->HashedFile;
    if (!Sum.isEmpty() && read.Valid()) {
        // The sum is kept for the file it was read from, as it was then, and only while the path
        // still names that file in that state: a file changed or replaced since has no sum yet.
        struct stat st {};
        if (::stat(QFile::encodeName(FilePath).constData(), &st) != 0 ||
            !(TFileIdentity::Of(st) == read)) {
            if (i >= 0) DeleteChecksumItem(i);
            return;
        }
        size = read.Size;
        time = GetFileDateTime(st);
    }
    // A sum of part of the file is never kept as the file's; an empty sum (the file changed) still
    // drops the entry whatever range the session asked for before.
    if (!Sum.isEmpty() && size >= 0 &&
        (Client->HashStartPos != 0 || (Client->HashEndPos != 0 && Client->HashEndPos != size)))
        return;
    TChecksumCacheItem item;
    if (i >= 0 && GetChecksumItem(i, item)) {
        if (Sum.isEmpty()) {
            DeleteChecksumItem(i);
            OpLine(Client,
                   QStringLiteral("> Removed ") + FilePath + QStringLiteral(" from ") + kind,
                   false);
            return;
        }
        QString& mine = crc ? item.Crc : item.MD5;
        QString& other = crc ? item.MD5 : item.Crc;
        if (item.Size != size || item.DateTime != time || mine != Sum) {
            if (item.Size != size || item.DateTime != time) other.clear();
            item.Size = size;
            item.DateTime = time;
            mine = Sum;
        }
        if (read.Valid()) {
            item.Device = read.Device;
            item.Inode = read.Inode;
        }
        SetChecksumItem(i, item);
        OpLine(Client, QStringLiteral("> Updated ") + FilePath + QStringLiteral(" in ") + kind,
               false);
        return;
    }
    if (Sum.isEmpty() || size < 0) return;
    item = TChecksumCacheItem{FilePath,
                              size,
                              time,
                              crc ? Sum : QString(),
                              crc ? QString() : Sum,
                              read.Valid() ? uint64_t(read.Device) : 0,
                              read.Valid() ? uint64_t(read.Inode) : 0};
    if (!AddChecksumItem(item)) return;
    TrimChecksumCache();
    OpLine(Client, QStringLiteral("> Added ") + FilePath + QStringLiteral(" to ") + kind, false);
}

void TOstrelServer::FtpServer1Md5Calculated(TFtpServer*, TFtpCtrlSocket* Client,
                                            const TFtpString& FilePath, const TFtpString& Md5Sum) {
    if (Md5Sum.isEmpty()) NoteFileChange(Client, FilePath);
    RecordChecksum(Client, FilePath, Md5Sum, false);
}

void TOstrelServer::FtpServer1CrcCalculated(TFtpServer*, TFtpCtrlSocket* Client,
                                            const TFtpString& FilePath, const TFtpString& Md5Sum) {
    RecordChecksum(Client, FilePath, Md5Sum, true);
}

// ---------------------------------------------------------------------------------------------
// Quota

int64_t TOstrelServer::QuotaLeft(TFtpCtrlSocket* Client, int64_t quota) {
    return quota - fsizes.Used(Client->HomeDir());
}

void TOstrelServer::SettleUpload(TFtpCtrlSocket* Client) {
    TOstrelSession* c = Session(Client);
    EndOpenUpload(c);
    if (c->UploadPath.isEmpty()) return;
    // Measured on the file itself: an upload that failed, was cut short or never started
    // changes the figure by what it really wrote. Through its own descriptor when it opened
    // one (by the path only when none was left to hold it), so that neither a link it was
    // written through nor a rename meanwhile hides what it wrote.
    struct stat st {};
    int64_t now = 0;
    if (c->UploadFile.Valid())
        now = ::fstat(c->UploadFile.Get(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    else
        now = upolicy::FileBytes(c->UploadPath);
    fsizes.Changed(c->UploadPath, now - c->UploadSizeBefore);
    c->UploadFile.Reset();
    c->UploadPath.clear();
}

void TOstrelServer::NoteFileChange(TFtpCtrlSocket* Client, const QString& FilePath) {
    TOstrelSession* c = Session(Client);
    if (Client->CurCmdType == kCmdDele && FilePath == c->DeletePath) {
        fsizes.Changed(FilePath, -c->DeleteSize);
        c->DeletePath.clear();
    } else if (Client->CurCmdType == kCmdRnto) {
        fsizes.Moved(Client->FromFileName, FilePath);
    }
}

// ---------------------------------------------------------------------------------------------
// STOU and ALLO

void TOstrelServer::FtpServer1GetUniqueFileName(TFtpServer*, TFtpCtrlSocket* Client,
                                                TFtpString& FileName) {
    SetClientAction(Key(Client), QStringLiteral("UNAME"), Client->Directory());
    const QString ext = ExtensionOfPath(FileName);
    const qsizetype slash = FileName.lastIndexOf(QLatin1Char('/'));
    const QString dir = slash >= 0 ? FileName.left(slash + 1) : QString();
    // A bounded number of draws: the engine makes a name of its own when none is proposed.
    for (int tries = 0; tries < 100; ++tries) {
        const QString candidate =
            dir + QString::number(QRandomGenerator::global()->bounded(2147483647)) + ext;
        bool isVirtual = false;
        const QString real = SessionPath(Client, Client->Directory() + candidate, isVirtual);
        if (real.isEmpty()) break;
        struct stat st {};
        if (Look(Client, real, st, false)) continue;
        FileName = candidate;
        OpLine(Client, QStringLiteral("> Get unique filename (") + FileName + QLatin1Char(')'),
               false);
        return;
    }
    FileName.clear();
}

void TOstrelServer::FtpServer1ValidateAllo(TFtpServer*, TFtpCtrlSocket* Client, TFtpString& Params,
                                           TFtpString& Answer) {
    const upolicy::TSessionFacts f = Facts(Client);
    if (f.home.isEmpty() || !Client->FilePath.startsWith(f.home)) return;
    const int64_t quota = f.member ? f.member->foldersize : 0;
    bool ok = false;
    const int64_t size = Params.trimmed().toLongLong(&ok);
    if (!ok) {
        OpLine(Client, QStringLiteral("> ALLO size parameter bad (") + Params + QLatin1Char(')'),
               false);
        Answer = QStringLiteral("501 Required size parameter bad or missing");
        return;
    }
    // Without a quota the engine answers from the free space of the disk.
    if (quota <= 0) return;
    const int64_t free = QuotaLeft(Client, quota);
    const QString room = FormatByteSize(free) + QStringLiteral(" available");
    if (free > size) {
        Answer = QStringLiteral("200 ALLO Ok: ") + room;
        return;
    }
    OpLine(Client, QStringLiteral("> Insufficient disk space: only ") + room, false);
    Answer = QStringLiteral("501 Insufficient disk space: only ") + room;
}

// ---------------------------------------------------------------------------------------------
// SITE commands, COMB and LANG

void TOstrelServer::FtpServer1SiteMsg(TFtpServer*, TFtpCtrlSocket* Client, TFtpString& Params,
                                      TFtpString& Answer) {
    const QString text = LogText(Params);
    SetClientAction(Key(Client), QStringLiteral("MSG"), text);
    OpLine(Client, QStringLiteral("> Site message: \"") + text + QLatin1Char('"'), false);
    Answer = QStringLiteral("200 Noted OK");
}

bool TOstrelServer::RunProgram(const QString& folder, const QString& commandLine) {
    QStringList args = QProcess::splitCommand(commandLine);
    if (args.isEmpty() || frunning >= MaxSiteExecs) return false;
    auto* process = new QProcess(this);
    process->setProgram(args.takeFirst());
    process->setArguments(args);
    process->setWorkingDirectory(folder);
    // Nothing is read from the program: its output can never fill a pipe and stall anything.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(5000)) {
        process->deleteLater();
        return false;
    }
    ++frunning;
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, process, &QProcess::kill);
    limit->start(SiteExecTimeLimitMs);
    connect(process, &QProcess::finished, this, [this, process] {
        --frunning;
        process->deleteLater();
    });
    return true;
}

void TOstrelServer::FtpServer1SiteExec(TFtpServer*, TFtpCtrlSocket* Client, TFtpString& Params,
                                       TFtpString& Answer) {
    const QString text = LogText(Params);
    SetClientAction(Key(Client), QStringLiteral("EXEC"), text);
    // SECURITY: only a member with the right runs a program, as a program with its arguments
    // (never through a shell), in the member's home folder, for a limited time.
    TOstrelSession* c = Session(Client);
    if (IsMember(c))
        BookMemberOperation(c->Ticket, QString(), c->UserName, QString(), QStringLiteral("EXEC"));
    const TFtpUserData* member = c->MemberRights();
    if (member && MemberHasRight(*member, TMemberRight::SiteExec, false)) {
        if (RunProgram(Client->HomeDir(), text)) {
            OpLine(Client, QStringLiteral("> Command executed: ") + text, false);
            Answer = QStringLiteral("200 Command executed succesfully.");
        } else {
            OpLine(Client, QStringLiteral("> Failed to run ") + text, false);
            Answer = QStringLiteral("501 Failed to run program");
        }
        return;
    }
    OpLine(Client, QStringLiteral("> Not allowed to run ") + text, false);
    Answer = QStringLiteral("501 Not allowed to run program");
}

void TOstrelServer::FtpServer1SitePaswd(TFtpServer*, TFtpCtrlSocket* Client, TFtpString& Params,
                                        TFtpString& Answer) {
    SetClientAction(Key(Client), QStringLiteral("PASWD"), Client->Directory());
    QString oldPassword, newPassword;
    // SECURITY: the old password is verified against the session's own member, the store keeps
    // only the hash, and the ticket follows the member to its new password, so the session keeps
    // its member rights and holds no password.
    if (IsMember(Client) && upolicy::ParsePasswordChange(Params, oldPassword, newPassword) &&
        ChangeMemberPassword(Session(Client)->Ticket, oldPassword, newPassword)) {
        OpLine(Client, QStringLiteral("> Password changed"), false);
        Answer = QStringLiteral("200 Password changed");
        return;
    }
    OpLine(Client, QStringLiteral("> Failed to change password"), false);
    Answer = QStringLiteral("501 Failed to change password");
}

void TOstrelServer::FtpServer1Combine(TFtpServer*, TFtpCtrlSocket* Client, TFtpString& Params,
                                      TFtpString& Answer) {
    SetClientAction(Key(Client), QStringLiteral("COMB"), Client->Directory());
    platform::TStringList words;
    SplitTokens(Params, words, upolicy::ParamSeparators());
    AddToServerLog(LogText(QStringLiteral("debug_COMBINE: params = \"") +
                           words.Items().join(QLatin1Char(',')) + QLatin1Char('"')));
    OpLine(Client, QStringLiteral("> Can not combine ") + Params, false);
    Answer = QStringLiteral("501 Can't combine files");
}

void TOstrelServer::FtpServer1Lang(TFtpServer*, TFtpCtrlSocket*, const TFtpString&, bool& Allowed) {
    Allowed = false;
}

void TOstrelServer::FtpServer1Rein(TFtpServer*, TFtpCtrlSocket* Client, bool&) {
    OpLine(Client, QStringLiteral("> Re-Initialize"), false);
}

void TOstrelServer::FtpServer1Timeout(TFtpServer*, TFtpCtrlSocket* Client, int, bool&) {
    OpLine(Client, QStringLiteral("> Timed out"), false);
}
