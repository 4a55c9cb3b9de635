#pragma once
// The FTP server component: the listening socket, the sessions, the command table, the time-out
// timer and the events through which the owner takes every decision.
//
// One class, its roles each in a file of its own:
//   ftpserver.cpp    the component, listening, sessions accepted and lost, deferred work, logging
//   ftpdispatch.cpp  the command table, the dispatcher and the reply path
//   ftpsession.cpp   the session commands (USER, PASS, QUIT, REIN, HOST, OPTS, FEAT, SITE ...)
//   ftptimeouts.cpp  the time-out timer
//   ftptriggers.cpp  the triggers of the events
//   ftppaths.cpp     the path rule: physical and shown paths, the home test, confined use
//   ftpsrvfiles.cpp  file and directory commands (CWD, DELE, RNFR, MKD, MDTM, ALLO ...)
//   ftpdataconn.cpp  data connections (the passive pool, PORT, PASV, ABOR, the socket's wiring)
//   ftpsrvdata.cpp   file transfers (RETR, STOR, APPE, STOU, REST, TYPE, MODE)
//   ftpsrvlist.cpp   directory listings and their line formats
//   ftpsrvcrc.cpp    checksums (MD5, XMD5, XCRC)
//   ftpmodez.cpp     MODE Z compression
// The session is TFtpCtrlSocket (ftpctrlsocket.h) with its data channel (ftpdatachannel.h); the
// worker thread is ftpthread.h, the directory scan ftpdirscan.h, the stateless helpers
// ftptools.h.

#include "engine/ftpctrlsocket.h"
#include "engine/ftpdirscan.h"
#include "engine/ftppaths.h"
#include "engine/ftptools.h"
#include "platform/exception.h"
#include "platform/tcpsocket.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class FtpServerException : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// A listing refused because its tree is too deep or too large; the message is the reason.
class EListingRefused : public platform::Exception {
public:
    using platform::Exception::Exception;
};

enum TFtpsOption : uint8_t {
    ftpsCwdCheck,
    ftpsCdupHome,
    ftpsCalcMD5OnTheFly,
    ftpsCalcCRCOnTheFly,
    ftpsNoPasvIpAddrInLan,
    ftpsNoPasvIpAddrSameSubnet,
    ftpsHidePhysicalPath,
    ftpsModeZCompress,
    ftpsSiteXmlsd,
    ftpsThreadRecurDirs,
    ftpsThreadAllDirs,
    ftpsModeZNoResume,
    ftpsEnableUtf8,
    ftpsDefaultUtf8On,
    ftpsAutoDetectCodePage
};

// A set of TFtpsOption, bit n for ordinal n.
struct TFtpsOptions {
    uint16_t Bits = 0;
    TFtpsOptions() = default;
    TFtpsOptions(std::initializer_list<TFtpsOption> list) {
        for (auto o : list) Bits |= uint16_t(1u << o);
    }
    bool Has(TFtpsOption o) const { return Bits & (1u << o); }
    void Include(TFtpsOption o) { Bits |= uint16_t(1u << o); }
    void Exclude(TFtpsOption o) { Bits &= uint16_t(~(1u << o)); }
    bool operator==(const TFtpsOptions&) const = default;
};

// Logger options that the engine asks about.
enum TLogOption : uint8_t {
    loDestEvent,
    loDestFile,
    loDestOutDebug,
    loAddStamp,
    loWsockErr,
    loWsockInfo,
    loWsockDump,
    loSslErr,
    loSslInfo,
    loSslDump,
    loProtSpecErr,
    loProtSpecInfo,
    loProtSpecDump
};

// An optional logger: a set of options and a sink for lines.
struct TSockLogger {
    uint32_t LogOptions = 0;
    std::function<void(const QObject* source, TLogOption option, const QString& msg)> OnLog;
};

class TFtpServer;
namespace modez {
struct TCompressJob;
struct TDecompressJob;
} // namespace modez

using TFtpSrvCommandProc = void (TFtpServer::*)(TFtpCtrlSocket*, TFtpString&, TFtpString&,
                                                TFtpString&);

struct TFtpSrvCommandTableItem {
    QString KeyWord;
    TFtpSrvCommandProc Proc = nullptr;
    // SECURITY: the dispatcher refuses the command before its handler runs unless the session
    // is logged in; the one place where "login first" is decided.
    bool LoginRequired = true;
    // The command needs the session's data connection, or ends the session: a line of it that
    // waited behind another command's reply waits on while a transfer is in progress (QUIT
    // always does), so that a pipelining client is served in order.
    bool WaitsForTransfer = false;
};

// Event types. Each handler gets the server as Sender and, but for start and stop, the session.
using TNotifyEvent = std::function<void(TFtpServer* Sender)>;
using TFtpSrvAuthenticateEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, const TFtpString& UserName,
                       const TFtpString& Password, bool& Authenticated)>;
// One-time passwords: the owner keeps each account's sequence (TOtpSequence) and is asked at
// USER for the challenge and at PASS for the verdict on the response, which it reaches and books
// in one step, so that a response is good once whatever the sessions shown the same challenge.
// USER: OtpMethod comes in with the session's method; a method other than OtpKeyNone switches
// the login to one-time passwords, and Challenge (comes in empty) is then the account's
// challenge (TOtpSequence::Challenge).
using TFtpSrvOtpMethodEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, const TFtpString& UserName,
                       TOtpMethod& OtpMethod, QString& Challenge)>;
// PASS under a one-time-password method: Valid (comes in false) is whether Response is the
// password the account's sequence asks for now; a valid one counts it down (TOtpSequence::Use).
using TFtpSrvOtpCheckPasswordEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, const TFtpString& UserName,
                       const TFtpString& Response, bool& Valid)>;
using TFtpSrvClientConnectEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, int AError)>;
using TFtpSrvClientCommandEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& Keyword,
                       TFtpString& Params, TFtpString& Answer)>;
using TFtpSrvAnswerToClientEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& Answer)>;
using TFtpSrvChangeDirectoryEvent = std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                                       const TFtpString& Directory, bool& Allowed)>;
using TFtpSrvBuildDirectoryEvent = std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                                      TFtpString& Directory, bool Detailed)>;
using TFtpSrvDataSessionConnectedEvent = std::function<void(
    TFtpServer* Sender, TFtpCtrlSocket* Client, platform::TTcpSocket* Data, int AError)>;
