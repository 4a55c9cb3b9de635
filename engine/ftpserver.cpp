#include "engine/ftpserver.h"

#include "engine/ftpotp.h"
#include "engine/ftpthread.h"
#include "platform/codepage.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::TTcpSocket;

namespace {

const QString kLoginFirst = QStringLiteral("530 Please login with USER and PASS.");

} // namespace

TFtpServer::TFtpServer(QObject* owner)
    : QObject(owner), FServSocket(std::make_unique<platform::TTcpSocketServer>()),
      FEventTimer(std::make_unique<platform::TSockTimer>()) {
    FServSocket->setObjectName(QStringLiteral("TcpSocketServer"));
    FServSocket->ClientFactory = [this]() -> std::unique_ptr<platform::TTcpSocketClient> {
        return ClientClass ? ClientClass() : std::make_unique<TFtpCtrlSocket>();
    };
    FServSocket->OnClientConnect = [this](platform::TTcpSocketClient* c, int err) {
        HandleNewClient(static_cast<TFtpCtrlSocket*>(c), err);
    };
    FServSocket->OnClientDisconnect = [this](platform::TTcpSocketClient* c, int err) {
        ServSocketClientDisconnect(static_cast<TFtpCtrlSocket*>(c), err);
    };
    ZlibWorkDir = DefaultZlibWorkDir(); // a private folder, never a shared one
    FEventTimer->SetInterval(5000);
    FEventTimer->SetEnabled(false);
    FEventTimer->OnTimer = [this] { EventTimerTick(); };
    FSystemCodePage = platform::CP_UTF8; // the charset of the system's file names

    FCmdTable.reserve(CommandTableSize);
    AddCommand(QStringLiteral("PORT"), &TFtpServer::CommandPORT);
    AddCommand(QStringLiteral("STOR"), &TFtpServer::CommandSTOR);
    AddCommand(QStringLiteral("RETR"), &TFtpServer::CommandRETR);
    AddCommand(QStringLiteral("CWD"), &TFtpServer::CommandCWD);
    AddCommand(QStringLiteral("XPWD"), &TFtpServer::CommandXPWD);
    AddCommand(QStringLiteral("PWD"), &TFtpServer::CommandPWD);
    AddCommand(QStringLiteral("USER"), &TFtpServer::CommandUSER, false);
    AddCommand(QStringLiteral("PASS"), &TFtpServer::CommandPASS, false);
    AddCommand(QStringLiteral("LIST"), &TFtpServer::CommandLIST);
    AddCommand(QStringLiteral("NLST"), &TFtpServer::CommandNLST);
    AddCommand(QStringLiteral("TYPE"), &TFtpServer::CommandTYPE);
    AddCommand(QStringLiteral("SYST"), &TFtpServer::CommandSYST);
    AddCommand(QStringLiteral("QUIT"), &TFtpServer::CommandQUIT, false);
    AddCommand(QStringLiteral("DELE"), &TFtpServer::CommandDELE);
    AddCommand(QStringLiteral("SIZE"), &TFtpServer::CommandSIZE);
    AddCommand(QStringLiteral("REST"), &TFtpServer::CommandREST);
    AddCommand(QStringLiteral("RNFR"), &TFtpServer::CommandRNFR);
    AddCommand(QStringLiteral("RNTO"), &TFtpServer::CommandRNTO);
    AddCommand(QStringLiteral("MKD"), &TFtpServer::CommandMKD);
    AddCommand(QStringLiteral("RMD"), &TFtpServer::CommandRMD);
    AddCommand(QStringLiteral("ABOR"), &TFtpServer::CommandABOR, false);
    AddCommand(QStringLiteral("PASV"), &TFtpServer::CommandPASV);
    AddCommand(QStringLiteral("NOOP"), &TFtpServer::CommandNOOP, false);
    AddCommand(QStringLiteral("CDUP"), &TFtpServer::CommandCDUP);
    AddCommand(QStringLiteral("APPE"), &TFtpServer::CommandAPPE);
    AddCommand(QStringLiteral("STRU"), &TFtpServer::CommandSTRU, false);
    AddCommand(QStringLiteral("XMKD"), &TFtpServer::CommandMKD);
    AddCommand(QStringLiteral("XRMD"), &TFtpServer::CommandRMD);
    AddCommand(QStringLiteral("MDTM"), &TFtpServer::CommandMDTM);
    AddCommand(QStringLiteral("MODE"), &TFtpServer::CommandMODE);
    AddCommand(QStringLiteral("OVER"), &TFtpServer::CommandOVER, false);
    AddCommand(QStringLiteral("STOU"), &TFtpServer::CommandSTOU);
    AddCommand(QStringLiteral("FEAT"), &TFtpServer::CommandFEAT);
    AddCommand(QStringLiteral("MLST"), &TFtpServer::CommandMLST);
    AddCommand(QStringLiteral("MLSD"), &TFtpServer::CommandMLSD);
    AddCommand(QStringLiteral("MFMT"), &TFtpServer::CommandMDTM);
    AddCommand(QStringLiteral("MD5"), &TFtpServer::CommandMD5);
    AddCommand(QStringLiteral("XCRC"), &TFtpServer::CommandXCRC);
    AddCommand(QStringLiteral("XMD5"), &TFtpServer::CommandMD5);
    AddCommand(QStringLiteral("ALLO"), &TFtpServer::CommandALLO);
    AddCommand(QStringLiteral("CLNT"), &TFtpServer::CommandCLNT);
    AddCommand(QStringLiteral("OPTS"), &TFtpServer::CommandOPTS);
    AddCommand(QStringLiteral("SITE PSWD"), &TFtpServer::CommandSitePaswd);
    AddCommand(QStringLiteral("SITE EXEC"), &TFtpServer::CommandSiteExec);
    AddCommand(QStringLiteral("SITE INDEX"), &TFtpServer::CommandSiteIndex);
    AddCommand(QStringLiteral("SITE ZONE"), &TFtpServer::CommandSiteZone);
    AddCommand(QStringLiteral("SITE MSG"), &TFtpServer::CommandSiteMsg);
    AddCommand(QStringLiteral("SITE CMLSD"), &TFtpServer::CommandSiteCmlsd);
    AddCommand(QStringLiteral("SITE DMLSD"), &TFtpServer::CommandSiteDmlsd);
    AddCommand(QStringLiteral("COMB"), &TFtpServer::CommandCOMB);
    AddCommand(QStringLiteral("XCMLSD"), &TFtpServer::CommandXCMLSD);
    AddCommand(QStringLiteral("XDMLSD"), &TFtpServer::CommandXDMLSD);
    AddCommand(QStringLiteral("HOST"), &TFtpServer::CommandHOST, false);
    AddCommand(QStringLiteral("REIN"), &TFtpServer::CommandREIN, false);
    AddCommand(QStringLiteral("LANG"), &TFtpServer::CommandLANG);
    for (const char* k :
         {"PORT", "PASV", "STOR", "RETR", "LIST", "NLST", "REST", "APPE", "STOU", "MLSD",
          "SITE INDEX", "SITE CMLSD", "SITE DMLSD", "XCMLSD", "XDMLSD", "QUIT"})
        for (TFtpSrvCommandTableItem& item : FCmdTable)
            if (item.KeyWord == QLatin1String(k)) item.WaitsForTransfer = true;
}

