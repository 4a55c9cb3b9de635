// The time-out timer of the server: one pass over the sessions every 5 seconds while the server
// is started, sending the delayed failed-login answers and ending sessions and transfers that
// have been idle for longer than their time-out.

#include "engine/ftpserver.h"
#include "engine/ftpthread.h"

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
                if (TargetReached(Client->Login.DelayAnswerTick)) {
                    Client->Login.DelayAnswerTick = TickNever;
                    Client->FtpState = ftpcWaitingUserCode;
                    if (Client->Login.FailedAttempts < MaxAttempts) {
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
