#pragma once

// Shared by the tests that write movements: a database of one engine with the KEFRA and
// settings tables, and a movement writer over it with a fixed clock.

#include "core/settings.h"
#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/services/writer/movement_writer.h"

namespace norvane::kefra {

class MovementWriterFixture : public KefraDbTest {
 protected:
  void SetUp() override {
    schema::Metadata settings;
    declare_settings_tables(settings);
    schema::create_all(*db.conn(), settings);
  }

  FixedClock clock{*parse_timestamp("2026-05-05 12:00:00")};
  InvoiceIds ids{*db.database};
  PdfStorage storage{*db.database, db.dir.path()};
  MovementWriter writer{*db.database, ids, storage, clock};
};

}  // namespace norvane::kefra
