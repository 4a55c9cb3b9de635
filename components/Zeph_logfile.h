#pragma once
// TZeph_logfile: appends lines to a log file that it keeps open, mirrors the newest lines in
// memory, optionally stamps each line with the date and time ("<short date> <long time>> text",
// the time left out at exactly midnight), and either lets the file grow (MaxLines 0: the mirror
// keeps the newest 256 lines) or keeps only the newest MaxLines lines in it (rewritten on every
// Add). Lines end with CR LF. A new file is written in UTF-8; an existing file keeps its
// encoding (UTF-8, or Windows-1252 for an old file).
// Every operation takes one re-entrant lock; the events fire on the caller's thread with the lock
// held, so a handler may call back into the component but must not wait for another thread that
// uses it. Failures to open or delete raise platform::Exception ("Failed to open file <name>",
// "Failed to delete <name>"); write failures raise it too, after the line reached the mirror.

#include "components/Zeph_base.h"
#include "platform/datetime.h"
#include "platform/stringlist.h"

#include <QFile>
#include <functional>
#include <memory>
#include <mutex>

class TZeph_logfile : public TZeph_Custom_Component {
public:
    explicit TZeph_logfile(QObject* owner = nullptr);
    ~TZeph_logfile() override;

    // May replace the line before it is stored.
    std::function<void(TZeph_logfile*, QString&)> OnLog;
    // Told the line as stored.
    std::function<void(TZeph_logfile*, const QString&)> AfterLog;
    // The open file was closed.
    std::function<void(TZeph_logfile*)> OnCloseLog;
    // The file cannot be opened; while assigned, Add keeps lines in memory instead of raising.
    std::function<void(TZeph_logfile*)> OnOpenFailed;

    // Opens the named file (after the properties were set, as a form does on loading).
    void Loaded();
    // Logs one line; an empty text is ignored. Line breaks and other control characters in the
    // text become blanks, so one call always makes exactly one line.
    void Add(const QString& text);
    // Closes, deletes and re-creates the file (empty).
    void Clear();
    void CloseLogFile();
    bool LogFileOpen() const;
    // A copy of the mirror, first re-read from the open file (or, while closed, from the named
    // file, waiting up to LinesWaitMs for it); the mirror is then trimmed.
    static constexpr int LinesWaitMs = 2000;
    void Lines(platform::TStringList& list);
    int LineCount() const;
    QString LastMessage() const;
    platform::TDateTime LastTime() const;

    QString Filename() const;
    // A different name closes the open file and opens the new one.
    void SetFilename(const QString& name);
    int MaxLines() const;
    // Negative values are ignored; a new value trims the mirror at once, the file at the next Add.
    void SetMaxLines(int value);
    bool TimeStamp() const;
    void SetTimeStamp(bool value);

private:
    void OpenLogStream();
    // Drops the oldest lines down to the limit (one below it with makeRoom, before an Add).
    void TrimLines(bool makeRoom);
    void CloseLocked();
    // The text in the open file's encoding; with preamble led by its byte-order mark, if any.
    QByteArray Encode(const QString& text, bool preamble) const;
    void ReadMirror();

    mutable std::recursive_mutex FLock;
    QString FFilename;
    std::unique_ptr<QFile> FFile;
    // Encoding of the open file, as its content showed when it was opened.
    enum class TEncoding { Utf8, Utf8Bom, Ansi, Utf16LE, Utf16BE };
    TEncoding FEncoding = TEncoding::Utf8;
    platform::TStringList FLines;
    int FMaxLines = 0;
    bool FTimeStamp = true;
    QString FLastMessage;
    platform::TDateTime FLastTime = 0;
};
