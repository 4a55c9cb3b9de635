#pragma once
// TZeph_registry: small registry tasks. The registry is a file-backed store,
// $XDG_CONFIG_HOME/zeph-registry.ini (default ~/.config), one section per key named
// "<root>\<key>", one typed value per line. Every operation reads the store afresh and writes it
// back atomically; nothing stays open between calls.
// The run-at-start operations work on the desktop's autostart entry
// $XDG_CONFIG_HOME/autostart/<display name>.desktop. The file-type operations write the store
// and the desktop's association as well: a desktop entry in $XDG_DATA_HOME/applications, the
// type in $XDG_CONFIG_HOME/mimeapps.list (and, for an extension the desktop does not know, a
// type of its own in $XDG_DATA_HOME/mime). Uninstaller entries and desktop lock policies have
// no counterpart on this system: they live in the store alone.

#include "components/Zeph_base.h"

#include <QString>

enum troottype {
    _HKEY_CLASSES_ROOT,
    _HKEY_CURRENT_USER,
    _HKEY_LOCAL_MACHINE,
    _HKEY_USERS,
    _HKEY_CURRENT_CONFIG
};
enum taccesstype { as_all, as_write, as_read, as_query };

class TZeph_registry : public TZeph_Custom_Component {
public:
    explicit TZeph_registry(QObject* owner = nullptr);

    troottype Root = _HKEY_CURRENT_USER;
    QString Key;
    // as_read and as_query open keys for reading only: a write then raises platform::Exception
    // "Failed to set data for '<name>'".
    taccesstype Access = as_all;

    // Typed values under Root\Key; true when the key could be opened (created for writes).
    bool WriteString(const QString& fitem, const QString& fvalue);
    bool WriteInt(const QString& fitem, int fvalue);
    bool WriteFloat(const QString& fitem, double fvalue); // 8 bytes of binary data
    bool WriteBool(const QString& fitem, bool fvalue);    // the integer 1 or 0
    // Reads need an existing key. A missing text reads as empty; a missing or mistyped number,
    // float or flag raises platform::Exception "Invalid data type for '<name>'".
    bool ReadString(const QString& fitem, QString& fvalue);
    bool ReadInt(const QString& fitem, int& fvalue);
    bool ReadFloat(const QString& fitem, double& fvalue);
    bool ReadBool(const QString& fitem, bool& fvalue);
    // True only when the value existed and was deleted.
    bool DeleteItem(const QString& fitem);
    bool KeyExists();
    // Removes Key with its values and every key below it; true when it existed.
    bool DeleteKey();

    // Run at start: writes the autostart entry for an existing program file (false when the
    // file is missing or the display name cannot be a file name).
    bool RunOnWinStartupSet(const QString& displayname, const QString& filename);
    bool RunOnWinStartupDelete(const QString& displayname);
    bool RunOnWinStartupExists(const QString& displayname);

    // The uninstaller entry: a value named displayname under the local machine's Uninstall key,
    // written only when the uninstaller file exists. Delete takes that value and a sub key of
    // that name away; true when either existed.
    bool UninstallerSet(const QString& displayname, const QString& uninstaller);
    bool UninstallerDelete(const QString& displayname);
    // The program of the extension's open command (with or without the dot): the text between
    // the first two double quotes of a quoted command, the whole command otherwise. Without an
    // open command in the store, the program (the first argument of Exec) of the desktop's
    // default application for the extension's type, as the mimeapps.list files name it; empty
    // when neither knows one.
    QString GetExeByExtension(const QString& extension);
    // The extension (without its dot) opens with the program, which becomes the desktop's
    // default for the type.
    bool RegisterFileType(const QString& extName, const QString& appName);
    // A further command of the type, under the menu text; on the desktop one more program of
    // the type's "Open With" list.
    bool RegisterFileTypeCommand(const QString& fileExtension, const QString& menuItemText,
                                 const QString& target);
    bool UnRegisterFileTypeCommand(const QString& fileExtension, const QString& menuItemText);
    // "yes" enables, "no" disables the task manager, the start menu's changes, closing and
    // logging off (the current user's policy values); any other text writes nothing.
    void EnableCTRLALTDEL(const QString& YesNo);

    // The store file and the autostart folder.
    static QString StoreFileName();
    static QString AutostartFolder();

private:
    QString Section() const;
    bool CanWrite() const { return Access == as_all || Access == as_write; }
    bool WriteRaw(const QString& fitem, const QString& typed);
    bool ReadRaw(const QString& fitem, QString& typed, bool& found);
};
