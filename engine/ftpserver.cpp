// The server component: its construction, the listening socket with the start and stop of the
// server, the acceptance and loss of a session, the work deferred to the event loop, the logger
// hooks and the file streams of a session.

#include "engine/ftpserver.h"

#include "engine/ftpthread.h"

#include "platform/codepage.h"

#include <QFile>
#include <QPointer>

using platform::TTcpSocket;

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
    // The greeting follows the session's set-up, in the code page of its replies.
    FServSocket->EncodeGreeting = [](platform::TTcpSocketClient* c, const QString& text) {
        return EncodeWireText(text, static_cast<TFtpCtrlSocket*>(c)->CurrentCodePage());
    };
    ZlibWorkDir = DefaultZlibWorkDir(); // a private folder, never a shared one
    FEventTimer->SetInterval(5000);
    FEventTimer->SetEnabled(false);
    FEventTimer->OnTimer = [this] { EventTimerTick(); };
    FSystemCodePage = platform::CP_UTF8; // the charset of the system's file names

    FillCommandTable();
}

TFtpServer::~TFtpServer() {
    FDestroying = true;
    FEventTimer->SetEnabled(false);
    FServSocket->OnChangeState = nullptr;
    FServSocket->OnClientDisconnect = nullptr;
    FServSocket.reset();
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
    RaiseDescriptorLimit();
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
    // The bound on replies a client leaves unread holds only once the system's share is bounded
    // too: the system would otherwise take megabytes of them, a command at a time.
    if (MaxSessionOutput > 0) Client->LimitSystemSendBuffer(MaxSessionOutput);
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
    Client->DataConn.SetTransMode(ftpTransModeStream);
    Client->DataConn.SetZReqLevel(ZlibMinLevel);
    Client->ConnectedSince = QDateTime::currentDateTime();
    Client->LastCommand = QDateTime();
    Client->CommandCount = 0;
    Client->FtpState = ftpcWaitingUserCode;
    Client->FileModeRead = SrvFileModeRead;
    Client->FileModeWrite = SrvFileModeWrite;
    TriggerClientConnect(Client, error);
}

void TFtpServer::ServSocketClientDisconnect(TFtpCtrlSocket* Client, int error) {
    // The session goes whatever fails on its way out.
    RunLogged(Client, QStringLiteral("Disconnect"), [&] {
        if (Client->DataSocket()->IsConnected()) {
            Client->DataConn.Stop(QStringLiteral("ABORT on Disconnect"));
            Client->DataSocket()->Close();
        }
        if (Client->DataConn.PassiveMode()) ReleasePasvPort(Client);
        CloseFileStreams(Client);
        TriggerClientDisconnect(Client, error);
    });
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
            // Background failures send nothing to the client.
            RunLogged(Client, QStringLiteral("Deferred work"), [&] {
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
            });
        },
        Qt::QueuedConnection);
}

void TFtpServer::ClientInputEnded(TFtpCtrlSocket* Client) {
    // A transfer under way gets its final reply first (its end comes back here). A job ends
    // with the session, as when the client has gone altogether: the two look the same here.
    if (!Client->ProcessingThread && TransferRunning(Client)) return;
    Client->Close();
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

// HandleAbortTransfer, HandleCloseData and HandleStartSend: ftpdataconn.cpp.

// ---------------------------------------------------------------------------------------------
// Logging and streams

bool TFtpServer::CheckLogOption(TLogOption option) const {
    if (!SockLogger || option > 15) return false;
    return SockLogger->LogOptions & (1u << option);
}

void TFtpServer::WriteLog(TLogOption option, const QString& msg) {
    if (SockLogger && SockLogger->OnLog) SockLogger->OnLog(this, option, msg);
}

void TFtpServer::RunLogged(TFtpCtrlSocket* Client, const QString& What,
                           const std::function<void()>& Step) {
    try {
        Step();
    } catch (const std::exception& e) {
        LogSessionError(Client, What + QStringLiteral(" failed: ") + ErrorText(e));
    } catch (...) {
        LogSessionError(Client, What + QStringLiteral(" failed"));
    }
}

void TFtpServer::LogSessionError(TFtpCtrlSocket* Client, const QString& Text) {
    try {
        if (CheckLogOption(loProtSpecErr)) WriteLog(loProtSpecErr, Client->SessIdInfo + ' ' + Text);
    } catch (...) {
        // A logger that fails has nowhere to report to; the failure being logged is handled.
    }
}

std::unique_ptr<platform::TStream> TFtpServer::OpenFileStream(const QString& fileName,
                                                              unsigned mode) {
    return std::make_unique<platform::TBufferedFileStream>(fileName, mode, 65536);
}

void TFtpServer::CloseFileStreams(TFtpCtrlSocket* Client) {
    Client->DataConn.CloseStreams();
    ReleaseTransferBuffer(Client);
}

void TFtpServer::ReleaseTransferBuffer(TFtpCtrlSocket* Client) {
    // The block buffer (DataBlockSize) is only needed while data moves: an idle session does
    // not keep it. Freed from the loop, as a block loop up the stack may still hold it.
    if (!Client->DataConn.HasBlockBuffer()) return;
    const int id = Client->ID();
    QPointer<TFtpServer> self(this);
    QMetaObject::invokeMethod(
        this,
        [this, self, Client, id] {
            if (!self || !IsClient(Client) || Client->ID() != id || TransferRunning(Client)) return;
            Client->DataConn.FreeBlockBuffer();
        },
        Qt::QueuedConnection);
}
