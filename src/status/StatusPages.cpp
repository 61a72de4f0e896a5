/*
 * Turns a run snapshot and its trend points into the bodies the status server sends: JSON for the
 * status and the history, a metrics text, and a health verdict with its reason. The functions work
 * from their arguments alone, and those that need the present moment take it as a parameter.
 * MetricsText writes through the private CMetrics builder, which puts out text strictly in call
 * order, so a family's header has to come before its samples. A data age, free space or backlog
 * that is not known becomes null in the JSON and a left-out sample in the metrics.
 */
#include "status/StatusPages.h"

#include "config/Windows1252.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The conversion to a fixed offset makes the text carry that offset, such as +02:00; Qt writes a
// local time in ISO form without one, and a reader elsewhere could not place it.
QJsonValue Stamp(const QDateTime &time)
{
    return time.isValid()
               ? QJsonValue(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs))
               : QJsonValue(QJsonValue::Null);
}

QString Text(const QByteArray &bytes)
{
    return FromWindows1252(bytes);
}

QJsonObject ConnectionJson(const SConnectionStatus &c)
{
    QJsonObject o;
    // Connections count from 0 inside and from 1 on the pages. ConnectionLabels adds the same 1
    // and HistoryJson numbers its keys from 1, so the shift has to change in all three together.
    o[QLatin1String("connection")] = c.connection + 1;
    o[QLatin1String("slot")] = c.slot;
    o[QLatin1String("description")] = c.description;
    o[QLatin1String("link")] = c.serial ? QStringLiteral("serial") : QStringLiteral("tcp");
    o[QLatin1String("address")] = c.address;
    o[QLatin1String("state")] = QLatin1String(LinkStateName(c.state));
    o[QLatin1String("advancedMode")] = c.advancedMode;
    // The object has two shapes, and a reader tells them apart by advancedMode: a list of all the
    // values as they came, or three named ones.
    if (c.advancedMode) {
        QJsonArray fields;
        for (const QByteArray &value : c.lastValues)
            fields.append(Text(value));
        o[QLatin1String("fields")] = fields;
    } else {
        // Missing values become null: with two values, weight and units are text and motion is
        // null. The weight stays text here, trimmed of blanks, and is not turned into a number.
        const auto value = [&](int k) {
            return k < c.lastValues.size() ? QJsonValue(Text(c.lastValues[k]).trimmed())
                                           : QJsonValue(QJsonValue::Null);
        };
        o[QLatin1String("weight")] = value(0);
        o[QLatin1String("units")] = value(1);
        o[QLatin1String("motion")] = value(2);
    }
    // The optional age doubles as the sign that data has come at all, so an empty data string
    // shows as "" and none yet as null.
    o[QLatin1String("lastData")] =
        c.lastDataAgeMs ? QJsonValue(Text(c.lastReceived)) : QJsonValue(QJsonValue::Null);
    o[QLatin1String("lastDataAgeSeconds")] = c.lastDataAgeMs
                                                 ? QJsonValue(double(*c.lastDataAgeMs) / 1000)
                                                 : QJsonValue(QJsonValue::Null);
    o[QLatin1String("rowsWritten")] = qint64(c.rowsWritten);
    o[QLatin1String("rowsKept")] = qint64(c.rowsKept);
    o[QLatin1String("notRecorded")] = qint64(c.notRecorded);
    o[QLatin1String("reconnects")] = qint64(c.reconnects);
    o[QLatin1String("lastError")] = c.lastError;
    return o;
}

