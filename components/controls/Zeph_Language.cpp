/*
 * Collects the user-visible texts of named Qt objects into name=value lines, loads a translation
 * file and writes its texts back onto the objects. Walk and WalkRoots visit every named object
 * under Roots, or under the top-level widgets when Roots is empty, and build lines named
 * "owner.name.property". QtProperty maps the four property names onto a real Qt property.
 * RetrieveTexts fills All; OpenLanguage rebuilds All and merges the loaded Translations into it.
 * ApplyTexts, which needs All filled, writes the translations and collects the missing ones in
 * UnTranslated for AppendUnTranslated.
 */
#include "components/controls/Zeph_Language.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

namespace {

const char* const kProperties[] = {"Title", "Caption", "Text", "Hint"};

bool IsDigitsOnly(const QString& s) {
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// The Qt property that stands for a translatable property of this object, or nullptr.
const char* QtProperty(const QObject* o, const QString& property) {
    // The function returns string literals rather than own.constData(), because own is freed on
    // return. An object with a property of exactly this name uses that property. Otherwise Title
    // maps only for dialog windows, and Caption for other windows, buttons, labels, actions, group
    // boxes and menus.
    const QByteArray own = property.toLatin1();
    if (o->metaObject()->indexOfProperty(own.constData()) >= 0) {
        if (property == QLatin1String("Title")) return "Title";
        if (property == QLatin1String("Caption")) return "Caption";
        if (property == QLatin1String("Text")) return "Text";
        return "Hint";
    }
    const auto* w = qobject_cast<const QWidget*>(o);
    const bool window = w != nullptr && w->isWindow();
    if (property == QLatin1String("Title"))
        return window && qobject_cast<const QDialog*>(o) ? "windowTitle" : nullptr;
    if (property == QLatin1String("Caption")) {
        if (window) return qobject_cast<const QDialog*>(o) ? nullptr : "windowTitle";
        if (qobject_cast<const QAbstractButton*>(o) || qobject_cast<const QLabel*>(o) ||
            qobject_cast<const QAction*>(o))
            return "text";
        if (qobject_cast<const QGroupBox*>(o) || qobject_cast<const QMenu*>(o)) return "title";
        return nullptr;
    }
    if (property == QLatin1String("Text"))
        return qobject_cast<const QLineEdit*>(o) ? "text" : nullptr;
    if (property == QLatin1String("Hint"))
        return w != nullptr || qobject_cast<const QAction*>(o) ? "toolTip" : nullptr;
    return nullptr;
}

// Hints are kept whatever they say. Other texts are skipped when they only repeat the object's
// name or consist of digits alone, and any text that is empty or "-" is skipped.
bool Collectable(const QString& property, const QString& value, const QString& name) {
    if (value.isEmpty() || value == QLatin1String("-")) return false;
    if (property == QLatin1String("Hint")) return true;
    return value != name && !IsDigitsOnly(value);
}

// Calls visit(line name, component, property) for every translatable property of every named
// component under the owner, depth first in child order.
template <class Visit>
void Walk(const QString& ownerName, const QObject* owner, const Visit& visit) {
    for (QObject* k : owner->children()) {
        const QString name = k->objectName();
        // Objects without a name of their own (and Qt's internal parts) pass their children on.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) {
            Walk(ownerName, k, visit);
            continue;
        }
        for (const char* property : kProperties)
            visit(ownerName + QLatin1Char('.') + name + QLatin1Char('.') + QLatin1String(property),
                  k, QString::fromLatin1(property));
        // Children are named relative to this component: a button "Ok" in a group box "Box" gives
        // "Box.Ok.Caption", and an unnamed frame between them is passed over.
        Walk(name, k, visit);
    }
}

} // namespace

TZeph_Language::TZeph_Language(QObject* owner) : TZeph_Custom_Component(owner) {
    Version = QStringLiteral("1.0");
}

