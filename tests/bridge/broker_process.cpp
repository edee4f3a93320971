#include "broker_process.h"

#include "loopback_port.h"

#include <QDeadlineTimer>
#include <QFile>

#include <unistd.h>

TBrokerProcess::TBrokerProcess()
{
    // A port nobody holds: bound here, then let go for the broker to take.
    TClosedLoopbackPort free;
    port = free.Port();
    ::close(free.Release());
    process.setProcessChannelMode(QProcess::MergedChannels);
}

TBrokerProcess::~TBrokerProcess()
{
    Stop();
}

bool TBrokerProcess::RequirePassword(const QString& user, const QString& password)
{
    const QString path = folder.filePath(QStringLiteral("passwords"));
    const int status =
        QProcess::execute(QStringLiteral("mosquitto_passwd"),
                          {QStringLiteral("-c"), QStringLiteral("-b"), path, user, password});
    // The broker reads it after it dropped its privileges when started as root.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    if (status != 0)
        return false;
    anonymous = false;
    extra += QStringLiteral("password_file %1\n").arg(path);
    return true;
}

bool TBrokerProcess::Start(int timeoutMs)
{
    Stop();
    output.clear();
    const QString configPath = folder.filePath(QStringLiteral("mosquitto.conf"));
    QFile config(configPath);
    if (!folder.isValid() || port == 0 || !config.open(QIODevice::WriteOnly)) {
        failure = QStringLiteral("cannot write the broker configuration");
        return false;
    }
    config.write(QStringLiteral("listener %1 127.0.0.1\n"
                                "allow_anonymous %3\n"
                                "persistence false\n"
                                "log_dest stderr\n"
                                "%2\n")
                     .arg(port)
                     .arg(extra)
                     .arg(anonymous ? "true" : "false")
                     .toUtf8());
    config.close();
    process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), configPath});
    if (!process.waitForStarted(timeoutMs)) {
        failure = QStringLiteral("cannot start mosquitto: ") + process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!output.contains(QStringLiteral(" running"))) {
        if (process.state() != QProcess::Running || deadline.hasExpired()) {
            failure = QStringLiteral("mosquitto did not start: ") + Output();
            return false;
        }
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        output += QString::fromUtf8(process.readAll());
    }
    return true;
}

void TBrokerProcess::Stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(10000);
    output += QString::fromUtf8(process.readAll());
}

QString TBrokerProcess::Output()
{
    output += QString::fromUtf8(process.readAll());
    return output;
}
