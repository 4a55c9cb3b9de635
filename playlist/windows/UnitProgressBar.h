#pragma once
// The upload progress window: the current song's gauge, the speed, the file count and the whole
// batch's gauge.

#include <QElapsedTimer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vyr {

enum class TWorkMode { Read, Write };

// Upload speed in KB/s; 0 when no time has passed.
double UploadSpeed(std::int64_t bytes, std::int64_t elapsedMs);
// The speed as the window shows it ("500.00 KB/s").
QString UploadSpeedText(double kbPerSecond);

class TUnitProgressBarFrm : public QWidget {
public:
    explicit TUnitProgressBarFrm(QWidget* parent = nullptr);

    // The client's work notifications, delivered on the GUI thread. Only uploads move the gauges.
    void ftpWorkBegin(TWorkMode mode, std::int64_t count);
    void ftpWork(TWorkMode mode, std::int64_t count);
    void btnCancelClick();

    // Stops the running upload; called when the cancel flag is seen during an upload.
    std::function<void()> OnAbort;

    bool UploadCancelled() const { return fUploadCancelled; }
    // Centres the window on the given one; below shownFirst when that window is up.
    void CentreOn(const QWidget* owner, const QWidget* shownFirst = nullptr);

    QLabel* lblSpeed;
    QProgressBar* gCurrentProgress;
    QLabel* lblCount;
    QProgressBar* gWholeProgress;
    QPushButton* btnCancel;

private:
    QElapsedTimer fUploadStartTime;
    std::int64_t fTotal = 0;
    int fScale = 1; // gauges count in int; large files are shown in coarser units
    std::atomic<bool> fUploadCancelled{false};
};

// The window shown while a player re-reads its play lists; driven by the zone control.
class TfrmSinglePgBar : public QWidget {
public:
    explicit TfrmSinglePgBar(QWidget* parent = nullptr);
    // As TUnitProgressBarFrm::CentreOn.
    void CentreOn(const QWidget* owner, const QWidget* shownFirst = nullptr);

    QLabel* lblTips;
    QProgressBar* ProgressBar;
};

} // namespace vyr
