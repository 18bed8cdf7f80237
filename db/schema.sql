-- The shop tables that Tivalo Busca Preço reads: products, their barcodes and
-- the point-of-sale configuration. The program only reads them (two queries
-- of the data module); the shop's own system keeps them.

CREATE TABLE produto (
    codproduto    serial PRIMARY KEY,
    descricao     varchar(50),
    unidademedida varchar(10),
    preco         numeric(12, 2),
    inativo       boolean NOT NULL DEFAULT false
);

-- One row per barcode of a product. campo1 is the package text shown after
-- the description ("CX 12"); a positive indicedesconto turns the product's
-- price into the price of that package: preco / indicedesconto * fatorbaixa.
CREATE TABLE codigobarra (
    codcodigobarra serial PRIMARY KEY,
    codproduto     integer NOT NULL REFERENCES produto (codproduto),
    codigobarra    varchar(14) NOT NULL,
    campo1         varchar(50),
    indicedesconto numeric(12, 4),
    fatorbaixa     integer
);

CREATE INDEX codigobarra_codproduto ON codigobarra (codproduto);

CREATE TABLE configuracao (
    codconfiguracao serial PRIMARY KEY,
    pdvpesquisaf8avancadacodigobarrascomcampo1 boolean
);
