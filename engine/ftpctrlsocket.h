#pragma once
// One client's control connection and the record of its FTP session.

#include "engine/ftpdatachannel.h"
#include "engine/ftppaths.h"
#include "engine/ftptools.h"
#include "platform/exception.h"
#include "platform/stream.h"
#include "platform/tcpsocket.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class TFtpServer;
class TClientProcessingThread;

using TFtpString = QString;

class EFtpCtrlSocketException : public platform::Exception {
public:
    using platform::Exception::Exception;
};

enum TFtpCtrlState : uint8_t {
    ftpcInvalid,
    ftpcWaitingUserCode,
    ftpcWaitingPassword,
    ftpcReady,
    ftpcWaitingAnswer,
    ftpcFailedAuth
};

enum TFtpOption : uint8_t {
    ftpcUNC,
    ftpCwdCheck,
    ftpCdupHome,
    ftpHidePhysicalPath,
    ftpModeZCompress,
    ftpUtf8On,
    ftpAutoDetectCodePage
};

// A set of TFtpOption, bit n for ordinal n.
struct TFtpOptions {
    uint8_t Bits = 0;
    bool Has(TFtpOption o) const { return Bits & (1u << o); }
    TFtpOptions With(TFtpOption o) const { return TFtpOptions{uint8_t(Bits | (1u << o))}; }
    TFtpOptions Without(TFtpOption o) const { return TFtpOptions{uint8_t(Bits & ~(1u << o))}; }
    bool operator==(const TFtpOptions&) const = default;
};

// Command-type codes (CurCmdType) that the engine and its owner test; a command without a code
// of its own keeps its place in the command table.
inline constexpr uint8_t kCmdPort = 0;
inline constexpr uint8_t kCmdStor = 1;
inline constexpr uint8_t kCmdRetr = 2;
inline constexpr uint8_t kCmdCwd = 3;
inline constexpr uint8_t kCmdXpwd = 4;
inline constexpr uint8_t kCmdPwd = 5;
inline constexpr uint8_t kCmdUser = 6;
inline constexpr uint8_t kCmdPass = 7;
inline constexpr uint8_t kCmdList = 8;
inline constexpr uint8_t kCmdNlst = 9;
inline constexpr uint8_t kCmdType = 10;
inline constexpr uint8_t kCmdSyst = 11;
inline constexpr uint8_t kCmdQuit = 12;
inline constexpr uint8_t kCmdDele = 13;
inline constexpr uint8_t kCmdSize = 14;
inline constexpr uint8_t kCmdRest = 15;
inline constexpr uint8_t kCmdRnfr = 16;
inline constexpr uint8_t kCmdRnto = 17;
inline constexpr uint8_t kCmdMkd = 18;
inline constexpr uint8_t kCmdRmd = 19;
inline constexpr uint8_t kCmdNoop = 22;
inline constexpr uint8_t kCmdCdup = 23;
inline constexpr uint8_t kCmdAppe = 24;
inline constexpr uint8_t kCmdStru = 25;
inline constexpr uint8_t kCmdMdtm = 28;
inline constexpr uint8_t kCmdOver = 31;
inline constexpr uint8_t kCmdStou = 32;
inline constexpr uint8_t kCmdFeat = 33;
inline constexpr uint8_t kCmdMlst = 34;
inline constexpr uint8_t kCmdMlsd = 35;
inline constexpr uint8_t kCmdMfmt = 36;
inline constexpr uint8_t kCmdMd5 = 37;
inline constexpr uint8_t kCmdXcrc = 38;
inline constexpr uint8_t kCmdXmd5 = 39;
inline constexpr uint8_t kCmdAllo = 40;
inline constexpr uint8_t kCmdClnt = 41;
inline constexpr uint8_t kCmdSitePswd = 43;
inline constexpr uint8_t kCmdSiteExec = 44;
inline constexpr uint8_t kCmdSiteIndex = 45;
inline constexpr uint8_t kCmdSiteZone = 46;
inline constexpr uint8_t kCmdSiteMsg = 47;
inline constexpr uint8_t kCmdSiteCmlsd = 48;
inline constexpr uint8_t kCmdSiteDmlsd = 49;
inline constexpr uint8_t kCmdComb = 50;
inline constexpr uint8_t kCmdXcmlsd = 51;
inline constexpr uint8_t kCmdXdmlsd = 52;
inline constexpr uint8_t kCmdHost = 53;
inline constexpr uint8_t kCmdRein = 54;
inline constexpr uint8_t kCmdLang = 55;

