#pragma once

#include <QString>
#include <QStringList>

class CInstallSettings;

/// What would make a collection of the configuration at configPath refuse to start, or start
/// without a part the installation settings ask for (an output that would stay off): one line
/// each, naming the file or the key; empty when the start would go ahead. The same checks the
/// start makes, in the same words, and nothing started: no spreadsheet, no link, no journal
/// opened, and the data folder's lock only tried and let go.
QStringList StartProblems(const QString &configPath, const CInstallSettings &settings,
                          const QString &dataFolder);
