/*
 * Starts a helper program asynchronously and turns its end into a single boolean callback. The
 * connections received by the process itself delete it, while those received by context report the
 * result and vanish with context, so cleanup still happens when nobody is left to tell.
 */
#include "commands/WatchedProcess.h"

#include <QObject>
#include <QProcess>
#include <QStandardPaths>

void StartWatched(const QString &name, const QStringList &arguments, QObject *context,
                  std::function<void(bool)> done)
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        QMetaObject::invokeMethod(
            context, [done] { done(false); }, Qt::QueuedConnection);
        return;
    }
    // Not a child of context: the program may well outlive the window that started it.
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process](QProcess::ProcessError error) {
                         // A process that failed to start emits no finished signal, so it must be
                         // deleted here. Other errors, such as a crash, are followed by finished;
                         // acting on them too would report twice.
                         if (error == QProcess::FailedToStart)
                             process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, context,
                     [done](int code, QProcess::ExitStatus status) {
                         done(status == QProcess::NormalExit && code == 0);
                     });
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [done](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             done(false);
                     });
    process->start(program, arguments);
}
