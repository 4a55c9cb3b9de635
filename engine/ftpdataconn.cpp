// Data connections: the passive port pool, PORT, PASV and ABOR, the accepted passive
// connection, the handler sets that wire the data socket to an upload or a download, the rule by
// which a refused command disposes of a data connection, and the deferred jobs that start, end
// and abort a data connection.

#include "engine/ftpserver.h"
#include "engine/ftpthread.h"

#include <QHostAddress>
#include <QNetworkInterface>

using platform::TTcpSocket;

namespace {

// Reads one number of a PORT argument: blanks, decimal digits, blanks, then "," or the end.
int64_t ParsePortNumber(const QString& text, int& pos) {
    SkipBlanks(text, pos);
    int64_t n = 0;
    while (pos <= text.size() && text.at(pos - 1).unicode() >= '0' &&
           text.at(pos - 1).unicode() <= '9') {
        n = n * 10 + (text.at(pos - 1).unicode() - '0');
        if (n > 0xFFFFFF) throw platform::Exception(QStringLiteral("GetInteger: number too big"));
        ++pos;
    }
    SkipBlanks(text, pos);
    if (pos <= text.size()) {
        if (text.at(pos - 1) != QLatin1Char(','))
            throw platform::Exception(QStringLiteral("GetInteger: unexpected char"));
        ++pos;
    }
    return n;
}

const QString kTransferBusy =
    QStringLiteral("450 Data connection busy: another transfer is still running.");

constexpr quint32 kLoopback = 0x7F000001u;

// Whether an address lies in the subnet of one of the machine's interfaces.
bool InLocalSubnet(quint32 addr) {
    for (const QNetworkInterface& itf : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& e : itf.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            const quint32 mask = e.netmask().toIPv4Address();
            if ((e.ip().toIPv4Address() & mask) == (addr & mask)) return true;
        }
    }
    return false;
}

// The address PASV announces in place of the connection's own (host order): a dotted IPv4
// address other than 0.0.0.0 and 255.255.255.255, else "Invalid PASV IP Address" is raised.
quint32 DottedPasvAddress(const QString& addr) {
    const QStringList parts = addr.split(QLatin1Char('.'));
    bool dotted = parts.size() == 4;
    for (const QString& p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok);
        if (!ok || v < 0 || v > 255 || p.isEmpty()) dotted = false;
    }
    QHostAddress h;
    if (!dotted || !h.setAddress(addr) || h.protocol() != QAbstractSocket::IPv4Protocol)
        throw platform::Exception(QStringLiteral("Invalid PASV IP Address"));
    const quint32 a = h.toIPv4Address();
    if (a == 0 || a == 0xFFFFFFFFu)
        throw platform::Exception(QStringLiteral("Invalid PASV IP Address"));
    return a;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The passive pool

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

QString TFtpServer::TakePasvPort() {
    const int size = FPasvPortRangeSize;
    if (size <= 0 || FPasvPortRangeStart <= 0) return QStringLiteral("0");
    if (FPasvNextNr >= size) FPasvNextNr = 0;
    int steps = 0;
    while (FPasvPortTable[static_cast<size_t>(FPasvNextNr)] != 0) {
        if (++FPasvNextNr >= size) FPasvNextNr = 0;
        if (++steps >= size) return QStringLiteral("0");
    }
    FPasvPortTable[static_cast<size_t>(FPasvNextNr)] = 1;
    const int port = FPasvPortRangeStart + FPasvNextNr;
    ++FPasvNextNr;
    return QString::number(port);
}

void TFtpServer::ReleasePasvPort(TFtpCtrlSocket* Client) {
    TTcpSocket* data = Client->DataSocket();
    if (data && FPasvPortRangeSize > 0 && FPasvPortRangeStart > 0) {
        const int port = data->State() == platform::TSocketState::wsClosed
                             ? data->Port.toInt()
                             : static_cast<int>(data->LocalPortNumber());
        if (port >= FPasvPortRangeStart && port < FPasvPortRangeStart + FPasvPortRangeSize)
            FPasvPortTable[static_cast<size_t>(port - FPasvPortRangeStart)] = 0;
        // The port text is spent: a later release must not free a port another session took.
        if (data->State() == platform::TSocketState::wsClosed) data->Port = QStringLiteral("0");
    }
    Client->DataConn.LeavePassiveMode();
}

