/*
 * Builds the xdg-email command line and the text for sending by hand, and starts the mail program.
 * The shorter SendConfigByMail looks up the support address in the installation's settings and
 * passes everything on to the longer one, which turns it into arguments and leaves the run and the
 * call of done to StartWatched.
 */
#include "commands/ConfigMail.h"

#include "config/CInstallSettings.h"

#include "commands/WatchedProcess.h"

#include <QDir>
#include <QFileInfo>

namespace ConfigMail {

QStringList Arguments(const QString &recipient, const QString &subject, const QString &path)
{
    // The path is made absolute because another program opens the file, and its working folder
    // need not be this one's.
    QStringList arguments{QStringLiteral("--utf8"), QStringLiteral("--subject"), subject,
                          QStringLiteral("--attach"), QFileInfo(path).absoluteFilePath()};
    // An empty recipient is left out altogether; appended, it would reach xdg-email as an empty
    // address argument.
    if (!recipient.isEmpty())
        arguments << recipient;
    return arguments;
}

QString HandSendingText(const QString &path, const QString &recipient)
{
    // The empty path is tested first, since an absolute path made from it would name a folder
    // rather than say that nothing was saved.
    const QString file = path.isEmpty()
                             ? QStringLiteral("none (the settings have not been saved to a file)")
                             : QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QString address =
        recipient.isEmpty() ? QStringLiteral("none (no address is set for support)") : recipient;
    // Both values go in through one arg call, so a %2 within a file name is not taken for the
    // address marker.
    return QStringLiteral("Configuration file: %1\nSupport address: %2").arg(file, address);
}

} // namespace ConfigMail

bool SendConfigByMail(QObject *context, const QString &path, const QString &subject,
                      std::function<void(bool)> done)
{
    if (path.isEmpty() || !context)
        return false;
    return SendConfigByMail(context, path, subject, CInstallSettings().SupportEmail(),
                            std::move(done));
}

bool SendConfigByMail(QObject *context, const QString &path, const QString &subject,
                      const QString &recipient, std::function<void(bool)> done)
{
    if (path.isEmpty() || !context)
        return false;
    // xdg-email returns once the mail program has the message, which some mail programs keep
    // until their compose window closes: the window must not wait for it.
    StartWatched(QStringLiteral("xdg-email"), ConfigMail::Arguments(recipient, subject, path),
                 context, std::move(done));
    return true;
}
