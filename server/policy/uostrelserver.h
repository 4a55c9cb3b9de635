#pragma once
// The owner of Ostrel's FTP engine without any window: it holds `FtpServer1`, answers its 38
// events with the policy handlers (logins, paths, rights, transfers, checksums, SITE commands)
// and starts and stops it with the settings. The headless host (server/host) owns one of these;
// windows add only what they show. Every decision is taken in upolicy; the handlers here gather a
// session's facts, ask, log and answer.
//
// The stores (settings, accounts, autoban, statistics, logs, checksum cache, domain aliases,
// transfers) must be set up before this object is created and stay until it is destroyed.

#include "engine/ftpserver.h"
#include "server/policy/upolicy.h"
#include "server/policy/uquota.h"
#include "server/uautoban.h"
#include "server/uusers.h"

#include <QObject>
#include <functional>
#include <memory>

// One client session of Ostrel: the engine's session plus how it logged in.
class TOstrelSession : public TFtpCtrlSocket {
public:
    using TFtpCtrlSocket::TFtpCtrlSocket;
    upolicy::TLogin Login = upolicy::TLogin::None;
    bool HostListed = false; // the session's HOST entry in the active client list exists
    // The connection key, set when the session connects (its peer never changes); read only
    // afterwards, also from the worker thread.
    QString ConnectionKey;
    // SECURITY: after its login a member session holds its member by this ticket, never by its
    // password (the engine forgets the password once the login is decided).
    TMemberTicket Ticket;
    // The member's account as read for the command in hand: every question a command asks of
    // the member's rights is answered from one visit to the account store. nullptr for a session
    // that is not a member's, and once the member has gone or its name or password has changed.
    // Called from the session's events, all on the event-loop thread.
    const TFtpUserData* MemberRights();
    // The login starts afresh: no member, nothing read.
    void ForgetMember();
    // The file of the session's last accepted upload and its size then, until the upload's
    // change is taken into the home sizes; the file of an accepted DELE and its size.
    QString UploadPath;
    int64_t UploadSizeBefore = 0;
    // The upload's own file, held until its change is taken in: measured through this, the
    // upload counts whatever name reached it (a link) and wherever it has been moved since.
    TFd UploadFile;
    // The file an upload of the session has open, as the system names it (links resolved), until
    // the upload closes: no checksum of it is kept meanwhile.
    QString UploadOpenFile;
    QString DeletePath;
    int64_t DeleteSize = 0;

private:
    TFtpUserData FRights;
    bool FRightsValid = false;
    bool FRightsRead = false;
    uint64_t FRightsSerial = 0; // the command they were read for
};

class TOstrelServer : public QObject {
public:
    explicit TOstrelServer(QObject* owner = nullptr);
    ~TOstrelServer() override;

    std::unique_ptr<TFtpServer> FtpServer1;

    // Web administration hooks, set by the owner (empty: there is no web administration).
    // startftpserver calls WebStart once the FTP engine is active and `webinterfaceenabled` is
    // on; a raised error is logged as "- Failed to start Web interface" and the FTP server keeps
    // running. stopftpserver calls WebStop before it stops the engine; errors are ignored. Both
    // run on the event-loop thread; the hook keeps track of whether its server runs.
    std::function<void()> WebStart;
    std::function<void()> WebStop;

    // Applies the settings to the engine and starts it, then the web administration. Raises when
    // the engine cannot start (port in use, bad passive range); the server then stays stopped.
    void startftpserver();
    void stopftpserver();
    // When the FTP server went online; 0 while it is stopped.
    double StartTime() const { return fstarttime; }

    // The virtual-folder mapping of a session's path (its own or the anonymous list).
    QString CheckForVirtualDirs(TFtpCtrlSocket* Client, const QString& vfilepath, bool& IsVirtual);

