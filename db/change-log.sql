-- The catalogue's change log for Tivalo Busca Preço: after any statement
-- that inserts, updates, deletes or truncates rows of produto or
-- codigobarra, the codes of the products it touched are appended to the
-- table tivalo_catalogue_log, and the consoles, which read that table a few
-- times a second, re-read those products alone instead of the whole list.
--
-- Installed by the shop's database administrator (an owner of the tables),
-- once, in the schema that holds them:
--
--     psql -d tivalo -f /usr/share/tivalo-buscapreco/change-log.sql
--
-- It may be run again (it keeps the log and replaces the rest). It also
-- takes out the triggers of the earlier change notices, if present.
-- change-log-remove.sql takes everything out again.
--
-- What the shop's system pays: one INSERT ... SELECT per statement that
-- changed rows (statement triggers with transition tables, one log row per
-- product the statement touched, so a bulk update of 100,000 prices adds
-- one statement and 100,000 small rows, not 100,000 statements). Nothing
-- in it waits for anyone or can fail for a reason of the consoles': no
-- NOTIFY, no lock but the row lock of the rows it inserts, and the
-- occasional removal of old rows (below) skips whatever another session
-- holds and gives up quietly on any error.
--
-- The objects, all in the schema of the tables:
--   tivalo_catalogue_log        seq (from tivalo_catalogue_log_seq),
--                               codproduto (NULL: everything changed, as
--                               after a TRUNCATE), at (when it was added)
--   tivalo_catalogue_log_state  one row: origin (new at each first
--                               install), trimmed_through (the highest seq
--                               removed from the log so far)
--   the trigger functions, owned by whoever runs this script and run with
--   its rights (SECURITY DEFINER, fixed search_path), so the shop's logins
--   need no right on the log.
--
-- The log is kept short by the triggers themselves: once every 512 rows
-- added, the rows older than one hour are removed (at most 10,000 at a
-- time). Every removal, however made (that one, a DELETE or TRUNCATE by
-- hand), raises trimmed_through, so a console that may have missed rows
-- reloads its whole list.
--
-- The console's login needs SELECT on the two tables and the sequence;
-- db/leitura.sql grants it to tivalo_leitura: run it (again) once this
-- script is installed. Without it the console says that it cannot read
-- the log and reloads every minute.

BEGIN;

DROP TRIGGER IF EXISTS tivalo_catalogue_notify ON produto;
DROP TRIGGER IF EXISTS tivalo_catalogue_notify ON codigobarra;
DROP TRIGGER IF EXISTS tivalo_catalogue_notify ON configuracao;
DROP FUNCTION IF EXISTS tivalo_catalogue_notify();

CREATE SEQUENCE IF NOT EXISTS tivalo_catalogue_log_seq AS bigint CACHE 1 NO CYCLE;

-- seq is not declared unique: should the sequence ever be set back, the
-- shop's writes go on (the consoles then reload in full, and follow the
-- log again once its rows are above the sequence's start).
CREATE TABLE IF NOT EXISTS tivalo_catalogue_log (
    seq        bigint NOT NULL DEFAULT nextval('tivalo_catalogue_log_seq'),
    codproduto integer,
    at         timestamptz NOT NULL DEFAULT clock_timestamp()
);
ALTER SEQUENCE tivalo_catalogue_log_seq OWNED BY tivalo_catalogue_log.seq;
CREATE INDEX IF NOT EXISTS tivalo_catalogue_log_by_seq ON tivalo_catalogue_log (seq);
CREATE INDEX IF NOT EXISTS tivalo_catalogue_log_at ON tivalo_catalogue_log (at);

CREATE TABLE IF NOT EXISTS tivalo_catalogue_log_state (
    id              integer PRIMARY KEY CHECK (id = 1),
    origin          uuid NOT NULL DEFAULT gen_random_uuid(),
    trimmed_through bigint NOT NULL DEFAULT 0
);
INSERT INTO tivalo_catalogue_log_state (id) VALUES (1) ON CONFLICT (id) DO NOTHING;

REVOKE ALL ON tivalo_catalogue_log, tivalo_catalogue_log_state, tivalo_catalogue_log_seq
    FROM PUBLIC;

-- Removes up to 10,000 rows older than an hour, unless another session is
-- removing rows right now (it then holds the state row: skipped, not
-- waited for). Any error is swallowed: the shop's statement goes on.
CREATE OR REPLACE FUNCTION tivalo_catalogue_log_trim() RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER AS
$$
BEGIN
    PERFORM 1 FROM tivalo_catalogue_log_state WHERE id = 1 FOR UPDATE SKIP LOCKED;
    IF NOT FOUND THEN
        RETURN;
    END IF;
    DELETE FROM tivalo_catalogue_log
    WHERE seq IN (SELECT seq FROM tivalo_catalogue_log
                  WHERE at < clock_timestamp() - interval '1 hour'
                  ORDER BY at LIMIT 10000 FOR UPDATE SKIP LOCKED);
EXCEPTION WHEN OTHERS THEN
    NULL;
END;
$$;

