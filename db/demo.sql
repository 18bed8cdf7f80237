-- A demo catalogue of a small Brazilian grocery: products with their EAN-13
-- barcodes, box barcodes (DUN-14) priced through indicedesconto and
-- fatorbaixa, internal produce codes, an inactive product and the
-- configuration row. Loaded into a database made from schema.sql.
--
-- It holds each kind of row the product query handles, and its
-- configuration turns the extended description on, so that the price reply
-- answers with descricaocp1 and precocp1:
--   a plain barcode (campo1, indicedesconto and fatorbaixa NULL)
--       7896005000373  Café torrado ...            R$18.9
--   a box: campo1 appended, preco / indicedesconto * fatorbaixa
--       17896005000370 Café ... - CX 10            R$189
--       17898980001014 Leite 1L - CX 12            R$59.88
--   campo1 with indicedesconto 0 (or NULL, or negative): the plain price
--       7898980001024  Leite 1L - UNIDADE          R$4.99
--       37898980001018 Leite 1L - CX 6             R$4.99
--   a part without campo1, rounded to cents by the query
--       7898980001048  Queijo minas                R$19.95
--       7898980001055  Queijo minas - 250G         R$9.98 (9.975)
--   fatorbaixa NULL with a positive indicedesconto: no price ("R$")
--       27898980001011 Leite 1L - FARDO            R$
--   campo1 empty: the plain description
--       7894900503708  Macarrão espaguete ...      R$4.59
--   an internal produce code           1001  Banana prata  R$5.99
--   an inactive product (still answered)  7891000020722  Pipoca ...
--   a product without a price          7898980001062  Sacola retornável  R$
--   a product without a description    7898980001079  (empty line)  R$1.5
--   an empty barcode (product 45), which the query leaves out.

SET client_encoding = 'UTF8';

BEGIN;

