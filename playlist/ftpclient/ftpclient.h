#pragma once
// VYR's FTP client: a small blocking client over POSIX sockets, meant to run off the GUI thread.
// Every wait is bounded (connect, each reply, each data block), so a server that stops answering
// ends the operation with an EFtpError instead of a hang. Failures raise EFtpError; the control
// connection is dropped when the server can no longer be trusted to be in step (time-out, lost
// connection, garbled reply), so Connected() then reports false.
//
// One thread drives a client at a time. Abort() and Interrupt() are the exceptions: any thread may
// call them to stop what the driving thread is doing.

#include "platform/exception.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vyr {

class EFtpError : public platform::Exception {
public:
    // replyCode: the server's reply code when the server refused, 0 for a local or network failure.
    explicit EFtpError(const QString& message, int replyCode = 0)
        : platform::Exception(message), FReplyCode(replyCode) {}
    int ReplyCode() const noexcept { return FReplyCode; }

private:
    int FReplyCode;
};

enum class TFtpItemType { File, Directory, Other };

// One entry of a directory listing.
struct TFtpListItem {
    QString FileName;
    TFtpItemType ItemType = TFtpItemType::File;
    std::int64_t Size = 0;
    QDateTime ModifiedDate; // local time, minute precision
};

// One UNIX "ls -l" style listing line, as the engine and common servers send them: type and
// permissions, links, owner, [group,] size, month, day, then the time of day (this year or the
// last) or the year, then the name, which may hold blanks. A symbolic link's " -> target" is
// dropped. Nothing for a line that is no entry ("total 12", blank or garbled lines). today: the
// client's date, needed to place a date shown with a time in the right year.
std::optional<TFtpListItem> ParseFtpListLine(const QString& line, const QDate& today);

struct TFtpTimeouts {
    std::chrono::milliseconds Connect{15000}; // TCP connect of the control or a data connection
    // Any single wait for the server (reply or data); an upload fails only when nothing of it
    // moved for this long, however long it takes as a whole.
    std::chrono::milliseconds Reply{30000};
};

class TFtpClient {
public:
    TFtpClient();
    ~TFtpClient(); // closes the connection without waiting for the server
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    // Set before Connect.
    QString Host;
    std::uint16_t Port = 21;
    QString UserName;
    QString Password; // sent with PASS only, never kept in an error text
    TFtpTimeouts Timeouts;

    // Upload progress: the byte count of the file before the first block, then the bytes that
    // have reached the server (acknowledged by it) as they grow. Called on the driving thread.
    std::function<void(std::int64_t total)> OnWorkBegin;
    std::function<void(std::int64_t done)> OnWork;

    // Connects, reads the greeting, logs in and switches to binary type. Raises on any failure
    // and then leaves the client disconnected.
    void Connect();
    // False once the server has ended the session, even before the next command notices.
    bool Connected() const;
    // The server's greeting text (all lines, trimmed), for showing after a connect.
    QString LoginMessage() const { return FGreeting; }
    // Closes the control connection at once, without QUIT.
    void Disconnect();
    // Says QUIT (waiting briefly for the answer) and closes; never raises.
    void Quit();

    QString CurrentDir();
    void ChangeDir(const QString& path);
    // LIST of the current directory, parsed; lines that are no entry are left out.
    std::vector<TFtpListItem> List();
    void MakeDir(const QString& name);
    void RemoveDir(const QString& name);
    void Delete(const QString& name);
    void Rename(const QString& from, const QString& to);
    // Size of a file, -1 only when the server answers 550 (no such file). Any other failure raises,
    // so a caller never takes "cannot tell" for "absent".
    std::int64_t Size(const QString& name);
    // Uploads the local file whole in binary under the remote name (STOR, replacing), and waits
    // for the server's final reply once all of it has reached the server.
    void Put(const QString& localPath, const QString& remoteName);

    // Any thread: stops a running transfer (the running Put raises "Transfer aborted").
    void Abort();
    // Any thread: makes whatever the client is doing fail at once and drops the connection. Used
    // when the program closes during an operation.
    void Interrupt();

    // The last reply (code and text lines joined by LF), for messages and tests.
    int LastReplyCode() const { return FLastCode; }
    QString LastReplyText() const { return FLastText; }

    // Limits on what the server can make the client hold.
    static constexpr std::size_t MaxReplyLineBytes = 8 * 1024;
    static constexpr int MaxReplyLines = 500;
    static constexpr std::int64_t MaxListingBytes = 32 * 1024 * 1024;
    // 1xx replies read over before a command's final reply.
    static constexpr int MaxPreliminaryReplies = 16;

private:
    struct TReply {
        int Code = 0;
        QString Text;
    };
    void ConnectOnce();
    int OpenSocket(const QString& host, std::uint16_t port);
    void SendCommand(const QString& verb, const QString& arg = QString());
    TReply ReadReply();
    QByteArray ReadLine();
    // The next reply that is no 1xx (preliminary) reply.
    TReply ReadFinalReply();
    // Sends the command and gives its final reply.
    TReply Command(const QString& verb, const QString& arg = QString());
    // Sends a command that opens a transfer; its first reply must be 1xx, else EFtpError.
    TReply StartTransfer(const QString& verb, const QString& arg = QString());
    // The command's reply must have the given first digit, else EFtpError with the reply.
    TReply Expect(char firstDigit, const QString& verb, const QString& arg = QString());
    int OpenPassive();
    void CloseData();
    void ResetControl();
    [[noreturn]] void Fail(const QString& message, int code = 0);
    [[noreturn]] void LostConnection(const QString& why);
    // The upload's data connection failed or the server answered before the end of the data. A
    // server that refuses the data (a full disk, a quota) closes the data connection and says why
    // on the control connection: that reply is the failure. why: the failure when none comes.
    [[noreturn]] void UploadRefused(const QString& why);
    // The server has sent something on the control connection.
    bool ControlReadable();
    bool WaitFd(int fd, short events, std::chrono::milliseconds timeout);

    std::atomic<int> FControl{-1}; // read by Connected() from any thread
    QByteArray FInBuf;             // control bytes received but not yet taken as lines
    QString FPeerAddr;             // numeric address of the control connection's peer
    QString FGreeting;
    int FLastCode = 0;
    QString FLastText;

    std::mutex FFdLock; // guards the descriptors against Abort/Interrupt from other threads
    int FData = -1;
    std::atomic<bool> FAbort{false};
    std::atomic<bool> FInterrupted{false};
};

} // namespace vyr