-- The triggers of produto and codigobarra: the codes of the rows the
-- statement inserted, changed (before and after: a barcode moved to
-- another product changes both) or deleted, each once; a NULL code after a
-- TRUNCATE.
CREATE OR REPLACE FUNCTION tivalo_catalogue_log_append() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER AS
$$
DECLARE
    lo bigint;
    hi bigint;
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        INSERT INTO tivalo_catalogue_log (codproduto) VALUES (NULL) RETURNING seq INTO hi;
        lo := hi;
    ELSIF TG_OP = 'INSERT' THEN
        WITH added AS (
            INSERT INTO tivalo_catalogue_log (codproduto)
            SELECT DISTINCT codproduto FROM tivalo_new
            RETURNING seq)
        SELECT min(seq), max(seq) INTO lo, hi FROM added;
    ELSIF TG_OP = 'UPDATE' THEN
        WITH added AS (
            INSERT INTO tivalo_catalogue_log (codproduto)
            SELECT codproduto FROM tivalo_new UNION SELECT codproduto FROM tivalo_old
            RETURNING seq)
        SELECT min(seq), max(seq) INTO lo, hi FROM added;
    ELSE
        WITH added AS (
            INSERT INTO tivalo_catalogue_log (codproduto)
            SELECT DISTINCT codproduto FROM tivalo_old
            RETURNING seq)
        SELECT min(seq), max(seq) INTO lo, hi FROM added;
    END IF;
    IF hi IS NOT NULL AND hi / 512 > (lo - 1) / 512 THEN
        PERFORM tivalo_catalogue_log_trim();
    END IF;
    RETURN NULL;
END;
$$;

-- Rows taken out of the log, by the trim or by hand: trimmed_through
-- rises to the highest seq removed (after a TRUNCATE: the highest given
-- out).
CREATE OR REPLACE FUNCTION tivalo_catalogue_log_removed() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER AS
$$
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        UPDATE tivalo_catalogue_log_state
        SET trimmed_through = greatest(trimmed_through,
                                       (SELECT last_value FROM tivalo_catalogue_log_seq))
        WHERE id = 1;
    ELSE
        UPDATE tivalo_catalogue_log_state
        SET trimmed_through = greatest(trimmed_through, (SELECT max(seq) FROM tivalo_old))
        WHERE id = 1;
    END IF;
    RETURN NULL;
END;
$$;

-- Fixed search paths: the schema of this install first, pg_temp last.
DO $$
DECLARE
    f text;
BEGIN
    FOREACH f IN ARRAY ARRAY['tivalo_catalogue_log_trim()', 'tivalo_catalogue_log_append()',
                             'tivalo_catalogue_log_removed()'] LOOP
        EXECUTE format('ALTER FUNCTION %s SET search_path = %I, pg_temp', f, current_schema());
        EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', f);
    END LOOP;
END
$$;

DROP TRIGGER IF EXISTS tivalo_catalogue_log_removed ON tivalo_catalogue_log;
CREATE TRIGGER tivalo_catalogue_log_removed
    AFTER DELETE ON tivalo_catalogue_log REFERENCING OLD TABLE AS tivalo_old
    FOR EACH STATEMENT EXECUTE FUNCTION tivalo_catalogue_log_removed();
DROP TRIGGER IF EXISTS tivalo_catalogue_log_truncated ON tivalo_catalogue_log;
CREATE TRIGGER tivalo_catalogue_log_truncated
    AFTER TRUNCATE ON tivalo_catalogue_log
    FOR EACH STATEMENT EXECUTE FUNCTION tivalo_catalogue_log_removed();

DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['produto', 'codigobarra'] LOOP
        EXECUTE format('DROP TRIGGER IF EXISTS tivalo_catalogue_log_insert ON %I', t);
        EXECUTE format('DROP TRIGGER IF EXISTS tivalo_catalogue_log_update ON %I', t);
        EXECUTE format('DROP TRIGGER IF EXISTS tivalo_catalogue_log_delete ON %I', t);
        EXECUTE format('DROP TRIGGER IF EXISTS tivalo_catalogue_log_truncate ON %I', t);
        EXECUTE format('CREATE TRIGGER tivalo_catalogue_log_insert AFTER INSERT ON %I '
                       'REFERENCING NEW TABLE AS tivalo_new FOR EACH STATEMENT '
                       'EXECUTE FUNCTION tivalo_catalogue_log_append()', t);
        EXECUTE format('CREATE TRIGGER tivalo_catalogue_log_update AFTER UPDATE ON %I '
                       'REFERENCING OLD TABLE AS tivalo_old NEW TABLE AS tivalo_new '
                       'FOR EACH STATEMENT EXECUTE FUNCTION tivalo_catalogue_log_append()', t);
        EXECUTE format('CREATE TRIGGER tivalo_catalogue_log_delete AFTER DELETE ON %I '
                       'REFERENCING OLD TABLE AS tivalo_old FOR EACH STATEMENT '
                       'EXECUTE FUNCTION tivalo_catalogue_log_append()', t);
        EXECUTE format('CREATE TRIGGER tivalo_catalogue_log_truncate AFTER TRUNCATE ON %I '
                       'FOR EACH STATEMENT EXECUTE FUNCTION tivalo_catalogue_log_append()', t);
    END LOOP;
END
$$;

COMMIT;
