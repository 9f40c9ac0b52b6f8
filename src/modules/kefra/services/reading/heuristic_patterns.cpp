#include "modules/kefra/services/reading/heuristic_patterns.h"

#include <string>

namespace norvane::kefra::patterns {

namespace {

using text::kCaseless;
using text::kDotAll;
using text::kMultiline;
using text::Regex;

constexpr const char* kAmountEitherFormat =
    R"re((?:(?:€|EUR|\$|USD|£|GBP)\s*)?(\d{1,3}(?:[.,]\d{3})*(?:[.,]\d{2})|\d+[.,]\d{2}))re";

constexpr const char* kInvoiceNumberCapture =
    R"re(\s*:?\s*#?\s*([A-Za-z0-9](?=[\w\-\/\.]*\d)[\w\-\/\.]{2,28}(?:\s?[-–—]\s?(?=[\w\-\/\.]*\d)[\w\-\/\.]{1,10})*))re";

constexpr const char* kMonth =
    R"re((?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|jul(?:y)?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?))re";

constexpr const char* kNumericDate =
    R"re((?:\d{1,2}[./\-]\d{1,2}[./\-]\d{2,4}|\d{4}-\d{1,2}-\d{1,2}))re";

constexpr const char* kDueLabel =
    R"re((?:vencimiento|fecha\s+de\s+vencimiento|pago\s+previsto|fecha\s+de\s+pago|pagadero\s+el|a\s+pagar\s+antes\s+de|fecha\s+de\s+operaci[óo]n|data\s+de\s+pagament|data\s+de\s+venciment|venciment|due\s+date|date\s+due|payment\s+due|pay\s+by|payable\s+by|payable\s+on|due\s+by|due\s+on|fälligkeit|f[aä]lligkeitsdatum|zahlbar\s+bis|zahlbar\s+am|zahlungsziel|zu\s+zahlen\s+bis))re";

constexpr const char* kDueBridge =
    R"re([\s:：\-—]{0,10}(?:fins\s+al|hasta\s+el|until|before|bis(?:\s+zum)?|al)?[\s:：\-—]{0,10})re";

std::string text_date() {
  const std::string month = kMonth;
  return "(?:" + month + R"re(\s+\d{1,2},?\s+\d{4}|\d{1,2}\s+)re" + month + R"re(\s+\d{4}))re";
}

}  // namespace

const Regex& eu_amount() {
  static const Regex r(R"re(\d{1,3}(?:\.\d{3})*,\d{2})re");
  return r;
}

const Regex& total_label_line() {
  static const Regex r(
      R"re((?:^|\n)\s*(?:total\s+fra\.?|total\s+factura(?:\s+en\s+euros)?|importe\s+total|total\s+a\s+pagar|total\s+imp\.?|importe\s+facturado|total)\s*[:\s]+(\d{1,3}(?:\.\d{3})*,\d{2}))re",
      kCaseless | kMultiline);
  return r;
}

const Regex& total_table_header() {
  static const Regex r(
      R"re((?:total\s+fra\.?|total\s+factura(?:\s+en\s+euros)?|importe\s+total|importe\s+facturado)[^\n]*\n([^\n]+))re",
      kCaseless);
  return r;
}

const Regex& euro_marked_amount() {
  static const Regex r(R"re((?<!\()(\d{1,3}(?:\.\d{3})*,\d{2})\s*(?:€|EUR)(?!\s*\)))re", kCaseless);
  return r;
}

const Regex& total_any_format() {
  static const Regex r(
      std::string(
          R"re((?:^|\n)\s*(?:total\s+fra\.?|total\s+factura(?:\s+en\s+euros)?|importe\s+total|total\s+a\s+pagar|total\s+imp\.?|importe\s+facturado|amount\s+due|total\s+due|balance\s+due|total)\s*[:\s]+)re") +
          kAmountEitherFormat,
      kCaseless | kMultiline);
  return r;
}

const Regex& any_eu_amount() {
  static const Regex r(
      R"re(\b(\d{1,3}(?:\.\d{3})*,\d{2})\s*(?:€|EUR)?|\b(\d+,\d{2})\s*(?:€|EUR))re", kCaseless);
  return r;
}

const Regex& base_amount() {
  static const Regex r(
      std::string(R"re((?:^|\n)\s*(?:subtotal|base\s+imponible|base\s+gravable|base)\s*[:\s]+)re") +
          kAmountEitherFormat,
      kCaseless | kMultiline);
  return r;
}

const Regex& vat_amount() {
  static const Regex r(
      std::string(
          R"re((?:^|\n)\s*(?:i\.?v\.?a\.?|vat|tax|impuesto)\b(?:\s*\d{1,2}\s*%)?\s*[:\s]*)re") +
          kAmountEitherFormat,
      kCaseless | kMultiline);
  return r;
}

const Regex& nif_labelled() {
  static const Regex r(R"re(N\.?\s*I\.?\s*F\.?\s+\S+\s+(\b[A-Z]\d{7}[A-Z0-9]\b|\b\d{8}[A-Z]\b))re",
                       kCaseless);
  return r;
}

const Regex& cif_labelled() {
  static const Regex r(R"re(CIF\s*:\s*([A-Z]\d{7}[A-Z0-9]|\d{8}[A-Z]))re", kCaseless);
  return r;
}

const Regex& tax_identifier() {
  static const Regex r(R"re(\b([A-Z]\d{7}[A-Z0-9]|\d{8}[A-Z])\b)re");
  return r;
}

const Regex& invoice_number_label() {
  static const Regex r(
      std::string(
          R"re((?:n[úu°ºo]m(?:ero)?\.?\s*(?:de\s+)?factura|factura\s+n[°ºo]\.?|n[°ºo]\.?\s*(?:de\s+)?factura|invoice\s+(?:no\.?|number|#|num\.?)|inv\.?\s+(?:no\.?|#|num\.?)|bill\s+(?:no\.?|number)|credit\s+note\s+(?:no\.?|number)|(?:document|doc)\.?\s+(?:no\.?|number|#)|(?:reference|ref)\.?\s+(?:no\.?|number|#)|rechnung(?:s)?[\s\-]*(?:nr\.?|nummer)|re\.?\s*[\-]?\s*nr\.?|beleg[\s\-]*(?:nr\.?|nummer)|dokument[\s\-]*(?:nr\.?|nummer)|vorgangs[\s\-]*(?:nr\.?|nummer)))re") +
          kInvoiceNumberCapture,
      kCaseless);
  return r;
}

const Regex& invoice_number_fallback() {
  static const Regex r(
      std::string(
          R"re((?:factura|fra\.?|invoice|inv\.?|rechnung|re\.?[\-]?nr)\s*(?:n[°ºo]\.?\s*)?)re") +
          kInvoiceNumberCapture,
      kCaseless);
  return r;
}

const Regex& spaced_dash() {
  static const Regex r(R"re(\s*[-–—]\s*)re");
  return r;
}

const Regex& numeric_date() {
  static const Regex r(R"re(\b(\d{1,2}[\/\-]\d{1,2}[\/\-]\d{2,4})\b)re");
  return r;
}

const Regex& issue_date() {
  static const Regex r(
      R"re((?:date\s+of\s+issue|invoice\s+date|date\s+of\s+invoice|fecha\s+de\s+(?:la\s+)?factura|fecha\s+de\s+emisi[óo]n|fecha\s+factura)\s*[:\s]+()re" +
          text_date() + R"re(|\d{1,2}[\/\-.]\d{1,2}[\/\-.]\d{2,4}))re",
      kCaseless);
  return r;
}

const Regex& due_date_range() {
  static const Regex r(std::string(kDueLabel) + kDueBridge + ".{0,40}?(" + kNumericDate +
                           R"re()\s*(?:al|a|to|bis(?:\s+zum)?|[-–—])\s*()re" + kNumericDate + ")",
                       kCaseless | kDotAll);
  return r;
}

const Regex& due_date_single() {
  static const Regex r(
      std::string(kDueLabel) + kDueBridge + ".{0,40}?(" + text_date() + "|" + kNumericDate + ")",
      kCaseless | kDotAll);
  return r;
}

const Regex& credit_note() {
  static const Regex r(
      R"re((?:abono|factura\s+rectificativa|nota\s+de\s+cr[ée]dito|abonament|nota\s+de\s+cr[èe]dit|credit\s+note|gutschrift|avoir|note\s+de\s+cr[ée]dit))re",
      kCaseless);
  return r;
}

const Regex& currency_usd() {
  static const Regex r(R"re(\$|\bUSD\b)re");
  return r;
}

const Regex& currency_gbp() {
  static const Regex r(R"re(£|\bGBP\b)re");
  return r;
}

const Regex& currency_eur() {
  static const Regex r(R"re(€|\bEUR\b)re");
  return r;
}

const Regex& legal_suffix() {
  static const Regex r(
      R"re((?:S\.?L\.?U?\.?|S\.?A\.?U?\.?|S\.?C\.?|S\.?L\.?L\.?|GmbH|AG|Ltd\.?|Inc\.?|Corp\.?|LLC|LLP|S\.?R\.?L\.?|Ltda\.?|Cia\.?|Cía\.?))re",
      kCaseless);
  return r;
}

const Regex& leading_number_run() {
  static const Regex r(R"re(^[\d\s:.\-/]+)re");
  return r;
}

const Regex& trailing_eu_amount() {
  static const Regex r(R"re(\s+\d{1,3}(?:\.\d{3})*,\d{2}\s*(?:€|EUR)?\s*$)re");
  return r;
}

}  // namespace norvane::kefra::patterns
