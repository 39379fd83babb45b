/*
 * Checks that a certificate failure becomes an entry record and that CertificateRecord reads this
 * record back as connect options. Both tests use the same fixed status, which is built anew on
 * each call, so expected values can be taken from a second copy.
 */
#include "netclient/connection/certificate_failure_record.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <stdexcept>

#include "foundation/common/time_value.h"
#include "foundation/errors/cause_code.h"
#include "foundation/errors/exception_base.h"
#include "netclient/connection/certificate_record.h"
#include "transport/common/transport_exceptions.h"

namespace tarvex::netclient {
namespace {

// FromStatus and ToOptions only copy and hash the DER bytes and do not parse them, so a few bytes
// are enough. The validity runs from 1 s to 5 s after the Unix epoch.
transport::PeerCertificateStatus Status() {
  transport::PeerCertificateStatus status;
  status.Details.Der = {0x30, 0x03, 0x01, 0x02, 0x03};
  status.Details.Subject = "CN=device";
  status.Details.NotBefore = std::chrono::system_clock::time_point(std::chrono::milliseconds(1000));
  status.Details.NotAfter = std::chrono::system_clock::time_point(std::chrono::milliseconds(5000));
  status.Cause = foundation::CauseCode::kCertificateChainInvalid;
  return status;
}

TEST(CertificateFailureRecordTest, StatusBecomesTheEntryRecordThatPinsAfterALocalChoice) {
  const auto record = CertificateFailureRecord::FromStatus(Status());
  // Stops the test here if there is no item, since the lines below dereference it.
  ASSERT_TRUE(record.Item);
  EXPECT_EQ(record.Item->FirstData, Status().Details.Der);
  std::vector<uint8_t> sha256(SHA256_DIGEST_LENGTH);
  SHA256(Status().Details.Der.data(), Status().Details.Der.size(), sha256.data());
  EXPECT_EQ(record.Item->SecondData, sha256);
  EXPECT_EQ(record.Item->Text, "CN=device");
  // A millisecond is 10,000 ticks of 100 ns, so 1000 ms lie 10,000,000 ticks after the epoch.
  EXPECT_EQ(record.Item->FirstTime, foundation::TimeValue::kUnixEpochTicks + 1000 * 10'000);
  EXPECT_EQ(record.Item->SecondTime, foundation::TimeValue::kUnixEpochTicks + 5000 * 10'000);
  EXPECT_EQ(record.First, foundation::CauseCode::kCertificateChainInvalid);
  EXPECT_EQ(record.Second, 0);
  // Without a decision the record stays strict; a local choice of 1 pins exactly that certificate.
  EXPECT_EQ(CertificateRecord::ToOptions(record)->ValidationMode, transport::CertificateOptions::kStrict);
  // Only the choice differs between the two records, so the change from strict to pinned can come
  // from nothing else.
  auto decided = record;
  decided.Second = 1;
  EXPECT_EQ(CertificateRecord::ToOptions(decided)->ValidationMode, transport::CertificateOptions::kPinned);
}

TEST(CertificateFailureRecordTest, OnlyCertificateFailuresGiveARecord) {
  const auto failure = std::make_exception_ptr(transport::CertificateFailureException(Status()));
  // Puts the certificate failure one level down: the search sees the outer error at depth 0 and
  // finds the failure at depth 1.
  const auto wrapped = std::make_exception_ptr(foundation::ExceptionBase("outer", failure));
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool expected;
  };
  // Another transport error is among the cases because coming from the transport must not be
  // enough to give a record.
  const Case cases[] = {
      {"certificate failure", failure, true},
      {"inner certificate failure", wrapped, true},
      {"other error", std::make_exception_ptr(std::runtime_error("x")), false},
      {"other system error", std::make_exception_ptr(transport::ConnectFailedException()), false},
      {"null", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = CertificateFailureRecord::FromError(c.error);
    ASSERT_EQ(record.has_value(), c.expected);
    // The bytes show that the record was built from the failure's own status, also when it was
    // wrapped.
    if (record) EXPECT_EQ(record->Item->FirstData, Status().Details.Der);
  }
}

}  // namespace
}  // namespace tarvex::netclient