TFtpServer::~TFtpServer() {
    FDestroying = true;
    FEventTimer->SetEnabled(false);
    FServSocket->OnChangeState = nullptr;
    FServSocket->OnClientDisconnect = nullptr;
    FServSocket.reset();
}

void TFtpServer::AddCommand(const QString& keyword, TFtpSrvCommandProc proc, bool loginRequired) {
    if (FLastCmd >= CommandTableSize) throw FtpServerException(QStringLiteral("Too many command"));
    FCmdTable.push_back({keyword, proc, loginRequired});
    ++FLastCmd;
}

// ---------------------------------------------------------------------------------------------
// Start, stop and the sessions

bool TFtpServer::Active() const {
    return FServSocket && FServSocket->Listening();
}

void TFtpServer::SetActive(bool value) {
    if (value)
        Start();
    else
        Stop();
}

quint16 TFtpServer::ListeningPort() const {
    return FServSocket->ListeningPort();
}

void TFtpServer::Start() {
    if (FServSocket->Listening()) return;
    FServSocket->Port = Port;
    FServSocket->Addr = Addr;
    FServSocket->ListenBacklog = ListenBackLog;
    FServSocket->MaxClients = MaxClients;
    FServSocket->Banner = Banner;
    FServSocket->BannerTooBusy = QStringLiteral("421 Too many users connected.");
    FServSocket->OnChangeState = [this](platform::TSocketState o, platform::TSocketState n) {
        ServSocketStateChange(o, n);
    };
    FServSocket->Listen();
    FEventTimer->SetEnabled(true);
    if (CheckLogOption(loProtSpecInfo)) WriteLog(loProtSpecInfo, objectName() + " started");
}

void TFtpServer::Stop() {
    FEventTimer->SetEnabled(false);
    FServSocket->Close();
    if (CheckLogOption(loProtSpecInfo)) WriteLog(loProtSpecInfo, objectName() + " stopped");
}

void TFtpServer::ServSocketStateChange(platform::TSocketState, platform::TSocketState newState) {
    if (FDestroying) return;
    if (newState == platform::TSocketState::wsListening)
        TriggerStart();
    else if (newState == platform::TSocketState::wsClosed)
        TriggerStop();
}

bool TFtpServer::IsClient(const void* obj) const {
    return FServSocket->IsClient(obj);
}

int TFtpServer::GetClientCount() const {
    return FServSocket->ClientCount();
}

TFtpCtrlSocket* TFtpServer::GetClient(int index) const {
    return static_cast<TFtpCtrlSocket*>(FServSocket->Client(index));
}

void TFtpServer::Disconnect(TFtpCtrlSocket* Client) {
    if (!IsClient(Client))
        throw FtpServerException(QStringLiteral("Disconnect: Not one of our clients"));
    FServSocket->Disconnect(Client, platform::WSAECONNABORTED);
}

void TFtpServer::DisconnectAll() {
    while (ClientCount() > 0) Disconnect(GetClient(0));
}

void TFtpServer::HandleNewClient(TFtpCtrlSocket* Client, int error) {
    if (error != 0)
        throw FtpServerException("Session Available Error - " + platform::WSocketErrorDesc(error));
    Client->DataSocket()->setObjectName(objectName() + "_DataSocket" +
                                        QString::number(Client->ID()));
    Client->PeerIPv4 = Client->GetPeerIPv4();
    Client->PeerAddr = Client->GetPeerAddr();
    Client->PeerPortNumber = static_cast<quint16>(Client->GetPeerPort().toUInt());
    Client->OnCommand = [this](TFtpCtrlSocket* c, const char* buf, int len) {
        DispatchClientCommand(c, buf, len);
    };
    Client->OnDataSent = [this](TTcpSocket* s, int err) {
        ClientDataSent(static_cast<TFtpCtrlSocket*>(s), err);
    };
    Client->FtpServer = this;
    Client->MaxQueuedOutput = MaxSessionOutput;
    Client->CommandsPerTurn = CommandsPerTurn;
    Client->CloseGraceMs = CloseGraceMs;
    Client->DataSocket()->CloseGraceMs = CloseGraceMs;
    TFtpOptions opts = Client->Options();
    if (Options.Has(ftpsCdupHome)) opts = opts.With(ftpCdupHome);
    if (Options.Has(ftpsCwdCheck)) opts = opts.With(ftpCwdCheck);
    if (Options.Has(ftpsHidePhysicalPath)) opts = opts.With(ftpHidePhysicalPath);
    if (Options.Has(ftpsModeZCompress)) opts = opts.With(ftpModeZCompress);
    Client->SetOptions(opts);
    Client->SetCodePage(CodePage);
    Client->SetCurrentCodePage(CodePage);
    if (Options.Has(ftpsEnableUtf8) && Options.Has(ftpsDefaultUtf8On))
        Client->SetOptions(Client->Options().With(ftpUtf8On));
    else if (Options.Has(ftpsEnableUtf8) && Options.Has(ftpsAutoDetectCodePage))
        Client->SetOptions(Client->Options().With(ftpAutoDetectCodePage));
    if (CheckLogOption(loProtSpecDump))
        WriteLog(loProtSpecDump,
                 QStringLiteral("%1 Client Connect Error - %2 %3")
                     .arg(reinterpret_cast<quintptr>(Client) & 0xFFFFFFFFu, 8, 16, QLatin1Char('0'))
                     .arg(platform::WSocketErrorDesc(error))
                     .arg(Client->Handle()));
    Client->SessIdInfo = Client->PeerAddr + " [" + QString::number(Client->ID()) + "]";
    Client->CurrTransMode = ftpTransModeStream;
    Client->ZReqLevel = ZlibMinLevel;
    Client->ConnectedSince = QDateTime::currentDateTime();
    Client->LastCommand = QDateTime();
    Client->CommandCount = 0;
    Client->FtpState = ftpcWaitingUserCode;
    Client->FileModeRead = SrvFileModeRead;
    Client->FileModeWrite = SrvFileModeWrite;
    TriggerClientConnect(Client, error);
}

