#pragma once

#include "modules/kefra/services/storage/invoice_ids.h"
#include "web/router.h"

namespace norvane::kefra {

// /kefra/settings/api/id-counter: whether this process had to raise the invoice-ID counter past
// the IDs that stored PDFs or the journal mirror show in use (at start or after a restore), so
// that the Setup page can say so.
web::RouteGroup id_counter_routes(const InvoiceIds& ids);

}  // namespace norvane::kefra
