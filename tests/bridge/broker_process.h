#pragma once

// A real Mosquitto broker for tests and benchmarks, on 127.0.0.1 and a free
// port, with a configuration file of its own (listener on loopback only, no
// persistence). Start() returns once the broker says it runs; Stop() kills
// it by its own process handle; Start() again reuses the same port.
//
//   TBrokerProcess broker;
//   QVERIFY2(broker.Start(), qPrintable(broker.Failure()));
//   ... --broker 127.0.0.1:<broker.Port()> ...

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TBrokerProcess
{
public:
    TBrokerProcess();
    ~TBrokerProcess();
    TBrokerProcess(const TBrokerProcess&) = delete;
    TBrokerProcess& operator=(const TBrokerProcess&) = delete;

    // `extraConfig` lines are appended to the configuration (e.g. a
    // password_file line); they apply from the next Start().
    void SetExtraConfig(const QString& extraConfig) { extra = extraConfig; }
    // Adds a user with a password (mosquitto_passwd) and refuses clients
    // without one, from the next Start(). False when the file cannot be made.
    bool RequirePassword(const QString& user, const QString& password);
    bool Start(int timeoutMs = 10000);
    void Stop();
    quint16 Port() const { return port; }
    QString Failure() const { return failure; }
    // Everything the broker printed so far.
    QString Output();
    // The folder the configuration lives in, for files the test adds.
    QString Folder() const { return folder.path(); }

private:
    QTemporaryDir folder;
    QProcess process;
    QString extra;
    bool anonymous = true;
    QString failure;
    QString output;
    quint16 port = 0;
};