bool TFtpServer::IsLanAddress(quint32 addr) {
    const quint32 b1 = addr >> 24, b2 = (addr >> 16) & 0xFF;
    return b1 == 10 || (b1 == 172 && b2 == 16) || (b1 == 192 && b2 == 168);
}

// ---------------------------------------------------------------------------------------------
// PORT, PASV and ABOR

void TFtpServer::CommandPORT(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (RefuseWhileMoving(Client, Answer)) return;
    Client->CurCmdType = kCmdPort;
    try {
        int pos = 1;
        int64_t n[6];
        for (auto& v : n) v = ParsePortNumber(Params, pos);
        for (int i = 0; i < 4; ++i)
            if (n[i] > 255) throw platform::Exception(QStringLiteral("Invalid address"));
        if (n[4] > 255 || n[5] > 255) throw platform::Exception(QStringLiteral("Invalid port"));
        const quint32 addr = static_cast<quint32>((n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3]);
        const int64_t port = n[4] * 256 + n[5];
        // Data connections go back to the client itself, never to a third host or to a
        // privileged port of it.
        if (addr != Client->PeerIPv4 || port < 1024 || port > 65535)
            throw platform::Exception(QStringLiteral("Refused address"));
        AbandonWaitingTransfer(Client, QStringLiteral("PORT"));
        if (Client->DataConn.PassiveMode() && !Client->DataSocket()->IsConnected()) {
            // Active mode from now on: the passive listener is no longer wanted.
            ReleasePasvPort(Client);
            Client->DataSocket()->Close();
            Client->DataConn.ForgetPassiveLink();
        }
        Client->DataConn.SetActivePort(
            QStringLiteral("%1.%2.%3.%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]),
            QString::number(port));
        Answer = QStringLiteral("200 Port command successful.");
    } catch (const std::exception&) {
        Answer = QStringLiteral("501 Invalid PORT command.");
    }
}

void TFtpServer::CommandPASV(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    if (RefuseWhileMoving(Client, Answer)) return;
    AbandonWaitingTransfer(Client, QStringLiteral("PASV"));
    TTcpSocket* data = Client->DataSocket();
    try {
        const QString localAddr = Client->GetXAddr();
        ListenPassive(Client);
        const int port = data->LocalPortNumber();
        // A client on this machine is told the loopback address, whatever else is set.
        const quint32 a =
            Client->PeerIPv4 == kLoopback ? kLoopback : PasvAddressFor(Client, localAddr);
        Answer = QStringLiteral("227 Entering Passive Mode (%1,%2,%3,%4,%5,%6).")
                     .arg(a >> 24)
                     .arg((a >> 16) & 0xFF)
                     .arg((a >> 8) & 0xFF)
                     .arg(a & 0xFF)
                     .arg(port / 256)
                     .arg(port % 256);
        Client->DataConn.EnterPassiveMode();
        Client->DataConn.ForgetPassiveLink();
    } catch (const std::exception& e) {
        Answer = QStringLiteral("500 PASV exception: '%1'.").arg(ErrorText(e));
        try {
            if (data->State() == platform::TSocketState::wsListening) ReleasePasvPort(Client);
            data->Close();
        } catch (...) {
            // The reply already tells PASV's failure; the listener's close has nothing to add.
        }
        Client->DataConn.LeavePassiveMode();
    }
}

void TFtpServer::ListenPassive(TFtpCtrlSocket* Client) {
    TTcpSocket* data = Client->DataSocket();
    if (Client->DataConn.PassiveMode()) ReleasePasvPort(Client);
    data->Close();
    Client->DataConn.ForgetPassiveLink();
    data->Addr = QStringLiteral("0.0.0.0");
    data->Port = TakePasvPort();
    data->OnSessionConnected = nullptr;
    data->OnSessionClosed = nullptr;
    data->OnDataAvailable = nullptr;
    data->OnDataSent = nullptr;
    data->OnSessionAvailable = [this, Client](TTcpSocket*, int) { PassiveDataAccepted(Client); };
    // A pool port that something else holds is given back and the next one tried; when none
    // can be had the system picks the port.
    for (int tries = 0;; ++tries) {
        try {
            data->Listen();
            return;
        } catch (...) {
            const bool pooled = data->Port != QLatin1String("0");
            ReleasePasvPort(Client); // the pool port is not kept when it cannot be used
            if (!pooled) throw;
            data->Port = tries < FPasvPortRangeSize ? TakePasvPort() : QStringLiteral("0");
        }
    }
}

quint32 TFtpServer::PasvAddressFor(TFtpCtrlSocket* Client, const QString& LocalAddr) {
    bool use = !PasvIpAddr.isEmpty();
    if (Options.Has(ftpsNoPasvIpAddrInLan) && IsLanAddress(Client->PeerIPv4))
        use = false;
    else if (Options.Has(ftpsNoPasvIpAddrSameSubnet) && InLocalSubnet(Client->PeerIPv4))
        use = false;
    QString addr = PasvIpAddr;
    if (OnPasvIpAddr) {
        OnPasvIpAddr(this, Client, addr, use);
        use = use && !addr.isEmpty();
    }
    return use ? DottedPasvAddress(addr) : QHostAddress(LocalAddr).toIPv4Address();
}

void TFtpServer::PassiveDataAccepted(TFtpCtrlSocket* Client) {
    TTcpSocket* data = Client->DataSocket();
    for (;;) {
        auto sock = data->Accept();
        if (!sock) return;
        // Only the client itself may open its data connection: anybody else is turned away
        // and the listener keeps waiting.
        if (sock.PeerIPv4 != Client->PeerIPv4) {
            LogSessionError(Client, QStringLiteral("data connection refused from ") +
                                        QHostAddress(sock.PeerIPv4).toString());
            continue; // closed as it goes
        }
        const bool awaited = Client->DataConn.AwaitsPassiveConnection();
        const uint8_t type = awaited ? Client->DataConn.XferCmdType() : Client->CurCmdType;
        data->OnSessionAvailable = nullptr;
        data->Adopt(std::move(sock)); // closes the listener: one connection per PASV
        InstallDataHandlers(Client, type);
        Client->DataConn.NotePassiveConnected();
        if (awaited && data->IsConnected()) {
            if (IsUploadCmd(type))
                StorDataConnected(Client, 0);
            else if (IsDownloadCmd(type))
                RetrDataConnected(Client, 0);
        }
        return;
    }
}

void TFtpServer::InstallDataHandlers(TFtpCtrlSocket* Client, uint8_t CmdType) {
    TTcpSocket* data = Client->DataSocket();
    // A passive listener still waiting for its connection keeps its accept handler.
    if (data->State() != platform::TSocketState::wsListening) data->OnSessionAvailable = nullptr;
    // SECURITY: what a client sends up a download's connection is read and dropped; other idle
    // input waits in a bounded buffer (an upload may follow and take it).
    data->DiscardInput = IsDownloadCmd(CmdType);
    if (IsUploadCmd(CmdType)) {
        data->OnSessionConnected = [this, Client](TTcpSocket*, int e) {
            StorDataConnected(Client, e);
        };
        data->OnSessionClosed = [this, Client](TTcpSocket*, int e) {
            ClientStorSessionClosed(Client, e);
        };
        data->OnDataAvailable = [this, Client](TTcpSocket*, int e) { StorDataReceived(Client, e); };
        data->OnDataSent = nullptr;
    } else if (IsDownloadCmd(CmdType)) {
        data->OnSessionConnected = [this, Client](TTcpSocket*, int e) {
            RetrDataConnected(Client, e);
        };
        data->OnSessionClosed = [this, Client](TTcpSocket*, int e) { RetrDataClosed(Client, e); };
        data->OnDataAvailable = nullptr;
        data->OnDataSent = [this, Client](TTcpSocket*, int e) { RetrChunkSent(Client, e); };
    } else {
        // A connection that arrived before its command: nothing is wired yet, but its close
        // still gives the pool port back.
        data->OnSessionConnected = nullptr;
        data->OnDataAvailable = nullptr;
        data->OnDataSent = nullptr;
        data->OnSessionClosed = [this, Client](TTcpSocket*, int) { IdleDataClosed(Client); };
    }
}

void TFtpServer::IdleDataClosed(TFtpCtrlSocket* Client) {
    if (Client->DataConn.PassiveMode()) ReleasePasvPort(Client);
    Client->DataConn.ConnectionGone();
}

void TFtpServer::ArmPassiveStor(TFtpCtrlSocket* Client) {
    InstallDataHandlers(Client, kCmdStor);
    if (Client->DataConn.PassiveConnected()) {
        StorDataConnected(Client, 0);
        // Data that came before the command is taken now.
        TTcpSocket* data = Client->DataSocket();
        for (qint64 left = data->RcvdCount(); left > 0;) {
            StorDataReceived(Client, 0);
            const qint64 now = data->RcvdCount();
            if (now >= left) break;
            left = now;
        }
    } else {
        Client->DataConn.AwaitPassiveConnection();
    }
}

void TFtpServer::ArmPassiveRetr(TFtpCtrlSocket* Client) {
    InstallDataHandlers(Client, kCmdRetr);
    if (Client->DataConn.PassiveConnected())
        RetrDataConnected(Client, 0);
    else
        Client->DataConn.AwaitPassiveConnection();
}

void TFtpServer::StartStorDataConnection(TFtpCtrlSocket* Client) {
    Client->DataConn.Arm();
    NoteTransferTold(Client);
    if (Client->DataConn.PassiveMode()) {
        ArmPassiveStor(Client);
        return;
    }
    TTcpSocket* data = Client->DataSocket();
    data->Addr = Client->DataConn.DataAddr();
    data->Port = Client->DataConn.DataPort();
    data->LocalAddr = Client->GetXAddr();
    data->LocalPort = QStringLiteral("ftp-data");
    InstallDataHandlers(Client, kCmdStor);
    Client->DataConn.BeginConnecting();
    data->Connect();
}

void TFtpServer::StartRetrDataConnection(TFtpCtrlSocket* Client) {
    // Armed since its start was posted.
    if (Client->DataConn.PassiveMode()) {
        ArmPassiveRetr(Client);
        return;
    }
    TTcpSocket* data = Client->DataSocket();
    data->Close();
    data->Addr = Client->DataConn.DataAddr();
    data->Port = Client->DataConn.DataPort();
    data->LocalAddr = Client->GetXAddr();
    data->LocalPort = QStringLiteral("ftp-data");
    InstallDataHandlers(Client, kCmdRetr);
    Client->DataConn.BeginConnecting();
    data->Connect();
}

void TFtpServer::ApplyPassiveRefusal(TFtpCtrlSocket* Client, const TFtpString& Answer, bool) {
    if (Answer.startsWith(QLatin1String("15"))) return;
    // A command that failed after it armed its transfer (an active connection that could not
    // be started, say) has its final reply in Answer: the transfer goes back to idle with it, or
    // it would hold the session's later transfers, and its close, for ever.
    if (ReturnToIdle(Client)) {
        DropDataConnection(Client);
        return;
    }
    if (!Client->DataConn.PassiveMode()) return;
    // The refused command leaves nothing wired behind: a connection kept with the handlers of
    // a transfer that never ran would, when it closes later, end the next transfer's state
    // (its restart offset) as well.
    DropDataConnection(Client);
}

void TFtpServer::DropDataConnection(TFtpCtrlSocket* Client) {
    // The pool port is read from the socket while it is still open.
    if (Client->DataConn.PassiveMode()) ReleasePasvPort(Client);
    Client->DataConn.Reset();
    ReleaseTransferBuffer(Client);
}

void TFtpServer::AbandonWaitingTransfer(TFtpCtrlSocket* Client, const QString& By) {
    const TTransferPhase phase = Client->DataConn.Phase();
    if (phase != TTransferPhase::Armed && phase != TTransferPhase::Connecting) return;
    // The connection it waits for can no longer come: it is answered now, before the command
    // that replaced it, and leaves neither its stream nor its connection to the next transfer.
    DropDataConnection(Client);
    Client->DataConn.SpendRestart();
    FinishTransfer(Client, {TTransferOutcome::Abandoned, By, 0});
}

bool TFtpServer::TransferInProgress(TFtpCtrlSocket* Client) const {
    // A checksum job holds no stream or connection of the session; every other job ends in a
    // transfer (a listing, a compressed download or upload).
    if (Client->ProcessingThread && !Client->ProcessingThread->IsChecksum()) return true;
    switch (Client->DataConn.Phase()) {
    case TTransferPhase::Idle:
        return false;
    case TTransferPhase::Armed:
        return Client->DataConn.StartPending(); // not when it waits for its client
    default:
        return true;
    }
}

bool TFtpServer::TransferRunning(TFtpCtrlSocket* Client) const {
    return TransferInProgress(Client) || !Client->DataConn.Idle();
}

QString TFtpServer::FinalReply(TFtpCtrlSocket* Client, const TTransferOutcome& Outcome) const {
    const TDataChannel& dc = Client->DataConn;
    if (Outcome.Kind == TTransferOutcome::Abandoned)
        return QStringLiteral("425 Can't open data connection; %1 replaced it.")
            .arg(Outcome.Reason);
    // The command that started the transfer decides, whatever the client sent meanwhile.
    if (IsUploadCmd(dc.XferCmdType())) {
        switch (Outcome.Kind) {
        case TTransferOutcome::Aborted:
        case TTransferOutcome::Failed:
            return QStringLiteral("426 Connection closed; %1.").arg(Outcome.Reason);
        case TTransferOutcome::Broken:
            return QStringLiteral("426 Connection closed; transfer aborted. Error %1")
                .arg(Outcome.Reason);
        default:
            if (dc.XferCmdType() == kCmdStou)
                return QStringLiteral("250 '%1': file created.").arg(Client->FileName) +
                       dc.CompressionInfo();
            return QStringLiteral("226 File received ok") + dc.CompressionInfo();
        }
    }
    const QString cannot = QStringLiteral("501 Cannot RETR. %1");
    switch (Outcome.Kind) {
    case TTransferOutcome::Aborted:
        // 426, as for an upload: clients pair the reply of the transfer that ABOR ends by its
        // code, and a 5xx there reads as ABOR's own.
        return QStringLiteral("426 Cannot RETR. %1").arg(Outcome.Reason);
    case TTransferOutcome::Failed:
        return cannot.arg(Outcome.Reason);
    case TTransferOutcome::Broken:
        return cannot.arg(QStringLiteral("Error - ") + Outcome.Reason);
    case TTransferOutcome::Cut:
        // What the client got is not the whole.
        return cannot.arg(QStringLiteral("Data connection closed before the end of the data"));
    default:
        return QStringLiteral("226 File sent ok") + dc.CompressionInfo();
    }
}

void TFtpServer::FinishTransfer(TFtpCtrlSocket* Client, const TTransferOutcome& Outcome) {
    if (!ReturnToIdle(Client)) return; // it had its final reply
    SendAnswer(Client, FinalReply(Client, Outcome));
}

bool TFtpServer::ReturnToIdle(TFtpCtrlSocket* Client) {
    if (!Client->DataConn.EnterIdle()) return false;
    // The lines held for the transfer are offered from the loop: after its final reply.
    Client->ReleaseHeldLines();
    return true;
}

void TFtpServer::NoteDeliveryProgress(TFtpCtrlSocket* Client) {
    // The engine hands a block over only when the system has room for a good part of its send
    // buffer, which grows to megabytes: a slow but steady reader may take data for longer than
    // the time-out before that. What it takes shows in the bytes still pending.
    if (Client->DataConn.PeerTookData(Client->DataSocket()->PendingOutput()))
        Client->LastTick = GetTick();
}

bool TFtpServer::RefuseWhileMoving(TFtpCtrlSocket* Client, TFtpString& Answer) {
    // A new data connection would close the one whose data is on its way (an upload so cut
    // would be answered as complete). One still waiting for its client may be replaced.
    if (!Client->DataConn.DataSessionActive()) return false;
    Answer = kTransferBusy;
    return true;
}

bool TFtpServer::RefuseWhileTransferring(TFtpCtrlSocket* Client, TFtpString& Answer) {
    if (!TransferRunning(Client)) return false;
    // The running transfer is left exactly as it is: same stream, same data connection.
    Answer = kTransferBusy;
    return true;
}

void TFtpServer::CommandABOR(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    TDataChannel& dc = Client->DataConn;
    TTcpSocket* data = Client->DataSocket();
    const QString why = QStringLiteral("ABORT requested by client");
    // A download whose start is posted has had its 150: the start is called off and the download
    // ends here with its reply, also over a connection the client opened before the command.
    if (dc.ClearStartPending() && data->IsConnected())
        InstallDataHandlers(Client, dc.XferCmdType());
    if (dc.CloseDeferred()) {
        // An upload whose connection has closed still writes its last bytes at the pace.
        dc.Stop(why, TTransferOutcome::Aborted);
        const int error = dc.DeferredCloseError();
        dc.DropHeldUpload();
        ClientStorSessionClosed(Client, error);
    } else if (data->IsConnected()) {
        if (!dc.Idle()) dc.Stop(why, TTransferOutcome::Aborted);
        data->Abort(); // the closed handler answers for the transfer at once
    } else if (!dc.Idle()) {
        // A transfer still waiting for its start or its passive connection ends here as well.
        EndWaitingTransfer(Client, why);
    }
    Answer = QStringLiteral("225 ABOR command successful.");
}

void TFtpServer::EndWaitingTransfer(TFtpCtrlSocket* Client, const QString& Why) {
    TDataChannel& dc = Client->DataConn;
    dc.ClearStartPending();
    dc.Stop(Why, TTransferOutcome::Aborted);
    if (dc.PassiveMode()) ReleasePasvPort(Client);
    Client->DataSocket()->Close();
    dc.ForgetPassiveLink();
    dc.SpendRestart();
    CloseFileStreams(Client);
    FinishTransfer(Client, dc.Outcome());
}

bool TFtpServer::QuitMustWait(TFtpCtrlSocket* Client) const {
    if (TransferInProgress(Client)) return true;
    return !Client->DataConn.Idle() && Client->LineEnd() <= Client->TransferToldAt;
}

void TFtpServer::NoteTransferTold(TFtpCtrlSocket* Client) {
    Client->TransferToldAt = Client->BytesArrived();
}

bool TFtpServer::RefuseWithoutDataConnection(TFtpCtrlSocket* Client, TFtpString& Answer) {
    // Without either, an active connection would be made to nowhere after the 150 went out.
    if (Client->DataConn.PassiveMode() || !Client->DataConn.DataAddr().isEmpty()) return false;
    Answer = QStringLiteral("425 Can't open data connection.");
    return true;
}

// ---------------------------------------------------------------------------------------------
// Deferred jobs

void TFtpServer::HandleAbortTransfer(TFtpCtrlSocket* Client) {
    TTcpSocket* data = Client->DataSocket();
    if (data) {
        if (Client->DataConn.PassiveMode()) ReleasePasvPort(Client);
        data->ShutDown(2);
        data->Abort();
    }
    CloseFileStreams(Client);
}

void TFtpServer::HandleCloseData(TFtpCtrlSocket* Client) {
    TTcpSocket* data = Client->DataSocket();
    CloseFileStreams(Client);
    if (data) {
        if (Client->DataConn.PassiveMode()) ReleasePasvPort(Client);
        // Everything has been read: the connection closes once the queued bytes are out (at
        // once when none are), and the closed handler answers without waiting for the client.
        data->Close();
    }
}

void TFtpServer::PostStartSend(TFtpCtrlSocket* Client) {
    Client->DataConn.PostStart();
    NoteTransferTold(Client);
    PostMsg(WM_FTPSRV_START_SEND, Client);
}

void TFtpServer::HandleStartSend(TFtpCtrlSocket* Client) {
    if (!Client->DataConn.ClearStartPending()) return; // called off meanwhile (ABOR)
    try {
        StartRetrDataConnection(Client);
        // A QUIT held while the start was pending may have been sent after the 150: it need
        // not wait for a connection that is not coming.
        if (Client->DataConn.AwaitsPassiveConnection()) Client->ReleaseHeldLines();
    } catch (const std::exception& e) {
        // The 150 reply is out already: the transfer ends with its failure reply.
        Client->DataConn.ForgetPassiveLink();
        CloseFileStreams(Client);
        FinishTransfer(Client, {TTransferOutcome::Failed, HidePath(Client, ErrorText(e)), 0});
    }
}
