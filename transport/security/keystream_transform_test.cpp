/*
 * Compares the transform with the openssl command-line tool and with itself. For each cipher, the
 * parameterized suite builds fixed key, IV and plaintext patterns, asks the tool for the expected
 * bytes and replays the same input in different splits. A second test takes a run into a separate
 * buffer as the reference for in-place and overlapping runs, and a last one covers the
 * constructor's refusals.
 */
#include "transport/security/keystream_transform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/wait.h>
#include <unistd.h>

#include "foundation/testing/outside_peer.h"
#include "transport/security/cipher_code.h"
#include "transport/security/test_hex.h"

namespace tarvex::transport {
namespace {

using testing::ToHex;

struct CipherCase {
  uint16_t code;
  const char* openssl;  // the `openssl enc` cipher
  bool usesIv;
};

// What `openssl enc` makes of the input under the same key and IV.
std::optional<std::vector<uint8_t>> OpensslEnc(const CipherCase& c, std::span<const uint8_t> key,
                                               std::span<const uint8_t> iv, std::span<const uint8_t> input) {
  if (access("/usr/bin/openssl", X_OK) != 0) return std::nullopt;
  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps test processes running at the same time apart. Calls within one process
  // reuse the names, which works because both files are removed after each run.
  const auto in = dir / ("keystream_in_" + std::to_string(getpid()));
  const auto out = dir / ("keystream_out_" + std::to_string(getpid()));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  std::string command = std::string("/usr/bin/openssl enc -") + c.openssl + " -nosalt -K " + ToHex(key);
  if (c.usesIv) command += " -iv " + ToHex(iv);
  // OpenSSL 3 keeps RC4 in its legacy provider, and naming a provider stops the default one from
  // loading by itself, so both are named.
  if (c.code == CipherCode::kRc4) command += " -provider legacy -provider default";
  command += " -in " + in.string() + " -out " + out.string() + " 2>&1";
  const int status = std::system(command.c_str());  // NOLINT(concurrency-mt-unsafe): tests run one thread
  std::ifstream result(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  // A tool killed by a signal or ending with an error counts as having no answer.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return bytes;
}

class KeystreamTransformTest : public ::testing::TestWithParam<CipherCase> {
 protected:
  std::vector<uint8_t> Key() const {
    std::vector<uint8_t> key(static_cast<std::size_t>(CipherCode::KeyLength(GetParam().code)));
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x10 + 3 * i);
    return key;
  }
  // IV material longer than a block: only the first block may count.
  std::vector<uint8_t> IvMaterial() const {
    std::vector<uint8_t> iv(32);
    for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(0xA0 + i);
    return iv;
  }
  static std::vector<uint8_t> Plain(std::size_t n) {
    std::vector<uint8_t> plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 13 + 5);
    return plain;
  }
};

TEST_P(KeystreamTransformTest, MatchesOpensslEncWhereverTheInputIsSplit) {
  const CipherCase& c = GetParam();
  const std::vector<uint8_t> plain = Plain(100);
  const std::vector<uint8_t> iv = IvMaterial();
  // Built just to learn the block size, since the tool gets one block of IV while the transform
  // gets all 32 bytes.
  KeystreamTransform probe(c.code, Key(), iv);
  auto expected =
      OpensslEnc(c, Key(), std::span(iv).first(static_cast<std::size_t>(probe.BlockSize())), plain);
  if (!expected) {
    TARVEX_OUTSIDE_PEER_MISSING("the openssl tool's " + std::string(c.openssl));
  }
  ASSERT_EQ(expected->size(), plain.size());

  // Each row adds up to 100. The cuts fall inside a block (5, 7), on a block border (5 + 11 = 16)
  // and around an empty call, so a keystream position lost between calls shows up.
  const std::vector<std::vector<std::size_t>> splits = {
      {100}, {5, 11, 84}, {1, 2, 3, 1, 93}, {16, 0, 16, 68}, {7, 9, 8, 76}};
  for (const auto& pieces : splits) {
    // A new transform for each row, because a used one would go on from byte 100 of its keystream.
    KeystreamTransform transform(c.code, Key(), IvMaterial());
    std::vector<uint8_t> output(plain.size());
    std::size_t at = 0;
    for (std::size_t n : pieces) {
      transform.Transform(std::span(plain).subspan(at, n), std::span(output).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(ToHex(output), ToHex(*expected)) << "split of " << pieces.size();
  }
}

TEST_P(KeystreamTransformTest, WorksInPlaceAndOnOverlappingBuffers) {
  const CipherCase& c = GetParam();
  const std::vector<uint8_t> plain = Plain(64);
  std::vector<uint8_t> expected(plain.size());
  KeystreamTransform(c.code, Key(), IvMaterial()).Transform(plain, expected);

  std::vector<uint8_t> inPlace = plain;
  KeystreamTransform(c.code, Key(), IvMaterial()).Transform(inPlace, inPlace);
  EXPECT_EQ(inPlace, expected);

  // Output three bytes past the input inside one buffer.
  std::vector<uint8_t> shifted(plain.size() + 3);
  std::copy(plain.begin(), plain.end(), shifted.begin());
  // Input is bytes 0 to 63 and output bytes 3 to 66, so writing the first output would destroy
  // input still to be read unless Transform copies it first.
  KeystreamTransform(c.code, Key(), IvMaterial())
      .Transform(std::span(shifted).first(plain.size()), std::span(shifted).subspan(3, plain.size()));
  EXPECT_EQ(std::vector<uint8_t>(shifted.begin() + 3, shifted.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, KeystreamTransformTest,
                         ::testing::Values(CipherCase{CipherCode::kTripleDes, "des-ede3-ofb", true},
                                           CipherCase{CipherCode::kAes128, "aes-128-ofb", true},
                                           CipherCase{CipherCode::kAes192, "aes-192-ofb", true},
                                           CipherCase{CipherCode::kAes256, "aes-256-ofb", true},
                                           CipherCase{CipherCode::kRc4, "rc4", false}),
                         [](const ::testing::TestParamInfo<CipherCase>& info) {
                           // gtest wants unique names of letters, digits and underscores; Triple
                           // DES, whose Name is "33", gets a readable one.
                           return CipherCode::Name(info.param.code) == "33"
                                      ? std::string("TripleDes")
                                      : CipherCode::Name(info.param.code);
                         });

TEST(KeystreamTransformSetupTest, RefusesUnknownCodesAndShortMaterial) {
  const std::vector<uint8_t> key16(16), iv(16);
  // The three refusals are an unknown code, a 16-byte key where AES-256 needs 32, and 15 bytes of
  // IV material where AES needs 16. RC4 passes with none, as its IV check is skipped.
  EXPECT_THROW(KeystreamTransform(0x4135, key16, iv), std::invalid_argument);
  EXPECT_THROW(KeystreamTransform(CipherCode::kAes256, key16, iv), std::invalid_argument);
  EXPECT_THROW(KeystreamTransform(CipherCode::kAes128, key16, std::span(iv).first(15)),
               std::invalid_argument);
  EXPECT_NO_THROW(KeystreamTransform(CipherCode::kRc4, key16, {}));
}

}  // namespace
}  // namespace tarvex::transport