INSERT INTO produto (codproduto, descricao, unidademedida, preco, inativo) VALUES
    (1, 'Café torrado moído extra forte', 'PCT', 18.90, false),
    (2, 'Arroz branco tipo 1 5kg', 'PCT', 27.49, false),
    (3, 'Feijão carioca tipo 1 1kg', 'PCT', 8.99, false),
    (4, 'Feijão preto tipo 1 1kg', 'PCT', 9.49, false),
    (5, 'Açúcar refinado 1kg', 'PCT', 4.79, false),
    (6, 'Açúcar cristal 5kg', 'PCT', 21.90, false),
    (7, 'Óleo de soja 900ml', 'UN', 7.49, false),
    (8, 'Azeite de oliva extra virgem 500ml', 'UN', 39.90, false),
    (9, 'Sal refinado iodado 1kg', 'PCT', 2.99, false),
    (10, 'Macarrão espaguete com ovos 500g', 'PCT', 4.59, false),
    (11, 'Farinha de trigo tipo 1 1kg', 'PCT', 5.29, false),
    (12, 'Farinha de mandioca torrada 500g', 'PCT', 6.49, false),
    (13, 'Leite UHT integral 1L', 'UN', 4.99, false),
    (14, 'Leite condensado 395g', 'UN', 6.79, false),
    (15, 'Creme de leite 200g', 'UN', 3.49, false),
    (16, 'Manteiga com sal 200g', 'UN', 12.90, false),
    (17, 'Margarina cremosa com sal 500g', 'UN', 8.49, false),
    (18, 'Queijo muçarela fatiado', 'KG', 49.90, false),
    (19, 'Presunto cozido fatiado', 'KG', 34.90, false),
    (20, 'Pão de forma tradicional 500g', 'UN', 8.99, false),
    (21, 'Biscoito cream cracker 400g', 'PCT', 5.49, false),
    (22, 'Biscoito recheado de chocolate 140g', 'PCT', 2.79, false),
    (23, 'Achocolatado em pó 400g', 'UN', 9.99, false),
    (24, 'Café solúvel tradicional 100g', 'UN', 15.90, false),
    (25, 'Chá mate natural 250g', 'UN', 7.29, false),
    (26, 'Refrigerante de cola 2L', 'UN', 9.99, false),
    (27, 'Refrigerante de guaraná 2L', 'UN', 8.49, false),
    (28, 'Água mineral sem gás 500ml', 'UN', 1.99, false),
    (29, 'Suco de laranja integral 1L', 'UN', 11.90, false),
    (30, 'Cerveja pilsen lata 350ml', 'UN', 3.79, false),
    (31, 'Sabão em pó 1kg', 'CX', 14.90, false),
    (32, 'Detergente líquido neutro 500ml', 'UN', 2.49, false),
    (33, 'Amaciante de roupas concentrado 2L', 'UN', 16.90, false),
    (34, 'Água sanitária 1L', 'UN', 3.99, false),
    (35, 'Papel higiênico folha dupla 12 rolos', 'PCT', 19.90, false),
    (36, 'Creme dental com flúor 90g', 'UN', 4.29, false),
    (37, 'Sabonete em barra 85g', 'UN', 2.19, false),
    (38, 'Shampoo anticaspa 350ml', 'UN', 13.90, false),
    (39, 'Desodorante aerosol 150ml', 'UN', 12.49, false),
    (40, 'Fralda descartável G 30 unidades', 'PCT', 54.90, false),
    (41, 'Banana prata', 'KG', 5.99, false),
    (42, 'Maçã gala', 'KG', 9.98, false),
    (43, 'Tomate italiano', 'KG', 7.49, false),
    (44, 'Batata inglesa', 'KG', 4.99, false),
    (45, 'Cebola', 'KG', 3.99, false),
    (46, 'Ovos brancos grandes dúzia', 'DZ', 11.90, false),
    (47, 'Frango inteiro congelado', 'KG', 12.98, false),
    (48, 'Carne moída de patinho', 'KG', 42.90, false),
    (49, 'Linguiça toscana', 'KG', 24.90, false),
    (50, 'Iogurte natural integral 170g', 'UN', 3.29, false),
    (51, 'Requeijão cremoso 200g', 'UN', 7.99, false),
    (52, 'Molho de tomate tradicional 340g', 'UN', 2.99, false),
    (53, 'Milho verde em conserva 170g', 'UN', 3.49, false),
    (54, 'Sardinha em óleo 125g', 'UN', 5.99, false),
    (55, 'Vinagre de álcool 750ml', 'UN', 2.79, false),
    (56, 'Pipoca para micro-ondas manteiga 100g', 'UN', 3.99, true),
    (57, 'Leite 1L', 'UN', 4.99, false),
    (58, 'Queijo minas', 'KG', 39.90, false),
    (59, 'Sacola retornável', 'UN', NULL, false),
    (60, NULL, 'UN', 1.50, false);

SELECT setval('produto_codproduto_seq', (SELECT max(codproduto) FROM produto));

