// File and directory commands of the FTP server: CWD, CDUP, PWD, XPWD, DELE, SIZE, RNFR, RNTO,
// MKD, XMKD, RMD, XRMD, MDTM, MFMT, ALLO and COMB.
//
// Every path a client names comes from PrepareClientPath, which tests it against the home directory
// and offers it to the owner's validation event before anything touches the disk. The file system
// is then reached through the session's operations at the moment of use (ftppaths.cpp): beneath
// the root the path lies in, with "." and ".." resolved on the text, so that neither a ".." behind
// a symbolic link nor a folder swapped since the test can lead anywhere else than inside it.

#include "engine/ftpserver.h"

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A look at a path that tells whether something is there. One that failed for want of a
// descriptor tells nothing: it raises EOutOfDescriptors instead of answering "not there".
bool Look(TFtpServer* Server, TFtpCtrlSocket* Client, const QString& path, struct stat& st,
          bool follow = true) {
    if (Server->StatClientPath(Client, path, st, follow)) return true;
    RaiseIfOutOfDescriptors(errno);
    return false;
}

// The forms of "exists" that the commands need. Links are followed, but for EntryExists, which
// also counts a link whose target is missing.
bool DirExists(TFtpServer* Server, TFtpCtrlSocket* Client, const QString& path) {
    struct stat st {};
    return Look(Server, Client, path, st) && S_ISDIR(st.st_mode);
}

bool FileExists(TFtpServer* Server, TFtpCtrlSocket* Client, const QString& path) {
    struct stat st {};
    return Look(Server, Client, path, st) && !S_ISDIR(st.st_mode);
}

bool FileOrDirExists(TFtpServer* Server, TFtpCtrlSocket* Client, const QString& path) {
    struct stat st {};
    return Look(Server, Client, path, st);
}

bool EntryExists(TFtpServer* Server, TFtpCtrlSocket* Client, const QString& path) {
    struct stat st {};
    return Look(Server, Client, path, st) || Look(Server, Client, path, st, false);
}

// Whether path is the session's home folder or one of its further roots: the same directory,
// however it is named. The roots are the owner's own paths; only path comes from the client.
bool IsSessionRoot(TFtpServer* Server, TFtpCtrlSocket* Client, const QString& path) {
    struct stat st {};
    if (!Look(Server, Client, path, st) || !S_ISDIR(st.st_mode)) return false;
    auto same = [&st](const QString& root) {
        struct stat r {};
        return !root.isEmpty() && ::stat(QFile::encodeName(root).constData(), &r) == 0 &&
               r.st_dev == st.st_dev && r.st_ino == st.st_ino;
    };
    if (same(Client->HomeDir())) return true;
    for (const QString& root : Client->Paths.Roots())
        if (same(root)) return true;
    return false;
}

const QString kMdtmSyntaxError = QStringLiteral("501 Syntax error in MDTM/MFMT parameter.");
const QString kCannotChangeTime =
    QStringLiteral("550 MDTM/MFMT cannot change date/time on this server");

