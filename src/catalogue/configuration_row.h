// The row of the configuration query TabConfiguracao, as the data module
// holds it.
#ifndef TIVALO_CATALOGUE_CONFIGURATION_ROW_H
#define TIVALO_CATALOGUE_CONFIGURATION_ROW_H

#include <cstdint>
#include <optional>

namespace tivalo {

// The current row of the configuration query TabConfiguracao.
struct ConfiguracaoRow {
    std::optional<std::int32_t> codconfiguracao;
    std::optional<bool> pdvpesquisaf8avancadacodigobarrascomcampo1;
};

}  // namespace tivalo

#endif
