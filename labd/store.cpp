// SPDX-License-Identifier: GPL-3.0-or-later
#include "labd/store.h"

#include <cstdio>
#include <ctime>

namespace zta::labd {
namespace {

// Versioned migrations: never edit one that has shipped, add the next. @SCHEMA@ is the schema
// the tables live in (the security-definer function needs it spelt out).
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE stations (
    site text NOT NULL, station text NOT NULL,
    first_seen timestamptz NOT NULL DEFAULT clock_timestamp(),
    PRIMARY KEY (site, station));
CREATE TABLE analyzers (
    factory text PRIMARY KEY,
    first_seen timestamptz NOT NULL DEFAULT clock_timestamp(),
    site text NOT NULL, station text NOT NULL);
CREATE TABLE readings (
    id uuid NOT NULL, time timestamptz NOT NULL,
    site text NOT NULL, station text NOT NULL, line text,
    factory text, address integer NOT NULL, link text NOT NULL, "values" jsonb,
    received timestamptz NOT NULL DEFAULT clock_timestamp(),
    PRIMARY KEY (id, time)
) PARTITION BY RANGE (time);
-- A partitioned table's keys must hold the month's column: this one holds a reading's id once,
-- whatever time a copy of it carries.
CREATE TABLE reading_ids (id uuid PRIMARY KEY);
CREATE INDEX readings_factory ON readings (factory, time DESC);
CREATE INDEX readings_station ON readings (site, station, time DESC);
CREATE TABLE commands (
    id uuid PRIMARY KEY, time timestamptz NOT NULL,
    site text NOT NULL, station text NOT NULL, line text,
    factory text, address integer NOT NULL,
    command text NOT NULL, value double precision, state text NOT NULL, failure text,
    tries integer NOT NULL, text text NOT NULL,
    received timestamptz NOT NULL DEFAULT clock_timestamp());
CREATE INDEX commands_factory ON commands (factory, time);
CREATE INDEX commands_station ON commands (site, station, time DESC);
CREATE TABLE audit (
    id uuid PRIMARY KEY, time timestamptz NOT NULL,
    site text NOT NULL, station text NOT NULL, line text,
    factory text, address integer, text text NOT NULL,
    received timestamptz NOT NULL DEFAULT clock_timestamp());
CREATE INDEX audit_station ON audit (site, station, time DESC);
-- Every arrival is kept: a station's last will carries one id for all its reconnections.
CREATE TABLE presence (
    id uuid NOT NULL, time timestamptz NOT NULL,
    site text NOT NULL, station text NOT NULL, state text NOT NULL, lines jsonb,
    received timestamptz NOT NULL DEFAULT clock_timestamp(),
    PRIMARY KEY (id, received));
CREATE INDEX presence_station ON presence (site, station, received DESC);
CREATE TABLE verifications (
    id uuid PRIMARY KEY, time timestamptz NOT NULL,
    site text NOT NULL, station text NOT NULL, line text,
    factory text, address integer NOT NULL,
    procedure bigint NOT NULL, protocol text NOT NULL UNIQUE, verdict text NOT NULL,
    failed jsonb NOT NULL, stopped boolean NOT NULL,
    method text NOT NULL, method_version integer NOT NULL, operator text NOT NULL,
    pdf bytea NOT NULL,
    received timestamptz NOT NULL DEFAULT clock_timestamp());
CREATE INDEX verifications_factory ON verifications (factory, time);
CREATE INDEX verifications_station ON verifications (site, station, time DESC);
CREATE TABLE refused (
    id uuid, topic text NOT NULL, reason text NOT NULL,
    received timestamptz NOT NULL DEFAULT clock_timestamp());
-- The ingest's role may insert and read, no more: a month's partition is made for it by this
-- function, which runs with its owner's rights.
CREATE FUNCTION zta_lab_month(month timestamptz) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = @SCHEMA@, pg_temp AS $$
DECLARE
    first timestamptz := date_trunc('month', month AT TIME ZONE 'UTC') AT TIME ZONE 'UTC';
    name text := 'readings_' || to_char(month AT TIME ZONE 'UTC', 'YYYY_MM');
BEGIN
    EXECUTE format('CREATE TABLE IF NOT EXISTS %I PARTITION OF readings '
                   'FOR VALUES FROM (%L) TO (%L)', name, first, first + interval '1 month');
EXCEPTION WHEN duplicate_table OR unique_violation THEN
    NULL;  -- another instance made it at the same moment
END $$;
REVOKE ALL ON FUNCTION zta_lab_month(timestamptz) FROM PUBLIC;
)sql",
    // Version 2 of the verification message: what it adds, beside the columns of version 1.
    R"sql(
ALTER TABLE verifications
    ADD COLUMN schema smallint NOT NULL DEFAULT 1,
    ADD COLUMN gas smallint,
    ADD COLUMN adjusted boolean,
    ADD COLUMN out_of_tolerance_as_found boolean,
    ADD COLUMN decision text,
    ADD COLUMN due date,
    ADD COLUMN chain_hash text,
    ADD COLUMN details jsonb;
CREATE INDEX verifications_due ON verifications (due);
)sql",
};
constexpr int kVersions = int(sizeof kMigrations / sizeof kMigrations[0]);

