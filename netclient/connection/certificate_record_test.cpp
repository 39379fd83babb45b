/*
 * Runs a table of records through ToOptions and checks the mode, the pin and the logged cause of
 * each. The records come from two helpers, one with a certificate item and one without, so that a
 * missing certificate and one with empty bytes are tested as separate cases.
 */
#include "netclient/connection/certificate_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::netclient {
namespace {

using transport::CertificateOptions;

// The validity times keep their defaults, as ToOptions does not read them.
foundation::ValueRecord Record(int32_t cause, int32_t choice, std::vector<uint8_t> der) {
  foundation::ValueRecord record;
  record.First = cause;
  record.Second = choice;
  foundation::ExtendedValueRecord item;
  item.FirstData = std::move(der);
  item.SecondData = std::vector<uint8_t>(32, 0xEE);  // the SHA-256 the record carries is not the pin
  item.Text = "CN=peer";
  record.Item = std::move(item);
  return record;
}

foundation::ValueRecord WithoutItem(int32_t choice) {
  foundation::ValueRecord record;
  record.Second = choice;
  return record;
}

// Writes the high four bits first, so each byte gives two digits: 0xa9 becomes 10 and 9, which is
// "a9".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

TEST(CertificateRecordTest, OnlyAChoiceOfOneOrTwoWithACertificatePinsAndNothingAcceptsAny) {
  // "abc" is a standard SHA-1 test input with a well-known digest, so the expected pin does not
  // depend on the code under test.
  const std::vector<uint8_t> abc{'a', 'b', 'c'};
  const std::string abcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  struct Case {
    const char* name;
    foundation::ValueRecord record;
    int32_t mode;
    std::string pin;  // hex of the pinned hash; empty: no pin
  };
  // Choices 3 and -1 lie just outside the known range of 0 to 2 and must fall back to strict, even
  // with a certificate present.
  const Case cases[] = {
      {"choice 1 with a certificate", Record(-1073430482, 1, abc), CertificateOptions::kPinned, abcSha1},
      {"choice 2 with a certificate pins it too", Record(7, 2, abc), CertificateOptions::kPinned, abcSha1},
      {"choice 2 without a certificate", WithoutItem(2), CertificateOptions::kStrict, ""},
      {"choice 1 without a certificate", WithoutItem(1), CertificateOptions::kStrict, ""},
      {"choice 1 with empty certificate bytes", Record(0, 1, {}), CertificateOptions::kStrict, ""},
      {"choice 0 with a certificate", Record(0, 0, abc), CertificateOptions::kStrict, ""},
      {"choice 3 with a certificate", Record(0, 3, abc), CertificateOptions::kStrict, ""},
      {"a negative choice", Record(0, -1, abc), CertificateOptions::kStrict, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto options = CertificateRecord::ToOptions(c.record);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->ValidationMode, c.mode);
    // Checked apart from the table's mode, so a row that wrongly expected this mode would still
    // fail.
    EXPECT_NE(options->ValidationMode, CertificateOptions::kAcceptAny);
    EXPECT_EQ(options->LoggedValue, c.record.First);
    if (c.pin.empty()) {
      EXPECT_FALSE(options->Pinned);
    } else {
      // Must hold before the pin is dereferenced below.
      ASSERT_TRUE(options->Pinned);
      EXPECT_EQ(Hex(options->Pinned->Hash), c.pin);
      EXPECT_EQ(options->Pinned->Name, "CN=peer");
    }
  }
  // No record gives no options at all, unlike a record without a pin, which gives strict ones.
  EXPECT_FALSE(CertificateRecord::ToOptions(std::nullopt));
}

}  // namespace
}  // namespace tarvex::netclient
