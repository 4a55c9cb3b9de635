// The command table, the dispatcher that turns every command line of a session into a handler
// call (or a refusal), and the reply path.

#include "engine/ftpserver.h"
#include "engine/ftpthread.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cstring>

namespace {

const QString kLoginFirst = QStringLiteral("530 Please login with USER and PASS.");

} // namespace

// ---------------------------------------------------------------------------------------------
// The command table

void TFtpServer::AddCommand(const QString& keyword, TFtpSrvCommandProc proc, bool loginRequired) {
    if (FLastCmd >= CommandTableSize) throw FtpServerException(QStringLiteral("Too many command"));
    FCmdTable.push_back({keyword, proc, loginRequired});
    ++FLastCmd;
}

void TFtpServer::FillCommandTable() {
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

// ---------------------------------------------------------------------------------------------
// Dispatcher and replies

void TFtpServer::SendAnswer(TFtpCtrlSocket* Client, const TFtpString& Answer) {
    QString why;
    try {
        Client->ReqDurMilliSecs = static_cast<int>(TicksSince(Client->ReqStartTick));
        QString answer = Answer;
        TriggerAnswerToClient(Client, answer);
        Client->SendAnswer(EncodeWireText(answer, Client->CurrentCodePage()));
        return;
    } catch (const std::exception& e) {
        why = ErrorText(e);
    } catch (...) {
        why = QStringLiteral("unknown error");
    }
    // A client whose reply is lost would wait for it forever: the session ends instead.
    LogSessionError(Client, QStringLiteral("reply not sent (%1), the session is closed").arg(why));
    Client->Close();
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
