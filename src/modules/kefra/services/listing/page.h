#pragma once

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

namespace norvane::kefra {

// The page sizes every paged list offers; any other size asked for gets the default.
inline constexpr int kPageSizes[] = {25, 50, 100, 250};
inline constexpr int kDefaultPageSize = 50;
// Far past any real list (a page past the end is an empty page), and small enough that the
// offset never overflows.
inline constexpr long long kMaxPageNumber = 1'000'000;

// Which page of a list to give.
struct PageRequest {
  int page = 1;  // from 1
  int per_page = kDefaultPageSize;

  // The request as asked, brought into range the same way for every list: a size outside
  // kPageSizes is the default size, a missing page or one below 1 is page 1, a page above
  // kMaxPageNumber is that page (empty).
  static PageRequest of(std::optional<long long> page, std::optional<long long> per_page) {
    PageRequest out;
    if (per_page && std::find(std::begin(kPageSizes), std::end(kPageSizes), *per_page) !=
                        std::end(kPageSizes)) {
      out.per_page = static_cast<int>(*per_page);
    }
    if (page && *page > 1) out.page = static_cast<int>(std::min(*page, kMaxPageNumber));
    return out;
  }
  long long offset() const { return static_cast<long long>(page - 1) * per_page; }
};

// One page of a list, with what the page needs to show where it is.
template <class T>
struct Page {
  std::vector<T> items;
  long long total = 0;  // matching items on every page
  int page = 1;
  int per_page = kDefaultPageSize;
  long long pages = 0;  // pages the matching items fill; 0 when nothing matches

  static Page empty(const PageRequest& request, long long total) {
    Page out;
    out.total = total;
    out.page = request.page;
    out.per_page = request.per_page;
    out.pages = (total + request.per_page - 1) / request.per_page;
    return out;
  }
};

}  // namespace norvane::kefra
