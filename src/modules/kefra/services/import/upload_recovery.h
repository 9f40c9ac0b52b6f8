#pragma once

#include <filesystem>
#include <system_error>

#include "core/db/database.h"
#include "core/fs.h"
#include "modules/kefra/services/storage/pdf_storage.h"

namespace norvane::kefra {

// An import works on its document in a hidden ".upload-<hex>" folder beside the document's final
// place, moves it out under its final name, then commits the row. A hard stop in between would
// leave a file that no invoice owns. So, just before the move, the import marks its work folder
// with the identity of the file it is about to move (device and inode, which a rename keeps),
// in the name of an empty file.
std::error_code mark_placing(const std::filesystem::path& work_file);

struct UploadRecovery {
  int work_folders = 0;      // interrupted imports' work folders removed
  int orphans_removed = 0;   // files placed by an import whose row was never committed
  int ocr_work_folders = 0;  // page images of an interrupted OCR removed
};

// After a hard stop, before anything is served: every work folder left in the PDF tree goes,
// and the file it was placing goes too when no movement records it (the import never
// answered, so the upload counts as not done). A file that a movement records always stays.
// The OCR work folders left in the data directory's temporary folder go as well.
UploadRecovery recover_interrupted_uploads(db::Database& db, const PdfStorage& storage,
                                           Fs& fs = Fs::real());

}  // namespace norvane::kefra
