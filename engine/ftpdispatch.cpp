// The command table, the dispatcher that turns every command line of a session into a handler
// call (or a refusal), and the reply path.

#include "engine/ftpserver.h"
#include "engine/ftpthread.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cstring>

namespace {

const QString kLoginFirst = QStringLiteral("530 Please login with USER and PASS.");

// Switches a session that detects its code page to UTF-8 at its first line of valid UTF-8 that
// is not plain ASCII; true when it did.
bool SwitchToUtf8(TFtpCtrlSocket* Client, const QByteArray& bytes) {
    if (Client->CurrentCodePage() == platform::CP_UTF8 ||
        !Client->Options().Has(ftpAutoDetectCodePage))
        return false;
    const bool high = std::any_of(bytes.begin(), bytes.end(),
                                  [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
    if (!high || !platform::IsValidUtf8(bytes)) return false;
    Client->SetOptions(Client->Options().With(ftpUtf8On));
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The command table

void TFtpServer::AddCommand(const QString& keyword, TFtpSrvCommandProc proc, bool loginRequired) {
    if (FLastCmd >= CommandTableSize) throw FtpServerException(QStringLiteral("Too many command"));
    FCmdTable.push_back({keyword, proc, loginRequired});
    ++FLastCmd;
}

void TFtpServer::FillCommandTable() {
    // Keyword, handler, whether it needs a login, whether it waits for a running transfer.
    struct TEntry {
        const char* KeyWord;
        TFtpSrvCommandProc Proc;
        bool LoginRequired;
        bool WaitsForTransfer;
    };
    static const TEntry kCommands[] = {
        {"PORT", &TFtpServer::CommandPORT, true, true},
        {"STOR", &TFtpServer::CommandSTOR, true, true},
        {"RETR", &TFtpServer::CommandRETR, true, true},
        {"CWD", &TFtpServer::CommandCWD, true, false},
        {"XPWD", &TFtpServer::CommandXPWD, true, false},
        {"PWD", &TFtpServer::CommandPWD, true, false},
        {"USER", &TFtpServer::CommandUSER, false, false},
        {"PASS", &TFtpServer::CommandPASS, false, false},
        {"LIST", &TFtpServer::CommandLIST, true, true},
        {"NLST", &TFtpServer::CommandNLST, true, true},
        {"TYPE", &TFtpServer::CommandTYPE, true, false},
        {"SYST", &TFtpServer::CommandSYST, true, false},
        {"QUIT", &TFtpServer::CommandQUIT, false, true},
        {"DELE", &TFtpServer::CommandDELE, true, false},
        {"SIZE", &TFtpServer::CommandSIZE, true, false},
        {"REST", &TFtpServer::CommandREST, true, true},
        {"RNFR", &TFtpServer::CommandRNFR, true, false},
        {"RNTO", &TFtpServer::CommandRNTO, true, false},
        {"MKD", &TFtpServer::CommandMKD, true, false},
        {"RMD", &TFtpServer::CommandRMD, true, false},
        {"ABOR", &TFtpServer::CommandABOR, false, false},
        {"PASV", &TFtpServer::CommandPASV, true, true},
        {"NOOP", &TFtpServer::CommandNOOP, false, false},
        {"CDUP", &TFtpServer::CommandCDUP, true, false},
        {"APPE", &TFtpServer::CommandAPPE, true, true},
        {"STRU", &TFtpServer::CommandSTRU, false, false},
        {"XMKD", &TFtpServer::CommandMKD, true, false},
        {"XRMD", &TFtpServer::CommandRMD, true, false},
        {"MDTM", &TFtpServer::CommandMDTM, true, false},
        {"MODE", &TFtpServer::CommandMODE, true, false},
        {"OVER", &TFtpServer::CommandOVER, false, false},
        {"STOU", &TFtpServer::CommandSTOU, true, true},
        {"FEAT", &TFtpServer::CommandFEAT, true, false},
        {"MLST", &TFtpServer::CommandMLST, true, false},
        {"MLSD", &TFtpServer::CommandMLSD, true, true},
        {"MFMT", &TFtpServer::CommandMDTM, true, false},
        {"MD5", &TFtpServer::CommandMD5, true, false},
        {"XCRC", &TFtpServer::CommandXCRC, true, false},
        {"XMD5", &TFtpServer::CommandMD5, true, false},
        {"ALLO", &TFtpServer::CommandALLO, true, false},
        {"CLNT", &TFtpServer::CommandCLNT, true, false},
        {"OPTS", &TFtpServer::CommandOPTS, true, false},
        {"SITE PSWD", &TFtpServer::CommandSitePaswd, true, false},
        {"SITE EXEC", &TFtpServer::CommandSiteExec, true, false},
        {"SITE INDEX", &TFtpServer::CommandSiteIndex, true, true},
        {"SITE ZONE", &TFtpServer::CommandSiteZone, true, false},
        {"SITE MSG", &TFtpServer::CommandSiteMsg, true, false},
        {"SITE CMLSD", &TFtpServer::CommandSiteCmlsd, true, true},
        {"SITE DMLSD", &TFtpServer::CommandSiteDmlsd, true, true},
        {"COMB", &TFtpServer::CommandCOMB, true, false},
        {"XCMLSD", &TFtpServer::CommandXCMLSD, true, true},
        {"XDMLSD", &TFtpServer::CommandXDMLSD, true, true},
        {"HOST", &TFtpServer::CommandHOST, false, false},
        {"REIN", &TFtpServer::CommandREIN, false, false},
        {"LANG", &TFtpServer::CommandLANG, true, false},
    };
    FCmdTable.reserve(CommandTableSize);
    for (const TEntry& e : kCommands) {
        AddCommand(QString::fromLatin1(e.KeyWord), e.Proc, e.LoginRequired);
        FCmdTable.back().WaitsForTransfer = e.WaitsForTransfer;
    }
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

void TFtpServer::SendPreparedAnswer(TFtpCtrlSocket* Client, const QString& Text,
                                    const QByteArray& Bytes) {
    QString why;
    try {
        Client->ReqDurMilliSecs = static_cast<int>(TicksSince(Client->ReqStartTick));
        if (OnAnswerToClient) {
            const QString text = Text.isEmpty() ? DecodeWireText(Bytes.left(Bytes.size() - 2),
                                                                 Client->CurrentCodePage())
                                                : Text;
            QString answer = text;
            TriggerAnswerToClient(Client, answer);
            if (!answer.isSharedWith(text)) {
                Client->SendAnswer(EncodeWireText(answer, Client->CurrentCodePage()));
                return;
            }
        }
        Client->SendAnswerBytes(Bytes);
        return;
    } catch (const std::exception& e) {
        why = ErrorText(e);
    } catch (...) {
        why = QStringLiteral("unknown error");
    }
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
    if (Keyword == QLatin1String("QUIT")) return QuitMustWait(Client);
    // A line that already waited was sent before the client could see how the command ahead of
    // it went: it follows that command's transfer, also one that still waits for the client to
    // open its passive connection. A line sent later is answered now (a transfer command is
    // refused while the connection is in use).
    if (!Client->OfferingHeldLine() || !TransferRunning(Client)) return false;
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
        Client->Paths.NewCommand();
        if (SwitchToUtf8(Client, bytes))
            SplitCommandLine(bytes, Client->CurrentCodePage(), keyword, params);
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
        RunCommand(Client, keyword, params);
    } catch (const EOutOfDescriptors& e) {
        // No descriptor was left for a step of the command: refused for now, the session and
        // the server go on.
        SendAnswer(Client, OutOfDescriptorsReply(e));
    } catch (const std::exception& e) {
        // The refusal of a command: its reply is the error's message.
        SendAnswer(Client, "501 " + WithoutLineBreaks(ErrorText(e)));
    }
}

void TFtpServer::RunCommand(TFtpCtrlSocket* Client, TFtpString& Keyword, TFtpString& Params) {
    for (int i = 0; i < FLastCmd; ++i) {
        const TFtpSrvCommandTableItem& item = FCmdTable[static_cast<size_t>(i)];
        if (item.KeyWord != Keyword) continue;
        Client->CurCmdType = static_cast<uint8_t>(i);
        Client->AnswerDelayed = false;
        QString answer;
        if (item.LoginRequired && Client->FtpState != ftpcReady)
            answer = kLoginFirst;
        else
            (this->*item.Proc)(Client, Keyword, Params, answer);
        if (!Client->AnswerDelayed) SendAnswer(Client, answer);
        return;
    }
    SendAnswer(Client, QStringLiteral("500 '%1': command not understood.").arg(Keyword));
}
