#pragma once
// The communication log window: every command received and every reply sent, as the
// communication log queue hands them over. A timer of its own drains the queue while the window
// shows, so nothing waits in a loop of its own; the timer is the window's child and ends with it.

#include <QWidget>

class QTimer;
class TZeph_grbutton;
class TZeph_memo;

class Tf_communicationlog : public QWidget {
public:
    static constexpr int MaxLines = 200;
    static constexpr int DrainIntervalMs = 250;

    explicit Tf_communicationlog(QWidget* parent = nullptr);
    ~Tf_communicationlog() override;

    TZeph_memo* Zeph_memo1;
    TZeph_grbutton* Zeph_grbutton2;
    QTimer* Timer1;

    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
};