// Collects the metrics text. Both methods add the "ponderix_" prefix, so callers pass the bare
// name, and it has to be the same in Family and Sample for the samples to belong to their header.
class CMetrics
{
public:
    // The help goes out unescaped, so it has to stay on one line and hold no backslash.
    void Family(const char *name, const char *type, const char *help)
    {
        m_text += "# HELP ponderix_";
        m_text += name;
        m_text += ' ';
        m_text += help;
        m_text += "\n# TYPE ponderix_";
        m_text += name;
        m_text += ' ';
        m_text += type;
        m_text += '\n';
    }
    // Labels arrive ready made, their values already through EscapeLabel. Name "output_up", labels
    // output="a" and value 1 give: ponderix_output_up{output="a"} 1
    void Sample(const char *name, const QByteArray &labels, double value)
    {
        m_text += "ponderix_";
        m_text += name;
        if (!labels.isEmpty()) {
            m_text += '{';
            m_text += labels;
            m_text += '}';
        }
        m_text += ' ';
        // With 15 digits, whole counts below 10^15 are written out in full; the default of 6 would
        // turn 1234567 into 1.23457e+06.
        m_text += QByteArray::number(value, 'g', 15);
        m_text += '\n';
    }
    // Moves the text out, so it is the last call on the object.
    QByteArray Take() { return std::move(m_text); }

private:
    QByteArray m_text;
};

// The label set is what identifies a series, so every metric per connection takes it from here. A
// changed description starts new series for that connection.
QByteArray ConnectionLabels(const SConnectionStatus &c)
{
    return "connection=\"" + QByteArray::number(c.connection + 1) + "\",slot=\"" +
           QByteArray::number(c.slot) + "\",description=\"" + EscapeLabel(c.description.toUtf8()) +
           '"';
}

} // namespace

QByteArray EscapeLabel(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    // A single pass, so that the backslashes it adds are not escaped again. The bytes of a
    // multi-byte UTF-8 character are all above 0x7f and pass through untouched.
    for (const char ch : value) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '"')
            out += "\\\"";
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
    return out;
}

QByteArray StatusJson(const SRunSnapshot &s)
{
    QJsonObject root;
    root[QLatin1String("collector")] =
        QJsonObject{{QLatin1String("id"), s.collector.collectorId},
                    {QLatin1String("configuration"), s.collector.configuration},
                    {QLatin1String("version"), s.collector.version}};
    // Measured up to the moment of the snapshot and not to now, so it agrees with the other values
    // taken then. A run that has not started shows 0.
    const qint64 uptime = s.started.isValid() ? s.started.secsTo(s.taken) : 0;
    root[QLatin1String("run")] =
        QJsonObject{{QLatin1String("id"),
                     s.runId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s.runId)},
                    {QLatin1String("collecting"), s.collecting},
                    {QLatin1String("started"), Stamp(s.started)},
                    {QLatin1String("uptimeSeconds"), uptime}};
    root[QLatin1String("taken")] = Stamp(s.taken);
    QJsonArray connections;
    for (const SConnectionStatus &c : s.connections)
        connections.append(ConnectionJson(c));
    root[QLatin1String("connections")] = connections;
    root[QLatin1String("spreadsheet")] =
        QJsonObject{{QLatin1String("up"), s.sheet.up},
                    {QLatin1String("bringingBack"), s.sheet.bringingBack},
                    {QLatin1String("lost"), s.sheet.lost},
                    {QLatin1String("workbook"), s.sheet.workbook},
                    {QLatin1String("lastSave"), Stamp(s.sheet.lastSave)},
                    {QLatin1String("lastSavePath"), s.sheet.lastSavePath},
                    {QLatin1String("recoveries"), s.sheet.recoveries}};
    // A negative freeBytes means not known and is written as null; rowsBehind of the outputs below
    // follows the same rule.
    root[QLatin1String("journal")] = QJsonObject{
        {QLatin1String("enabled"), s.journal.enabled},
        {QLatin1String("writable"), s.journal.writable},
        {QLatin1String("bytes"), s.journal.bytes},
        {QLatin1String("freeBytes"),
         s.journal.freeBytes < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(s.journal.freeBytes)},
        {QLatin1String("waitingRows"), s.journal.waitingRows}};
    QJsonArray outputs;
    for (const SOutputStatus &o : s.outputs)
        outputs.append(QJsonObject{{QLatin1String("name"), o.name},
                                   {QLatin1String("up"), o.up},
                                   {QLatin1String("since"), Stamp(o.since)},
                                   {QLatin1String("rowsBehind"), o.rowsBehind < 0
                                                                     ? QJsonValue(QJsonValue::Null)
                                                                     : QJsonValue(o.rowsBehind)}});
    root[QLatin1String("outputs")] = outputs;
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Puts the JSON together by hand, which needs no escaping as only numbers go in. At 5000, one
// point (1000, 2.5) for the first connection and none for the second give
// {"now":5000,"connections":{"1":[[1000,2.5]],"2":[]}}. It writes every point it is given, so the
// choice by time is made before the call.
QByteArray HistoryJson(const std::vector<std::vector<STrendPoint>> &trend, qint64 nowMs)
{
    QByteArray out = "{\"now\":" + QByteArray::number(nowMs) + ",\"connections\":{";
    for (size_t i = 0; i < trend.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '"' + QByteArray::number(qint64(i) + 1) + "\":[";
        for (size_t k = 0; k < trend[i].size(); ++k) {
            if (k > 0)
                out += ',';
            out += '[' + QByteArray::number(trend[i][k].ms) + ',' +
                   QByteArray::number(trend[i][k].weight, 'g', 12) + ']';
        }
        out += ']';
    }
    out += "}}";
    return out;
}

