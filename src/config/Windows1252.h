#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Configuration texts are bytes in the Windows-1252 code page, the one files from Windows
// installations use. They are converted only where a person reads or types them.

QString FromWindows1252(QByteArrayView bytes);
/// Empty optional when text holds a character the code page cannot hold.
std::optional<QByteArray> ToWindows1252(QStringView text);
