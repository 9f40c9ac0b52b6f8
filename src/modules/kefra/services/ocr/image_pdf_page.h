#pragma once

#include <string>

namespace norvane::kefra {

// The first page of a PDF written by Leptonica, rewritten by qpdf into a well-formed one-page
// document. Leptonica 1.82 leaves out the `endobj` of its page tree and stores a 1-bit image
// as an image mask that also names a colour space, which the PDF format forbids; readers
// mostly cope, but a stored invoice should be a file every reader accepts. The 1-bit image
// becomes an ordinary opaque grey image (same pixels, still CCITT Group 4). Throws
// std::exception on a document that cannot be read or has no page.
std::string clean_single_page_pdf(const std::string& leptonica_pdf);

}  // namespace norvane::kefra