bool TZeph_Language::ReadText(const QObject* component, const QString& property, QString& value) {
    const char* qt = QtProperty(component, property);
    if (qt == nullptr) return false;
    value = component->property(qt).toString();
    return true;
}

bool TZeph_Language::WriteText(QObject* component, const QString& property, const QString& value) {
    const char* qt = QtProperty(component, property);
    if (qt == nullptr) return false;
    // A language file is outside text: a label shows it as it is, never as markup.
    if (auto* label = qobject_cast<QLabel*>(component);
        label != nullptr && label->textFormat() == Qt::AutoText)
        label->setTextFormat(Qt::PlainText);
    return component->setProperty(qt, value);
}

namespace {

template <class Visit> void WalkRoots(const TZeph_Language& lang, const Visit& visit) {
    QList<QObject*> roots = lang.Roots;
    if (roots.isEmpty())
        for (QWidget* w : QApplication::topLevelWidgets()) roots.append(w);
    // The roots act as the components of one owner, the application.
    for (QObject* root : roots) {
        const QString name = root->objectName();
        // An unnamed root is skipped together with all its children, unlike unnamed objects
        // further down.
        if (name.isEmpty()) continue;
        for (const char* property : kProperties)
            visit(lang.RootName + QLatin1Char('.') + name + QLatin1Char('.') +
                      QLatin1String(property),
                  root, QString::fromLatin1(property));
        Walk(name, root, visit);
    }
}

} // namespace

bool TZeph_Language::RetrieveTexts() {
    All.Clear();
    WalkRoots(*this, [this](const QString& line, QObject* k, const QString& property) {
        QString value;
        if (ReadText(k, property, value) && Collectable(property, value, k->objectName()))
            All.Add(line + QLatin1Char('=') + value);
    });
    return true;
}

bool TZeph_Language::OpenLanguage(const QString& AFilename, bool AApplyTexts) {
    // All is rebuilt from the live texts first, so names without a translation keep their current
    // text.
    RetrieveTexts();
    Translations.Clear();
    // A missing file is not an error and leaves Translations empty; only a failed load returns
    // false.
    if (QFile::exists(AFilename) && !Translations.LoadFromFile(AFilename)) return false;
    for (QString& line : Translations.Items())
        line.replace(QLatin1String(" = "), QLatin1String("="));
    for (int i = 0; i < Translations.Count(); ++i) {
        const QString name = Translations.Names(i);
        if (!name.isEmpty()) All.SetValue(name, Translations.ValueFromIndex(i));
    }
    if (AApplyTexts) ApplyTexts();
    return true;
}

bool TZeph_Language::ApplyTexts() {
    UnTranslated.Clear();
    WalkRoots(*this, [this](const QString& line, QObject* k, const QString& property) {
        const int inAll = All.IndexOfName(line);
        QString current;
        if (inAll < 0 || !ReadText(k, property, current)) return;
        const int at = Translations.IndexOfName(line);
        if (at < 0) {
            // The entry holds the text from All, that is the current or merged value, ready to be
            // appended to the language file.
            UnTranslated.Add(line + QLatin1Char('=') + All.ValueFromIndex(inAll));
            return;
        }
        const QString value = Translations.ValueFromIndex(at);
        // An empty translation leaves the object's current text in place.
        if (!value.isEmpty()) WriteText(k, property, value);
    });
    return true;
}

bool TZeph_Language::SaveLanguage(const QString& AFilename) {
    return All.SaveToFile(AFilename);
}

bool TZeph_Language::AppendUnTranslated(const QString& AFilename) {
    if (UnTranslated.IsEmpty()) return false;
    // Lines are only appended when the first untranslated name is not yet in Translations, so a
    // second call without reopening adds them once. The file written is Translations, not All.
    if (Translations.IndexOfName(UnTranslated.Names(0)) < 0)
        for (const QString& line : UnTranslated) Translations.Add(line);
    return Translations.SaveToFile(AFilename);
}
