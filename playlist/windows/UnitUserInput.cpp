/*
 * Asks for a name in a small fixed-border dialog. InputName builds it, Prepare sets the caption,
 * tip, start name, mode and the names in use, and exec waits. OK runs the trimmed text through
 * CheckInputName. Accept closes with success and writes the text back into name, Cancel closes as
 * if cancelled, and Exists keeps the dialog open with a red warning in place of the tip.
 */
#include "playlist/windows/UnitUserInput.h"

#include "playlist/windows/Skin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace vyr {

// In edit mode an unchanged name means nothing to do, so it gives Cancel. Otherwise a non-empty
// name that matches an existing one exactly, case included, gives Exists: with "Rock" in use,
// "rock" is accepted.
TInputVerdict CheckInputName(const QString& trimmed, int mode, const QString& startName,
                             const QStringList& existingNames) {
    if (mode == imEdit && trimmed == startName) return TInputVerdict::Cancel;
    if (!trimmed.isEmpty() && existingNames.contains(trimmed, Qt::CaseSensitive))
        return TInputVerdict::Exists;
    // An empty name closes with OK; the callers refuse it themselves.
    return TInputVerdict::Accept;
}

TUnitUserInputFrm::TUnitUserInputFrm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("UnitUserInputFrm"));
    auto* layout = new QVBoxLayout(this);
    lblTips = new QLabel(this);
    lblTips->setObjectName(QStringLiteral("lblTips"));
    lblTips->setTextFormat(Qt::PlainText);
    edtInput = new QLineEdit(this);
    edtInput->setObjectName(QStringLiteral("edtInput"));
    edtInput->setMinimumWidth(280);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancle = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancle->setObjectName(QStringLiteral("btnCancle"));
    btnCancle->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancle);
    layout->addWidget(lblTips);
    layout->addWidget(edtInput);
    layout->addLayout(buttons);
    // Called after the layout is complete and with no size, so the fixed size is the one the
    // layout asks for.
    UseFixedDialogBorder(this);
    // Enter in the edit box acts as OK (default button), Esc as Cancel (the dialog's reject).
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancle, &QPushButton::clicked, this, &QDialog::reject);
}

void TUnitUserInputFrm::Prepare(const QString& caption, const QString& tip, const QString& name,
                                int mode, const QStringList& existingNames) {
    setWindowTitle(caption);
    lblTips->setText(tip);
    // Clears the red style that an earlier Exists may have left.
    lblTips->setStyleSheet(QString());
    edtInput->setText(name);
    fMode = mode;
    // The start name is kept as given, untrimmed, and in edit mode it is compared with the trimmed
    // text.
    fStartName = name;
    fNames = existingNames;
}

// Leading and trailing whitespace never count: "  Jazz " is checked and returned as "Jazz".
QString TUnitUserInputFrm::Text() const {
    return edtInput->text().trimmed();
}

void TUnitUserInputFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The edit box gets the focus each time the dialog is shown.
    edtInput->setFocus();
}

void TUnitUserInputFrm::btnOKClick() {
    switch (CheckInputName(Text(), fMode, fStartName, fNames)) {
    case TInputVerdict::Accept:
        accept();
        break;
    case TInputVerdict::Cancel:
        reject();
        break;
    case TInputVerdict::Exists:
        lblTips->setText(QStringLiteral("Exists already!"));
        lblTips->setStyleSheet(QStringLiteral("color: red;"));
        break;
    }
}

bool InputName(QWidget* parent, const QString& caption, const QString& tip, QString& name, int mode,
               const QStringList& existingNames) {
    // The dialog is destroyed when InputName returns; name changes only when the dialog closes
    // with Accept.
    auto dialog = std::make_unique<TUnitUserInputFrm>(parent);
    dialog->Prepare(caption, tip, name, mode, existingNames);
    if (dialog->exec() != QDialog::Accepted) return false;
    name = dialog->Text();
    return true;
}

} // namespace vyr
