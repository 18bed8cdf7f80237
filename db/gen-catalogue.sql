-- Replaces the catalogue of a database made from schema.sql with a generated
-- one of :rows product-list rows, for benchmarks: two thirds of the rows are
-- products with one EAN-13 each, the rest are box barcodes (DUN-14, campo1
-- "CX 12", priced through indicedesconto 1 and fatorbaixa 12) of the first
-- products. Run through scripts/gen-catalogue, which checks :rows.
\set ON_ERROR_STOP on
SET client_encoding = 'UTF8';
SET client_min_messages = warning;

BEGIN;
TRUNCATE codigobarra, produto, configuracao RESTART IDENTITY;

-- The GTIN check digit appended to `digits`.
CREATE FUNCTION pg_temp.gtin(digits text) RETURNS text LANGUAGE sql IMMUTABLE AS $$
    SELECT digits || ((10 - sum(substr(digits, k, 1)::int
                                * CASE WHEN (length(digits) - k) % 2 = 0 THEN 3 ELSE 1 END)
                                % 10) % 10)::text
    FROM generate_series(1, length(digits)) AS k
$$;

CREATE TEMP TABLE gen_size AS SELECT (:'rows'::int * 2 + 2) / 3 AS products, :'rows'::int AS rows;

INSERT INTO produto (codproduto, descricao, unidademedida, preco, inativo)
SELECT i,
       (ARRAY['Arroz branco', 'Feijão carioca', 'Açúcar refinado', 'Café torrado moído',
              'Óleo de soja', 'Macarrão espaguete', 'Farinha de trigo', 'Leite UHT integral',
              'Biscoito maisena', 'Sabão em pó', 'Detergente líquido', 'Molho de tomate',
              'Achocolatado em pó', 'Creme de leite', 'Suco de uva', 'Água mineral',
              'Refrigerante guaraná', 'Papel higiênico', 'Sabonete glicerinado', 'Queijo muçarela'])
           [1 + i % 20]
       || ' ' ||
       (ARRAY['Bom Preço', 'São Jorge', 'Tio João', 'Da Fazenda', 'Três Corações', 'Nossa Terra',
              'Boa Mesa', 'Sol Nascente', 'Vila Rica', 'Família'])[1 + (i / 20) % 10]
       || ' ' || (50 + (i * 7) % 950) || CASE WHEN i % 3 = 0 THEN 'ml' ELSE 'g' END,
       (ARRAY['UN', 'PCT', 'CX', 'KG', 'UN'])[1 + i % 5],
       round((0.99 + (i::bigint * 7919) % 20000 / 100.0)::numeric, 2),
       i % 97 = 0
FROM gen_size, generate_series(1, gen_size.products) AS i;
\o /dev/null
SELECT setval('produto_codproduto_seq', (SELECT products FROM gen_size));
\o

INSERT INTO codigobarra (codproduto, codigobarra, campo1, indicedesconto, fatorbaixa)
SELECT i, pg_temp.gtin('789' || lpad(i::text, 9, '0')), NULL,
       CASE WHEN i % 10 = 0 THEN 0 END, CASE WHEN i % 10 = 0 THEN 1 END
FROM gen_size, generate_series(1, gen_size.products) AS i;

INSERT INTO codigobarra (codproduto, codigobarra, campo1, indicedesconto, fatorbaixa)
SELECT i, pg_temp.gtin('1789' || lpad(i::text, 9, '0')), 'CX 12', 1, 12
FROM gen_size, generate_series(1, gen_size.rows - gen_size.products) AS i;

INSERT INTO configuracao (pdvpesquisaf8avancadacodigobarrascomcampo1) VALUES (false);
COMMIT;

ANALYZE produto;
ANALYZE codigobarra;
