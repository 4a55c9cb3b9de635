/*
 * Runs the update check and install as a chain of steps, each continuing in the callback of a
 * request, a dialog or a download: RunStart, RunBuild, RunReconnected, RunNotes, RunInstaller,
 * RunAsk, RunSignature, RunVerifyAndStart, and RunEnd for every outcome. fupdating keeps a second
 * run from starting. runDeadline is set at the start of a run, copied into every request's options
 * and reset to forever by RunEnd. The settings are reloaded at each run and at each single-file
 * update. The same request helpers also serve standalone number, file, list and date-based
 * single-file retrievals.
 */
#include "server/update/uupdater.h"

#include "components/Zeph_files.h"
#include "components/Zeph_strings.h"
#include "platform/version.h"
#include "server/update/uupdateproto.h"
#include "server/usettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTime>
#include <algorithm>
#include <cmath>

namespace {

// Largest signature file accepted (an Ed25519 signature is 64 bytes).
constexpr int64_t MaxSignatureSize = 4096;
// Largest change notes accepted: a few lines shown in a message box. The notes carry no
// signature, so anyone on the path could otherwise make the window read and lay out as much text
// as the installer's cap allows.
constexpr int64_t MaxNotesSize = 64 * 1024;
// Most lines and characters of change notes shown in the message box; a longer text is cut and
// says so.
constexpr int MaxNotesLines = 60;
constexpr qsizetype MaxNotesChars = 6000;

// Appends the slash only when it is missing: "a" becomes "a/", while "a/" stays as it is.
QString WithSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

TUpdater::TUpdater(TUpdateView& updateView, QObject* parent) : QObject(parent), view(updateView) {
    fbuild = platform::VersionBuild;
    fmainpath = GetMainPath();
    // The folder of a new temporary file; the file itself is not needed.
    const QString temp = TempFileName();
    // When no temporary name can be had, the main path serves as the folder for temporary
    // downloads such as the change notes.
    if (!temp.isEmpty()) {
        ftempfolder = WithSlash(QFileInfo(temp).absolutePath());
        QFile::remove(temp);
    } else {
        ftempfolder = fmainpath;
    }
    // The installer is started with an empty argument list through startDetached, so it runs by
    // itself and is not waited for. Both actions are members and can be replaced after
    // construction.
    startProgram = [](const QString& program) { return QProcess::startDetached(program, {}); };
    quitProgram = [] { QCoreApplication::quit(); };
    LoadUpdateSettings();
}

void TUpdater::LoadUpdateSettings() {
    const TSettingsValues s = GetSettingsCopy();
    fupdatehost = s.updatehost;
    // A port outside the 16-bit range is refused (0 never connects) rather than cut down to one
    // that may belong to another server.
    fupdateport = s.updateport > 0 && s.updateport <= 65535 ? quint16(s.updateport) : 0;
    fpublickey = s.updatepublickey;
    // The requests read a negative cap as none; a negative setting refuses every download
    // instead, so a slip in the settings never lifts the limit.
    fsizecap = std::max(s.updatemaxsize, 0);
}

// With addDateTime the log line reads like "14:03:07> Failed to connect.". The caption gets the
// text without the time.
void TUpdater::AddToUpdateLog(const QString& text, bool addDateTime, bool updateCaption) {
    const QString line = addDateTime ? QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                                           QStringLiteral("> ") + text
                                     : text;
    view.AddLogLine(line);
    if (updateCaption) view.SetCaption(text);
}

// noComments makes any status count as accepted, and nothing is logged. Otherwise only the exact
// bytes "YES" pass, and any other status is logged with its meaning.
bool TUpdater::YesResponse(const QByteArray& status, bool noComments) {
    if (noComments || status == "YES") return true;
    AddToUpdateLog(UpdateStatusText(status));
    return false;
}

// Every request built here carries the same runDeadline, so all the requests of one run stop by
// the same moment.
TUpdateRequestOptions TUpdater::Options(const QString& command, const QString& argument) const {
    TUpdateRequestOptions o;
    o.host = fupdatehost;
    o.port = fupdateport;
    o.header = fheadername;
    o.command = command;
    o.argument = argument;
    o.sizeCap = fsizecap;
    o.readTimeoutMs = replyTimeoutMs;
    o.minBytesPerSecond = minDownloadRate;
    o.rateWindowMs = rateWindowMs;
    o.runDeadline = runDeadline;
    return o;
}

// The caller may set onSent, onSize and onProgress on the returned pointer right after Start,
// because the request acts only when the event loop runs.
TUpdateRequest* TUpdater::Send(const TUpdateRequestOptions& options,
                               TUpdateRequest::DoneHandler done) {
    auto* request = new TUpdateRequest(this); // owned by this updater until it deletes itself
    request->Start(options, std::move(done));
    return request;
}

void TUpdater::RetrieveNumber(const QString& command, const QString& filename, bool noMessages,
                              std::function<void(bool, int64_t)> done) {
    // A connect failure gets its own log line. A refused status ends with (false, 0) after
    // YesResponse has logged it.
    Send(Options(command, filename), [this, noMessages, done](const TUpdateReply& r) {
        if (r.failure == TUpdateReply::Failure::Connect) {
            if (!noMessages) AddToUpdateLog(QStringLiteral("Failed to connect."));
            done(false, 0);
            return;
        }
        if (!YesResponse(r.status, noMessages)) {
            done(false, 0);
            return;
        }
        bool ok = false;
        // The number line is trimmed and read as 64-bit. " 1234 " gives 1234, while "12a" fails
        // the parse and reports (false, 0). Success needs both a complete reply and a good parse.
        const int64_t number = r.value.trimmed().toLongLong(&ok);
        done(r.Ok() && ok, ok ? number : 0);
    });
}

void TUpdater::RetrieveBuild(const QString& filename, bool noMessages,
                             std::function<void(bool, int)> done) {
    RetrieveNumber(QStringLiteral("GETBUILD"), filename, noMessages,
                   [done](bool ok, int64_t build) {
                       // A build outside the int range is reported as a failure with 0, not cut
                       // down: 3000000000 gives (false, 0).
                       const bool fits = build >= INT32_MIN && build <= INT32_MAX;
                       done(ok && fits, fits ? int(build) : 0);
                   });
}

void TUpdater::RetrieveDate(const QString& filename, bool noMessage,
                            std::function<void(bool, int64_t)> done) {
    RetrieveNumber(QStringLiteral("GETDATE"), filename, noMessage, std::move(done));
}

void TUpdater::DownloadFile(const QString& filename, const QString& toPath,
                            TDateTime newDateForFile, bool doNotCombinePaths, bool noComments,
                            std::function<void(bool, const QString&)> done) {
    if (toPath.isEmpty() || filename.isEmpty() || fheadername.isEmpty()) {
        if (!noComments) AddToUpdateLog(QStringLiteral("Insufficient request data"));
        done(false, {});
        return;
    }
    // With doNotCombinePaths only the file-name part of filename is put into toPath: "bin/app.exe"
    // into "/tmp" gives "/tmp/app.exe".
    const QString target = doNotCombinePaths ? WithSlash(toPath) + QFileInfo(filename).fileName()
                                             : MergePath(toPath, filename);
    Download(filename, target, newDateForFile, noComments, fsizecap, std::move(done));
}

void TUpdater::Download(const QString& filename, const QString& target, TDateTime newDateForFile,
                        bool noComments, int64_t cap,
                        std::function<void(bool, const QString&)> done) {
    const QString name = QFileInfo(target).fileName();
    TUpdateRequestOptions o = Options(QStringLiteral("GETFILE"), filename);
    o.target = target;
    o.sizeCap = cap;
    o.acceptAnyStatus = noComments;
    // fdownloading stays true while this download is outstanding and is cleared first in its
    // handler.
    fdownloading = true;
    auto* request =
        Send(o, [this, name, target, newDateForFile, noComments, done](const TUpdateReply& r) {
            fdownloading = false;
            using F = TUpdateReply::Failure;
            switch (r.failure) {
            case F::None:
                if (!noComments)
                    AddToUpdateLog(name + QStringLiteral(" completed (") + FormatByteSize(r.size) +
                                   QLatin1Char(')'));
                // A date of 0 leaves the downloaded file's date as the file system set it.
                if (newDateForFile != 0) SetFileDateTime(target, newDateForFile);
                done(true, target);
                return;
            case F::Connect:
                if (!noComments) AddToUpdateLog(QStringLiteral("Failed to connect."));
                break;
            case F::Status:
                if (!noComments && !YesResponse(r.status, false))
                    AddToUpdateLog(QStringLiteral("Failed to download ") + name);
                break;
            case F::SizeLine:
                if (!noComments)
                    AddToUpdateLog(QStringLiteral("Failed to read ") + name +
                                   QStringLiteral(" filesize"));
                break;
            // Refused sizes and folder failures are logged even when noComments is set.
            case F::SizeRefused:
                AddToUpdateLog(QStringLiteral("Refused to download ") + name +
                               QStringLiteral(": ") + r.why);
                break;
            case F::Folder:
                AddToUpdateLog(QStringLiteral("Cannot create target folder ") + r.folder +
                               QLatin1Char('.'));
                break;
            case F::Value:
            case F::File:
            case F::Short:
                if (!noComments) AddToUpdateLog(QStringLiteral("Error downloading ") + name);
                break;
            }
            // Failures still pass the target path, so RunNotes and RunVerifyAndStart can remove
            // what is at that path.
            done(false, target);
        });
    // onSize logs once the size is accepted. onProgress then moves the progress bar and caption
    // after each chunk written.
    request->onSize = [this, name, noComments](int64_t) {
        if (!noComments)
            AddToUpdateLog(QStringLiteral("Downloading ") + name + QStringLiteral(".."));
    };
    request->onProgress = [this](int64_t total, int64_t written) {
        ShowDownloadProgress(total, written);
    };
}

void TUpdater::ShowDownloadProgress(int64_t total, int64_t written) {
    view.SetProgress(written, total);
    view.SetCaption(FormatByteSize(written) + QStringLiteral(" of ") + FormatByteSize(total));
}

void TUpdater::RetrieveList(const QString& fileMask, bool noMessages, QChar separator,
                            std::function<void(bool, const QStringList&)> done) {
    platform::TStringList masks;
    SplitText(fileMask, masks, separator);
    // The masks are split by separator and queried one after another through RetrieveListFrom.
    RetrieveListFrom(masks.Items(), noMessages, false, {}, std::move(done));
}

// The recursion runs through request callbacks: each call takes the first mask from its own copy
// and passes the rest on. A connect failure stops at once with the result so far. A refused status
// or an incomplete reply skips to the next mask and keeps found and list.
void TUpdater::RetrieveListFrom(QStringList masks, bool noMessages, bool found, QStringList list,
                                std::function<void(bool, const QStringList&)> done) {
    if (masks.isEmpty()) {
        done(found, list);
        return;
    }
    const QString mask = masks.takeFirst();
    auto* request =
        Send(Options(QStringLiteral("GETLIST"), mask), [=, this](const TUpdateReply& r) {
            if (r.failure == TUpdateReply::Failure::Connect) {
                if (!noMessages) AddToUpdateLog(QStringLiteral("Failed to connect."));
                done(found, list); // the result so far
                return;
            }
            if (r.status != "YES" || !r.Ok()) {
                if (!noMessages) {
                    if (r.status != "YES") YesResponse(r.status, false);
                    AddToUpdateLog(QStringLiteral("Failed to retrieve files listing."));
                }
                RetrieveListFrom(masks, noMessages, found, list, done);
                return;
            }
            // Each accepted mask replaces what an earlier one found.
            QStringList names;
            // Only the mask's file-name part is matched, and names from the server that do not
            // match it are dropped.
            const QString pattern = QFileInfo(mask).fileName();
            for (const QString& n : r.names)
                if (MatchWildcardLiteral(pattern, n, true)) names << n;
            if (!noMessages)
                AddToUpdateLog(QStringLiteral("List of files received (") +
                               QString::number(names.size()) + QStringLiteral(")."));
            RetrieveListFrom(masks, noMessages, true, names, done);
        });
    // The log line is written once the request lines have gone out, not when the reply comes.
    request->onSent = [this, mask, noMessages] {
        if (!noMessages)
            AddToUpdateLog(QStringLiteral("File list request sent (") + mask +
                           QStringLiteral(")."));
    };
}

// Compares whole numbers: the local date-time floored against the server's day number. For
// example, a local 45000.75 becomes 45000, so server day 45001 downloads and 45000 does not. A
// missing local file gives -1, so any server day of 0 or more downloads.
void TUpdater::UpdateIndividualFile(const QString& individualFile, const QString& targetFolder,
                                    bool showMessages, std::function<void(bool)> done) {
    LoadUpdateSettings();
    view.ClearLog();
    AddToUpdateLog(QStringLiteral("Checking updates for ") + individualFile + QStringLiteral(".."));
    const QString local = WithSlash(targetFolder) + QFileInfo(individualFile).fileName();
    const TDateTime stamp = QFileInfo::exists(local) ? GetFileDateTime(local) : -1;
    const int64_t localDay = stamp < 0 ? -1 : int64_t(std::floor(stamp));
    RetrieveDate(individualFile, !showMessages, [=, this](bool ok, int64_t serverDay) {
        if (!ok) {
            AddToUpdateLog(QStringLiteral("Failed to retrieve date."));
            done(false);
            return;
        }
        if (localDay >= serverDay) {
            AddToUpdateLog(QStringLiteral("No updates available."));
            done(false);
            return;
        }
        AddToUpdateLog(QStringLiteral("Downloading update.."));
        // The download goes into local's folder without combining paths, so the target is local
        // itself. Its date is set to serverDay, so the next check finds the days equal and
        // downloads nothing.
        DownloadFile(individualFile, QFileInfo(local).absolutePath(), TDateTime(serverDay), true,
                     !showMessages, [=, this](bool got, const QString&) {
                         if (got)
                             AddToUpdateLog(QStringLiteral("Update downloaded to ") + targetFolder +
                                            QLatin1Char('.'));
                         else
                             AddToUpdateLog(QStringLiteral("Failed to download ") + individualFile +
                                            QLatin1Char('.'));
                         done(got);
                     });
    });
}

// A check-only run: result is kept in checkResult and called by RunEnd with fupdateavailable.
// While a run is going on, it answers false at once.
void TUpdater::UpdateAvailable(std::function<void(bool)> result) {
    if (fupdating) {
        result(false);
        return;
    }
    fcheckforupdates = true;
    checkResult = std::move(result);
    RunStart();
}

// A full run, which downloads and offers the installer when a newer build exists.
void TUpdater::FormActivate() {
    if (fupdating) return;
    fcheckforupdates = false;
    fupdateavailable = false;
    RunStart();
}

void TUpdater::RunStart() {
    if (fupdating) return;
    LoadUpdateSettings();
    fupdating = true;
    fupdateavailable = false;
    // Every request of this run must end within runLimitMs of this point.
    runDeadline = QDeadlineTimer(runLimitMs);
    view.SetProgress(0, 100);
    view.ClearLog();
    AddToUpdateLog(QStringLiteral("Checking updates on ") + fupdatehost + QLatin1Char(':') +
                   QString::number(fupdateport) + QStringLiteral(".."));
    RetrieveBuild(finstallerfile, false, [this](bool ok, int build) { RunBuild(ok, build); });
}

void TUpdater::RunBuild(bool ok, int build) {
    if (!ok) {
        AddToUpdateLog(QStringLiteral("Failed to retrieve build number."));
        RunEnd(false);
        return;
    }
    // The offered build is kept so that the signature is later checked against this very build.
    fofferedbuild = build;
    fupdateavailable = UpdateIsNewer(fbuild, build);
    AddToUpdateLog((fupdateavailable ? QStringLiteral("Update available (b")
                                     : QStringLiteral("No update available (b")) +
                   QString::number(build) + QStringLiteral(")."));
    // A check-only run, or a build that is not newer, ends here with a full progress bar.
    if (fcheckforupdates || !fupdateavailable) {
        RunEnd(true);
        return;
    }
    // An empty command only connects, so an Ok reply just shows that the server can still be
    // reached.
    Send(Options(QString(), QString()), [this](const TUpdateReply& r) { RunReconnected(r); });
}

void TUpdater::RunReconnected(const TUpdateReply& reply) {
    if (!reply.Ok()) {
        AddToUpdateLog(QStringLiteral("Failed to re-connect."));
        RunEnd(false);
        return;
    }
    // The notes cap is the smaller of the settings cap and 64 KiB. A settings cap of 0 gives 0, so
    // only empty notes are accepted.
    const int64_t cap = std::min(fsizecap, MaxNotesSize);
    Download(fappnotesfile, MergePath(ftempfolder, fappnotesfile), 0, true, cap,
             [this](bool ok, const QString& file) { RunNotes(ok, file); });
}

void TUpdater::RunNotes(bool ok, const QString& notesFile) {
    platform::TStringList notes;
    // Notes are shown only when they were downloaded, loaded and have more than one line. The file
    // is removed on both paths.
    if (ok && LoadListRetry(notesFile, notes, false, 0) && notes.Count() > 1) {
        AddToUpdateLog(QStringLiteral("Change notes downloaded."));
        QFile::remove(notesFile);
        QString text;
        int shown = 0;
        qsizetype cut = 0; // characters left out of the last line shown
        // The loop stops at the first line that was cut, at MaxNotesLines lines, or at the end.
        // For example, with 5990 characters taken (CR LF included), a 30-character line keeps 10,
        // so cut is 20 and the loop ends.
        while (shown < notes.Count() && shown < MaxNotesLines && cut == 0) {
            const QString& line = notes[shown++];
            qsizetype keep =
                std::min(line.size(), std::max<qsizetype>(0, MaxNotesChars - text.size()));
            // Never half a character.
            if (keep > 0 && keep < line.size() && line[keep - 1].isHighSurrogate()) --keep;
            cut = line.size() - keep;
            text += line.left(keep) + QStringLiteral("\r\n");
        }
        if (cut > 0)
            text += QStringLiteral("(") + QString::number(cut) +
                    QStringLiteral(" more characters not shown)\r\n");
        // The cut line counts as shown, so only the lines after it are counted here.
        if (shown < notes.Count())
            text += QStringLiteral("(") + QString::number(notes.Count() - shown) +
                    QStringLiteral(" more lines not shown)\r\n");
        // The installer download starts only after the user closes the notes.
        view.Inform(text, [this] { RunInstaller(); });
        return;
    }
    if (!notesFile.isEmpty()) QFile::remove(notesFile);
    RunInstaller();
}

void TUpdater::RunInstaller() {
    // The installer goes under fmainpath. A failure still ends with a full progress bar.
    DownloadFile(finstallerfile, fmainpath, 0, false, false, [this](bool ok, const QString& file) {
        if (!ok) {
            AddToUpdateLog(QStringLiteral("Failed to download update."));
            RunEnd(true);
            return;
        }
        RunAsk(file);
    });
}

// The signature is fetched only after the user says yes. Declining leaves the installer where it
// was saved and ends the run.
void TUpdater::RunAsk(const QString& installer) {
    AddToUpdateLog(QStringLiteral("Update Downloaded."));
    view.Ask(QStringLiteral("Run ") + QFileInfo(installer).fileName() + QStringLiteral(" now?"),
             [this, installer](bool yes) {
                 if (yes) {
                     RunSignature(installer);
                     return;
                 }
                 const QString folder = QFileInfo(installer).absolutePath();
                 AddToUpdateLog(QStringLiteral("Update saved to ") + folder);
                 view.Inform(QStringLiteral("Update saved to\r") + folder,
                             [this] { RunEnd(true); });
             });
}

void TUpdater::RunSignature(const QString& installer) {
    // The detached signature travels beside the installer on the server.
    const QString sigName = finstallerfile + QStringLiteral(".sig");
    // The signature download is capped at MaxSignatureSize and saved beside the installer as its
    // name plus ".sig".
    Download(sigName, installer + QStringLiteral(".sig"), 0, false, MaxSignatureSize,
             [this, installer](bool ok, const QString& sigFile) {
                 RunVerifyAndStart(installer, ok, sigFile);
             });
}

void TUpdater::RunVerifyAndStart(const QString& installer, bool gotSignature,
                                 const QString& sigFile) {
    QByteArray signature;
    if (gotSignature) {
        QFile f(sigFile);
        // At most MaxSignatureSize bytes are read. The signature file is removed whether or not it
        // arrived.
        if (f.open(QIODevice::ReadOnly)) signature = f.read(MaxSignatureSize);
    }
    QFile::remove(sigFile);
    QString why;
    // The checks run in order (build not newer, no signature, signature not matching), and the
    // first that fails gives the reason logged.
    if (!UpdateIsNewer(fbuild, fofferedbuild)) {
        why = QStringLiteral("build ") + QString::number(fofferedbuild) +
              QStringLiteral(" is not newer than this one");
    } else if (!gotSignature) {
        why = QStringLiteral("its signature could not be downloaded");
    } else if (VerifyInstallerSignature(installer, signature, fpublickey, fheadername,
                                        finstallerfile, fofferedbuild, why)) {
        // SECURITY: only an installer signed as this very file and the build offered (newer
        // than the running one) is made executable and started, by its full path and without a
        // shell.
        QFile::setPermissions(installer, QFile::permissions(installer) | QFileDevice::ExeOwner);
        // RunEnd runs before quitProgram, so checkResult and onRunFinished are called before the
        // application quits.
        if (startProgram(QFileInfo(installer).absoluteFilePath())) {
            RunEnd(true);
            quitProgram();
            return;
        }
        AddToUpdateLog(QStringLiteral("Failed to start ") + installer);
        RunEnd(true);
        return;
    }
    AddToUpdateLog(QStringLiteral("Update not started: ") + why + QLatin1Char('.'));
    RunEnd(true);
}

// checkResult is moved out and cleared before it is called, and fupdating is already false. So a
// callback that starts a new check through UpdateAvailable installs its own handler and is not
// refused.
void TUpdater::RunEnd(bool fullProgress) {
    if (fullProgress) view.SetProgress(100, 100);
    fupdating = false;
    runDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    if (checkResult) {
        auto result = std::move(checkResult);
        checkResult = nullptr;
        result(fupdateavailable);
    }
    if (onRunFinished) onRunFinished();
}
