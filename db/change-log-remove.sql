-- Takes out what change-log.sql installed: the triggers on produto and
-- codigobarra, their functions, the log, its state row and its sequence.
-- The shop's tables and rows are left as they are; the consoles go back to
-- reloading their product lists every minute.
--
--     psql -d tivalo -f /usr/share/tivalo-buscapreco/change-log-remove.sql

BEGIN;

DROP TRIGGER IF EXISTS tivalo_catalogue_log_insert ON produto;
DROP TRIGGER IF EXISTS tivalo_catalogue_log_update ON produto;
DROP TRIGGER IF EXISTS tivalo_catalogue_log_delete ON produto;
DROP TRIGGER IF EXISTS tivalo_catalogue_log_truncate ON produto;
DROP TRIGGER IF EXISTS tivalo_catalogue_log_insert ON codigobarra;
DROP TRIGGER IF EXISTS tivalo_catalogue_log_update ON codigobarra;
DROP TRIGGER IF EXISTS tivalo_catalogue_log_delete ON codigobarra;
DROP TRIGGER IF EXISTS tivalo_catalogue_log_truncate ON codigobarra;
DROP TABLE IF EXISTS tivalo_catalogue_log;
DROP TABLE IF EXISTS tivalo_catalogue_log_state;
DROP SEQUENCE IF EXISTS tivalo_catalogue_log_seq;
DROP FUNCTION IF EXISTS tivalo_catalogue_log_append();
DROP FUNCTION IF EXISTS tivalo_catalogue_log_removed();
DROP FUNCTION IF EXISTS tivalo_catalogue_log_trim();

COMMIT;
