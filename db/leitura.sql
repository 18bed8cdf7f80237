-- The console's own database login, tivalo_leitura: it may log in and read
-- the three tables the console reads (produto, codigobarra, configuracao)
-- and, when db/change-log.sql is installed, the change log (SELECT on
-- tivalo_catalogue_log, tivalo_catalogue_log_state and the sequence
-- tivalo_catalogue_log_seq), and nothing else: no other table, no write, no
-- schema change. The log needs no writer role: the triggers that append to
-- it and remove its old rows run with the rights of whoever installed
-- change-log.sql, whichever login of the shop's system changes the
-- products. Use it in
-- arquivo.ini ([dadosbanco] login) in place of the database's owner or the
-- superuser.
--
-- Run it once in the shop's database, as its owner or a superuser:
--     psql -d tivalo -f db/leitura.sql
-- then give the login a password, typed at psql's prompt (psql sends it
-- hashed, so it is in no file and no log):
--     psql -d tivalo -c '\password tivalo_leitura'
-- and put that password in the password file of whoever runs the console
-- (~/.pgpass, or /etc/tivalo-buscapreco-service/pgpass for the service). Running it
-- again changes nothing.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tivalo_leitura') THEN
        CREATE ROLE tivalo_leitura LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOINHERIT
            NOREPLICATION NOBYPASSRLS;
    END IF;
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO tivalo_leitura', current_database());
END
$$;
-- Its sessions are read-only as well, whatever rights PUBLIC has.
ALTER ROLE tivalo_leitura SET default_transaction_read_only = on;
GRANT USAGE ON SCHEMA public TO tivalo_leitura;
GRANT SELECT ON produto, codigobarra, configuracao TO tivalo_leitura;
-- The change log, when installed: run this again after change-log.sql.
DO $$
BEGIN
    IF to_regclass('tivalo_catalogue_log') IS NOT NULL
       AND to_regclass('tivalo_catalogue_log_state') IS NOT NULL
       AND to_regclass('tivalo_catalogue_log_seq') IS NOT NULL THEN
        GRANT SELECT ON tivalo_catalogue_log, tivalo_catalogue_log_state,
                        tivalo_catalogue_log_seq TO tivalo_leitura;
    END IF;
END
$$;
