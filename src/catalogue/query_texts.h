// The texts of the data module's two queries, the configuration query
// TabConfiguracao and the product query QProduto. Their lines are joined by
// "\n"; the blanks at line ends belong to the texts.
#ifndef TIVALO_CATALOGUE_QUERY_TEXTS_H
#define TIVALO_CATALOGUE_QUERY_TEXTS_H

namespace tivalo {

inline constexpr char kConfigQueryText[] =
    "select codconfiguracao,\n"
    "       pdvpesquisaf8avancadacodigobarrascomcampo1\n"
    "\n"
    "from configuracao";

// precocp1 of a package barcode is rounded to cents by the server (round()
// rounds half away from zero, as a numeric(10,2) cast does) but has no upper
// bound: one package priced at 10^8 or more would make a numeric(10,2) cast
// fail the whole query, so every reload. loadProdutos names such rows.
inline constexpr char kProductQueryText[] =
    "select p.codproduto, \n"
    "       cb.codigobarra, \n"
    "       p.descricao,\n"
    "       cast((case when COALESCE(cb.campo1,'') <> '' then\n"
    "       p.descricao || ' - ' || cb.campo1 \n"
    "       else p.descricao end)as varchar(103))   as descricaocp1, \n"
    "       p.unidademedida, \n"
    "       case when cb.indicedesconto > 0 then round(cast((p.preco/cb.indicedesconto)"
    "*cb.fatorbaixa as \"numeric\"), 2) \n"
    "       else p.preco end as precocp1,\n"
    "       p.preco,\n"
    "       p.inativo,\n"
    "       false as principal,\n"
    "       cb.fatorbaixa\n"
    "       \n"
    "from produto p \n"
    "\n"
    "inner join codigobarra cb  on p.codproduto = cb.codproduto\n"
    "\n"
    "where cb.codigobarra <> ''";

}  // namespace tivalo

#endif
