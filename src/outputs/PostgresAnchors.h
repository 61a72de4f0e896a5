#pragma once

#include "config/Result.h"
#include "journal/JournalVerify.h"
#include "outputs/OutputSettings.h"

#include <QByteArray>
#include <QString>

typedef struct pg_conn PGconn;

/// The anchors' table beside the rows' one: its name with this suffix, in the same schema.
inline constexpr char kPostgresAnchorsSuffix[] = "_anchors";

/// table ("name" or "schema.name") quoted for a statement on conn, each part as an identifier.
QByteArray QualifiedPostgresTable(PGconn *conn, const QString &table);
/// The statement that makes the anchors' table (quoted) when it is not there.
QByteArray PostgresAnchorsTableSql(const QByteArray &anchorsTable);

/// Reads the anchors of collectorId that the PostgreSQL output kept, in the order they were
/// made, connecting as the output does (its password file, a bounded wait).
Result<SKeptAnchors> ReadPostgresAnchors(const SPostgresSettings &settings,
                                         const QString &collectorId);
