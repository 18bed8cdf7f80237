-- Change notices for Tivalo Busca Preço: after any statement that inserts,
-- updates, deletes or truncates rows of produto, codigobarra or configuracao,
-- the database sends one notice on the channel tivalo_catalogue, and a
-- console that listens reloads its product list within seconds instead of
-- at its next one-minute reload.
--
-- Installed by the shop's database administrator (an owner of the three
-- tables), once, in the schema that holds them:
--
--     psql -d tivalo -f /usr/share/tivalo-buscapreco/change-notices.sql
--
-- It adds one trigger function and three statement-level triggers, nothing
-- else, and may be run again (it replaces what it made). The console needs
-- no right for it beyond the SELECTs it already has: LISTEN is open to every
-- user. change-notices-remove.sql takes it out again.
--
-- The notice carries no data (the console reloads everything); one comes per
-- statement, not per row, and PostgreSQL sends a transaction's notices once,
-- at its commit, folding identical ones, so a bulk update costs one notice.

BEGIN;

CREATE OR REPLACE FUNCTION tivalo_catalogue_notify() RETURNS trigger
    LANGUAGE plpgsql AS
$$
BEGIN
    PERFORM pg_notify('tivalo_catalogue', '');
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS tivalo_catalogue_notify ON produto;
CREATE TRIGGER tivalo_catalogue_notify
    AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON produto
    FOR EACH STATEMENT EXECUTE FUNCTION tivalo_catalogue_notify();

DROP TRIGGER IF EXISTS tivalo_catalogue_notify ON codigobarra;
CREATE TRIGGER tivalo_catalogue_notify
    AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON codigobarra
    FOR EACH STATEMENT EXECUTE FUNCTION tivalo_catalogue_notify();

DROP TRIGGER IF EXISTS tivalo_catalogue_notify ON configuracao;
CREATE TRIGGER tivalo_catalogue_notify
    AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON configuracao
    FOR EACH STATEMENT EXECUTE FUNCTION tivalo_catalogue_notify();

COMMIT;