// COPY's text format: backslash, tab and line ends escaped; \N is NULL.
void copyField(std::string& out, const std::string* value) {
    if (!value) {
        out += "\\N";
        return;
    }
    for (const char c : *value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

std::string monthOf(std::int64_t epochMs) {
    const std::time_t seconds = std::time_t(epochMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-01 00:00:00+00", utc.tm_year + 1900,
                  utc.tm_mon + 1);
    return text;
}

struct Result {
    PGresult* r;
    explicit Result(PGresult* result) : r(result) {}
    ~Result() { PQclear(r); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
};

}  // namespace

bool isDataError(const std::string& state) {
    // 22: data exception, 23: integrity constraint violation.
    return state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0;
}

Store::~Store() {
    if (conn_) PQfinish(conn_);
}

bool Store::connect() {
    if (conn_) PQfinish(conn_);
    stagingReady_ = false;
    conn_ = PQconnectdb(conninfo_.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
        error_ = PQerrorMessage(conn_);
        while (!error_.empty() && (error_.back() == '\n' || error_.back() == ' '))
            error_.pop_back();
        for (char& c : error_)
            if (c == '\n') c = ' ';
        return false;
    }
    // Times go in and come out as UTC, whatever the server's setting.
    return exec("SET TIME ZONE 'UTC'");
}

bool Store::connected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

bool Store::fail(PGresult* result) {
    sqlState_.clear();
    if (result) {
        if (const char* s = PQresultErrorField(result, PG_DIAG_SQLSTATE)) sqlState_ = s;
    }
    error_ = result ? PQresultErrorMessage(result) : PQerrorMessage(conn_);
    if (error_.empty()) error_ = PQerrorMessage(conn_);
    while (!error_.empty() && (error_.back() == '\n' || error_.back() == ' ')) error_.pop_back();
    for (char& c : error_)
        if (c == '\n') c = ' ';
    return false;
}

bool Store::exec(const std::string& sql) {
    Result r(PQexec(conn_, sql.c_str()));
    const auto status = PQresultStatus(r.r);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    return fail(r.r);
}

bool Store::migrate(int* applied) {
    if (applied) *applied = 0;
    if (!exec("CREATE TABLE IF NOT EXISTS schema_migrations (version integer PRIMARY KEY, "
              "applied timestamptz NOT NULL DEFAULT clock_timestamp())"))
        return false;
    for (int v = 1; v <= kVersions; ++v) {
        if (!exec("BEGIN")) return false;
        // Two instances starting together: one applies, the other waits and finds it done.
        bool ok = exec("SELECT pg_advisory_xact_lock(7240461)");
        std::string schema;
        bool done = false;
        if (ok) {
            Result r(PQexec(conn_, ("SELECT current_schema(), EXISTS (SELECT 1 FROM "
                                    "schema_migrations WHERE version = " +
                                    std::to_string(v) + ")")
                                       .c_str()));
            ok = PQresultStatus(r.r) == PGRES_TUPLES_OK || fail(r.r);
            if (ok) {
                schema = PQgetvalue(r.r, 0, 0);
                done = PQgetvalue(r.r, 0, 1)[0] == 't';
            }
        }
        if (ok && !done) {
            std::string sql = kMigrations[v - 1];
            const std::string quoted = "\"" + schema + "\"";
            for (auto at = sql.find("@SCHEMA@"); at != std::string::npos;
                 at = sql.find("@SCHEMA@", at + quoted.size()))
                sql.replace(at, 8, quoted);
            ok = exec(sql) &&
                 exec("INSERT INTO schema_migrations (version) VALUES (" + std::to_string(v) + ")");
        }
        if (!ok) {
            const std::string why = error_;
            exec("ROLLBACK");
            error_ = "миграция " + std::to_string(v) + ": " + why;
            return false;
        }
        if (!exec("COMMIT")) return false;
        if (!done && applied) ++*applied;
    }
    return true;
}

bool Store::upToDate() {
    Result r(PQexec(conn_, "SELECT coalesce(max(version), 0) FROM schema_migrations"));
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK) return fail(r.r);
    return std::atoi(PQgetvalue(r.r, 0, 0)) >= kVersions;
}

bool Store::ensureMonths(const std::vector<Message>& messages) {
    for (const Message& m : messages) {
        if (m.kind != Kind::Reading) continue;
        const std::string month = monthOf(m.epochMs);
        if (months_.count(month)) continue;
        const char* params[] = {month.c_str()};
        Result r(PQexecParams(conn_, "SELECT zta_lab_month($1::timestamptz)", 1, nullptr, params,
                              nullptr, nullptr, 0));
        if (PQresultStatus(r.r) != PGRES_TUPLES_OK) return fail(r.r);
        months_.insert(month);
    }
    return true;
}

WriteResult Store::write(const std::vector<Message>& messages,
                         const std::vector<RefusedMessage>& refused,
                         std::vector<std::string>* protocolTaken) {
    auto outcome = [&] {
        const bool down = !connected() || !isDataError(sqlState_);
        if (connected()) {
            const std::string why = error_;
            exec("ROLLBACK");
            error_ = why;
        }
        return down ? WriteResult::Down : WriteResult::BadBatch;
    };
    sqlState_.clear();
    if (!connected() && !connect()) return WriteResult::Down;
    if (!stagingReady_) {
        if (!exec("CREATE TEMP TABLE IF NOT EXISTS staging (kind text, id uuid, topic text, "
                  "site text, station text, line text, time timestamptz, factory text, "
                  "address integer, doc jsonb) ON COMMIT DELETE ROWS"))
            return outcome();
        stagingReady_ = true;
    }
    // Partitions outside the transaction: made once, kept whatever becomes of the batch.
    if (!ensureMonths(messages)) return outcome();
    if (!exec("BEGIN")) return outcome();
    {
        Result r(PQexec(conn_, "COPY staging FROM STDIN"));
        if (PQresultStatus(r.r) != PGRES_COPY_IN) {
            fail(r.r);
            return outcome();
        }
    }
    std::string data;
    auto flush = [&](bool force) {
        if (data.empty() || (!force && data.size() < (1u << 20))) return true;
        const bool ok = PQputCopyData(conn_, data.data(), int(data.size())) == 1;
        data.clear();
        return ok;
    };
    bool ok = true;
    for (const Message& m : messages) {
        const std::string kind = kindName(m.kind);
        const std::string doc = m.body.dump();
        const std::string address = std::to_string(m.analyzer ? m.analyzer->address : 0);
        const std::string* fields[] = {
            &kind,
            &m.id,
            nullptr,
            &m.site,
            &m.station,
            m.line ? &*m.line : nullptr,
            &m.time,
            m.analyzer && m.analyzer->factory ? &*m.analyzer->factory : nullptr,
            m.analyzer ? &address : nullptr,
            &doc};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i) data += '\t';
            copyField(data, fields[i]);
        }
        data += '\n';
        if (!(ok = flush(false))) break;
    }
    const std::string refusedKind = "refused";
    for (const RefusedMessage& r : refused) {
        if (!ok) break;
        const Json doc = {{"reason", r.reason}};
        const std::string text = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
        const std::string topic =
            Json(r.topic).dump(-1, ' ', false, Json::error_handler_t::replace);
        const std::string plainTopic = Json::parse(topic).get<std::string>();
        const std::string* fields[] = {&refusedKind, r.id ? &*r.id : nullptr,
                                       &plainTopic,  nullptr,
                                       nullptr,      nullptr,
                                       nullptr,      nullptr,
                                       nullptr,      &text};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i) data += '\t';
            copyField(data, fields[i]);
        }
        data += '\n';
        ok = flush(false);
    }
    if (ok) ok = flush(true);
    if (PQputCopyEnd(conn_, ok ? nullptr : "the batch could not be sent") != 1) ok = false;
    {
        Result r(PQgetResult(conn_));
        if (PQresultStatus(r.r) != PGRES_COMMAND_OK) {
            fail(r.r);
            while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
            return outcome();
        }
        while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
    }
    static const char* const inserts[] = {
        "INSERT INTO stations (site, station) SELECT DISTINCT site, station FROM staging "
        "WHERE kind <> 'refused' ON CONFLICT DO NOTHING",
        "INSERT INTO analyzers (factory, site, station) SELECT DISTINCT ON (factory) factory, "
        "site, station FROM staging WHERE factory IS NOT NULL AND kind <> 'refused' "
        "ORDER BY factory, time ON CONFLICT DO NOTHING",
        "WITH fresh AS (INSERT INTO reading_ids (id) SELECT id FROM staging WHERE kind = "
        "'reading' ON CONFLICT DO NOTHING RETURNING id) "
        "INSERT INTO readings (id, time, site, station, line, factory, address, link, "
        "\"values\") SELECT id, time, site, station, line, factory, address, doc->>'link', "
        "doc->'values' FROM staging JOIN fresh USING (id) WHERE kind = 'reading' "
        "ON CONFLICT DO NOTHING",
        "INSERT INTO commands (id, time, site, station, line, factory, address, command, value, "
        "state, failure, tries, text) SELECT id, time, site, station, line, factory, address, "
        "doc->>'command', (doc->>'value')::double precision, doc->>'state', doc->>'failure', "
        "(doc->>'tries')::numeric::integer, doc->>'text' FROM staging WHERE kind = 'command' "
        "ON CONFLICT DO NOTHING",
        "INSERT INTO audit (id, time, site, station, line, factory, address, text) SELECT id, "
        "time, site, station, line, factory, address, doc->>'text' FROM staging "
        "WHERE kind = 'audit' ON CONFLICT DO NOTHING",
        "INSERT INTO presence (id, time, site, station, state, lines) SELECT id, time, site, "
        "station, doc->>'state', doc->'lines' FROM staging WHERE kind = 'presence' "
        "ON CONFLICT DO NOTHING",
        "INSERT INTO verifications (id, time, site, station, line, factory, address, procedure, "
        "protocol, verdict, failed, stopped, method, method_version, operator, pdf, schema, gas, "
        "adjusted, out_of_tolerance_as_found, decision, due, chain_hash, details) "
        "SELECT DISTINCT ON (doc->>'protocol') id, time, site, station, line, factory, address, "
        "(doc->>'procedure')::numeric::bigint, doc->>'protocol', doc->>'verdict', "
        "doc->'failed', (doc->>'stopped')::boolean, doc->'method'->>'name', "
        "(doc->'method'->>'version')::numeric::integer, doc->>'operator', "
        "decode(doc->>'pdf', 'base64'), (doc->>'schema')::numeric::smallint, "
        "(doc->>'gas')::numeric::smallint, (doc->>'adjusted')::boolean, "
        "(doc->>'outOfToleranceAsFound')::boolean, doc->>'decision', (doc->>'dueDate')::date, "
        "doc->>'chainHash', CASE WHEN (doc->>'schema') = '2' THEN doc - 'pdf' END "
        "FROM staging WHERE kind = 'verification' "
        "ORDER BY doc->>'protocol', time ON CONFLICT DO NOTHING",
        "INSERT INTO refused (id, topic, reason) SELECT id, topic, doc->>'reason' FROM staging "
        "WHERE kind = 'refused'",
    };
    for (const char* sql : inserts)
        if (!exec(sql)) return outcome();
    {
        // A protocol number is one verification: another message with it is refused.
        Result r(PQexec(conn_,
                        "INSERT INTO refused (id, topic, reason) SELECT s.id, "
                        "'zta/' || s.site || '/' || s.station || '/verification', "
                        "'номер протокола ' || (s.doc->>'protocol') || ' уже занят' "
                        "FROM staging s WHERE s.kind = 'verification' AND NOT EXISTS "
                        "(SELECT 1 FROM verifications v WHERE v.id = s.id) RETURNING id"));
        if (PQresultStatus(r.r) != PGRES_TUPLES_OK) {
            fail(r.r);
            return outcome();
        }
        if (protocolTaken)
            for (int i = 0; i < PQntuples(r.r); ++i)
                protocolTaken->push_back(PQgetvalue(r.r, i, 0));
    }
    if (!exec("COMMIT")) return outcome();
    return WriteResult::Stored;
}

