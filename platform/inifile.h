#pragma once
// TIniFile: an INI file with the semantics of the Windows profile functions, held in memory.
// - Section and key names compare without regard to case; blanks around names and values are
//   dropped.
// - Values are taken verbatim: no quoting, no list splitting; ";" and "," stay part of a value.
//   A line whose first non-blank character is ";" is a comment line.
// - Writing changes the first matching key in place or appends the key to its section; a new
//   section is appended at the end. Other sections, their order, comments and unknown lines
//   are kept.
// - Nothing reaches the disk until UpdateFile(), which writes atomically.
// Reading a file: a UTF-8 BOM is honoured, otherwise UTF-8, falling back to Windows-1252.
// Writing: UTF-8 without BOM, lines ended by CR LF.
// Not thread-safe: the owner guards it.

#include "platform/stringlist.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace platform {

class TIniFile {
public:
    // Reads the file when it exists; a missing file gives an empty INI. LoadFailed() tells
    // whether an existing file could not be read.
    explicit TIniFile(const QString& fileName);
    // An INI not tied to a file (UpdateFile() then fails); fill it with SetText().
    TIniFile() = default;

    const QString& FileName() const { return FFileName; }
    bool LoadFailed() const { return FLoadFailed; }
    // Whether anything was written since the load or the last successful UpdateFile().
    bool Modified() const { return FModified; }

    // In-memory text: replaces the content / gives the text UpdateFile() would write.
    void SetText(const QString& text);
    QString Text() const;

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Decimal (or "$"/"0x" hexadecimal) integers; the default when missing or not a number.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    void WriteInteger(const QString& section, const QString& key, int value);
    int64_t ReadInt64(const QString& section, const QString& key, int64_t def) const;
    void WriteInt64(const QString& section, const QString& key, int64_t value);
    // Any integer other than 0 is true; written as "1" / "0".
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    void WriteBool(const QString& section, const QString& key, bool value);
    // Floats with the process-wide decimal separator (FloatToStr / TryStrToFloat).
    double ReadFloat(const QString& section, const QString& key, double def) const;
    void WriteFloat(const QString& section, const QString& key, double value);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Keys of the section in file order (first occurrence of each).
    void ReadSection(const QString& section, TStringList& keys) const;
    QStringList ReadSection(const QString& section) const;
    // Section names in file order.
    void ReadSections(TStringList& sections) const;
    QStringList ReadSections() const;
    // "name=value" lines of the section in file order.
    void ReadSectionValues(const QString& section, TStringList& values) const;
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);

    // Saves to FileName(). When backupName is not empty and the file exists, the file is first
    // copied to backupName (replacing an older copy). The text is written to a temporary file
    // in the same folder, which is then renamed over the target. False on any failure; the
    // target is then untouched.
    bool UpdateFile(const QString& backupName = QString());

private:
    struct Line {
        QString key;   // empty for a comment or unknown line
        QString value; // the value, or the raw line when key is empty
    };
    struct Section {
        QString name; // empty for the lines before the first section header
        bool header = true;
        std::vector<Line> lines;
    };

    const Section* FindSection(const QString& name) const;
    Section* FindSection(const QString& name);
    const Line* FindLine(const QString& section, const QString& key) const;

    QString FFileName;
    std::vector<Section> FSections;
    bool FLoadFailed = false;
    bool FModified = false;
};

// Copies a file through a temporary file in the target's folder renamed over the target.
// False on failure (the target is then untouched).
bool CopyFileAtomic(const QString& source, const QString& target);

} // namespace platform
