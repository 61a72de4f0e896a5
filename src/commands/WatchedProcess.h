#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

/// Runs a desktop helper program (xdg-email, xdg-open) found on PATH without waiting for it.
/// done(true) once it ended with exit code 0; done(false) when it is not on PATH, could not
/// start or ended otherwise. done is always called from the event loop, never inside this call,
/// and not at all when context went first. A program still running when the window goes is
/// left to itself, as a mail program's compose window must be.
void StartWatched(const QString &name, const QStringList &arguments, QObject *context,
                  std::function<void(bool)> done);