QByteArray MetricsText(const SRunSnapshot &s, std::chrono::steady_clock::time_point now)
{
    CMetrics m;
    // Writes one family: its header, then a sample for each connection that has a value. The text
    // format wants a family's lines together, hence a pass over the connections for each metric
    // and not the other way round. A value function returning nullopt leaves that connection out.
    const auto perConnection = [&](const char *name, const char *type, const char *help,
                                   const auto &value) {
        m.Family(name, type, help);
        for (const SConnectionStatus &c : s.connections)
            if (const std::optional<double> v = value(c))
                m.Sample(name, ConnectionLabels(c), *v);
    };
    perConnection("rows_written_total", "counter", "Rows of the run written into the spreadsheet.",
                  [](const SConnectionStatus &c) { return std::optional(double(c.rowsWritten)); });
    perConnection("rows_kept_total", "counter",
                  "Rows of the run kept in the unwritten-rows file instead of the spreadsheet.",
                  [](const SConnectionStatus &c) { return std::optional(double(c.rowsKept)); });
    perConnection("data_strings_not_recorded_total", "counter",
                  "Data strings of the run that the Record setting left out.",
                  [](const SConnectionStatus &c) { return std::optional(double(c.notRecorded)); });
    // The number is the enum's own value, so reordering the states would change what the metric
    // says and break the help text.
    perConnection("connection_state", "gauge",
                  "The connection's state: 0 disconnected, 1 connected, 2 data.",
                  [](const SConnectionStatus &c) { return std::optional(double(int(c.state))); });
    // No data yet gives no sample, since a 0 would read as data that has just arrived.
    perConnection("last_data_age_seconds", "gauge",
                  "Seconds since the connection's last data string of the run.",
                  [](const SConnectionStatus &c) {
                      return c.lastDataAgeMs ? std::optional(double(*c.lastDataAgeMs) / 1000)
                                             : std::nullopt;
                  });
    perConnection("reconnects_total", "counter",
                  "Times the connection's link came up again in the run.",
                  [](const SConnectionStatus &c) { return std::optional(double(c.reconnects)); });

    m.Family("output_up", "gauge", "Whether the output reaches its server.");
    for (const SOutputStatus &o : s.outputs)
        m.Sample("output_up", "output=\"" + EscapeLabel(o.name.toUtf8()) + '"', o.up ? 1 : 0);
    // A second loop over the outputs, because mixing these samples with those of output_up would
    // split both families.
    m.Family("output_backlog_rows", "gauge", "Rows in the journal the output has not forwarded.");
    for (const SOutputStatus &o : s.outputs)
        if (o.rowsBehind >= 0)
            m.Sample("output_backlog_rows", "output=\"" + EscapeLabel(o.name.toUtf8()) + '"',
                     double(o.rowsBehind));
    // With the journal off its families are absent, headers included, so a reader does not take a
    // 0 for a journal that fails.
    if (s.journal.enabled) {
        m.Family("journal_bytes", "gauge", "Size of the journal's files.");
        m.Sample("journal_bytes", {}, double(s.journal.bytes));
        m.Family("journal_writable", "gauge", "Whether the journal takes rows.");
        m.Sample("journal_writable", {}, s.journal.writable ? 1 : 0);
        m.Family("journal_waiting_entries", "gauge", "Entries queued for the journal.");
        m.Sample("journal_waiting_entries", {}, double(s.journal.waitingRows));
        if (s.journal.freeBytes >= 0) {
            m.Family("data_folder_free_bytes", "gauge", "Free space in the data folder.");
            m.Sample("data_folder_free_bytes", {}, double(s.journal.freeBytes));
        }
    }
    m.Family("spreadsheet_up", "gauge", "Whether rows reach the spreadsheet.");
    m.Sample("spreadsheet_up", {}, s.sheet.up ? 1 : 0);
    m.Family("spreadsheet_recoveries_total", "counter",
             "Times the run brought a lost spreadsheet back.");
    m.Sample("spreadsheet_recoveries_total", {}, s.sheet.recoveries);

    m.Family("row_delay_seconds", "histogram",
             "Time from a data string's arrival to its row's cells in the sheet.");
    // The format's buckets are cumulative and nothing is summed here, so below[k] must already
    // count every delay up to bound k, the shorter ones included.
    for (size_t k = 0; k < SDelayHistogram::kBounds.size(); ++k)
        m.Sample("row_delay_seconds_bucket",
                 "le=\"" + QByteArray::number(SDelayHistogram::kBounds[k], 'g', 6) + '"',
                 double(s.delays.below[k]));
    // The +Inf bucket has to equal the histogram's count, so both are written from the same
    // number.
    m.Sample("row_delay_seconds_bucket", "le=\"+Inf\"", double(s.delays.count));
    m.Sample("row_delay_seconds_sum", {}, s.delays.sumSeconds);
    m.Sample("row_delay_seconds_count", {}, double(s.delays.count));

    m.Family("status_age_seconds", "gauge", "Age of the engine's latest status snapshot.");
    // Taken on the steady clock, so setting the system's time does not disturb it. It keeps
    // growing while no new snapshot arrives.
    m.Sample("status_age_seconds", {}, std::chrono::duration<double>(now - s.takenSteady).count());
    return m.Take();
}

// The first check that fails gives the answer, so the order ranks the reasons. The age comes
// before the flags, because those of an old snapshot may no longer hold.
SHealth Health(const SRunSnapshot *s, std::chrono::steady_clock::time_point now)
{
    if (!s)
        return {false, "the collection has not started"};
    // The cast drops the fraction: 5.9 s becomes 5, which is not past the limit, so the answer
    // changes once the age reaches 6 s.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - s->takenSteady);
    if (age > kBehindAfter)
        return {false,
                "the event loop is behind by " + QByteArray::number(qint64(age.count())) + " s"};
    if (!s->collecting)
        return {false, "the collection is not running"};
    if (s->journal.enabled && !s->journal.writable)
        return {false, "the journal cannot be written"};
    // A lost spreadsheet that is being brought back still counts as healthy.
    if (s->sheet.lost && !s->sheet.bringingBack)
        return {false, "the spreadsheet is lost and not being brought back"};
    return {true, "ok"};
}