// The commands whose data connection carries an upload, and those whose carries a download or a
// listing.
inline bool IsUploadCmd(uint8_t t) {
    return t == kCmdStor || t == kCmdAppe || t == kCmdStou;
}
inline bool IsDownloadCmd(uint8_t t) {
    return t == kCmdRetr || t == kCmdList || t == kCmdNlst || t == kCmdMlsd || t == kCmdSiteDmlsd ||
           t == kCmdXdmlsd;
}

// Texts on the wire. Code page 0, the engine's default, is UTF-8: the charset of the system's
// file names, so that a client that never asks for UTF-8 still sees names as they are on disk.
// In UTF-8 a line that is not valid UTF-8 is read as Windows-1252 (old clients): every byte keeps
// a character of its own, so two different names never become one. Other code pages are taken
// as they are.
QString DecodeWireText(const QByteArray& bytes, unsigned codePage);
// The text of a data stream's bytes in a session's code page (UTF-16 included).
QString DecodeStreamText(const QByteArray& bytes, unsigned codePage);
QByteArray EncodeWireText(const QString& text, unsigned codePage);

enum TOtpMethod : uint8_t { OtpKeyNone, OtpKeyMd5, OtpKeyMd4, OtpKeySha1 };

// Line format of a directory listing: bare names, UNIX-style lines or machine facts.
enum TListType : uint8_t { ListTypeName, ListTypeUnix, ListTypeFacts };

// What a listing is built from; a copy of the session's listing fields, so that a listing can be
// built on the session's worker while the session goes on.
struct TDirListRequest {
    QString Path;        // physical directory with mask ("/home/u/*.*")
    bool SubDir = false; // recursive
    bool Hidden = false; // hidden entries included
    TListType Type = ListTypeName;
    QString LinePrefix;    // put before every line ("200-" and "250-" on the control connection)
    unsigned CodePage = 0; // the session's code page of the lines
    int Year = 0;          // current local year: UNIX lines show the time for dates in it
    int MaxDepth = 100;    // limits of the scan (the server's MaxListDepth, MaxListEntries)
    int MaxEntries = 1000000;
    // The folder of Path, opened beneath the session's root when the listing was asked for (an
    // invalid descriptor: it could not be opened, nothing is found). nullptr: Path is opened as
    // it stands.
    std::shared_ptr<const TFd> Dir;
    // Where Dir lies beneath the session's root (the scan resolves links there); nullptr: links
    // are followed as they stand.
    std::shared_ptr<const TPathAt> DirAt;
};

// The engine's bookkeeping of a session's login (the name and password are the session's own
// fields, which the owner reads).
struct TLoginState {
    int FailedAttempts = 0;               // failed PASS commands of this connection; never reset
    uint32_t DelayAnswerTick = TickNever; // target of the delayed failed-login answer
    // One-time-password login; its sequence is the owner's (TOtpSequence), never a copy here.
    TOtpMethod OtpMethod = OtpKeyNone;
};

// A session's listing: what it lists and how, noted when the listing starts.
struct TListingState {
    QString DirListPath; // physical directory with mask
    bool DirListSubDir = false;
    bool DirListHidden = false;
    TListType DirListType = ListTypeName;
    // Current year noted when a listing starts (UNIX lines show a time for dates in it).
    int DirListYear = 0;
    // Line prefix of a listing that goes back on the control connection ("200-", "250-").
    QString DirListPrefix;
    // The folder of DirListPath as the listing opened it (TDirListRequest::Dir).
    std::shared_ptr<const TFd> DirListDir;
    std::shared_ptr<const TPathAt> DirListAt; // TDirListRequest::DirAt
};

class TFtpCtrlSocket : public platform::TTcpSocketClient {
    Q_OBJECT
public:
    explicit TFtpCtrlSocket(QObject* owner = nullptr);
    ~TFtpCtrlSocket() override;

    // --- published
    TFtpCtrlState FtpState = ftpcInvalid;
    QString Banner = QStringLiteral("220-FTP Server ready");
    bool Busy = false;
    QString UserName;
    QString PassWord;
    int UserData = 0;
    QString Host;
    QString Lang;
    std::function<void(TFtpCtrlSocket*, const QString&)> OnDisplay;
    std::function<void(TFtpCtrlSocket*, const char*, int)> OnCommand;

    int RcvSize() const { return FRcvSize; }
    void SetRcvSize(int size);

