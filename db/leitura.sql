-- The console's own database login, tivalo_leitura: it may log in and read
-- the three tables the console reads (produto, codigobarra, configuracao),
-- and nothing else: no other table, no write, no schema change. Use it in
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
