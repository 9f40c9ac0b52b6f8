#pragma once

#include <filesystem>
#include <functional>

#include "core/module_spec.h"
#include "modules/kefra/services/storage/pdf_storage.h"
#include "web/router.h"

namespace norvane::kefra {

// Writes a consistent copy of the live database to the given path (the backup service's
// snapshot, which keeps an encrypted database encrypted).
using SnapshotFunction = std::function<void(const std::filesystem::path& destination)>;

// /kefra/settings: the module's settings API and its small utility routes.
web::RouteGroup settings_routes(ModuleContext& context, const PdfStorage& storage,
                                SnapshotFunction snapshot);

// The local address used to reach other machines, or nullopt (nothing is sent to find it).
std::optional<std::string> lan_ip_address();

}  // namespace norvane::kefra