using TFtpSrvRetrDataSentEvent = TFtpSrvDataSessionConnectedEvent;
using TFtpSrvValidateXferEvent = std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                                    TFtpString& FilePath, bool& Allowed)>;
using TFtpSrvDataAvailableEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, platform::TTcpSocket* Data,
                       const char* Buf, int Len, int AError)>;
using TFtpSrvGetUniqueFileNameEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FileName)>;
using TFtpSrvGetProcessingEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, bool& DelayedSend)>;
using TFtpSrvBuildFilePathEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, const QString& Directory,
                       const QString& FileName, QString& NewFileName)>;
using TFtpSrvCalculateMd5Event =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpString& FilePath,
                       TFtpString& Md5Sum, bool& Allowed)>;
using TFtpSrvMd5CalculatedEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, const TFtpString& FilePath,
                       const TFtpString& Md5Sum)>;
using TFtpSrvOnPasvIpAddrEvent = std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                                    TFtpString& APasvIpAddr, bool& SetPasvIpAddr)>;
using TFtpSecurityContextEvent = std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client)>;
using TFtpSrvGeneralEvent = std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                               TFtpString& Params, TFtpString& Answer)>;
using TFtpSrvTimeoutEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, int Duration, bool& Abort)>;
using TFtpSrvCompressFileEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, bool& Done)>;
using TFtpSrvCompressedFileEvent = std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client)>;
using TFtpSrvDisplayEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, const TFtpString& Msg)>;
using TFtpSrvHostEvent = std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                            const TFtpString& Host, bool& Allowed)>;
using TFtpSrvReinEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, bool& Allowed)>;
using TFtpSrvLangEvent = std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client,
                                            const TFtpString& Lang, bool& Allowed)>;
using TFtpSrvGetStreamEvent =
    std::function<void(TFtpServer* Sender, TFtpCtrlSocket* Client, const QString& Filepath,
                       unsigned FileMode, std::unique_ptr<platform::TStream>& Stream)>;
// The owner adds entries to a listing (entries, the sorted list into them, the count); the
// callback lets it stop early. May run on the session's worker thread.
using TFtpSrvAddVirtFilesEvent = std::function<void(
    TFtpServer* Sender, TFtpCtrlSocket* Client, TFtpFileRecs& LocFiles,
    TFtpFileRecList& LocFileList, int& TotalFiles, const TMD5Progress& ProgressCallback)>;

class TFtpServer : public QObject {
    Q_OBJECT
public:
    static constexpr int CommandTableSize = 61;

    explicit TFtpServer(QObject* owner = nullptr);
    ~TFtpServer() override;

    // --- published settings
    TSockLogger* SockLogger = nullptr;
    QString Addr = QStringLiteral("0.0.0.0");
    QString Port = QStringLiteral("ftp");
    int ListenBackLog = 5;
    QString Banner = QStringLiteral("220 FTP Server ready.");
    int UserData = 0;
    int MaxClients = 0;
    QString PasvIpAddr;
    int PasvPortRangeStart() const { return FPasvPortRangeStart; }
    int PasvPortRangeSize() const { return FPasvPortRangeSize; }
    void SetPasvPortRangeStart(int value);
    void SetPasvPortRangeSize(int value);
    TFtpsOptions Options{ftpsCwdCheck, ftpsCdupHome, ftpsSiteXmlsd, ftpsThreadRecurDirs};
    int MD5UseThreadFileSize = 0;
    int TimeoutSecsLogin = 60;
    int TimeoutSecsIdle = 300;
    int TimeoutSecsXfer = 60;
    int ZlibMinLevel = 1;
    int ZlibMaxLevel = 9;
    QString ZlibNoCompExt =
        QStringLiteral(".zip;.rar;.7z;.cab;.lzh;.gz;.avi;.wmv;.mpg;.mp3;.jpg;.png;");
    int AlloExtraSpace = 1000000;
    int ZlibMinSpace = 50000000;
    int64_t ZlibMaxSize = 500000000;
    unsigned CodePage = 0;
    QString Language = QStringLiteral("EN*");
    int MaxAttempts = 12;
    // Bounds of one listing: folder levels below the listed one, and entries and folders read.
    // A listing that would pass one is refused.
    int MaxListDepth = 100;
    int MaxListEntries = 1000000;
    // What one client may hold of the server: the reply bytes queued for it (above that its
    // commands wait), the command lines taken per loop turn, and how long a close waits for a
    // peer that does not take its last bytes before the connection is aborted.
    qint64 MaxSessionOutput = 1024 * 1024;
    int CommandsPerTurn = 4;
    int CloseGraceMs = 5000;

    // --- events
    TNotifyEvent OnStart;
    TNotifyEvent OnStop;
    TFtpSrvAuthenticateEvent OnAuthenticate;
    TFtpSrvOtpMethodEvent OnOtpMethod;
    TFtpSrvOtpCheckPasswordEvent OnOtpCheckPassword;
    TFtpSrvClientConnectEvent OnClientDisconnect;
    TFtpSrvClientConnectEvent OnClientConnect;
    TFtpSrvClientCommandEvent OnClientCommand;
    TFtpSrvAnswerToClientEvent OnAnswerToClient;
    TFtpSrvChangeDirectoryEvent OnChangeDirectory;
    TFtpSrvChangeDirectoryEvent OnMakeDirectory;
    TFtpSrvBuildDirectoryEvent OnBuildDirectory;
    TFtpSrvBuildDirectoryEvent OnAlterDirectory;
    TFtpSrvDataSessionConnectedEvent OnStorSessionConnected;
    TFtpSrvDataSessionConnectedEvent OnRetrSessionConnected;
    TFtpSrvDataSessionConnectedEvent OnStorSessionClosed;
    TFtpSrvDataSessionConnectedEvent OnRetrSessionClosed;
    TFtpSrvRetrDataSentEvent OnRetrDataSent;
    TFtpSrvValidateXferEvent OnValidatePut;
    TFtpSrvValidateXferEvent OnValidateSize;
    TFtpSrvValidateXferEvent OnValidateDele;
    TFtpSrvValidateXferEvent OnValidateRmd;
    TFtpSrvValidateXferEvent OnValidateRnFr;
    TFtpSrvValidateXferEvent OnValidateRnTo;
    TFtpSrvValidateXferEvent OnValidateGet;
    TFtpSrvDataAvailableEvent OnStorDataAvailable;
    TFtpSrvGetUniqueFileNameEvent OnGetUniqueFileName;
    TFtpSrvGetProcessingEvent OnGetProcessing;
    TFtpSrvBuildFilePathEvent OnBuildFilePath;
    TFtpSrvValidateXferEvent OnValidateMfmt;
    TFtpSrvCalculateMd5Event OnCalculateMd5;
    TFtpSrvMd5CalculatedEvent OnMd5Calculated;
    TFtpSrvCalculateMd5Event OnCalculateCrc;
    TFtpSrvMd5CalculatedEvent OnCrcCalculated;
    TFtpSrvOnPasvIpAddrEvent OnPasvIpAddr;
    TFtpSecurityContextEvent OnEnterSecurityContext;
    TFtpSecurityContextEvent OnLeaveSecurityContext;
    TFtpSrvGeneralEvent OnValidateAllo;
    TFtpSrvGeneralEvent OnClntStr;
    TFtpSrvGeneralEvent OnSiteMsg;
    TFtpSrvGeneralEvent OnSiteExec;
    TFtpSrvGeneralEvent OnSitePaswd;
    TFtpSrvGeneralEvent OnCombine;
    TFtpSrvTimeoutEvent OnTimeout;
    TFtpSrvCompressFileEvent OnDownCompressFile;
    TFtpSrvCompressFileEvent OnUpCompressFile;
    TFtpSrvCompressedFileEvent OnUpCompressedFile;
    TFtpSrvDisplayEvent OnDisplay;
    TFtpSrvHostEvent OnHost;
    TFtpSrvReinEvent OnRein;
    TFtpSrvLangEvent OnLang;
    TFtpSrvGetStreamEvent OnGetPutStream;
    TFtpSrvGetStreamEvent OnGetAppendStream;
    TFtpSrvGetStreamEvent OnGetGetStream;
    TFtpSrvAddVirtFilesEvent OnAddVirtFiles;

