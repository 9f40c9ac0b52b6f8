#pragma once

#include "core/module_spec.h"
#include "modules/kefra/services/bank/bank_templates.h"
#include "web/router.h"

namespace norvane::kefra {

// /kefra/api/bank-templates: list, preview a sample statement, create, update, delete and mark
// the default template.
web::RouteGroup bank_template_routes(const BankTemplates& templates);

}  // namespace norvane::kefra
