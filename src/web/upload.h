#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace norvane::web {

struct UploadLimits {
  std::uint64_t max_file_bytes = 64ull * 1024 * 1024;
  // A few hundred invoices, scans or statements in one drop.
  std::uint64_t max_total_bytes = 1024ull * 1024 * 1024;
  size_t max_files = 1000;
  // Text fields beside the files are held in memory.
  std::uint64_t max_field_bytes = 1024 * 1024;
};

// Where the files of a request go while it is served: a folder of the data directory that
// holds nothing else, and the limits. An empty folder means this application takes no files.
struct UploadOptions {
  std::filesystem::path folder;
  UploadLimits limits;
};

// A file a client sent with a request, held in a temporary file of its own. The temporary file
// is removed when this object goes away, unless a handler placed it elsewhere and said so with
// release(). The client's file name is shown to users and may seed a sanitised name; it is
// never used as a path.
class UploadedFile {
 public:
  UploadedFile(std::string field, std::string filename, std::string content_type,
               std::filesystem::path path, std::uint64_t size);
  ~UploadedFile();
  UploadedFile(UploadedFile&& other) noexcept;
  UploadedFile& operator=(UploadedFile&& other) noexcept;
  UploadedFile(const UploadedFile&) = delete;
  UploadedFile& operator=(const UploadedFile&) = delete;

  const std::string& field() const { return field_; }
  const std::string& filename() const { return filename_; }
  const std::string& content_type() const { return content_type_; }
  // The temporary file; empty once released.
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

  // Gives up the temporary file, which the caller has moved away or now owns; returns its path.
  std::filesystem::path release();

 private:
  friend class MultipartReceiver;  // grows the size as the file is written
  void discard() noexcept;

  std::string field_;
  std::string filename_;
  std::string content_type_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
};

// Receives a multipart body part by part: file parts are written straight into temporary files
// in the upload folder (never gathered in memory), text fields are kept in memory. Any refusal
// (a limit, a failed write, files sent where none are taken) stops the body; whatever was
// written so far is removed with this object unless taken.
class MultipartReceiver {
 public:
  // Without `accept_files`, a part carrying a file refuses the request.
  MultipartReceiver(const UploadOptions& options, bool accept_files);
  ~MultipartReceiver();
  MultipartReceiver(const MultipartReceiver&) = delete;
  MultipartReceiver& operator=(const MultipartReceiver&) = delete;

  // A part begins; an empty file name marks a text field. False stops the body.
  bool begin_part(const std::string& field, const std::string& filename,
                  const std::string& content_type);
  // Bytes of the current part. False stops the body.
  bool write(const char* data, size_t size);
  // After the last part: completes the last file. False when that failed.
  bool finish();

  // Why the body was stopped; nullopt while nothing was refused (a client that went away
  // leaves none).
  const std::optional<Error>& refusal() const { return refusal_; }
  std::vector<UploadedFile> take_files();
  std::multimap<std::string, std::string> take_fields();

 private:
  bool refuse(Error error);
  bool write_out(const char* data, size_t size);
  bool flush();
  bool close_file();

  const UploadOptions& options_;
  bool accept_files_;
  std::optional<Error> refusal_;
  std::uint64_t total_ = 0;
  std::vector<UploadedFile> files_;
  std::multimap<std::string, std::string> fields_;
  // The part being received: a file (open descriptor) or a text field.
  int fd_ = -1;
  std::string* field_value_ = nullptr;
  std::vector<char> buffer_;
};

// The temporary file names this component makes, so that leftovers are recognised.
inline constexpr const char* kUploadFilePrefix = "upload-";

// Removes the temporary files a previous run left in the upload folder (a crash or a power cut
// mid-request), creating the folder when it is missing. Returns how many were removed.
size_t sweep_upload_folder(const std::filesystem::path& folder);

// A megabyte figure for messages ("64 MB").
std::string megabytes_text(std::uint64_t bytes);

}  // namespace norvane::web
