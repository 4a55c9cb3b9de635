#pragma once
// The settings dialog without its widgets: which control shows which settings field on which
// page, the checks of Apply and the one commit that follows them.

#include "server/usettings.h"

#include <QString>
#include <functional>
#include <variant>
#include <vector>

class TZeph_logfile;

enum class TSettingsPage { General, Anonymous, Log, DomainAliases, FileControl, Banned, Ssl, Web };
constexpr int SettingsPageCount = 8;
QString SettingsPageCaption(TSettingsPage page);

using TSettingsField =
    std::variant<int TSettingsValues::*, bool TSettingsValues::*, QString TSettingsValues::*>;

// What a control brings besides its box.
enum class TControlExtra {
    None,
    Hidden,       // neither label nor box is shown
    FolderBrowse, // "Browse" picks a folder
    LogFilePick,  // "..." picks the log file
    Certificate,  // "Browse" picks a certificate file
    Secret,       // a masked box
    NoteBelow,    // the text after the box is a note on the boxes above it: it goes under them
};

// One control of a page and the field it shows and sets; a text field may be a number.
struct TSettingsControl {
    TSettingsPage page;
    const char* caption;
    TSettingsField field;
    const char* hint = "";
    TControlExtra extra = TControlExtra::None;
    const char* suffix = ""; // text after the box
};

// Every single-value control of the dialog, page by page in tab order.
const std::vector<TSettingsControl>& SettingsControls();

// The message of the first Apply check that fails, or empty.
QString CheckSettings(const TSettingsValues& values);

enum class TApplyResult { Done, Refused, SaveFailed };

// Apply: under the settings lock, a copy of the settings gets the dialog's values (store), is
// checked and only then replaces the settings in one assignment; the log file component (may be
// null) takes the new log file name and line limit. Then the domain aliases and the settings are
// saved, the settings file readable by its owner only. Refused sets message to the check's text.
TApplyResult ApplySettings(const std::function<void(TSettingsValues&)>& store,
                           TZeph_logfile* logfile, QString& message);

// The ";"-list the dialog stores: its edited items, and after them every item that others added
// to the stored list since the dialog showed it (current holds the list as it is now) unless the
// edited list already names it. Bans that the server makes while the dialog is open survive.
QString KeepItemsAddedMeanwhile(const QString& shown, const QString& current,
                                const QString& edited);

// Messages of the dialog.
inline const char* const SaveFailedMessage = "Failed to save applied settings.";
inline const char* const RegistryFailedMessage =
    "Error writing to windows registry (run on startup).";
inline const char* const LogFileMissingMessage = "Log file does not exist.";
// The run-at-start entry's name.
inline const char* const RunAtStartName = "Ostrel";
