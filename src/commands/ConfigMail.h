#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

/// The configuration e-mail goes to the user's own mail program through xdg-email, which opens
/// a compose window with everything filled in; the operator edits and sends it there.
namespace ConfigMail {

inline constexpr char kSubject[] = "Ponderix configuration settings.";

/// The arguments of xdg-email: the subject, the file attached under its full path, and the
/// recipient when there is one; no body.
QStringList Arguments(const QString &recipient, const QString &subject, const QString &path);

/// What an operator needs to send the file by hand when no mail program takes it: the file's
/// full path and the support address, each saying so when there is none.
QString HandSendingText(const QString &path, const QString &recipient);

} // namespace ConfigMail

/// Hands an e-mail with the file at path attached to the user's mail program, addressed to the
/// installation's support address, without waiting for it: done(true) once the mail program
/// took the message, done(false) when xdg-email is missing or reports a failure (see
/// StartWatched). False at once, starting nothing and never calling done, for an empty path or
/// no context.
bool SendConfigByMail(QObject *context, const QString &path, const QString &subject,
                      std::function<void(bool)> done);
/// The same with the recipient given.
bool SendConfigByMail(QObject *context, const QString &path, const QString &subject,
                      const QString &recipient, std::function<void(bool)> done);