    // --- the component, the listening socket and the sessions (ftpserver.cpp)
    platform::TTcpSocketServer* ServSocket() const { return FServSocket.get(); }
    int ClientCount() const { return GetClientCount(); }
    bool Active() const;
    void SetActive(bool value);
    void Start();
    void Stop();
    void Disconnect(TFtpCtrlSocket* Client);
    void DisconnectAll();
    bool IsClient(const void* obj) const;
    TFtpCtrlSocket* GetClient(int index) const;
    // Port the listening socket is bound to (useful when Port is "0").
    quint16 ListeningPort() const;
    // Factory of session objects; defaults to TFtpCtrlSocket.
    std::function<std::unique_ptr<TFtpCtrlSocket>()> ClientClass;
    QString ZlibWorkDir;
    unsigned SrvFileModeRead = 0x40;
    unsigned SrvFileModeWrite = 0x22;

    std::unique_ptr<platform::TStream> OpenFileStream(const QString& fileName, unsigned mode);
    void CloseFileStreams(TFtpCtrlSocket* Client);
    // Opens the download stream when needed and starts the data connection; a failure is put
    // into Answer (ftpsrvdata.cpp).
    virtual void DoStartSendData(TFtpCtrlSocket* Client, TFtpString& Answer);
    // The system's code page of file names (UTF-8), which code page 0 stands for on the wire.
    unsigned SystemCodePage() const { return FSystemCodePage; }
    virtual void WriteLog(TLogOption option, const QString& msg);
    virtual bool CheckLogOption(TLogOption option) const;
    // Logs what went wrong for a session (loProtSpecErr), after the session's identity.
    void LogSessionError(TFtpCtrlSocket* Client, const QString& Text);
    // Runs a step whose failure must not keep what follows it from happening (a reply still
    // owed, a session that goes, the other sessions of a timer pass): a failure, whatever was
    // raised, is logged with What and goes no further.
    void RunLogged(TFtpCtrlSocket* Client, const QString& What, const std::function<void()>& Step);

    // --- the path rule (ftppaths.cpp): a client's argument as a physical path, the path shown
    // for a physical one, the home test, and the session's paths at the moment of use.
    virtual QString BuildFilePath(TFtpCtrlSocket* Client, const QString& Directory,
                                  const QString& FileName);
    // The home test (TPathResolver::Inside of the session), unless the session's paths are not
    // confined or the owner takes Path on itself.
    bool CheckInHomeDir(TFtpCtrlSocket* Client, const QString& Path, bool TrimSlash);
    // Whether the owner takes Path on itself: its OnBuildFilePath answers "?" with a path.
    bool OwnerTakesPath(TFtpCtrlSocket* Client, const QString& Path);
    // The owner's event that may still refuse a path the home test let through.
    using TPathCheck = std::function<void(QString& Path, bool& Allowed)>;
    // SECURITY: every command that names a path gets it from here, so none can skip the home
    // test. Builds Path from the client's Name, tests it against the home directory and lets Check
    // judge it; a refusal puts Refusal into Answer ("%1" there stands for the shown path).
    bool PrepareClientPath(TFtpCtrlSocket* Client, const QString& Name, QString& Path,
                           const TPathCheck& Check, const QString& Refusal, TFtpString& Answer);
    QString BuildDisplayPath(TFtpCtrlSocket* Client, const QString& Path);
    // An error text as the client may see it: the physical path it names (Path, else the
    // transfer's file) shown as the client knows it, and work files by their bare names.
    QString HidePath(TFtpCtrlSocket* Client, const QString& Msg);
    QString HidePath(TFtpCtrlSocket* Client, const QString& Msg, const QString& Path);
    // Puts the session back into a directory it was in before (a physical path).
    void RestoreDirectory(TFtpCtrlSocket* Client, const QString& Old);