    // --- the engine's events
    void FtpServer1ClientConnect(TFtpServer* Sender, TFtpCtrlSocket* Client, int AError);
    void FtpServer1ClientDisconnect(TFtpServer* Sender, TFtpCtrlSocket* Client, int AError);
    void FtpServer1Host(TFtpServer* Sender, TFtpCtrlSocket* Client, const TFtpString& Host,
                        bool& Allowed);
    void FtpServer1Authenticate(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                const TFtpString& UserName, const TFtpString& Password,
                                bool& Authenticated);
    // The session's upload has closed its file: it is no longer open, and its sums are dropped.
    void EndOpenUpload(TOstrelSession* c);
    // Ends a login whose home folder was refused by name (folder), with a log line that gives
    // the cause.
    void RefuseRoot(TOstrelSession* c, const QString& user, const QString& folder,
                    const QString& cause);
    void FtpServer1BuildFilePath(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                 const QString& Directory, const QString& FileName,
                                 QString& NewFileName);
    void FtpServer1ChangeDirectory(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                   const TFtpString& Directory, bool& Allowed);
    void FtpServer1MakeDirectory(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                 const TFtpString& Directory, bool& Allowed);
    void FtpServer1ValidateDele(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FilePath,
                                bool& Allowed);
    void FtpServer1ValidateGet(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FilePath,
                               bool& Allowed);
    void FtpServer1ValidateMfmt(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FilePath,
                                bool& Allowed);
    void FtpServer1ValidatePut(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FilePath,
                               bool& Allowed);
    void FtpServer1ValidateRmd(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FilePath,
                               bool& Allowed);
    void FtpServer1ValidateRnFr(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FilePath,
                                bool& Allowed);
    void FtpServer1ValidateRnTo(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FilePath,
                                bool& Allowed);
    void FtpServer1ValidateSize(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FilePath,
                                bool& Allowed);
    void FtpServer1AlterDirectory(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& Directory,
                                  bool Detailed);
    void FtpServer1ClientCommand(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& Keyword,
                                 TFtpString& Params, TFtpString& Answer);
    void FtpServer1AnswerToClient(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& Answer);

    void FtpServer1GetGetStream(TFtpServer* Sender, TFtpCtrlSocket* Client, const QString& Filepath,
                                unsigned FileMode, std::unique_ptr<platform::TStream>& Stream);
    void FtpServer1GetPutStream(TFtpServer* Sender, TFtpCtrlSocket* Client, const QString& Filepath,
                                unsigned FileMode, std::unique_ptr<platform::TStream>& Stream);
    void FtpServer1GetAppendStream(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                   const QString& Filepath, unsigned FileMode,
                                   std::unique_ptr<platform::TStream>& Stream);
    void FtpServer1CalculateMd5(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FilePath,
                                TFtpString& Md5Sum, bool& Allowed);
    void FtpServer1CalculateCrc(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FilePath,
                                TFtpString& Md5Sum, bool& Allowed);
    void FtpServer1Md5Calculated(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                 const TFtpString& FilePath, const TFtpString& Md5Sum);
    void FtpServer1CrcCalculated(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                 const TFtpString& FilePath, const TFtpString& Md5Sum);
    void FtpServer1GetUniqueFileName(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                     TFtpString& FileName);
    void FtpServer1ValidateAllo(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& Params,
                                TFtpString& Answer);
    void FtpServer1SiteMsg(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& Params,
                           TFtpString& Answer);
    void FtpServer1SiteExec(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& Params,
                            TFtpString& Answer);
    void FtpServer1SitePaswd(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& Params,
                             TFtpString& Answer);
    void FtpServer1Combine(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& Params,
                           TFtpString& Answer);
    void FtpServer1Lang(TFtpServer* Sender, TFtpCtrlSocket* Client, const TFtpString& Lang,
                        bool& Allowed);
    void FtpServer1Rein(TFtpServer* Sender, TFtpCtrlSocket* Client, bool& Allowed);
    void FtpServer1Timeout(TFtpServer* Sender, TFtpCtrlSocket* Client, int Duration, bool& Abort);
    void FtpServer1Start(TFtpServer* Sender);
    void FtpServer1Stop(TFtpServer* Sender);
    void FtpServer1StorSessionClosed(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                     platform::TTcpSocket* Data, int AError);
    void FtpServer1RetrSessionClosed(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                     platform::TTcpSocket* Data, int AError);

    // Limits of SITE EXEC: programs running at once, and how long one may run.
    static constexpr int MaxSiteExecs = 4;
    static constexpr int SiteExecTimeLimitMs = 60000;
    // Checksums of files at least this large run on the session's worker thread.
    static constexpr int ChecksumThreadBytes = 1 << 20;

private:
    // The facts of a login attempt, gathered in the login's order (see upolicy::TLoginFacts):
    // splits a "host|name" user name, counts the domain alias's session and checks the member's
    // password, which books the member's login.
    upolicy::TLoginFacts LoginFacts(TOstrelSession* c, const QString& UserName,
                                    const QString& Password);
    // A configured home folder in canonical form (TPathResolver::ResolveConfigured), empty when
    // it cannot be resolved; one refused by the rule for configured roots is noted in f.
    static QString ResolveHome(const QString& folder, upolicy::TLoginFacts& f);
    // The session's further roots from a virtual-folder list; each one that cannot be resolved
    // is left out of the session, with a log line naming the member, the folder and the cause.
    void SetVirtualRoots(TOstrelSession* c, const QString& virtualList);

