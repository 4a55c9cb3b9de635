#pragma once
// The name-input dialog that asks for play list names.

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vyr {

enum TInputMode { imAdd = 1, imEdit = 2 };

// What OK does with the trimmed text of the edit box.
enum class TInputVerdict {
    Accept, // close with OK
    Cancel, // close as cancelled (an unchanged name in edit mode)
    Exists, // another list has that name: stay open
};
TInputVerdict CheckInputName(const QString& trimmed, int mode, const QString& startName,
                             const QStringList& existingNames);

class TUnitUserInputFrm : public QDialog {
public:
    explicit TUnitUserInputFrm(QWidget* parent = nullptr);

    void Prepare(const QString& caption, const QString& tip, const QString& name, int mode,
                 const QStringList& existingNames);
    QString Text() const;

    QLabel* lblTips;
    QLineEdit* edtInput;
    QPushButton* btnOK;
    QPushButton* btnCancle;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void btnOKClick();

    int fMode = imAdd;
    QString fStartName;
    QStringList fNames;
};

// Asks for a name. True with the trimmed text in name when the dialog closed with OK; false and
// the name unchanged otherwise. existingNames are the names of the list view's rows.
bool InputName(QWidget* parent, const QString& caption, const QString& tip, QString& name, int mode,
               const QStringList& existingNames);

} // namespace vyr