    // The session's paths at the moment of use.
    // SECURITY: every file-system operation on a path of a session goes through these, the
    // owner's own opens of the files its stream events hand out included. The path is used beneath
    // the descriptor of the session's root it lies in (its home folder or one of its further
    // roots, pinned to the folder it named when first used; TPathResolver::At), so that neither
    // "..", nor a link, nor a folder swapped since the command was judged leads it out of that
    // root. A path in no root is refused (EACCES), unless the home test is off or the owner took
    // the path on itself (its OnBuildFilePath answers "?"), as the home test does. ENOENT: the root
    // does not exist. An escape fails with an errno that LeftRoot() tells. Event-loop thread only.
    bool ClientPathAt(TFtpCtrlSocket* Client, const QString& Path, TPathAt& At);
    // open(2) of the path (O_CLOEXEC and O_NOCTTY added); invalid with errno on failure.
    TFd OpenClientPath(TFtpCtrlSocket* Client, const QString& Path, int Flags, mode_t Mode = 0644);
    // The descriptor a file stream of that mode (fmCreate, fmOpenRead, ...) works on: a regular
    // file, opened and prepared as platform::TFileStream does. Raises platform::EStreamError
    // naming Path; a path that would lead out of its root is refused as "Permission denied".
    TFd OpenClientFile(TFtpCtrlSocket* Client, const QString& Path, unsigned Mode);
    // A buffered file stream on OpenClientFile: the engine's own stream of a transfer.
    std::unique_ptr<platform::TStream> OpenClientStream(TFtpCtrlSocket* Client, const QString& Path,
                                                        unsigned Mode);
    // stat(2) (Follow) or lstat(2); the size of a file (0 for a folder, -1 when there is none).
    bool StatClientPath(TFtpCtrlSocket* Client, const QString& Path, struct stat& St,
                        bool Follow = true);
    int64_t ClientFileSize(TFtpCtrlSocket* Client, const QString& Path);
    // mkdir, unlink / rmdir and a move that never replaces, each of the path's last name.
    bool MakeClientDir(TFtpCtrlSocket* Client, const QString& Path);
    bool RemoveClientPath(TFtpCtrlSocket* Client, const QString& Path, bool Directory);
    bool MoveClientPath(TFtpCtrlSocket* Client, const QString& From, const QString& To);

    // --- the command table, the dispatcher and the reply path (ftpdispatch.cpp)
    void AddCommand(const QString& keyword, TFtpSrvCommandProc proc, bool loginRequired = true);
    const std::vector<TFtpSrvCommandTableItem>& CommandTable() const { return FCmdTable; }
    virtual void SendAnswer(TFtpCtrlSocket* Client, const TFtpString& Answer);
    // Sends a reply made elsewhere as Bytes (in the session's code page, with its line end) and
    // as Text (for OnAnswerToClient; made from the bytes when empty); a reply the owner changes
    // is sent as changed.
    void SendPreparedAnswer(TFtpCtrlSocket* Client, const QString& Text, const QByteArray& Bytes);
    // The dispatcher: one command line without CR LF.
    void DispatchClientCommand(TFtpCtrlSocket* Client, const char* line, int len);
    // Runs the command of the table entry for Keyword (the login first where it needs one) and
    // sends its reply unless the handler delays it; a keyword not in the table is answered 500.
    void RunCommand(TFtpCtrlSocket* Client, TFtpString& Keyword, TFtpString& Params);
    // A command line without its Telnet escapes (IAC x dropped, IAC IAC kept as one 0xFF byte).
    static QByteArray WithoutTelnetEscapes(const char* line, int len);
    // The keyword of a command line (upper case; "SITE " and the next word for SITE) and the
    // parameters after it, the line's bytes (without Telnet escapes) read in CodePage.
    static void SplitCommandLine(const QByteArray& bytes, unsigned CodePage, QString& Keyword,
                                 QString& Params);
    // Whether a raw command line is ABOR, which reaches a session ahead of lines that wait.
    static bool IsAbortLine(TFtpCtrlSocket* Client, const QByteArray& line);

