#pragma once
// Base of the library's non-visual components: a version text and a shutdown notification.
// Components are QObjects (without signals of their own); the owner given at creation frees them.

#include <QObject>
#include <QString>
#include <functional>

class TZeph_Custom_Component : public QObject {
public:
    explicit TZeph_Custom_Component(QObject* owner = nullptr) : QObject(owner) {}

    // Release text of the concrete component, set by its constructor.
    QString Version;
    // Fired by SessionEnding() (the desktop session or the process is ending).
    std::function<void(TZeph_Custom_Component*)> OnShutDown;

    // Called by the application when the session ends (commitDataRequest, SIGTERM).
    void SessionEnding() {
        if (OnShutDown) OnShutDown(this);
    }
};