    // How a refused operation is told: the log line "> " + denied + path, the message to the
    // client, and for the kinds that count towards a ban, "Autoban: " + denied + path as the
    // ban's reason and denied + path as the message once banned. The texts with the path are
    // made only when the operation is refused.
    struct TRefusal {
        QString denied;
        QString message;
        bool autoban = false;
        TAutoBanKind kind = TAutoBanKind::Download;
        static TRefusal Plain(const QString& denied, const QString& message) {
            return TRefusal{denied, message};
        }
        static TRefusal Banning(const QString& denied, const QString& message, TAutoBanKind kind) {
            return TRefusal{denied, message, true, kind};
        }
    };

    void Bind();
    upolicy::TSessionFacts Facts(TFtpCtrlSocket* Client);
    QString VirtualList(TFtpCtrlSocket* Client);
    // stat(2) (follow) or lstat(2) of a session's path; raises EOutOfDescriptors when it failed
    // for want of a descriptor, so that no shortage is taken for a missing file.
    bool Look(TFtpCtrlSocket* Client, const QString& path, struct stat& st, bool follow = true);
    // The session resolver's confined form of a physical path (TPathResolver::Confine); raises
    // EOutOfDescriptors when it could not be told for want of a descriptor.
    QString Confine(TFtpCtrlSocket* Client, const QString& mapped);
    // The confined physical path of a client-form path, empty when it leads outside every root.
    QString SessionPath(TFtpCtrlSocket* Client, const QString& path, bool& IsVirtual);
    // Books the operation into the member (`addr`, `lastaccess`, `curr`, `action`) and the
    // client entry; asking for a right books nothing.
    void Book(TFtpCtrlSocket* Client, const QString& action, const QString& curr);
    // Member test and right of an operation on a path; raises the refusal when not permitted.
    void CheckRight(TFtpCtrlSocket* Client, upolicy::TOp op, const QString& action,
                    const QString& path, const TRefusal& refusal);
    std::unique_ptr<platform::TStream> OpenStream(TFtpCtrlSocket* Client, const QString& path,
                                                  unsigned mode, bool download,
                                                  const QString& action);
    void RecordChecksum(TFtpCtrlSocket* Client, const QString& FilePath, const QString& Sum,
                        bool crc);
    void ForgetChecksum(TFtpCtrlSocket* Client, const QString& FilePath);
    // Drops the sums kept for a file under any of its names.
    void ForgetChecksums(TFtpCtrlSocket* Client, const TFileIdentity& file);
    void AnswerFromCache(TFtpCtrlSocket* Client, const QString& FilePath, QString& Sum,
                         bool& Allowed, bool crc);
    bool RunProgram(const QString& folder, const QString& commandLine);
    // The quota left of a member session's home (its quota given), from the kept home size.
    int64_t QuotaLeft(TFtpCtrlSocket* Client, int64_t quota);
    // Takes the change the session's last upload made to its file into the home sizes.
    void SettleUpload(TFtpCtrlSocket* Client);
    // Keeps the home sizes in step with a delete or rename the engine reports.
    void NoteFileChange(TFtpCtrlSocket* Client, const QString& FilePath);
    // Log lines: host "> " key ", " user text (operation) or host "> " key text (session).
    void OpLine(TFtpCtrlSocket* Client, const QString& text, bool routine);
    void SessionLine(TFtpCtrlSocket* Client, const QString& text, bool routine);

    double fstarttime = 0;
    int frunning = 0;  // SITE EXEC programs still running
    THomeSizes fsizes; // the used space of the homes that have a quota
    // The files that uploads have open now (TOstrelSession::UploadOpenFile), each once per upload.
    QStringList fopenuploads;
    // The engine's own failures (a reply that could not be sent, a session step that raised)
    // reach the system log; the engine outlives nothing of this object.
    TSockLogger fenginelog;
};