std::optional<std::string> Store::jsonQuery(const char* sql, std::vector<std::string> params) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    Result r(
        PQexecParams(conn_, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK) {
        fail(r.r);
        return std::nullopt;
    }
    return std::string(PQgetvalue(r.r, 0, 0));
}

std::optional<std::string> Store::history(const std::string& factory, int lastReadings) {
    static const char* sql = R"sql(
SELECT json_build_object(
  'factory', $1::text,
  'verifications', coalesce((SELECT json_agg(json_build_object(
      'time', to_char(time, 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), 'site', site, 'station', station,
      'line', line, 'address', address, 'protocol', protocol, 'verdict', verdict,
      'failed', failed, 'stopped', stopped, 'method', method, 'method_version', method_version,
      'operator', operator, 'pdf_bytes', length(pdf), 'schema', schema, 'gas', gas,
      'adjusted', adjusted, 'out_of_tolerance_as_found', out_of_tolerance_as_found,
      'decision', decision, 'due', due, 'chain_hash', chain_hash,
      'points', details->'points') ORDER BY time)
    FROM verifications WHERE factory = $1), '[]'),
  'commands', coalesce((SELECT json_agg(json_build_object(
      'time', to_char(time, 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), 'site', site, 'station', station,
      'line', line, 'address', address, 'command', command, 'value', value, 'state', state,
      'failure', failure, 'tries', tries) ORDER BY time)
    FROM commands WHERE factory = $1), '[]'),
  'readings', coalesce((SELECT json_agg(x ORDER BY x.time) FROM (SELECT
      to_char(time, 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') AS time, site, station, line, address, link,
      "values" FROM readings WHERE factory = $1 ORDER BY readings.time DESC LIMIT $2::integer) x),
    '[]'))::text)sql";
    return jsonQuery(sql, {factory, std::to_string(lastReadings)});
}