    // --- the time-out timer (ftptimeouts.cpp)
    // One pass of the time-out timer (normally run every 5 seconds while started).
    void EventTimerTick();

private:
    // The steps of one session's part of a pass: the delayed failed-login answer, the time-out
    // in force (the state's, or the transfer's while data moves), the whole seconds without
    // activity, and the end of an idle session or of its stalled transfer.
    void TimerPassOf(TFtpCtrlSocket* Client, int Id, uint32_t Now);
    void SendDelayedLoginAnswer(TFtpCtrlSocket* Client);
    int TimeoutSecsOf(TFtpCtrlSocket* Client, bool DataConnected) const;
    int IdleSecsOf(TFtpCtrlSocket* Client, uint32_t Now);
    void TimeOut(TFtpCtrlSocket* Client, int Elapsed);

protected:
    // --- work deferred to the event loop (ftpserver.cpp; the data connection's in
    // ftpdataconn.cpp)
    enum TFtpSrvMsg {
        WM_FTPSRV_CLOSE_REQUEST,
        WM_FTPSRV_ABORT_TRANSFER,
        WM_FTPSRV_CLOSE_DATA,
        WM_FTPSRV_START_SEND
    };
    // Posts a deferred job for the session; it is dropped when the session has gone or its id
    // no longer matches.
    void PostMsg(TFtpSrvMsg msg, TFtpCtrlSocket* Client);
    virtual void HandleCloseRequest(TFtpCtrlSocket* Client);
    virtual void HandleAbortTransfer(TFtpCtrlSocket* Client);
    virtual void HandleCloseData(TFtpCtrlSocket* Client);
    virtual void HandleStartSend(TFtpCtrlSocket* Client);
    virtual void ClientDataSent(TFtpCtrlSocket* Client, int error);

public:
    // The client has ended its sending side and every line it sent has been taken: the session
    // ends, once the data that moves have had their final reply.
    void ClientInputEnded(TFtpCtrlSocket* Client);

protected:
    // --- the triggers of the events (ftptriggers.cpp)
    virtual void TriggerStart();
    virtual void TriggerStop();
    virtual void TriggerAuthenticate(TFtpCtrlSocket* Client, const TFtpString& UserName,
                                     const TFtpString& PassWord, bool& Authenticated);
    virtual void TriggerOtpMethod(TFtpCtrlSocket* Client, const TFtpString& UserName,
                                  TOtpMethod& OtpMethod, QString& Challenge);
    virtual void TriggerOtpCheckPassword(TFtpCtrlSocket* Client, const TFtpString& UserName,
                                         const TFtpString& Response, bool& Valid);
    virtual void TriggerChangeDirectory(TFtpCtrlSocket* Client, const TFtpString& Directory,
                                        bool& Allowed);
    virtual void TriggerMakeDirectory(TFtpCtrlSocket* Client, const TFtpString& Directory,
                                      bool& Allowed);
    virtual void TriggerBuildDirectory(TFtpCtrlSocket* Client, TFtpString& Directory,
                                       bool Detailed);
    virtual void TriggerAlterDirectory(TFtpCtrlSocket* Client, TFtpString& Directory,
                                       bool Detailed);
    virtual void TriggerAnswerToClient(TFtpCtrlSocket* Client, TFtpString& Answer);
    virtual void TriggerClientConnect(TFtpCtrlSocket* Client, int AError);
    virtual void TriggerClientDisconnect(TFtpCtrlSocket* Client, int AError);
    virtual void TriggerClientCommand(TFtpCtrlSocket* Client, TFtpString& Keyword,
                                      TFtpString& Params, TFtpString& Answer);
    virtual void TriggerStorSessionConnected(TFtpCtrlSocket* Client, platform::TTcpSocket* Data,
                                             int AError);
    virtual void TriggerStorSessionClosed(TFtpCtrlSocket* Client, platform::TTcpSocket* Data,
                                          int AError);
    virtual void TriggerValidatePut(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerValidateSize(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerValidateDele(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerValidateRmd(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerValidateRnFr(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerValidateRnTo(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerRetrSessionConnected(TFtpCtrlSocket* Client, platform::TTcpSocket* Data,
                                             int AError);
    virtual void TriggerRetrSessionClosed(TFtpCtrlSocket* Client, platform::TTcpSocket* Data,
                                          int AError);
    virtual void TriggerValidateGet(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerStorDataAvailable(TFtpCtrlSocket* Client, platform::TTcpSocket* Data,
                                          const char* Buf, int Len, int AError);
    virtual void TriggerRetrDataSent(TFtpCtrlSocket* Client, platform::TTcpSocket* Data,
                                     int AError);
    virtual void TriggerGetUniqueFileName(TFtpCtrlSocket* Client, TFtpString& FileName);
    virtual void TriggerBuildFilePath(TFtpCtrlSocket* Client, const QString& Directory,
                                      const QString& FileName, QString& NewFileName);
    virtual void TriggerValidateMfmt(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerCalculateMd5(TFtpCtrlSocket* Client, TFtpString& FilePath,
                                     TFtpString& Md5Sum, bool& Allowed);
    virtual void TriggerMd5Calculated(TFtpCtrlSocket* Client, const TFtpString& FilePath,
                                      const TFtpString& Md5Sum);
    virtual void TriggerCalculateCrc(TFtpCtrlSocket* Client, TFtpString& FilePath,
                                     TFtpString& Md5Sum, bool& Allowed);
    virtual void TriggerCrcCalculated(TFtpCtrlSocket* Client, const TFtpString& FilePath,
                                      const TFtpString& Md5Sum);
    virtual void TriggerEnterSecurityContext(TFtpCtrlSocket* Client);
    virtual void TriggerLeaveSecurityContext(TFtpCtrlSocket* Client);
    virtual void TriggerValidateAllo(TFtpCtrlSocket* Client, TFtpString& Params,
                                     TFtpString& Answer);
    virtual void TriggerClntStr(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer);
    virtual void TriggerSiteMsg(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer);
    virtual void TriggerSiteExec(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer);
    virtual void TriggerSitePaswd(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer);
    virtual void TriggerCombine(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer);
    virtual void TriggerTimeout(TFtpCtrlSocket* Client, int Duration, bool& Abort);
    virtual void TriggerDownCompressFile(TFtpCtrlSocket* Client, bool& Done);
    virtual void TriggerUpCompressFile(TFtpCtrlSocket* Client, bool& Done);
    virtual void TriggerUpCompressedFile(TFtpCtrlSocket* Client);
    virtual void TriggerDisplay(TFtpCtrlSocket* Client, const TFtpString& Msg);
    virtual void TriggerHost(TFtpCtrlSocket* Client, const TFtpString& Host, bool& Allowed);
    virtual void TriggerRein(TFtpCtrlSocket* Client, bool& Allowed);
    virtual void TriggerLang(TFtpCtrlSocket* Client, const TFtpString& Lang, bool& Allowed);
    virtual void TriggerAddVirtFiles(TFtpCtrlSocket* Client, TFtpFileRecs& LocFiles,
                                     TFtpFileRecList& LocFileList, int& TotalFiles,
                                     const TMD5Progress& ProgressCallback);

    virtual int GetClientCount() const;

    // --- command handlers: the session commands in ftpsession.cpp, the others with their role
    // (files and directories, data connections and transfers, listings, checksums)
#define FTP_CMD(name)                                                                              \
    virtual void Command##name(TFtpCtrlSocket* Client, TFtpString& Keyword, TFtpString& Params,    \
                               TFtpString& Answer)
    FTP_CMD(USER);
    FTP_CMD(PASS);
    FTP_CMD(QUIT);
    FTP_CMD(NOOP);
    FTP_CMD(LIST);
    FTP_CMD(NLST);
    FTP_CMD(DELE);
    FTP_CMD(SIZE);
    FTP_CMD(REST);
    FTP_CMD(RNFR);
    FTP_CMD(RNTO);
    FTP_CMD(PORT);
    FTP_CMD(STOR);
    FTP_CMD(RETR);
    FTP_CMD(TYPE);
    FTP_CMD(CWD);
    FTP_CMD(MKD);
    FTP_CMD(RMD);
    FTP_CMD(CDUP);
    FTP_CMD(XPWD);
    FTP_CMD(PWD);
    FTP_CMD(SYST);
    FTP_CMD(ABOR);
    FTP_CMD(PASV);
    FTP_CMD(APPE);
    FTP_CMD(STRU);
    FTP_CMD(MDTM);
    FTP_CMD(MODE);
    FTP_CMD(OVER);
    FTP_CMD(STOU);
    FTP_CMD(FEAT);
    FTP_CMD(MLST);
    FTP_CMD(MLSD);
    FTP_CMD(MD5);
    FTP_CMD(XCRC);
    FTP_CMD(ALLO);
    FTP_CMD(CLNT);
    FTP_CMD(OPTS);
    FTP_CMD(SitePaswd);
    FTP_CMD(SiteExec);
    FTP_CMD(SiteIndex);
    FTP_CMD(SiteZone);
    FTP_CMD(SiteMsg);
    FTP_CMD(SiteCmlsd);
    FTP_CMD(SiteDmlsd);
    FTP_CMD(COMB);
    FTP_CMD(XCMLSD);
    FTP_CMD(XDMLSD);
    FTP_CMD(HOST);
    FTP_CMD(REIN);
    FTP_CMD(LANG);
#undef FTP_CMD

    // --- file and directory commands (ftpsrvfiles.cpp)
    // The part of CWD and CDUP that changes the directory (the new directory in Params).
    virtual void CommandChangeDir(TFtpCtrlSocket* Client, TFtpString& Keyword, TFtpString& Params,
                                  TFtpString& Answer);
    // The two halves of MDTM and MFMT on an existing file: setting its modification time (the
    // owner's validation first) and reading it.
    void SetModifiedTime(TFtpCtrlSocket* Client, QString Path, platform::TDateTime Time, bool Utc,
                         bool Mfmt, TFtpString& Answer);
    void ReadModifiedTime(TFtpCtrlSocket* Client, const QString& Path, TFtpString& Answer);
    // SECURITY: file-system work on a session's behalf runs inside its security context. The
    // guard enters it when made and leaves it on every way out of its scope, a raised error
    // included, so that no path leaves the session's context entered.
    class TSecurityContextGuard {
    public:
        TSecurityContextGuard(TFtpServer* Server, TFtpCtrlSocket* Client)
            : FServer(Server), FClient(Client) {
            FServer->TriggerEnterSecurityContext(FClient);
        }
        ~TSecurityContextGuard() { FServer->TriggerLeaveSecurityContext(FClient); }
        TSecurityContextGuard(const TSecurityContextGuard&) = delete;
        TSecurityContextGuard& operator=(const TSecurityContextGuard&) = delete;

    private:
        TFtpServer* FServer;
        TFtpCtrlSocket* FClient;
    };
    // --- end of file and directory commands

    // --- data connections (ftpdataconn.cpp)
public:
    // The passive port pool: a port text ("0" = let the system pick) and its release.
    QString TakePasvPort();
    void ReleasePasvPort(TFtpCtrlSocket* Client);
    // Prepares the data connection of an upload / a download (passive or active).
    void StartStorDataConnection(TFtpCtrlSocket* Client);
    void StartRetrDataConnection(TFtpCtrlSocket* Client);
    // 10.x.x.x, 172.16.x.x or 192.168.x.x (host order).
    static bool IsLanAddress(quint32 addr);

protected:
    void ArmPassiveStor(TFtpCtrlSocket* Client);
    void ArmPassiveRetr(TFtpCtrlSocket* Client);
    void ApplyPassiveRefusal(TFtpCtrlSocket* Client, const TFtpString& Answer, bool Upload);
    // Closes the data connection or passive listener of the session without any of its
    // handlers running, and closes its streams.
    void DropDataConnection(TFtpCtrlSocket* Client);
    // A transfer that still waits for its start or its data connection when a new PASV or PORT
    // (By) replaces that connection ends with its final reply.
    void AbandonWaitingTransfer(TFtpCtrlSocket* Client, const QString& By);
    // A transfer that had its 150 but whose data connection is not open ends, stopped for Why
    // (ABOR, QUIT), with its final reply.
    void EndWaitingTransfer(TFtpCtrlSocket* Client, const QString& Why);
    // Whether QUIT must wait for the session's transfer: while data moves (or will without the
    // client doing more), and while the transfer waits for a connection that the client was
    // told to open only after it had sent the QUIT (a pipelining client opens it next).
    bool QuitMustWait(TFtpCtrlSocket* Client) const;
    // The transfer's preliminary reply is about to go out (see TFtpCtrlSocket::TransferToldAt).
    static void NoteTransferTold(TFtpCtrlSocket* Client);
    // Refuses a transfer or listing over the data connection when the session has none to offer:
    // no PASV listener and no address from PORT (as after an early passive connection that the
    // client closed again). True when it is refused.
    bool RefuseWithoutDataConnection(TFtpCtrlSocket* Client, TFtpString& Answer);
    // The end of a transfer: its one final reply, made from its outcome (none when it had it
    // already), the channel idle again and the lines held for it offered again.
    void FinishTransfer(TFtpCtrlSocket* Client, const TTransferOutcome& Outcome);
    // The transfer goes back to idle, and the lines held for it are offered again: the one way
    // into Idle. False when it was idle already (it had its final reply).
    bool ReturnToIdle(TFtpCtrlSocket* Client);
    // The final reply of the session's transfer command for an outcome.
    QString FinalReply(TFtpCtrlSocket* Client, const TTransferOutcome& Outcome) const;
    // A transfer (or a job of the session's worker) is under way: a further transfer command
    // would take its data connection or its stream.
    bool TransferRunning(TFtpCtrlSocket* Client) const;
    // The same but for a transfer that waits for its client to open the passive connection:
    // data moves, or will without the client doing more, and its final reply is still to come.
    bool TransferInProgress(TFtpCtrlSocket* Client) const;
    // Whether a line with this keyword must wait for its turn (see WaitsForTransfer;
    // ftpdispatch.cpp).
    bool LineMustWait(TFtpCtrlSocket* Client, const QString& Keyword) const;
    // Counts the peer's taking of a download's data as activity of the session, also while the
    // system holds more than the peer takes between two looks and nothing new goes out.
    void NoteDeliveryProgress(TFtpCtrlSocket* Client);
    // Starts a download's data connection from the loop (WM_FTPSRV_START_SEND).
    void PostStartSend(TFtpCtrlSocket* Client);
    // Sets the refusal of a transfer command while one runs; true when it is refused.
    bool RefuseWhileTransferring(TFtpCtrlSocket* Client, TFtpString& Answer);
    // PASV and PORT while data moves on the session's connection: refused the same way.
    bool RefuseWhileMoving(TFtpCtrlSocket* Client, TFtpString& Answer);

private:
    // The steps of PASV: listening on a port of the pool (or one the system picks), and the
    // address announced to a client that is not on this machine.
    void ListenPassive(TFtpCtrlSocket* Client);
    quint32 PasvAddressFor(TFtpCtrlSocket* Client, const QString& LocalAddr);
    void PassiveDataAccepted(TFtpCtrlSocket* Client);
    void InstallDataHandlers(TFtpCtrlSocket* Client, uint8_t CmdType);
    void IdleDataClosed(TFtpCtrlSocket* Client);
    // --- end of data connections

    // --- file transfers (ftpsrvdata.cpp)
public:
    // Creates a new empty file "dir/prefix<yymdh><n><ext>" exclusively; empty on failure.
    static QString MakeUniqueUploadFile(const QString& Directory, const QString& Prefix,
                                        const QString& Extension);
    // Largest block a data connection moves at a time (at least the session's RcvSize).
    int DataBlockSize = 512 * 1024;
    // Blocks a download writes in one event-loop turn while the socket takes them at once.
    int DataBlocksPerTurn = 8;

protected:
    // Builds and checks the path of RETR / STOR / APPE: the home test, then the owner's
    // validation event; sets FileName and FilePath and tells whether the transfer is allowed (a
    // refusal puts Refusal into Answer).
    bool PrepareTransferPath(TFtpCtrlSocket* Client, const QString& Params, bool Upload,
                             const QString& Refusal, TFtpString& Answer);
    // Frees the session's block buffer from the event loop once no transfer runs
    // (ftpserver.cpp).
    void ReleaseTransferBuffer(TFtpCtrlSocket* Client);
    virtual void StorDataConnected(TFtpCtrlSocket* Client, int Error);
    virtual void StorDataReceived(TFtpCtrlSocket* Client, int Error);
    virtual void ClientStorSessionClosed(TFtpCtrlSocket* Client, int Error);
    virtual void RetrDataConnected(TFtpCtrlSocket* Client, int Error);
    virtual void RetrChunkSent(TFtpCtrlSocket* Client, int Error);
    virtual void RetrDataClosed(TFtpCtrlSocket* Client, int Error);
    virtual void SendNextChunk(TFtpCtrlSocket* Client);

private:
    void FailTransfer(TFtpCtrlSocket* Client, const QString& Error);
    bool OpenUploadStream(TFtpCtrlSocket* Client);
    // The stream an upload writes (the owner's or the engine's own), opened to append, to resume
    // or to create the file; and the start of the digest of an upload computed on the fly.
    std::unique_ptr<platform::TStream> UploadStreamOf(TFtpCtrlSocket* Client, bool Exists,
                                                      bool& Created);
    void StartUploadMd5(TFtpCtrlSocket* Client);
    // The steps of an upload's close: its file completed (created when no byte came, written
    // out and closed), and the on-the-fly digest reported.
    void CompleteUploadFile(TFtpCtrlSocket* Client, int Error);
    void ReportUploadMd5(TFtpCtrlSocket* Client, int Error);
    bool StorDataBlock(TFtpCtrlSocket* Client, const char* Buf, qint64 Len, int Error);
    // Upload pacing: whether the upload's stream asks for a pause now (the resume is then
    // scheduled), the block size after a write of n bytes, and the resume from the timer.
    bool UploadPaused(TFtpCtrlSocket* Client);
    void NoteUploadPace(TFtpCtrlSocket* Client, qint64 n);
    void ResumeUpload(TFtpCtrlSocket* Client);
    // Resumes a paced or deferred transfer (a download's next block, an upload's next read).
    void ScheduleNextChunk(TFtpCtrlSocket* Client, int64_t DelayMs);
    void DisplayTransfer(TFtpCtrlSocket* Client, const QString& What, const QString& Verb);
    static QString UploadLockedAnswer(const QString& Params);
    // Whether another session's upload holds the file at Path now.
    bool UploadLocked(TFtpCtrlSocket* Client, const QString& Path);
    // --- end of file transfers

    // --- checksums and MODE Z (ftpsrvcrc.cpp, ftpmodez.cpp)
protected:
    // MD5 and XMD5 (Crc false) or XCRC (Crc true).
    void ChecksumCommand(TFtpCtrlSocket* Client, const TFtpString& Keyword,
                         const TFtpString& Params, TFtpString& Answer, bool Crc);
    // Runs the checksum of Path as a job on the session's worker; the reply follows when it ends.
    void StartChecksumJob(TFtpCtrlSocket* Client, const TFtpString& Keyword,
                          const TFtpString& Params, const QString& Path, TFtpString& Answer);
    // The reply of a checksum command for a sum (empty = failed).
    static QString ChecksumReply(const QString& Keyword, const QString& Params, const QString& Sum);
    // The steps of a checksum command: the file's name and byte range read from the parameter
    // (the range goes to HashStartPos and HashEndPos), the sum computed on the event loop, and
    // the sum reported to the owner (empty: none).
    QString ReadChecksumParams(TFtpCtrlSocket* Client, const TFtpString& Keyword,
                               const TFtpString& Params, bool Crc);
    // Read receives the file's state if the file stayed in it while it was read (else invalid).
    QString InlineChecksum(TFtpCtrlSocket* Client, bool Crc, const QString& Path,
                           TFileIdentity& Read);
    // Read: the file the sum was read from (TFtpCtrlSocket::HashedFile while the event fires);
    // a sum read from no such file is reported as none.
    void ReportSum(TFtpCtrlSocket* Client, bool Crc, const QString& Path, const QString& Sum,
                   const TFileIdentity& Read);
    // Stop callback of inline checksums; Obj describes the session.
    static void ChecksumProgress(void* Obj, int64_t Count, bool& Cancel);
    // MODE Z: the Z branch of MODE.
    void CommandModeZ(TFtpCtrlSocket* Client, TFtpString& Answer);
    // The MODE Z step of DoStartSendData, once the download stream is open: compresses it on the
    // worker (or takes the owner's compressed copy) and then starts the data connection.
    void ModeZStartDownload(TFtpCtrlSocket* Client, TFtpString& Answer);
    // The stream received upload bytes go to: in MODE Z the work file (made at the first data).
    platform::TStream* ModeZUploadStream(TFtpCtrlSocket* Client);
    // Whether the upload waits for its inflation (its target file is not complete yet).
    bool ModeZPendingInflate(TFtpCtrlSocket* Client);
    // At the close of an upload: starts inflating the work file into the target; true when the
    // rest of the close is left to the job, whose end finishes the transfer (Closing until
    // then) with its outcome. When it cannot start, Outcome becomes that failure.
    bool ModeZStartDecompress(TFtpCtrlSocket* Client, int Error, TTransferOutcome& Outcome);

private:
    // The steps of a MODE Z download: room in the work folder, the owner's compressed copy, the
    // compression job (its streams taken here, its end on the event loop), and of an upload: the
    // inflation job and its end.
    bool ModeZRoomFor(TFtpCtrlSocket* Client, int64_t Size, TFtpString& Answer);
    bool ModeZOwnerCopy(TFtpCtrlSocket* Client, int64_t Size);
    std::shared_ptr<modez::TCompressJob> NewCompressJob(TFtpCtrlSocket* Client, bool Listing,
                                                        int Level, int64_t Size,
                                                        TFtpString& Answer);
    void StartCompressJob(TFtpCtrlSocket* Client, std::shared_ptr<modez::TCompressJob> Job,
                          TFtpString& Answer);
    void CompressJobDone(TFtpCtrlSocket* Client, modez::TCompressJob& Job, const QString& FilePath,
                         TClientProcessingThread& T);
    std::shared_ptr<modez::TDecompressJob> NewDecompressJob(TFtpCtrlSocket* Client);
    void DecompressJobDone(TFtpCtrlSocket* Client, modez::TDecompressJob& Job,
                           const QString& FilePath, TClientProcessingThread& T);

protected:
    // A private folder for work files, and a new work file in it made with a unique name.
    QString WorkFolder() const;
    std::unique_ptr<platform::TStream> CreateWorkFile(const QString& Path, QString& FileName);

public:
    // The default work folder: "ftpsrvwork/" under $XDG_RUNTIME_DIR (else the data folder).
    static QString DefaultZlibWorkDir();
    // The work file name of a path: lower case, ".", ":", "\" and "/" as "_", six tick digits.
    static QString MakeCompressCacheName(const QString& Path);
    // --- end of checksums and MODE Z

    // --- directory listings (ftpsrvlist.cpp)
public:
    // Writes the lines of a listing into Out: the scan of Req's path, the owner's added entries,
    // one line per entry. Returns the number of lines, 0 for none, -1 when the directory could
    // not be read. Runs on the event-loop thread or on the session's worker; Progress is called
    // once per directory with Obj.
    int BuildDirListing(TFtpCtrlSocket* Client, const TDirListRequest& Req, platform::TStream& Out,
                        const TMD5Progress& Progress, void* Obj);
    // Stops the session's running job, if any, and sends the reply of the stopped job.
    void AbortProcessing(TFtpCtrlSocket* Client);
    // The line formats: a UNIX-style line with CR LF (the time is shown for dates in
    // CurrentYear, else the year), the facts without a line end, and the facts' UTC time text
    // "yyyymmddhhnnss" of a FILETIME.
    static QString FormatUnixLine(const TFtpFileRec& Entry, const QString& Name, int CurrentYear);
    static QString FormatFactsLine(const TFtpFileRec& Entry, const QString& Name);
    static QString FileTimeFactText(uint64_t FileTime);
    // Stop callback of listings built on the event-loop thread; Obj is the session.
    static void ListProgress(void* Obj, int64_t Count, bool& Cancel);

protected:
    void StartListing(TFtpCtrlSocket* Client, TListType ListType, TFtpString& Answer,
                      TFtpString& Params);
    // Whether a listing's whole parameter, rather than its first word (FirstWord), names what
    // is listed: a name with blanks, as clients send it.
    bool ListingTakesWholeParam(TFtpCtrlSocket* Client, uint8_t Cmd, const QString& Param,
                                const QString& FirstWord);
    // Whether a listing's path names an entry; whether a text is one of the listing options.
    bool ListedPathExists(TFtpCtrlSocket* Client, const QString& Path);
    static bool IsListingOption(const QString& Param);
    void PrepareListing(TFtpCtrlSocket* Client, const QString& Path);
    // The steps of PrepareListing: the listed path with its mask built from the client's (the
    // path as given is returned), the job that builds the listing on the worker and its work,
    // and the listing built on the event loop while the worker is taken.
    QString SetListingPath(TFtpCtrlSocket* Client, const QString& Path);
    void StartListingJob(TFtpCtrlSocket* Client, const QString& Given);
    // A listing's reply on the control connection made on the worker: its bytes (in the
    // session's code page) and, when the owner sees replies, its text.
    struct TPreparedReply {
        bool WantText = false;
        bool Prepared = false;
        QByteArray Bytes;
        QString Text;
    };
    void ListOnWorker(TClientProcessingThread& Job, const TDirListRequest& Req, uint8_t Cmd,
                      const QString& NotFound, QString& Refused, TPreparedReply& Reply);
    void BuildListingInline(TFtpCtrlSocket* Client);
    void ListingThreadDone(TClientProcessingThread& Job, uint8_t Cmd, const TDirListRequest& Req,
                           TPreparedReply& Reply);
    // Appends what the owner added and the last line to a prepared reply, and closes the
    // listing's streams.
    void FinishPreparedListing(TFtpCtrlSocket* Client, uint8_t Cmd, TPreparedReply& Reply);
    void SendControlListing(TFtpCtrlSocket* Client, uint8_t Cmd, const QString& Param,
                            TFtpString& Answer);
    // The facts line of the first directory or file a path with mask names (empty for none),
    // and the MLST reply of it.
    static QString FirstFactsLine(const QString& Path, const TMD5Progress& Progress, void* Obj,
                                  int DirFd = AT_FDCWD, const TPathAt* DirAt = nullptr);
    // The folder of a listing's path (with mask), opened beneath the session's root for the
    // scan (an invalid descriptor when it cannot be opened, with the errno in Error); raises
    // EListingRefused when it would lead out of the root. At receives where the folder lies
    // beneath its root (nullptr when nothing confines the session's paths).
    std::shared_ptr<const TFd> OpenListingFolder(TFtpCtrlSocket* Client,
                                                 const QString& PathWithMask,
                                                 std::shared_ptr<const TPathAt>* At = nullptr,
                                                 int* Error = nullptr);
    static QString MlstAnswer(const QString& Param, const QString& Line);
    // Logs a refused listing and gives its reply.
    QString ListingRefusedAnswer(TFtpCtrlSocket* Client, const QString& Reason);
    // --- end of directory listings

private:
    // Fills the command table with the engine's commands (ftpdispatch.cpp).
    void FillCommandTable();
    void HandleNewClient(TFtpCtrlSocket* Client, int error);
    void ServSocketClientDisconnect(TFtpCtrlSocket* Client, int error);
    void ServSocketStateChange(platform::TSocketState oldState, platform::TSocketState newState);

    std::unique_ptr<platform::TTcpSocketServer> FServSocket;
    std::unique_ptr<platform::TSockTimer> FEventTimer;
    std::vector<TFtpSrvCommandTableItem> FCmdTable;
    int FLastCmd = 0;
    std::vector<uint8_t> FPasvPortTable;
    int FPasvPortRangeStart = 0;
    int FPasvPortRangeSize = 0;
    int FPasvNextNr = 0;
    unsigned FSystemCodePage = 0;
    bool FDestroying = false;
    // Work-folder bytes that running MODE Z compressions will still write (worker threads
    // give theirs back).
    std::atomic<int64_t> FZlibReserved{0};
};
