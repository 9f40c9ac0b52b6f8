#include "modules/kefra/models/id_journal_records.h"

#include "modules/kefra/models/column_codec.h"

namespace norvane::kefra {

KefraIdJournal KefraIdJournal::from_row(const db::Row& row) {
  KefraIdJournal j;
  read_column(row, "id", j.id);
  read_column(row, "created_at", j.created_at);
  read_column(row, "op_type", j.op_type);
  read_column(row, "summary", j.summary);
  read_column(row, "backup_file", j.backup_file);
  read_column(row, "status", j.status);
  read_column(row, "undone_by", j.undone_by);
  return j;
}

KefraIdJournalItem KefraIdJournalItem::from_row(const db::Row& row) {
  KefraIdJournalItem i;
  read_column(row, "id", i.id);
  read_column(row, "journal_id", i.journal_id);
  read_column(row, "movement_id", i.movement_id);
  read_column(row, "old_pdf_number", i.old_pdf_number);
  read_column(row, "new_pdf_number", i.new_pdf_number);
  read_column(row, "old_pdf_filename", i.old_pdf_filename);
  read_column(row, "new_pdf_filename", i.new_pdf_filename);
  read_column(row, "old_storage_path", i.old_storage_path);
  read_column(row, "new_storage_path", i.new_storage_path);
  read_column(row, "file_status", i.file_status);
  read_column(row, "row_snapshot", i.row_snapshot);
  return i;
}

}  // namespace norvane::kefra