std::optional<std::string> Store::benches() {
    static const char* sql = R"sql(
SELECT coalesce(json_agg(json_build_object(
  'site', s.site, 'station', s.station,
  'state', coalesce(p.state, 'unknown'), 'lines', coalesce(p.lines, '[]'::jsonb),
  'presence_time', to_char(p.received, 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
  'last_message', to_char(greatest(
      (SELECT max(time) FROM readings r WHERE r.site = s.site AND r.station = s.station),
      (SELECT max(time) FROM commands c WHERE c.site = s.site AND c.station = s.station),
      (SELECT max(time) FROM audit a WHERE a.site = s.site AND a.station = s.station),
      (SELECT max(time) FROM verifications v WHERE v.site = s.site AND v.station = s.station)),
    'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')) ORDER BY s.site, s.station), '[]')::text
FROM stations s
LEFT JOIN LATERAL (SELECT state, lines, received FROM presence WHERE site = s.site
                   AND station = s.station ORDER BY received DESC LIMIT 1) p ON true)sql";
    return jsonQuery(sql, {});
}

std::optional<std::string> Store::protocol(const std::string& number) {
    const char* params[] = {number.c_str()};
    Result r(PQexecParams(conn_, "SELECT pdf FROM verifications WHERE protocol = $1", 1, nullptr,
                          params, nullptr, nullptr, 1));
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK) {
        fail(r.r);
        return std::nullopt;
    }
    error_.clear();
    if (PQntuples(r.r) == 0) return std::nullopt;
    return std::string(PQgetvalue(r.r, 0, 0), std::size_t(PQgetlength(r.r, 0, 0)));
}

}  // namespace zta::labd
