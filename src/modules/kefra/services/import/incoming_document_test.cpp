#include "modules/kefra/services/import/incoming_document.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

TEST(IncomingDocument, KindFormatAndStoredNameAreDecidedOnArrival) {
  struct Case {
    const char* name;
    const char* typed;
    std::optional<DocumentKind> kind;
    const char* format;
    const char* stored;  // without an ID
  };
  const Case cases[] = {
      {"scan.PDF", "", DocumentKind::pdf, "pdf", "scan.pdf"},
      {"IMG_0001.HEIC", "", DocumentKind::photo, "heic", "IMG_0001.pdf"},
      {"ticket.jpeg", "Taxi aeropuerto", DocumentKind::photo, "jpg", "Taxi_aeropuerto.pdf"},
      {"factura.XSIG", "", DocumentKind::einvoice, "xsig", "factura.xsig"},
      {"ubl.xml", "", DocumentKind::einvoice, "xml", "ubl.xml"},
      {"extracto.CSV", "", DocumentKind::statement, nullptr, nullptr},
      {"march.xls", "", DocumentKind::statement, nullptr, nullptr},
      {"notes.txt", "", std::nullopt, nullptr, nullptr},
      {"pdf", "", std::nullopt, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kind = document_kind_of(c.name);
    EXPECT_EQ(kind, c.kind);
    if (!c.format) continue;
    const IncomingDocument document = incoming_document(*kind, c.name, "/tmp/upload-1", c.typed);
    EXPECT_EQ(document.original_format, c.format);
    EXPECT_EQ(document.stored_name.file_name(std::nullopt, {}), c.stored);
    EXPECT_EQ(document.original_name, c.name);
  }
}

}  // namespace
}  // namespace norvane::kefra
