-- Takes out what change-notices.sql installed: the three triggers and their
-- function. The shop's tables and rows are left as they are; the consoles go
-- on reloading their product lists every minute.
--
--     psql -d tivalo -f /usr/share/tivalo-buscapreco/change-notices-remove.sql

BEGIN;

DROP TRIGGER IF EXISTS tivalo_catalogue_notify ON produto;
DROP TRIGGER IF EXISTS tivalo_catalogue_notify ON codigobarra;
DROP TRIGGER IF EXISTS tivalo_catalogue_notify ON configuracao;
DROP FUNCTION IF EXISTS tivalo_catalogue_notify();

COMMIT;