    // --- the line assembly's share of the event loop, and the lines that wait their turn
    // Fair share of the event loop: at most this many command lines are taken per turn; the
    // rest wait for the next turn, after the other sessions had theirs.
    int CommandsPerTurn = 4;
    // Most reply bytes queued for a client that does not read them: above it no further
    // command is taken until the client has taken them all (0 = no bound).
    qint64 MaxQueuedOutput = 1024 * 1024;
    // Whether command lines wait because of MaxQueuedOutput.
    bool OutputPaused() const { return FOutputPaused; }
    // The owner holds the session's further command lines while something they need is made
    // elsewhere: they wait in the socket, as for OutputPaused, and go on after ReleaseCommands.
    void HoldCommands() { FHeld = true; }
    void ReleaseCommands();
    bool CommandsHeld() const { return FHeld; }
    // Lines that wait for their turn: behind a command whose reply comes later (a listing built
    // on the worker), or for the data connection a transfer still uses. They keep their order;
    // only ABOR passes them. Above this many bytes held (each line counted with its upkeep) no
    // further line is read: the rest waits in the network.
    qint64 MaxHeldBytes = 16 * 1024;
    // The dispatcher's verdict on a line it was given: it must wait. It goes back to its place
    // (the front when it came from the held lines, else the end) until ReleaseHeldLines.
    void HoldLine(const QByteArray& line);
    // What held the lines back may have passed: they are offered again from the loop.
    void ReleaseHeldLines();
    qint64 HeldBytes() const { return FHeldBytes; }
    // Whether the line being dispatched is one that was held.
    bool OfferingHeldLine() const { return FOfferingHeld; }
    // Where the line being dispatched ends in what the client has sent (a byte count), and how
    // much of that has reached the session so far: a line that ends within what had arrived
    // when a reply went out was sent before the client could read that reply.
    int64_t LineEnd() const { return FLineEnd; }
    int64_t BytesArrived() const { return FRcvdTotal + RcvdCount(); }

    // --- public properties
    platform::TTcpSocket* DataSocket() const { return DataConn.Socket(); }
    unsigned CodePage() const { return FCodePage; }
    void SetCodePage(unsigned cp);
    unsigned CurrentCodePage() const { return FCurrentCodePage; }
    void SetCurrentCodePage(unsigned cp);
    TFtpOptions Options() const { return FOptions; }
    void SetOptions(TFtpOptions opts);
    QDateTime ConnectedSince;
    QDateTime LastCommand; // in UTC; invalid until the first complete command line
    int CommandCount = 0;
    const char* RcvBuf() const { return FRcvBuf.data(); }
    bool CloseRequest = false;
    // The current and home directories and their rules (ftppaths.cpp, with the rest of the
    // path rule).
    const QString& Directory() const { return FDirectory; }
    virtual void SetDirectory(const QString& newValue);
    // Sets the current directory to a physical path (the home directory at login, a directory the
    // owner maps to). Client paths go through SetDirectory, where "/" means the home directory.
    void SetPhysicalDirectory(const QString& path);
    // Whether an absolute client path is the physical text PWD showed: with the physical path
    // shown (no ftpHidePhysicalPath) a path that lies inside the home directory's physical path
    // is taken as that path, so a client can go back to a folder it was told about.
    bool IsShownPhysicalPath(const QString& path) const;
    const QString& HomeDir() const { return Paths.Home(); }
    void SetHomeDir(const QString& value);
    // Whether the session's transfer (or the job that makes its listing) is being stopped.
    bool AbortingTransfer() const { return DataConn.Stopping(); }
    int ID() const { return CliId(); }
    quint32 PeerIPv4 = 0; // the client's address (host order), filled on accept
    quint16 PeerPortNumber = 0;
    QString PeerAddr; // dotted form of PeerIPv4

    // --- public fields
    TFtpServer* FtpServer = nullptr;
    // The command being handled (ftpdispatch.cpp): its command-type code, whether its reply is
    // sent later, and a count of the session's commands (what one command found out is not used
    // by the next).
    uint8_t CurCmdType = 0;
    bool AnswerDelayed = false;
    uint64_t CommandSerial = 0;
    // BytesArrived() when the current transfer's preliminary reply went out.
    int64_t TransferToldAt = 0;
    // Login (ftpsession.cpp): the engine's bookkeeping of failed attempts and one-time passwords
    // (the name, password and host are the published fields above), and the client's CLNT text.
    TLoginState Login;
    QString ClntStr;
    // Activity (the time-outs read LastTick) and the session's figures.
    uint32_t LastTick = 0;
    uint32_t SessStartTick = 0;
    uint32_t ReqStartTick = 0;
    int ReqDurMilliSecs = 0;
    int64_t TotGetBytes = 0;
    int64_t TotPutBytes = 0;
    QString SessIdInfo;
    // Transfers (ftpsrvdata.cpp): the file of the current transfer as the client named it and as
    // a physical path (which the owner reads), the open modes of files read and written, TYPE,
    // and the source and target of the last rename.
    QString FileName;
    QString FilePath;
    unsigned FileModeRead = 0;
    unsigned FileModeWrite = 0;
    bool BinaryMode = false; // TYPE I: a setting of the session, not of a connection
    QString FromFileName;
    QString ToFileName;
    // The data channel: the data socket, the transfer's stream, MODE Z and the state of the
    // connection and of the transfer over it.
    TDataChannel DataConn;
    // Listings (ftpsrvlist.cpp): what the current listing lists, and how.
    TListingState Listing;
    // Checksums (ftpsrvcrc.cpp): the byte range of the current checksum, which the owner reads.
    int64_t HashStartPos = 0;
    int64_t HashEndPos = 0;
    // While the owner hears of a computed sum: the file it was read from, as it was when the
    // reading began and still was when it ended. Invalid at any other time, and for a sum that
    // comes from no reading (a file that is missing or changed while it was read).
    TFileIdentity HashedFile;
    // The running job of the session, if any (at most one; ftpthread.cpp). Closing the control
    // connection asks it to stop; destroying the session stops and joins it.
    std::unique_ptr<TClientProcessingThread> ProcessingThread;
    // The session's path rule (ftppaths.cpp): its home folder and the further roots that the
    // home test also accepts (the owner's virtual folders), with their pins.
    TPathResolver Paths;
    // Free for the owner.
    QString AccountIniName;
    QString AccountPassword;
    bool AccountReadOnly = false;

