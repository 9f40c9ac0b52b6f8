#include "modules/kefra/services/ids/invoice_lock.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

Movement locked_movement(std::optional<long long> id) {
  Movement m;
  m.pdf_number = id;
  m.locked_at = TimePoint{};
  return m;
}

TEST(InvoiceLock, MessageNamesTheIdOrSaysThereIsNone) {
  EXPECT_EQ(locked_error(locked_movement(42)), "Invoice #42 is locked - unlock it first.");
  EXPECT_EQ(locked_error(locked_movement(std::nullopt)),
            "Invoice (no ID) is locked - unlock it first.");
}

TEST(InvoiceLock, OnlyPaymentDateAndReviewedStayEditable) {
  const std::vector<std::string> edited = {"payment_date", "company_name", "reviewed",
                                           "total_amount"};
  EXPECT_EQ(blocked_fields(locked_movement(7), edited),
            (std::vector<std::string>{"company_name", "total_amount"}));
  EXPECT_TRUE(blocked_fields(Movement{}, edited).empty());
}

TEST(InvoiceLock, EnsureUnlockedRefusesWithTheLockedKind) {
  EXPECT_NO_THROW(ensure_unlocked(Movement{}));
  try {
    ensure_unlocked(locked_movement(3));
    FAIL() << "a locked invoice was let through";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::locked);
    EXPECT_STREQ(e.what(), "Invoice #3 is locked - unlock it first.");
  }
}

}  // namespace
}  // namespace norvane::kefra
