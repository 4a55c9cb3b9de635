#pragma once
// TZeph_processlimit: lets a program run once per user. Loaded() takes an exclusive lock on
// "<Instance>.lock" in the runtime folder ($XDG_RUNTIME_DIR); when another process holds it,
// Exists is true and OnExists fires. The holder also listens on the local socket
// "<Instance>.sock" beside it, where a later start sends "activate" (ActivateOther) to bring
// the running program to the front. The lock ends with the process, however it ends.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLocalServer;

class TZeph_processlimit : public QObject {
public:
    explicit TZeph_processlimit(QObject* owner = nullptr);
    ~TZeph_processlimit() override;

    QString Version;
    // Name of the instance; characters outside letters, digits, ".", "_" and "-" become "_" in
    // the file names.
    QString Instance = QStringLiteral("SingleInstance");
    bool Exists() const { return FExists; }
    std::function<void(TZeph_processlimit*)> OnExists;
    // The holder's answer to "activate": the window brought to the front, then OnActivate.
    QPointer<QWidget> Window;
    std::function<void(TZeph_processlimit*)> OnActivate;

    // Takes the lock (after Instance was set, as a form does on loading).
    void Loaded();
    // From a process that found Exists: asks the holder to come forward. True when the request
    // was delivered.
    bool ActivateOther(int timeoutMs = 3000) const;

    // Files of an instance name in the runtime folder.
    static QString LockPath(const QString& instance);
    static QString SocketPath(const QString& instance);

private:
    void Listen();
    void Activate();

    int FLockFd = -1;
    bool FExists = false;
    std::unique_ptr<QLocalServer> FServer;
    int FClients = 0;
};
