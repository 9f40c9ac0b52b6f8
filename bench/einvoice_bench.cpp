// A Factur-X invoice read through its embedded XML, against the text extraction of the same
// one-page PDF without the XML (what an ordinary PDF invoice costs). Goal: reading the XML
// takes at most as long as the text extraction.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "modules/kefra/services/reading/pdf_extractor.h"
#include "tests/fixtures/text_pdf.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace norvane;

constexpr const char* kCii = R"(<?xml version="1.0" encoding="UTF-8"?>
<rsm:CrossIndustryInvoice xmlns:rsm="urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100"
 xmlns:ram="urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100"
 xmlns:udt="urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100">
 <rsm:ExchangedDocumentContext><ram:GuidelineSpecifiedDocumentContextParameter>
  <ram:ID>urn:cen.eu:en16931:2017</ram:ID></ram:GuidelineSpecifiedDocumentContextParameter>
 </rsm:ExchangedDocumentContext>
 <rsm:ExchangedDocument><ram:ID>FX-2026-042</ram:ID><ram:TypeCode>380</ram:TypeCode>
  <ram:IssueDateTime><udt:DateTimeString format="102">20260315</udt:DateTimeString></ram:IssueDateTime>
 </rsm:ExchangedDocument>
 <rsm:SupplyChainTradeTransaction>
  <ram:ApplicableHeaderTradeAgreement>
   <ram:SellerTradeParty><ram:Name>ACME SERVICIOS SL</ram:Name>
    <ram:SpecifiedTaxRegistration><ram:ID schemeID="VA">ESB12345678</ram:ID></ram:SpecifiedTaxRegistration>
   </ram:SellerTradeParty>
  </ram:ApplicableHeaderTradeAgreement>
  <ram:ApplicableHeaderTradeSettlement><ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>
   <ram:ApplicableTradeTax><ram:CalculatedAmount>29.98</ram:CalculatedAmount><ram:TypeCode>VAT</ram:TypeCode>
    <ram:BasisAmount>142.77</ram:BasisAmount><ram:RateApplicablePercent>21.00</ram:RateApplicablePercent>
   </ram:ApplicableTradeTax>
   <ram:SpecifiedTradeSettlementHeaderMonetarySummation>
    <ram:TaxBasisTotalAmount>142.77</ram:TaxBasisTotalAmount>
    <ram:TaxTotalAmount currencyID="EUR">29.98</ram:TaxTotalAmount>
    <ram:GrandTotalAmount>172.75</ram:GrandTotalAmount><ram:DuePayableAmount>172.75</ram:DuePayableAmount>
   </ram:SpecifiedTradeSettlementHeaderMonetarySummation>
  </ram:ApplicableHeaderTradeSettlement>
 </rsm:SupplyChainTradeTransaction>
</rsm:CrossIndustryInvoice>)";

std::string invoice_page() {
  return fixtures::helvetica_text_pdf(
      {"ACME SERVICIOS SL", "CIF B12345678", "Factura n. FX-2026-042", "Fecha: 15/03/2026",
       "Base imponible: 142,77 EUR", "IVA 21%: 29,98 EUR", "Total: 172,75 EUR"});
}

void write_facturx(const fs::path& path) {
  const std::string page = invoice_page();
  QPDF pdf;
  pdf.processMemoryFile("page", page.data(), page.size());
  auto stream = QPDFEFStreamObjectHelper::createEFStream(pdf, kCii);
  auto spec = QPDFFileSpecObjectHelper::createFileSpec(pdf, "factur-x.xml", stream);
  QPDFEmbeddedFileDocumentHelper(pdf).replaceEmbeddedFile("factur-x.xml", spec);
  QPDFWriter writer(pdf, path.c_str());
  writer.write();
}

void facturx_against_text(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "norvane-bench-einvoice";
  fs::create_directories(dir);
  const fs::path facturx = dir / "facture.pdf";
  const fs::path plain = dir / "plain.pdf";
  write_facturx(facturx);
  std::ofstream(plain, std::ios::binary) << invoice_page();
  if (!kefra::extract_invoice(facturx).structured_format) {
    state.SkipWithError("the XML was not read");
    return;
  }
  double xml_total = 0;
  double text_total = 0;
  constexpr int kReads = 50;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kReads; ++i)
      benchmark::DoNotOptimize(kefra::extract_invoice(facturx));
    const double xml = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    for (int i = 0; i < kReads; ++i)
      benchmark::DoNotOptimize(kefra::extract_invoice(plain));
    text_total += std::chrono::duration<double>(Clock::now() - start).count();
    xml_total += xml;
    state.SetIterationTime(xml);
  }
  state.counters["xml_ms"] = 1000 * xml_total / kReads / static_cast<double>(state.iterations());
  state.counters["text_ms"] = 1000 * text_total / kReads / static_cast<double>(state.iterations());
  state.counters["ratio"] = xml_total / text_total;
  fs::remove_all(dir);
}

BENCHMARK(facturx_against_text)
    ->Name("facturx_xml_vs_text_extraction")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
