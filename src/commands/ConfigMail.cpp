#include "ConfigMail.h"

#include "CInstallSettings.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// xdg-email returns once the mail program has the message; some mail programs keep it until
// their window closes, and a compose window that is still open has taken the message.
constexpr auto kAnswerWait = 20s;

} // namespace

namespace ConfigMail {

QStringList Arguments(const QString &recipient, const QString &subject, const QString &path)
{
    QStringList arguments{QStringLiteral("--utf8"), QStringLiteral("--subject"), subject,
                          QStringLiteral("--attach"), QFileInfo(path).absoluteFilePath()};
    if (!recipient.isEmpty())
        arguments << recipient;
    return arguments;
}

} // namespace ConfigMail

bool SendConfigByMail(QWidget *owner, const QString &path, const QString &subject)
{
    if (path.isEmpty() || !owner)
        return false;
    return SendConfigByMail(owner, path, subject, CInstallSettings().SupportEmail());
}

bool SendConfigByMail(QWidget *owner, const QString &path, const QString &subject,
                      const QString &recipient)
{
    if (path.isEmpty() || !owner)
        return false;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty())
        return false;
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, ConfigMail::Arguments(recipient, subject, path));
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    if (!process->waitForFinished(int(std::chrono::milliseconds(kAnswerWait).count()))) {
        // Leave it running with the mail program; it goes when it ends.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        return true;
    }
    const bool taken = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    delete process;
    return taken;
}
