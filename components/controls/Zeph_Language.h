#pragma once
// TZeph_Language: translates the texts of the running application's windows from a language
// file of "Owner.Component.Property=text" lines, and collects the texts a file does not cover.
// The translatable properties are "Title", "Caption", "Text" and "Hint". A widget or action
// that publishes a property of that very name uses it; otherwise they map to Qt's own:
// "Title" the title of a dialog, "Caption" the title of another window or the text or title of
// a button, label, action, group box or menu, "Text" the text of a line edit, "Hint" the tool
// tip. Components are the named objects of the tree under each top-level window; an unnamed
// object in between (a central widget, a layout) passes its children on to its own owner.
// Translated texts are shown as plain text.

#include "components/Zeph_base.h"
#include "platform/stringlist.h"

#include <QList>

class TZeph_Language : public TZeph_Custom_Component {
public:
    explicit TZeph_Language(QObject* owner = nullptr);

    platform::TStringList All;
    platform::TStringList Translations;
    platform::TStringList UnTranslated;

    // Owners walked: the application's top-level windows unless set (for a part of a program).
    QList<QObject*> Roots;
    // Name of the owner of the roots (the application).
    QString RootName;

    bool RetrieveTexts();
    bool OpenLanguage(const QString& AFilename, bool AApplyTexts);
    bool ApplyTexts();
    bool SaveLanguage(const QString& AFilename);
    bool AppendUnTranslated(const QString& AFilename);

    // The value of one translatable property of an object; false when it has none.
    static bool ReadText(const QObject* component, const QString& property, QString& value);
    static bool WriteText(QObject* component, const QString& property, const QString& value);
};
