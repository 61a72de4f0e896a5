#pragma once

#include <QString>
#include <QStringList>

class QWidget;

/// The configuration e-mail goes to the user's own mail program through xdg-email, which opens
/// a compose window with everything filled in; the operator edits and sends it there.
namespace ConfigMail {

inline constexpr char kSubject[] = "Ponderix configuration settings.";

/// The arguments of xdg-email: the subject, the file attached under its full path, and the
/// recipient when there is one; no body.
QStringList Arguments(const QString &recipient, const QString &subject, const QString &path);

} // namespace ConfigMail

/// Hands an e-mail with the file at path attached to the user's mail program, addressed to the
/// installation's support address. False, starting nothing, for an empty path or no owner;
/// false when xdg-email is missing or reports a failure.
bool SendConfigByMail(QWidget *owner, const QString &path, const QString &subject);
/// The same with the recipient given.
bool SendConfigByMail(QWidget *owner, const QString &path, const QString &subject,
                      const QString &recipient);
