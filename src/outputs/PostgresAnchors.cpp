/*
 * Reads back the journal anchors that a PostgreSQL output stored, and builds the quoted table name
 * and the table definition they depend on. ReadPostgresAnchors opens its own connection, quotes
 * the name on it, runs one query with the collector as a parameter and copies the binary rows into
 * the result. Connection and query result are held by unique_ptr, so each return path frees them.
 */
#include "outputs/PostgresAnchors.h"

#include <QByteArrayList>
#include <QStringList>

#include <libpq-fe.h>

#include <memory>

QByteArray QualifiedPostgresTable(PGconn *conn, const QString &table)
{
    // Each part is quoted alone so that the dot stays a separator: plant.weighings becomes
    // "plant"."weighings", while quoting it whole would name a single table with a dot in its
    // name.
    QByteArrayList parts;
    for (const QString &part : table.split(QLatin1Char('.'))) {
        const QByteArray utf8 = part.toUtf8();
        char *quoted = PQescapeIdentifier(conn, utf8.constData(), size_t(utf8.size()));
        parts << QByteArray(quoted ? quoted : "");
        PQfreemem(quoted);
    }
    return parts.join('.');
}

// Keyed by the MAC, which is the anchor: sending again never makes one twice, and a journal
// made again (its ids from 1) adds its own.
QByteArray PostgresAnchorsTableSql(const QByteArray &anchorsTable)
{
    return "CREATE TABLE IF NOT EXISTS " + anchorsTable +
           " (collector_id text NOT NULL, anchor_id bigint NOT NULL, run_id uuid,"
           " link bigint NOT NULL, head bytea NOT NULL, mac bytea NOT NULL,"
           " key_fingerprint text NOT NULL, at timestamptz NOT NULL,"
           " PRIMARY KEY (collector_id, mac))";
}

Result<SKeptAnchors> ReadPostgresAnchors(const SPostgresSettings &settings,
                                         const QString &collectorId)
{
    using Fail = Result<SKeptAnchors>;
    const SPasswordRead password = ReadPasswordFile(settings.passwordFile);
    if (!password.ok)
        return Fail::Failure(password.why);
    const QByteArray connection = settings.connection.toUtf8();
    // Order matters, since a later keyword overrides an earlier one and dbname is expanded as a
    // connection string: the string may replace the 10 s timeout, and the password from the file
    // replaces one in the string. With no password, the null keyword ends the list there.
    const char *keywords[] = {"connect_timeout", "fallback_application_name", "dbname",
                              password.password.isEmpty() ? nullptr : "password", nullptr};
    const char *values[] = {"10", "ponderix-journal", connection.constData(),
                            password.password.constData(), nullptr};
    const std::unique_ptr<PGconn, void (*)(PGconn *)> conn(PQconnectdbParams(keywords, values, 1),
                                                           PQfinish);
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
        return Fail::Failure(
            QString::fromUtf8(conn ? PQerrorMessage(conn.get()) : "out of memory").simplified());
    const QByteArray table =
        QualifiedPostgresTable(conn.get(), settings.table + QLatin1String(kPostgresAnchorsSuffix));
    const QByteArray sql = "SELECT anchor_id, run_id::text, link, head, mac FROM " + table +
                           " WHERE collector_id = $1 ORDER BY at, anchor_id";
    // connect_timeout covers only connecting; this bounds the query itself, at 60 s.
    PQclear(PQexec(conn.get(), "SET statement_timeout = 60000"));
    const QByteArray id = collectorId.toUtf8();
    const char *params[] = {id.constData()};
    const std::unique_ptr<PGresult, void (*)(PGresult *)> result(
        PQexecParams(conn.get(), sql.constData(), 1, nullptr, params, nullptr, nullptr, 1),
        PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        return Fail::Failure(QString::fromUtf8(PQresultErrorMessage(result.get())).simplified());
    SKeptAnchors kept{QStringLiteral("PostgreSQL"), {}};
    const auto number = [&](int row, int column) {
        // Binary results: bigint in network order.
        const auto *bytes = reinterpret_cast<const uchar *>(PQgetvalue(result.get(), row, column));
        qint64 value = 0;
        // The most significant byte comes first: six zero bytes, then 1 and 2, give 1 * 256 + 2 =
        // 258.
        for (int i = 0; i < 8; ++i)
            value = (value << 8) | bytes[i];
        return value;
    };
    const auto bytes = [&](int row, int column) {
        // The length comes from libpq because a bytea may hold zero bytes. The copy is needed, as
        // the result is cleared on return.
        return QByteArray(PQgetvalue(result.get(), row, column),
                          PQgetlength(result.get(), row, column));
    };
    for (int row = 0; row < PQntuples(result.get()); ++row)
        kept.anchors.push_back(
            {number(row, 0),
             PQgetisnull(result.get(), row, 1) ? QString() : QString::fromLatin1(bytes(row, 1)),
             number(row, 2), bytes(row, 3), bytes(row, 4)});
    return kept;
}