    // Sends the reply bytes followed by CR LF.
    void SendAnswer(const QByteArray& answer);
    // Sends a reply that already ends with CR LF, without copying it; while the client has not
    // taken most of it, no further command line is taken.
    void SendAnswerBytes(const QByteArray& answerWithLineEnd);
    // Writes text into DataStream in the given code page (0 = the engine's default, UTF-8).
    void DataStreamWriteString(const QString& str, unsigned dstCodePage = 0);
    void DataStreamWriteBytes(const QByteArray& str);
    void DataStreamWriteBytes(const QByteArray& str, unsigned dstCodePage);
    // Reads up to len bytes (characters for code page 1200) from DataStream.
    QByteArray DataStreamReadBytes(int64_t len);
    QByteArray DataStreamReadBytes(int64_t len, unsigned srcCodePage);
    QString DataStreamReadString(int64_t len, unsigned srcCodePage = 0);

    virtual void TriggerCommand(const char* line, int len);
    // Writes the lines of DirListPath into DataStream; TotalFiles is the number of lines, 0 for
    // none, -1 when the directory could not be read.
    virtual void BuildDirList(int& TotalFiles);
    // The session's listing fields as a request.
    TDirListRequest DirListRequest() const;

    // A session whose job still runs is freed once the job has ended.
    bool ReadyToFree() const override;

protected:
    void TriggerDataAvailable(int error) override;
    void TriggerDataSent(int error) override;
    void TriggerSessionClosed(int error) override;
    void TriggerInputEnded() override;

private:
    // The line assembly: the command lines received, offered one by one to the dispatcher.
    void ReceiveLines();
    // Its steps: whether the turn's share of lines is used up (the next turn is then posted), a
    // held line offered again, a line handed to the dispatcher, the end of the first line held
    // (-1: none yet; a full buffer without one becomes the line OVER), more bytes received
    // (false: none to be had now), and the first line taken out of the buffer.
    bool TurnTaken(int taken);
    void OfferHeldLine();
    void Dispatch(const QByteArray& line);
    int FindLineEnd();
    bool ReceiveMore();
    QByteArray TakeLine(int lineLen);
    void ScheduleTurn();
    static qint64 HeldCost(const QByteArray& line);
    struct THeldLine {
        QByteArray Line;
        int64_t End = 0; // LineEnd() of the line
    };
    // At the bound of held lines: an ABOR among the complete lines received behind them is
    // taken out and dispatched; false when there is none.
    bool DispatchAbortAhead();
    // Every line the client sent before it ended its sending side has been taken.
    void InputDrained();

    QByteArray FRcvBuf;
    int FRcvSize = 0;
    int FRcvCnt = 0;
    unsigned FCodePage = 0;
    unsigned FCurrentCodePage = 0;
    TFtpOptions FOptions;
    QString FDirectory;
    bool FTurnPending = false; // the next turn of command lines is posted
    bool FOutputPaused = false;
    bool FHeld = false; // HoldCommands
    std::deque<THeldLine> FHeldLines;
    qint64 FHeldBytes = 0;
    bool FHeldWaiting = false;  // the held lines wait for a release
    bool FOfferingHeld = false; // the line being dispatched came from the held lines
    int FAbortScanned = 0;      // bytes of the receive buffer looked through for an ABOR
    int64_t FRcvdTotal = 0;     // bytes taken into the receive buffer since the connect
    int64_t FLineEnd = 0;       // LineEnd()
};