INSERT INTO codigobarra (codproduto, codigobarra, campo1, indicedesconto, fatorbaixa) VALUES
    (1, '7896005000373', NULL, NULL, NULL),
    (1, '17896005000370', 'CX 10', 1, 10),
    (2, '7894900000740', NULL, NULL, NULL),
    (2, '17894900000747', 'FARDO 6', 1, 6),
    (3, '7896036001110', NULL, NULL, NULL),
    (3, '17896036001117', 'FARDO 10', 1, 10),
    (4, '7891910001484', NULL, NULL, NULL),
    (5, '7898080001856', NULL, NULL, NULL),
    (5, '17898080001853', 'FARDO 10', 1, 10),
    (6, '7891150002227', NULL, NULL, NULL),
    (7, '7896004002590', NULL, NULL, NULL),
    (7, '17896004002597', 'CX 20', 1, 20),
    (8, '7891000002964', NULL, NULL, NULL),
    (9, '7896005003336', NULL, NULL, NULL),
    (10, '7894900003703', NULL, NULL, NULL),
    (10, '7894900503708', '', NULL, NULL),
    (11, '7896036004074', NULL, NULL, NULL),
    (12, '7891910004447', NULL, NULL, NULL),
    (13, '7898080004819', NULL, NULL, NULL),
    (13, '17898080004816', 'CX 12', 1, 12),
    (14, '7891150005181', NULL, NULL, NULL),
    (15, '7896004005553', NULL, NULL, NULL),
    (15, '17896004005550', 'CX 27', 1, 27),
    (16, '7891000005927', NULL, NULL, NULL),
    (17, '7896005006290', NULL, NULL, NULL),
    (18, '7894900006667', NULL, NULL, NULL),
    (18, '7894900506662', 'BANDEJA 500G', 2, 1),
    (19, '7896036007037', NULL, NULL, NULL),
    (19, '7896036507032', 'BANDEJA 200G', 5, 1),
    (20, '7891910007400', NULL, NULL, NULL),
    (21, '7898080007773', NULL, NULL, NULL),
    (22, '7891150008144', NULL, NULL, NULL),
    (22, '17891150008141', 'CX 48', 1, 48),
    (23, '7896004008516', NULL, NULL, NULL),
    (24, '7891000008881', NULL, NULL, NULL),
    (25, '7896005009253', NULL, NULL, NULL),
    (26, '7894900009620', NULL, NULL, NULL),
    (26, '7894900509625', 'FARDO 6', 1, 6),
    (27, '7896036009994', NULL, NULL, NULL),
    (27, '7896036509999', 'FARDO 6', 1, 6),
    (28, '7891910010363', NULL, NULL, NULL),
    (28, '17891910010360', 'FARDO 12', 1, 12),
    (29, '7898080010735', NULL, NULL, NULL),
    (30, '7891150011106', NULL, NULL, NULL),
    (30, '17891150011103', 'CX 12', 1, 12),
    (30, '7891150511118', 'FARDO 6', 1, 6),
    (31, '7896004011479', NULL, NULL, NULL),
    (32, '7891000011843', NULL, NULL, NULL),
    (32, '17891000011840', 'CX 24', 1, 24),
    (33, '7896005012215', NULL, NULL, NULL),
    (34, '7894900012583', NULL, NULL, NULL),
    (35, '7896036012956', NULL, NULL, NULL),
    (36, '7891910013326', NULL, NULL, NULL),
    (36, '7891910513321', 'LEVE 3 PAGUE 2', 3, 2),
    (37, '7898080013699', NULL, NULL, NULL),
    (38, '7891150014060', NULL, NULL, NULL),
    (39, '7896004014432', NULL, NULL, NULL),
    (40, '7891000014806', NULL, NULL, NULL),
    (41, '7896005015179', NULL, NULL, NULL),
    (41, '1001', NULL, 0, 1),
    (42, '7894900015546', NULL, NULL, NULL),
    (42, '1002', NULL, 0, NULL),
    (43, '7896036015919', NULL, NULL, NULL),
    (43, '1003', NULL, NULL, NULL),
    (44, '7891910016280', NULL, NULL, NULL),
    (44, '1004', NULL, 0, 1),
    (45, '7898080016652', NULL, NULL, NULL),
    (45, '', NULL, NULL, NULL),
    (46, '7891150017023', NULL, NULL, NULL),
    (46, '7891150517028', 'BANDEJA 30', 12, 30),
    (47, '7896004017396', NULL, NULL, NULL),
    (48, '7891000017760', NULL, NULL, NULL),
    (49, '7896005018132', NULL, NULL, NULL),
    (50, '7894900018509', NULL, NULL, NULL),
    (51, '7896036018873', NULL, NULL, NULL),
    (52, '7891910019243', NULL, NULL, NULL),
    (53, '7898080019615', NULL, NULL, NULL),
    (54, '7891150019980', NULL, NULL, NULL),
    (55, '7896004020358', NULL, NULL, NULL),
    (56, '7891000020722', NULL, NULL, NULL),
    (57, '7898980001017', NULL, NULL, NULL),
    (57, '17898980001014', 'CX 12', 1, 12),
    (57, '7898980001024', 'UNIDADE', 0, 1),
    (57, '37898980001018', 'CX 6', -1, 6),
    (57, '27898980001011', 'FARDO', 1, NULL),
    (58, '7898980001031', NULL, NULL, NULL),
    (58, '7898980001048', NULL, 2, 1),
    (58, '7898980001055', '250G', 4, 1),
    (59, '7898980001062', NULL, NULL, NULL),
    (60, '7898980001079', NULL, NULL, NULL);

INSERT INTO configuracao (pdvpesquisaf8avancadacodigobarrascomcampo1) VALUES (true);

COMMIT;
