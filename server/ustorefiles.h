#pragma once
// File helpers shared by the stores: data file names, backup copies, atomic writes and setting a
// damaged file aside.

#include <QByteArray>
#include <QString>

// The data folder (with or without a trailing "/") joined with a file name.
QString DataFilePath(const QString& folder, const QString& name);

// Writes the bytes to a temporary file beside the target, flushes it and renames it over the
// target, so that a crash never leaves a half-written file. True when done.
bool WriteFileAtomic(const QString& path, const QByteArray& bytes);

// Copies the data file, when it exists, to its backup name, replacing an older backup. A copy
// that fails must not stop the save: the result is then the server-log line that tells it (`what`
// names the file), else empty.
QString BackUpDataFile(const QString& path, const QString& backup, const QString& what);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const QString& path, QByteArray& bytes);

// Renames a file that failed to load to the same name followed by ".corrupt" (or ".corrupt.N"
// when that exists), so that the next save cannot overwrite it. Returns the new name, empty
// when the rename failed.
QString SetAsideDamagedFile(const QString& path);

// True when the text may go into an INI value or a ";"-list field without adding lines or items:
// it holds no CR, LF, NUL and, when `listField` is set, no ";".
bool IsSafeStoreText(const QString& text, bool listField);

// The text with CR, LF, NUL, ";" and "=" removed (for client text that ends up in a list value).
QString StripListChars(const QString& text);
