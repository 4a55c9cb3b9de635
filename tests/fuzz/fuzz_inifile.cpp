// Fuzz target: the INI reader on any file content. Every section, key and typed value is read;
// a file saved from what was read must read back to the same text.

#include "platform/inifile.h"

#include "tests/fuzz/fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using fuzzsupport::Check;

// One folder serves the whole process. The static is made on the first call and lives until exit,
// and each run overwrites the same file inside it.
const QTemporaryDir& Folder() {
    static QTemporaryDir dir(fuzzsupport::ScratchTemplate());
    return dir;
}

// Truncate keeps a shorter input from leaving the tail of an earlier, longer one in the file; the
// result of the write is not checked.
void WriteFile(const QString& path, const uint8_t* data, size_t size) {
    QFile f(path);
    Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input file");
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
}

// Every section and key that the listing calls return must also be found by the lookup calls. Each
// typed reader runs on each key only for its parsing; the results are dropped, so only a crash or
// a failed check counts.
void ReadEverything(const platform::TIniFile& ini) {
    for (const QString& section : ini.ReadSections()) {
        Check(ini.SectionExists(section), "listed section not found");
        platform::TStringList values;
        ini.ReadSectionValues(section, values);
        for (const QString& key : ini.ReadSection(section)) {
            Check(ini.ValueExists(section, key), "listed key not found");
            ini.ReadString(section, key, QString());
            ini.ReadInteger(section, key, 0);
            ini.ReadInt64(section, key, 0);
            ini.ReadBool(section, key, false);
            ini.ReadFloat(section, key, 0);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const QString path = QDir(Folder().path()).filePath(QStringLiteral("Fuzz.ini"));
    const QString backup = path + QStringLiteral(".BAK");
    WriteFile(path, data, size);

    platform::TIniFile ini(path);
    Check(!ini.LoadFailed(), "an existing file failed to load");
    ReadEverything(ini);
    // The text as first loaded is kept before the writes below change it, for the SetText round
    // trip at the end.
    const QString text = ini.Text();

    // A changed value goes into its place; the rest stays as read.
    const QStringList sections = ini.ReadSections();
    // If the input has a section with a key, the first key of the first section gets 42 and must
    // read back as 42 at once.
    if (!sections.isEmpty()) {
        const QStringList keys = ini.ReadSection(sections.front());
        if (!keys.isEmpty()) {
            ini.WriteInteger(sections.front(), keys.front(), 42);
            Check(ini.ReadInteger(sections.front(), keys.front(), 0) == 42, "written value lost");
        }
    }
    // This key is written whether or not the input already had a section named "fuzz".
    ini.WriteString(QStringLiteral("fuzz"), QStringLiteral("key"), QStringLiteral("value"));

    // The backup path goes to UpdateFile. A fresh reader then loads the saved file, and its text
    // must equal the text held in memory.
    Check(ini.UpdateFile(backup), "save failed");
    platform::TIniFile saved(path);
    Check(saved.Text() == ini.Text(), "saved file reads back differently");
    Check(saved.ReadString(QStringLiteral("fuzz"), QStringLiteral("key"), QString()) ==
              QLatin1String("value"),
          "appended key lost");

    // A reader with no file must give back exactly the text of the file as first loaded, by
    // SetText alone.
    platform::TIniFile again;
    again.SetText(text);
    Check(again.Text() == text, "text of the read file reads back differently");
    // The backup is removed so that the next run starts from the input file alone.
    QFile::remove(backup);
    return 0;
}