void TFtpServer::ServSocketClientDisconnect(TFtpCtrlSocket* Client, int error) {
    try {
        if (Client->DataSocket()->IsConnected()) {
            Client->DataConn.TransferError = QStringLiteral("ABORT on Disconnect");
            Client->SetAbortingTransfer(true);
            Client->DataSocket()->Close();
        }
        if (Client->DataConn.PassiveMode) ReleasePasvPort(Client);
        CloseFileStreams(Client);
        TriggerClientDisconnect(Client, error);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Deferred work

void TFtpServer::PostMsg(TFtpSrvMsg msg, TFtpCtrlSocket* Client) {
    const int id = Client->ID();
    QPointer<TFtpServer> self(this);
    QMetaObject::invokeMethod(
        this,
        [this, self, msg, id, Client] {
            if (!self || !IsClient(Client) || Client->ID() != id) return;
            try {
                switch (msg) {
                case WM_FTPSRV_CLOSE_REQUEST:
                    HandleCloseRequest(Client);
                    break;
                case WM_FTPSRV_ABORT_TRANSFER:
                    HandleAbortTransfer(Client);
                    break;
                case WM_FTPSRV_CLOSE_DATA:
                    HandleCloseData(Client);
                    break;
                case WM_FTPSRV_START_SEND:
                    HandleStartSend(Client);
                    break;
                }
            } catch (const std::exception&) {
                // Background failures send nothing to the client.
            }
        },
        Qt::QueuedConnection);
}

void TFtpServer::HandleCloseRequest(TFtpCtrlSocket* Client) {
    if (Client->AllSent())
        Client->Close();
    else
        Client->CloseRequest = true;
}

void TFtpServer::ClientDataSent(TFtpCtrlSocket* Client, int) {
    if (Client->CloseRequest) {
        Client->CloseRequest = false;
        PostMsg(WM_FTPSRV_CLOSE_REQUEST, Client);
    }
}

// HandleAbortTransfer, HandleCloseData, HandleStartSend and DoStartSendData: ftpsrvdata.cpp.

// ---------------------------------------------------------------------------------------------
// Time-outs

void TFtpServer::EventTimerTick() {
    FEventTimer->SetEnabled(false);
    struct Reenable {
        TFtpServer* s;
        ~Reenable() {
            if (s->FServSocket->Listening()) s->FEventTimer->SetEnabled(true);
        }
    } reenable{this};
    const int count = ClientCount();
    if (count == 0) return;
    const uint32_t now = GetTick();
    // Sessions may go while the pass runs: walk a snapshot and check each before use.
    std::vector<std::pair<TFtpCtrlSocket*, int>> sessions;
    sessions.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        TFtpCtrlSocket* c = GetClient(i);
        if (c) sessions.emplace_back(c, c->ID());
    }
    for (auto [Client, id] : sessions) {
        if (!IsClient(Client) || Client->ID() != id || Client->Closing()) continue;
        try {
            if (Client->FtpState == ftpcFailedAuth) {
                if (TargetReached(Client->DelayAnswerTick)) {
                    Client->DelayAnswerTick = TickNever;
                    Client->FtpState = ftpcWaitingUserCode;
                    if (Client->FailedAttempts < MaxAttempts) {
                        SendAnswer(Client, QStringLiteral("530 Login incorrect."));
                    } else {
                        SendAnswer(Client, QStringLiteral("421 Connection not allowed."));
                        Client->Close();
                    }
                }
                continue;
            }
            int timeout = 0;
            switch (Client->FtpState) {
            case ftpcWaitingUserCode:
            case ftpcWaitingPassword:
                timeout = TimeoutSecsLogin;
                break;
            case ftpcReady:
            case ftpcWaitingAnswer:
                timeout = TimeoutSecsIdle;
                break;
            default:
                timeout = 0;
                break;
            }
            // Lines that wait for a reason that has passed unnoticed are offered again.
            if (Client->LinesHeld()) Client->ReleaseHeldLines();
            const bool dataConnected = Client->DataSocket()->IsConnected();
            if (dataConnected) NoteDeliveryProgress(Client);
            if (dataConnected && TimeoutSecsXfer < TimeoutSecsIdle) timeout = TimeoutSecsXfer;
            if (timeout <= 0) continue;
            if (Client->ProcessingThread)
                Client->ProcessingThread->RefreshLastTick(Client->LastTick);
            // Activity noted after this pass read the clock (a worker's progress) is no idle time.
            const bool lastIsLater = TickDiff(now, Client->LastTick) < 0x7FFFFFFFu;
            const int elapsed =
                lastIsLater ? 0 : static_cast<int>(TickDiff(Client->LastTick, now) / 1000);
            if (elapsed < timeout) continue;
            bool abort = true;
            TriggerTimeout(Client, elapsed, abort);
            if (!IsClient(Client) || Client->ID() != id) continue;
            if (!abort) {
                Client->LastTick = GetTick();
            } else if (Client->DataSocket()->IsConnected()) {
                Client->DataConn.TransferError = QStringLiteral("ABORT on Timeout");
                Client->SetAbortingTransfer(true);
                Client->DataSocket()->Close();
            } else {
                SendAnswer(
                    Client,
                    QStringLiteral("421 Connection closed, timed out after %1 secs.").arg(elapsed));
                Client->Close();
            }
        } catch (const std::exception&) {
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Logging and streams

bool TFtpServer::CheckLogOption(TLogOption option) const {
    if (!SockLogger || option > 15) return false;
    return SockLogger->LogOptions & (1u << option);
}

void TFtpServer::WriteLog(TLogOption option, const QString& msg) {
    if (SockLogger && SockLogger->OnLog) SockLogger->OnLog(this, option, msg);
}

std::unique_ptr<platform::TStream> TFtpServer::OpenFileStream(const QString& fileName,
                                                              unsigned mode) {
    return std::make_unique<platform::TBufferedFileStream>(fileName, mode, 65536);
}

void TFtpServer::CloseFileStreams(TFtpCtrlSocket* Client) {
    try {
        Client->ZFileStream.reset();
        if (Client->ZStreamState != ftpZStateNone && Client->ZCompFileDelete &&
            !Client->ZCompFileName.isEmpty())
            QFile::remove(Client->ZCompFileName);
    } catch (...) {
    }
    Client->ZStreamState = ftpZStateNone;
    if (Client->HasOpenedFile) {
        Client->OwnedDataStream.reset();
        Client->DataStream = nullptr;
        Client->HasOpenedFile = false;
    }
    Client->UploadLock.Release(); // after the stream: its last bytes are out first
    ReleaseTransferBuffer(Client);
}

void TFtpServer::ReleaseTransferBuffer(TFtpCtrlSocket* Client) {
    // The block buffer (DataBlockSize) is only needed while data moves: an idle session does
    // not keep it. Freed from the loop, as a block loop up the stack may still hold it.
    if (Client->DataConn.XferBuf.capacity() == 0) return;
    const int id = Client->ID();
    QPointer<TFtpServer> self(this);
    QMetaObject::invokeMethod(
        this,
        [this, self, Client, id] {
            if (!self || !IsClient(Client) || Client->ID() != id || TransferRunning(Client)) return;
            Client->DataConn.XferBuf = QByteArray();
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Passive pool settings

void TFtpServer::SetPasvPortRangeSize(int value) {
    if (value < 0 || value > 65535)
        throw FtpServerException(QStringLiteral("Invalid PasvPortRangeSize %1.").arg(value));
    if (value == FPasvPortRangeSize) return;
    for (int i = value; i < static_cast<int>(FPasvPortTable.size()); ++i)
        if (FPasvPortTable[static_cast<size_t>(i)] != 0)
            throw FtpServerException(
                QStringLiteral("Unable to change PasvPortRangeSize when port is in use."));
    const bool growing = value > FPasvPortRangeSize;
    FPasvPortTable.resize(static_cast<size_t>(value), 0);
    FPasvPortRangeSize = value;
    if (growing) FPasvNextNr = 0;
}

void TFtpServer::SetPasvPortRangeStart(int value) {
    if (value < 0 || value > 65535)
        throw FtpServerException(QStringLiteral("Invalid PasvPortRangeStart %1.").arg(value));
    if (value == FPasvPortRangeStart) return;
    for (uint8_t used : FPasvPortTable)
        if (used != 0)
            throw FtpServerException(
                QStringLiteral("Unable to change PasvPortRangeStart when port is in use."));
    FPasvPortRangeStart = value;
    FPasvNextNr = 0;
}

// ---------------------------------------------------------------------------------------------
// Dispatcher and replies

void TFtpServer::SendAnswer(TFtpCtrlSocket* Client, const TFtpString& Answer) {
    try {
        Client->ReqDurMilliSecs = static_cast<int>(TicksSince(Client->ReqStartTick));
        QString answer = Answer;
        TriggerAnswerToClient(Client, answer);
        Client->SendAnswer(EncodeWireText(answer, Client->CurrentCodePage()));
    } catch (...) {
    }
}

QByteArray TFtpServer::WithoutTelnetEscapes(const char* line, int len) {
    if (std::memchr(line, 0xFF, static_cast<size_t>(len)) == nullptr) return QByteArray(line, len);
    QByteArray bytes;
    bytes.reserve(len);
    for (int i = 0; i < len; ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        if (b != 0xFF) {
            bytes.append(static_cast<char>(b));
            continue;
        }
        if (i + 1 < len && static_cast<unsigned char>(line[i + 1]) == 0xFF)
            bytes.append(static_cast<char>(0xFF));
        ++i;
    }
    return bytes;
}

void TFtpServer::SplitCommandLine(const QByteArray& bytes, unsigned CodePage, QString& Keyword,
                                  QString& Params) {
    const QString text = WithoutLineBreaks(DecodeWireText(bytes, CodePage));
    int pos = 1;
    Keyword = ScanWord(text, pos).toUpper();
    if (Keyword == QLatin1String("SITE"))
        Keyword = QStringLiteral("SITE ") + ScanWord(text, pos).toUpper();
    SkipBlanks(text, pos);
    Params = text.mid(pos - 1);
}

bool TFtpServer::IsAbortLine(TFtpCtrlSocket* Client, const QByteArray& line) {
    const QByteArray bytes = WithoutTelnetEscapes(line.constData(), static_cast<int>(line.size()));
    QString keyword, params;
    SplitCommandLine(bytes, Client->CurrentCodePage(), keyword, params);
    return keyword == QLatin1String("ABOR");
}

bool TFtpServer::LineMustWait(TFtpCtrlSocket* Client, const QString& Keyword) const {
    if (Keyword == QLatin1String("ABOR")) return false;
    // A job that answers later (a listing, MLST of a pattern, MODE Z) comes first: its reply
    // is the next one. A checksum job does not hold the session up.
    if (Client->ProcessingThread && !Client->ProcessingThread->IsChecksum()) return true;
    // A line that already waited was sent before the client could see how the command ahead of
    // it went: it follows that command's transfer, also one that still waits for the client to
    // open its passive connection. A line sent later is answered now (a transfer command is
    // refused while the connection is in use), but for QUIT, whose close waits for the final
    // reply of data that moves.
    if (Client->OfferingHeldLine()) {
        if (!TransferRunning(Client)) return false;
    } else if (Keyword != QLatin1String("QUIT") || !TransferInProgress(Client)) {
        return false;
    }
    const auto item = std::find_if(FCmdTable.begin(), FCmdTable.end(),
                                   [&](const auto& i) { return i.KeyWord == Keyword; });
    return item != FCmdTable.end() && item->WaitsForTransfer;
}

void TFtpServer::DispatchClientCommand(TFtpCtrlSocket* Client, const char* line, int len) {
    try {
        Client->ReqStartTick = GetTick();
        Client->ReqDurMilliSecs = 0;
        const QByteArray bytes = WithoutTelnetEscapes(line, len);
        QString keyword, params;
        SplitCommandLine(bytes, Client->CurrentCodePage(), keyword, params);
        if (LineMustWait(Client, keyword)) {
            Client->HoldLine(QByteArray(line, len));
            return;
        }
        ++Client->CommandSerial;
        if (Client->CurrentCodePage() != platform::CP_UTF8 &&
            Client->Options().Has(ftpAutoDetectCodePage)) {
            bool high = false;
            for (char c : bytes)
                if (static_cast<unsigned char>(c) > 0x7F) {
                    high = true;
                    break;
                }
            if (high && platform::IsValidUtf8(bytes)) {
                Client->SetOptions(Client->Options().With(ftpUtf8On));
                SplitCommandLine(bytes, Client->CurrentCodePage(), keyword, params);
            }
        }
        QString answer;
        TriggerClientCommand(Client, keyword, params, answer);
        if (!answer.isEmpty()) {
            SendAnswer(Client, answer);
            return;
        }
        if (keyword.isEmpty()) {
            SendAnswer(Client, QStringLiteral("500 '%1': command not understood.").arg(params));
            return;
        }
        // ABOR also stops a job that runs for the session (its command gets its reply first).
        if (Client->ProcessingThread && keyword == QLatin1String("ABOR")) AbortProcessing(Client);
        for (int i = 0; i < FLastCmd; ++i) {
            if (FCmdTable[static_cast<size_t>(i)].KeyWord != keyword) continue;
            const TFtpSrvCommandTableItem& item = FCmdTable[static_cast<size_t>(i)];
            Client->CurCmdType = static_cast<uint8_t>(i);
            Client->AnswerDelayed = false;
            if (item.LoginRequired && Client->FtpState != ftpcReady)
                answer = kLoginFirst;
            else
                (this->*item.Proc)(Client, keyword, params, answer);
            if (!Client->AnswerDelayed) SendAnswer(Client, answer);
            return;
        }
        SendAnswer(Client, QStringLiteral("500 '%1': command not understood.").arg(keyword));
    } catch (const platform::Exception& e) {
        SendAnswer(Client, "501 " + WithoutLineBreaks(e.Message()));
    } catch (const std::exception& e) {
        SendAnswer(Client, "501 " + WithoutLineBreaks(QString::fromUtf8(e.what())));
    }
}

// ---------------------------------------------------------------------------------------------
// Session commands

void TFtpServer::CommandUSER(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdUser;
    const QString name = Params.trimmed();
    // A rename source named by an earlier login is not carried over to the next one.
    Client->FromFileName.clear();
    if (Client->FtpState == ftpcFailedAuth) {
        // A delayed failed-login answer is pending: the name is noted, but the session keeps
        // waiting for that answer, so the delay cannot be skipped by starting over.
        Client->UserName = name;
        Answer = QStringLiteral("331 Password required for %1.").arg(name);
        return;
    }
    Client->UserName = name;
    Client->FtpState = ftpcWaitingPassword;
    TOtpMethod method = Client->OtpMethod;
    TriggerOtpMethod(Client, Client->UserName, method);
    Client->OtpMethod = method;
    if (method != OtpKeyNone) {
        const QString challenge = OtpCreateChallenge(method, Client->OtpSequence, Client->OtpSeed);
        Answer =
            QStringLiteral("331 Response to %1 required for %2.").arg(challenge, Client->UserName);
    } else {
        Answer = QStringLiteral("331 Password required for %1.").arg(Client->UserName);
    }
}

void TFtpServer::CommandPASS(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (Client->FtpState != ftpcWaitingPassword) {
        Answer = QStringLiteral("503 Login with USER first.");
        return;
    }
    Client->CurCmdType = kCmdPass;
    Client->PassWord = Params.trimmed();
    bool authenticated = true;
    if (Client->OtpMethod != OtpKeyNone) {
        QString secret;
        TriggerOtpGetPassword(Client, Client->UserName, secret);
        authenticated = OtpCheckPassword(Client->OtpMethod, Client->PassWord, secret,
                                         Client->OtpSeed, Client->OtpSequence);
    }
    TriggerAuthenticate(Client, Client->UserName, Client->PassWord, authenticated);
    if (authenticated) {
        Client->FtpState = ftpcReady;
        Client->FromFileName.clear();
        Client->SetPhysicalDirectory(Client->HomeDir());
        Answer = QStringLiteral("230 User %1 logged in.").arg(Client->UserName);
        return;
    }
    ++Client->FailedAttempts;
    if (Client->FailedAttempts > MaxAttempts / 3) {
        Client->DelayAnswerTick =
            TargetTickSecs(std::min(2 * Client->FailedAttempts, TimeoutSecsLogin));
        Client->FtpState = ftpcFailedAuth;
        Client->AnswerDelayed = true;
        return;
    }
    Client->FtpState = ftpcWaitingUserCode;
    Answer = QStringLiteral("530 Login incorrect.");
}

void TFtpServer::CommandQUIT(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client->CurCmdType = kCmdQuit;
    Answer = QStringLiteral("221 Goodbye.");
    PostMsg(WM_FTPSRV_CLOSE_REQUEST, Client);
}

void TFtpServer::CommandOVER(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client->CurCmdType = kCmdOver;
    Client->ShutDown(0);
    char buf[2048];
    while (Client->Receive(buf, sizeof buf) > 0) {
    }
    Answer = QStringLiteral("500 Command too long");
    PostMsg(WM_FTPSRV_CLOSE_REQUEST, Client);
}

void TFtpServer::CommandREIN(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client->CurCmdType = kCmdRein;
    bool allowed = false;
    TriggerRein(Client, allowed);
    if (!allowed) {
        Answer = QStringLiteral("421 Reinitialise unavailable.");
        return;
    }
    Client->FtpState = ftpcWaitingUserCode;
    Client->Host.clear();
    Client->Lang.clear();
    Client->FromFileName.clear();
    if (Options.Has(ftpsEnableUtf8) && Options.Has(ftpsDefaultUtf8On))
        Client->SetOptions(Client->Options().With(ftpUtf8On));
    else
        Client->SetOptions(Client->Options().Without(ftpUtf8On));
    Answer = QStringLiteral("220 Reinitialise Ok, FTP Server ready.");
}

void TFtpServer::CommandHOST(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (Client->FtpState != ftpcWaitingUserCode) {
        Answer = QStringLiteral("503 HOST no longer allowed.");
        return;
    }
    Params = Params.toLower().trimmed();
    if (Params.size() <= 2 ||
        (Params.startsWith(QLatin1Char('[')) && !Params.endsWith(QLatin1Char(']')))) {
        Answer = QStringLiteral("501 Syntax error in parameter.");
        return;
    }
    Client->CurCmdType = kCmdHost;
    bool allowed = false;
    TriggerHost(Client, Params, allowed);
    if (allowed) {
        Client->Host = Params;
        Answer = QStringLiteral("220 HOST Ok, FTP Server ready.");
    } else {
        Answer = QStringLiteral("504 HOST unknown or not allowed.");
    }
}

void TFtpServer::CommandLANG(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Params = Params.toUpper().trimmed();
    Client->CurCmdType = kCmdLang;
    // Whole items of Language ("," or ";" between them); an item ending in "*" is a prefix.
    bool allowed = Params.isEmpty();
    for (QString item : Language.toUpper().split(QRegularExpression(QStringLiteral("[;,]")))) {
        item = item.trimmed();
        if (item.isEmpty() || allowed) continue;
        if (item.endsWith(QLatin1Char('*')))
            allowed = Params.startsWith(QStringView(item).chopped(1));
        else
            allowed = Params == item;
    }
    TriggerLang(Client, Params, allowed);
    if (allowed) {
        if (Params.isEmpty()) Params = Language;
        Client->Lang = Params;
        Answer = QStringLiteral("200 %1 Ok.").arg(Params);
    } else {
        Answer = QStringLiteral("504 %1 unknown.").arg(Params);
    }
}

void TFtpServer::CommandCLNT(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdClnt;
    Client->ClntStr = Params;
    Answer = QStringLiteral("200 Noted OK.");
    TriggerClntStr(Client, Params, Answer);
}

void TFtpServer::CommandSitePaswd(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                                  TFtpString& Answer) {
    Client->CurCmdType = kCmdSitePswd;
    Answer = QStringLiteral("550 SITE command failed.");
    TriggerSitePaswd(Client, Params, Answer);
}

void TFtpServer::CommandSiteExec(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                                 TFtpString& Answer) {
    Client->CurCmdType = kCmdSiteExec;
    Answer = QStringLiteral("550 SITE command failed.");
    TriggerSiteExec(Client, Params, Answer);
}

void TFtpServer::CommandSiteMsg(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                                TFtpString& Answer) {
    Client->CurCmdType = kCmdSiteMsg;
    Answer = QStringLiteral("550 SITE command failed.");
    TriggerSiteMsg(Client, Params, Answer);
}

void TFtpServer::CommandSiteZone(TFtpCtrlSocket* Client, TFtpString&, TFtpString&,
                                 TFtpString& Answer) {
    Client->CurCmdType = kCmdSiteZone;
    const int bias = GetLocalBias();
    Answer =
        QStringLiteral("210 UTC%1%2").arg(bias >= 0 ? QStringLiteral("+") : QString()).arg(bias);
}

void TFtpServer::CommandNOOP(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdNoop;
    Answer = QStringLiteral("200 Ok. Parameter was '%1'.").arg(Params);
}

void TFtpServer::CommandSYST(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client->CurCmdType = kCmdSyst;
    Answer = QStringLiteral("215 UNIX Type: L8");
}

void TFtpServer::CommandOPTS(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Answer = QStringLiteral("501 %1 is invalid.").arg(Params);
    const QString p = Params.toUpper();
    int pos = 1;
    const QString first = ScanArgument(p, pos);
    if (first == QLatin1String("MODE")) {
        const QString w2 = ScanArgument(p, pos);
        const QString w3 = ScanArgument(p, pos);
        const QString w4 = ScanArgument(p, pos);
        if (w2 != QLatin1String("Z") || w3 != QLatin1String("LEVEL") || w4.isEmpty()) return;
        int level = 0;
        for (QChar c : w4) {
            if (!c.isDigit() || c.unicode() > '9') break;
            level = level * 10 + (c.unicode() - '0');
            if (level > 1000) break;
        }
        if (level >= ZlibMinLevel && level <= ZlibMaxLevel) {
            Client->ZReqLevel = level;
            Answer = QStringLiteral("200 %1 Ok.").arg("MODE Z LEVEL set to " + w4);
        }
    } else if (first == QLatin1String("UTF8") || first == QLatin1String("UTF-8")) {
        if (!Options.Has(ftpsEnableUtf8)) {
            Answer = QStringLiteral("501 %1 is invalid.").arg(QStringLiteral("UTF8 not supported"));
            return;
        }
        const QString w2 = ScanArgument(p, pos);
        if (w2 == QLatin1String("ON")) {
            Client->SetOptions(Client->Options().With(ftpUtf8On));
            Answer = QStringLiteral("200 %1 Ok.").arg(QStringLiteral("UTF8 ON"));
        } else if (w2 == QLatin1String("OFF")) {
            Client->SetOptions(Client->Options().Without(ftpUtf8On));
            Answer = QStringLiteral("200 %1 Ok.").arg(QStringLiteral("UTF8 OFF"));
        }
    }
}

void TFtpServer::CommandFEAT(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client->CurCmdType = kCmdFeat;
    try {
        const QString crlf = QStringLiteral("\r\n");
        QString a = QStringLiteral(
            "211-Extensions supported:\r\n HOST\r\n SIZE\r\n REST STREAM\r\n MDTM\r\n"
            " MDTM YYYYMMDDHHMMSS[+-TZ] filename\r\n"
            " MLST size*;type*;perm*;create*;modify*;\r\n MFMT\r\n MD5\r\n"
            " XCRC \"filename\" start end\r\n XMD5 \"filename\" start end\r\n"
            " CLNT\r\n SITE INDEX;ZONE");
        if (OnSiteMsg) a += QStringLiteral(";MSG");
        if (OnSiteExec) a += QStringLiteral(";EXEC");
        if (OnSitePaswd) a += QStringLiteral(";PSWD");
        if (Options.Has(ftpsSiteXmlsd)) a += QStringLiteral(";CMLSD;DMLSD");
        a += crlf;
        if (OnCombine) a += QStringLiteral(" COMB") + crlf;
        if (Client->Options().Has(ftpModeZCompress)) a += QStringLiteral(" MODE Z") + crlf;
        if (Options.Has(ftpsSiteXmlsd)) a += QStringLiteral(" XCMLSD\r\n XDMLSD\r\n");
        if (Options.Has(ftpsEnableUtf8))
            a += QStringLiteral(" UTF8\r\n LANG ") + Language + crlf +
                 QStringLiteral(" OPTS MODE;UTF8;") + crlf;
        a += QStringLiteral("211 END");
        Answer = a;
    } catch (...) {
        Answer = QStringLiteral("211 No-Features");
    }
}

// ---------------------------------------------------------------------------------------------
// Triggers

void TFtpServer::TriggerStart() {
    if (OnStart) OnStart(this);
}
void TFtpServer::TriggerStop() {
    if (OnStop) OnStop(this);
}
void TFtpServer::TriggerAuthenticate(TFtpCtrlSocket* Client, const TFtpString& UserName,
                                     const TFtpString& PassWord, bool& Authenticated) {
    // Without a handler nobody is let in.
    if (!OnAuthenticate) {
        Authenticated = false;
        return;
    }
    OnAuthenticate(this, Client, UserName, PassWord, Authenticated);
}
void TFtpServer::TriggerOtpMethod(TFtpCtrlSocket* Client, const TFtpString& UserName,
                                  TOtpMethod& OtpMethod) {
    if (OnOtpMethod) OnOtpMethod(this, Client, UserName, OtpMethod);
}
void TFtpServer::TriggerOtpGetPassword(TFtpCtrlSocket* Client, const TFtpString& UserName,
                                       QString& UserPassword) {
    if (OnOtpGetPassword) OnOtpGetPassword(this, Client, UserName, UserPassword);
}
void TFtpServer::TriggerChangeDirectory(TFtpCtrlSocket* Client, const TFtpString& Directory,
                                        bool& Allowed) {
    if (OnChangeDirectory) OnChangeDirectory(this, Client, Directory, Allowed);
}
void TFtpServer::TriggerMakeDirectory(TFtpCtrlSocket* Client, const TFtpString& Directory,
                                      bool& Allowed) {
    if (OnMakeDirectory) OnMakeDirectory(this, Client, Directory, Allowed);
}
void TFtpServer::TriggerBuildDirectory(TFtpCtrlSocket* Client, TFtpString& Directory,
                                       bool Detailed) {
    if (OnBuildDirectory) OnBuildDirectory(this, Client, Directory, Detailed);
}
void TFtpServer::TriggerAlterDirectory(TFtpCtrlSocket* Client, TFtpString& Directory,
                                       bool Detailed) {
    if (OnAlterDirectory) OnAlterDirectory(this, Client, Directory, Detailed);
}
void TFtpServer::TriggerAnswerToClient(TFtpCtrlSocket* Client, TFtpString& Answer) {
    if (OnAnswerToClient) OnAnswerToClient(this, Client, Answer);
}
void TFtpServer::TriggerClientConnect(TFtpCtrlSocket* Client, int AError) {
    if (OnClientConnect) OnClientConnect(this, Client, AError);
}
void TFtpServer::TriggerClientDisconnect(TFtpCtrlSocket* Client, int AError) {
    if (OnClientDisconnect) OnClientDisconnect(this, Client, AError);
}
void TFtpServer::TriggerClientCommand(TFtpCtrlSocket* Client, TFtpString& Keyword,
                                      TFtpString& Params, TFtpString& Answer) {
    if (OnClientCommand) OnClientCommand(this, Client, Keyword, Params, Answer);
}
void TFtpServer::TriggerStorSessionConnected(TFtpCtrlSocket* Client, TTcpSocket* Data, int AError) {
    if (OnStorSessionConnected) OnStorSessionConnected(this, Client, Data, AError);
}
void TFtpServer::TriggerStorSessionClosed(TFtpCtrlSocket* Client, TTcpSocket* Data, int AError) {
    if (OnStorSessionClosed) OnStorSessionClosed(this, Client, Data, AError);
}
void TFtpServer::TriggerValidatePut(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidatePut) OnValidatePut(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateSize(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateSize) OnValidateSize(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateDele(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateDele) OnValidateDele(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateRmd(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateRmd) OnValidateRmd(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateRnFr(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateRnFr) OnValidateRnFr(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateRnTo(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateRnTo) OnValidateRnTo(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerRetrSessionConnected(TFtpCtrlSocket* Client, TTcpSocket* Data, int AError) {
    if (OnRetrSessionConnected) OnRetrSessionConnected(this, Client, Data, AError);
}
void TFtpServer::TriggerRetrSessionClosed(TFtpCtrlSocket* Client, TTcpSocket* Data, int AError) {
    if (OnRetrSessionClosed) OnRetrSessionClosed(this, Client, Data, AError);
}
void TFtpServer::TriggerValidateGet(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateGet) OnValidateGet(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerStorDataAvailable(TFtpCtrlSocket* Client, TTcpSocket* Data, const char* Buf,
                                          int Len, int AError) {
    if (OnStorDataAvailable) OnStorDataAvailable(this, Client, Data, Buf, Len, AError);
}
void TFtpServer::TriggerRetrDataSent(TFtpCtrlSocket* Client, TTcpSocket* Data, int AError) {
    if (OnRetrDataSent) OnRetrDataSent(this, Client, Data, AError);
}
void TFtpServer::TriggerGetUniqueFileName(TFtpCtrlSocket* Client, TFtpString& FileName) {
    if (OnGetUniqueFileName) OnGetUniqueFileName(this, Client, FileName);
}
void TFtpServer::TriggerBuildFilePath(TFtpCtrlSocket* Client, const QString& Directory,
                                      const QString& FileName, QString& NewFileName) {
    if (OnBuildFilePath) OnBuildFilePath(this, Client, Directory, FileName, NewFileName);
}
void TFtpServer::TriggerValidateMfmt(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateMfmt) OnValidateMfmt(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerCalculateMd5(TFtpCtrlSocket* Client, TFtpString& FilePath,
                                     TFtpString& Md5Sum, bool& Allowed) {
    if (OnCalculateMd5) OnCalculateMd5(this, Client, FilePath, Md5Sum, Allowed);
}
void TFtpServer::TriggerMd5Calculated(TFtpCtrlSocket* Client, const TFtpString& FilePath,
                                      const TFtpString& Md5Sum) {
    if (OnMd5Calculated) OnMd5Calculated(this, Client, FilePath, Md5Sum);
}
void TFtpServer::TriggerCalculateCrc(TFtpCtrlSocket* Client, TFtpString& FilePath,
                                     TFtpString& Md5Sum, bool& Allowed) {
    if (OnCalculateCrc) OnCalculateCrc(this, Client, FilePath, Md5Sum, Allowed);
}
void TFtpServer::TriggerCrcCalculated(TFtpCtrlSocket* Client, const TFtpString& FilePath,
                                      const TFtpString& Md5Sum) {
    if (OnCrcCalculated) OnCrcCalculated(this, Client, FilePath, Md5Sum);
}
void TFtpServer::TriggerEnterSecurityContext(TFtpCtrlSocket* Client) {
    if (OnEnterSecurityContext) OnEnterSecurityContext(this, Client);
}
void TFtpServer::TriggerLeaveSecurityContext(TFtpCtrlSocket* Client) {
    if (OnLeaveSecurityContext) OnLeaveSecurityContext(this, Client);
}
void TFtpServer::TriggerValidateAllo(TFtpCtrlSocket* Client, TFtpString& Params,
                                     TFtpString& Answer) {
    if (OnValidateAllo) OnValidateAllo(this, Client, Params, Answer);
}
void TFtpServer::TriggerClntStr(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer) {
    if (OnClntStr) OnClntStr(this, Client, Params, Answer);
}
void TFtpServer::TriggerSiteMsg(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer) {
    if (OnSiteMsg) OnSiteMsg(this, Client, Params, Answer);
}
void TFtpServer::TriggerSiteExec(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer) {
    if (OnSiteExec) OnSiteExec(this, Client, Params, Answer);
}
void TFtpServer::TriggerSitePaswd(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer) {
    if (OnSitePaswd) OnSitePaswd(this, Client, Params, Answer);
}
void TFtpServer::TriggerCombine(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer) {
    if (OnCombine) OnCombine(this, Client, Params, Answer);
}
void TFtpServer::TriggerTimeout(TFtpCtrlSocket* Client, int Duration, bool& Abort) {
    if (OnTimeout) OnTimeout(this, Client, Duration, Abort);
}
void TFtpServer::TriggerDownCompressFile(TFtpCtrlSocket* Client, bool& Done) {
    if (OnDownCompressFile) OnDownCompressFile(this, Client, Done);
}
void TFtpServer::TriggerUpCompressFile(TFtpCtrlSocket* Client, bool& Done) {
    if (OnUpCompressFile) OnUpCompressFile(this, Client, Done);
}
void TFtpServer::TriggerUpCompressedFile(TFtpCtrlSocket* Client) {
    if (OnUpCompressedFile) OnUpCompressedFile(this, Client);
}
void TFtpServer::TriggerDisplay(TFtpCtrlSocket* Client, const TFtpString& Msg) {
    if (OnDisplay) OnDisplay(this, Client, Msg);
}
void TFtpServer::TriggerHost(TFtpCtrlSocket* Client, const TFtpString& Host, bool& Allowed) {
    if (OnHost) OnHost(this, Client, Host, Allowed);
}
void TFtpServer::TriggerRein(TFtpCtrlSocket* Client, bool& Allowed) {
    if (OnRein) OnRein(this, Client, Allowed);
}
void TFtpServer::TriggerLang(TFtpCtrlSocket* Client, const TFtpString& Lang, bool& Allowed) {
    if (OnLang) OnLang(this, Client, Lang, Allowed);
}