// Reads the parameter of MDTM or MFMT: a time stamp (a run of 14 to 18 digits and points), for
// MDTM optionally followed by a "+" or "-" offset in minutes that makes it UTC (MFMT's is always
// UTC), then blanks and the file name (at most 999 characters). Without such a run the whole
// parameter is the file name and Time stays 0. False when the run is no valid time stamp.
bool ReadTimeParams(const QString& params, bool mfmt, platform::TDateTime& time, bool& utc,
                    QString& fileName) {
    // Both outputs are reset first, so a false return or a parameter without a stamp leaves Time
    // at 0 and utc false.
    time = 0;
    utc = false;
    const qsizetype n = params.size();
    qsizetype run = 0;
    while (run < n && (IsDigitChar(params[run]) || params[run] == QLatin1Char('.'))) ++run;
    qsizetype pos = 0;
    // A run shorter than 14 or longer than 18 is no stamp: pos stays 0, and the whole parameter
    // becomes the file name, digits included. For example, "12345 x" names the file "12345 x".
    if (run >= 14 && run <= 18) {
        time = ParseTimeStamp(params.left(run));
        // A parsed value below 10 counts as an invalid stamp and makes the whole call fail, which
        // the caller answers with the syntax error.
        if (time < 10) return false;
        pos = run;
        // Only signs and digits can follow here, because the run above has already taken every
        // digit up to the first other character.
        while (pos < n && (IsDigitChar(params[pos]) || params[pos] == QLatin1Char('+') ||
                           params[pos] == QLatin1Char('-')))
            ++pos;
        const QString offsetText = params.mid(run, pos - run);
        if (mfmt) {
            // MFMT marks the time as UTC whatever follows the stamp, and its offset text, if any,
            // is never applied.
            utc = true;
        } else if (!offsetText.isEmpty()) {
            utc = true;
            // The offset is in minutes and the time is in days, so it is divided by 1440. "+60"
            // adds 60/1440 ≈ 0.0417, one hour. Only the first four characters are read.
            const int offset = ReadSignedInt(offsetText.left(4));
            if (offset != 0) time += offset / 1440.0;
        }
    }
    while (pos < n && IsBlankChar(params[pos])) ++pos;
    // Blanks between the stamp and the name are skipped. The name may come out empty, which the
    // caller rejects.
    fileName = params.mid(pos, 999);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CWD, CDUP, PWD, XPWD

void TFtpServer::CommandCWD(TFtpCtrlSocket* Client, TFtpString& Keyword, TFtpString& Params,
                            TFtpString& Answer) {
    // The command kind is recorded before the shared CommandChangeDir, which CDUP also reaches.
    Client->CurCmdType = kCmdCwd;
    CommandChangeDir(Client, Keyword, Params, Answer);
}

void TFtpServer::CommandCDUP(TFtpCtrlSocket* Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdCdup;
    // CDUP becomes a change to "..", overwriting the caller's Params, so both commands share one
    // path, its tests and its replies.
    Params = QStringLiteral("..");
    CommandChangeDir(Client, Keyword, Params, Answer);
}

void TFtpServer::CommandChangeDir(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                                  TFtpString& Answer) {
    // SetDirectory changes the session before any test. The old directory is kept so that every
    // refusal and every exception can put it back.
    const QString old = Client->Directory();
    try {
        // Backslashes become forward slashes, and the trimmed text is then resolved against the
        // current directory by SetDirectory.
        Params = ToForwardSlashes(Params);
        Client->SetDirectory(Params.trimmed());
        // The home test's result goes to the owner's change-directory event by reference. The
        // event may overturn it either way before it decides.
        bool allowed = CheckInHomeDir(Client, Client->Directory(), false);
        TriggerChangeDirectory(Client, Client->Directory(), allowed);
        if (!allowed) {
            RestoreDirectory(Client, old);
            Answer = QStringLiteral("501 CWD failed. %1").arg(QStringLiteral("No permission"));
            return;
        }
        bool exists = false;
        {
            const TSecurityContextGuard inContext(this, Client);
            // The directory is looked at under the client's security context. The guard ends with
            // the block, before any reply is built.
            exists = DirExists(this, Client, BuildFilePath(Client, Client->Directory(), QString()));
        }
        // Without the ftpCwdCheck option, any directory that passed the home test is accepted,
        // even a missing one. The home directory itself is always accepted.
        if (!Client->Options().Has(ftpCwdCheck) || exists ||
            Client->Directory() == Client->HomeDir()) {
            Answer = QStringLiteral("250 CWD command successful. \"%1\" is current directory.")
                         .arg(BuildDisplayPath(Client, Client->Directory()));
            return;
        }
        // The reply is built before the restore, so it names the directory that failed rather than
        // the one restored.
        Answer = QStringLiteral("550 CWD Failed to change directory to %1")
                     .arg(BuildDisplayPath(Client, Client->Directory()));
        RestoreDirectory(Client, old);
    } catch (const EOutOfDescriptors& e) {
        // Each catch restores the old directory, so an exception midway never leaves the session
        // in a directory that was not fully tested.
        RestoreDirectory(Client, old);
        Answer = OutOfDescriptorsReply(e);
    } catch (const std::exception& e) {
        RestoreDirectory(Client, old);
        Answer = QStringLiteral("501 CWD failed. %1").arg(ErrorText(e));
    }
}

void TFtpServer::CommandPWD(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client->CurCmdType = kCmdPwd;
    Answer = QStringLiteral("257 \"%1\" is current directory.")
                 .arg(BuildDisplayPath(Client, Client->Directory()));
}

void TFtpServer::CommandXPWD(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    // XPWD answers exactly as PWD. Only the recorded command kind differs.
    Client->CurCmdType = kCmdXpwd;
    Answer = QStringLiteral("257 \"%1\" is current directory.")
                 .arg(BuildDisplayPath(Client, Client->Directory()));
}

// ---------------------------------------------------------------------------------------------
// DELE, SIZE

void TFtpServer::CommandDELE(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdDele;
    QString path;
    // On false, the reply is already in Answer and nothing has touched the disk.
    if (!PrepareClientPath(Client, Params, path,
                           std::bind_front(&TFtpServer::TriggerValidateDele, this, Client),
                           QStringLiteral("550 Cannot delete."), Answer))
        return;
    // The empty parameter is tested only after PrepareClientPath, so the validation event sees
    // empty names too.
    if (Params.isEmpty()) {
        Answer = QStringLiteral("501 Syntax error in parameter.");
        return;
    }
    bool deleted = false;
    {
        const TSecurityContextGuard inContext(this, Client);
        const QString shown = BuildDisplayPath(Client, path);
        // FileExists is false for directories, so DELE on a folder answers 550. Folders are
        // removed by RMD.
        if (!FileExists(this, Client, path)) {
            Answer = QStringLiteral("550 '%1': no such file or directory.").arg(shown);
        } else if (RemoveClientPath(Client, path, false)) {
            deleted = true;
            Answer = QStringLiteral("250 File '%1' deleted.").arg(shown);
        } else {
            Answer = QStringLiteral("450 File '%1' can't be deleted.").arg(shown);
        }
    }
    // The checksum event gets an empty text for the deleted path. It runs only after a removal
    // succeeded, and outside the security context.
    if (deleted) TriggerMd5Calculated(Client, path, QString());
}

void TFtpServer::CommandSIZE(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdSize;
    QString path;
    if (!PrepareClientPath(Client, Params, path,
                           std::bind_front(&TFtpServer::TriggerValidateSize, this, Client),
                           QStringLiteral("501 Permission Denied"), Answer))
        return;
    if (Params.isEmpty()) {
        Answer = QStringLiteral("501 Syntax error in parameter.");
        return;
    }
    try {
        int64_t size = -1;
        {
            const TSecurityContextGuard inContext(this, Client);
            // A negative size means failure. Descriptor exhaustion is raised at once, while errno
            // still belongs to this call.
            size = ClientFileSize(Client, path);
            if (size < 0) RaiseIfOutOfDescriptors(errno);
        }
        // Any other failure, whatever its cause, is answered as "File not found".
        if (size < 0)
            Answer =
                QStringLiteral("550 Command failed: %1.").arg(QStringLiteral("File not found"));
        else
            Answer = QStringLiteral("213 %1").arg(size);
    } catch (const EOutOfDescriptors& e) {
        Answer = OutOfDescriptorsReply(e);
    } catch (const std::exception& e) {
        Answer = QStringLiteral("550 Command failed: %1.").arg(ErrorText(e));
    }
}

// ---------------------------------------------------------------------------------------------
// RNFR, RNTO

void TFtpServer::CommandRNFR(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdRnfr;
    QString path;
    if (!PrepareClientPath(Client, Params, path,
                           std::bind_front(&TFtpServer::TriggerValidateRnFr, this, Client),
                           QStringLiteral("500 Cannot RNFR."), Answer))
        return;
    if (Params.isEmpty()) {
        Answer = QStringLiteral("501 Syntax error in parameter.");
        return;
    }
    {
        const TSecurityContextGuard inContext(this, Client);
        if (FileOrDirExists(this, Client, path)) {
            // The source is kept on the session for the next RNTO. A failed RNFR leaves the
            // earlier FromFileName in place.
            Client->FromFileName = path;
            Answer = QStringLiteral("350 File exists, ready for destination name.");
        } else {
            Answer = QStringLiteral("550 '%1': no such file or directory.")
                         .arg(BuildDisplayPath(Client, path));
        }
    }
}

void TFtpServer::CommandRNTO(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdRnto;
    QString path;
    if (!PrepareClientPath(Client, Params, path,
                           std::bind_front(&TFtpServer::TriggerValidateRnTo, this, Client),
                           QStringLiteral("500 Cannot RNTO."), Answer))
        return;
    if (Params.isEmpty()) {
        Answer = QStringLiteral("501 Syntax error in parameter.");
        return;
    }
    bool moved = false;
    {
        const TSecurityContextGuard inContext(this, Client);
        // EntryExists also counts a link whose target is missing, so RNTO never replaces any
        // existing entry, not even a dangling link.
        if (EntryExists(this, Client, path)) {
            Answer = QStringLiteral("553 '%1': file already exists.")
                         .arg(BuildDisplayPath(Client, path));
        } else if (!FileOrDirExists(this, Client, Client->FromFileName)) {
            Answer = QStringLiteral("550 '%1': no such file or directory.")
                         .arg(BuildDisplayPath(Client, Client->FromFileName));
        } else {
            // ToFileName is set before the move and stays set even when the move fails.
            Client->ToFileName = path;
            moved = MoveClientPath(Client, Client->FromFileName, path);
            if (moved)
                Answer = QStringLiteral("250 File '%1' renamed to '%2'.")
                             .arg(BuildDisplayPath(Client, Client->FromFileName),
                                  BuildDisplayPath(Client, Client->ToFileName));
            else
                Answer = QStringLiteral("450 File '%1' can't be renamed.")
                             .arg(BuildDisplayPath(Client, Client->FromFileName));
        }
    }
    // The checksum event names the new path, and only after a successful move.
    if (moved) TriggerMd5Calculated(Client, path, QString());
}

// ---------------------------------------------------------------------------------------------
// MKD, XMKD, RMD, XRMD

void TFtpServer::CommandMKD(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                            TFtpString& Answer) {
    Client->CurCmdType = kCmdMkd;
    try {
        QString path;
        if (!PrepareClientPath(Client, Params, path,
                               std::bind_front(&TFtpServer::TriggerMakeDirectory, this, Client),
                               QStringLiteral("550 '%1': can't create directory."), Answer))
            return;
        // The displayed name is built before the empty test, so it also exists for a refused empty
        // parameter.
        const QString shown = BuildDisplayPath(Client, path);
        if (Params.isEmpty()) {
            Answer = QStringLiteral("501 Syntax error in parameter.");
            return;
        }
        {
            const TSecurityContextGuard inContext(this, Client);
            // A dangling link of the same name blocks creation as well, because EntryExists counts
            // it.
            if (EntryExists(this, Client, path)) {
                Answer = QStringLiteral("550 '%1': file or directory already exists.").arg(shown);
            } else if (MakeClientDir(Client, path)) {
                Answer = QStringLiteral("257 '%1': directory created.").arg(shown);
            } else {
                // The errno of the failed creation is tested first: descriptor exhaustion gets its
                // own reply, and anything else gets 550.
                RaiseIfOutOfDescriptors(errno);
                Answer = QStringLiteral("550 '%1': can't create directory.").arg(shown);
            }
        }
    } catch (const EOutOfDescriptors& e) {
        Answer = OutOfDescriptorsReply(e);
    } catch (const std::exception& e) {
        // Here the exception's text takes the place of the directory name in the reply.
        Answer = QStringLiteral("550 '%1': can't create directory.").arg(ErrorText(e));
    }
}

void TFtpServer::CommandRMD(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                            TFtpString& Answer) {
    Client->CurCmdType = kCmdRmd;
    QString path;
    if (!PrepareClientPath(Client, Params, path,
                           std::bind_front(&TFtpServer::TriggerValidateRmd, this, Client),
                           QStringLiteral("500 Cannot remove directory."), Answer))
        return;
    if (Params.isEmpty()) {
        Answer = QStringLiteral("501 Syntax error in parameter.");
        return;
    }
    {
        // The existence test, the root test and the removal all run under the client's security
        // context.
        const TSecurityContextGuard inContext(this, Client);
        const QString shown = BuildDisplayPath(Client, path);
        // A root is never removed, empty or not: the session would stand in a folder that is gone.
        if (!DirExists(this, Client, path))
            Answer = QStringLiteral("550 '%1': no such directory.").arg(shown);
        else if (IsSessionRoot(this, Client, path) || !RemoveClientPath(Client, path, true))
            Answer = QStringLiteral("550 '%1': can't remove directory.").arg(shown);
        else
            Answer = QStringLiteral("250 '%1': directory removed.").arg(shown);
    }
}

// ---------------------------------------------------------------------------------------------
// MDTM, MFMT

void TFtpServer::CommandMDTM(TFtpCtrlSocket* Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer) {
    // MDTM and MFMT share this method, and the keyword alone decides which rules apply.
    const bool mfmt = Keyword == QLatin1String("MFMT");
    Client->CurCmdType = mfmt ? kCmdMfmt : kCmdMdtm;
    try {
        platform::TDateTime time = 0;
        bool utc = false;
        QString fileName;
        // A parameter the reader rejects and one that leaves no file name both get the same syntax
        // error.
        if (!ReadTimeParams(Params, mfmt, time, utc, fileName) || fileName.isEmpty()) {
            Answer = kMdtmSyntaxError;
            return;
        }
        // Reads and changes alike stay inside the home directory: not even the existence of a
        // file elsewhere is told.
        const QString denied = QStringLiteral("501 Permission Denied");
        QString path;
        try {
            // No validation event is passed, so only the home test and the owner's raising decide
            // the refusal.
            if (!PrepareClientPath(Client, fileName, path, {}, denied, Answer)) return;
        } catch (const EOutOfDescriptors&) {
            // Descriptor exhaustion is thrown on to the outer catch, which gives it its own reply
            // rather than "Permission Denied".
            throw;
        } catch (const std::exception&) {
            // The owner refuses a path by raising while it is built: a refusal like the home
            // test's, not a failure to change the time.
            Answer = denied;
            return;
        }
        bool exists = false;
        {
            const TSecurityContextGuard inContext(this, Client);
            exists = FileOrDirExists(this, Client, path);
        }
        if (!exists)
            Answer = QStringLiteral("550 '%1': no such file or directory.")
                         .arg(BuildDisplayPath(Client, path));
        else if (time != 0)
            SetModifiedTime(Client, path, time, utc, mfmt, Answer);
        else if (mfmt)
            Answer = kMdtmSyntaxError;
        else
            ReadModifiedTime(Client, path, Answer);
    } catch (const EOutOfDescriptors& e) {
        Answer = OutOfDescriptorsReply(e);
    } catch (const std::exception&) {
        // Every other exception, even on the reading path, is answered with the cannot-change
        // text.
        Answer = kCannotChangeTime;
    }
}

void TFtpServer::SetModifiedTime(TFtpCtrlSocket* Client, QString Path, platform::TDateTime Time,
                                 bool Utc, bool Mfmt, TFtpString& Answer) {
    bool allowed = true;
    // The validation event runs for MDTM with a stamp as well as for MFMT. It starts from allowed
    // = true and may turn it off.
    TriggerValidateMfmt(Client, Path, allowed);
    if (!allowed) {
        Answer = QStringLiteral("501 Permission Denied");
        return;
    }
    bool done = false;
    {
        const TSecurityContextGuard inContext(this, Client);
        // Opening for writing is the permission test: a file without write access keeps its
        // time. Not blocking: a FIFO without a reader would hold the loop.
        const TFd fd = OpenClientPath(Client, Path, O_WRONLY | O_NONBLOCK);
        if (!fd.Valid()) RaiseIfOutOfDescriptors(errno);
        // Utc is true for MFMT and for an MDTM stamp with an offset. Otherwise the time is taken
        // as local.
        done = Utc ? SetFileModifiedUtc(fd.Get(), Time) : SetFileModifiedLocal(fd.Get(), Time);
    }
    if (!done) {
        Answer = kCannotChangeTime;
        return;
    }
    // After a successful change, the checksum event gets an empty text for the path.
    TriggerMd5Calculated(Client, Path, QString());
    // The success code differs: 213 for MFMT and 253 for MDTM with a stamp.
    Answer = Mfmt ? QStringLiteral("213 Date/time changed OK")
                  : QStringLiteral("253 Date/time changed OK");
}

void TFtpServer::ReadModifiedTime(TFtpCtrlSocket* Client, const QString& Path, TFtpString& Answer) {
    QString text;
    {
        const TSecurityContextGuard inContext(this, Client);
        struct stat st {};
        // Look follows links, so a link reports its target's time. An empty text, from a failed
        // look or from the formatter, becomes the 550 reply.
        if (Look(this, Client, Path, st)) text = FileUtcStampText(st);
    }
    if (text.isEmpty())
        Answer = QStringLiteral("550 %1").arg(QStringLiteral("UTC File time retrieval failed"));
    else
        Answer = QStringLiteral("213 %1").arg(text);
}

// ---------------------------------------------------------------------------------------------
// ALLO, COMB

void TFtpServer::CommandALLO(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdAllo;
    // Answer is cleared so that the owner's event refuses simply by filling it in. Any text it
    // leaves is the reply.
    Answer.clear();
    TriggerValidateAllo(Client, Params, Answer);
    if (!Answer.isEmpty()) return;
    uint64_t size = 0;
    int64_t freeBytes = -1;
    try {
        qsizetype i = 0;
        while (i < Params.size() && Params[i] == QLatin1Char(' ')) ++i;
        for (; i < Params.size() && IsDigitChar(Params[i]); ++i) {
            const unsigned digit = Params[i].unicode() - u'0';
            // This keeps size * 10 + digit within uint64_t. With size = 1844674407370955161 and
            // digit 6, the bound (UINT64_MAX - 6) / 10 is 1844674407370955160, so the check
            // throws.
            if (size > (UINT64_MAX - digit) / 10)
                throw platform::Exception(QStringLiteral("Invalid size parameter"));
            size = size * 10 + digit;
        }
        // Free space is measured on the file system of the current directory, which is opened as a
        // path beneath the session's root.
        const TFd dir = OpenClientPath(Client, BuildFilePath(Client, Client->Directory(), {}),
                                       O_PATH | O_DIRECTORY);
        freeBytes = GetFreeBytes(dir.Get());
    } catch (const std::exception&) {
        Answer = QStringLiteral("501 Invalid size parameter.");
        return;
    }
    // When free space is unknown, the command is accepted with 0 bytes available, before the size
    // is even tested.
    if (freeBytes < 0) {
        Answer = QStringLiteral("200 ALLO OK, %1 bytes available.").arg(0);
        return;
    }
    // A size of zero, from "0" or from no digits at all, is refused only when free space is known.
    if (size == 0) {
        Answer = QStringLiteral("501 Invalid size parameter.");
        return;
    }
    // The 128-bit sum cannot overflow, even for a size near UINT64_MAX. The needed bytes must stay
    // strictly below the free bytes, so 5000 needed against 5000 free gets 501.
    const __int128 needed = static_cast<__int128>(size) + AlloExtraSpace;
    if (needed < static_cast<__int128>(freeBytes))
        Answer = QStringLiteral("200 ALLO OK, %1 bytes available.").arg(freeBytes);
    else
        Answer =
            QStringLiteral("501 Insufficient disk space, only %1 bytes available.").arg(freeBytes);
}

void TFtpServer::CommandCOMB(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdComb;
    // The default reply is set before the owner's event. An event that leaves it unchanged leaves
    // COMB not understood.
    Answer = QStringLiteral("500 '%1': command not understood.").arg(QStringLiteral("COMB"));
    TriggerCombine(Client, Params, Answer);
}
