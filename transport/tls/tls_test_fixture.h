/*
 * Gives each TLS test its own temporary directory, certificate authority, trust store and
 * two-thread pool. SetUp writes the authority's root certificate to a file and builds the trust
 * store from that path, so it must run before trust_ is used or Serve writes into the directory.
 * Serve starts a server on a certificate's files, and Connector makes clients whose lookups all
 * end at the loopback address.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <asio/thread_pool.hpp>

#include "foundation/logging/testing/log_test_fixture.h"
#include "platform/testing/test_certificate_authority.h"
#include "platform/trust/trust_store.h"
#include "transport/tcp/host_resolver.h"
#include "transport/tcp/tcp_connector.h"
#include "transport/tls/openssl_test_server.h"

namespace tarvex::transport {

// Certificates made for the test, a trust store that trusts the test authority through its user anchors
// file, and s_server instances on 127.0.0.1. "localhost" resolves to 127.0.0.1 without any lookup.
class TlsTestFixture : public foundation::LogFixture {
 protected:
  // Ignores the name it is asked for, so a test can connect under any host name, even one the
  // certificate does not carry, and still reach the local server.
  class LoopbackResolver final : public HostResolver {
   public:
    asio::awaitable<std::vector<asio::ip::address>> ResolveAsync(std::string) override {
      co_return std::vector{asio::ip::make_address("127.0.0.1")};
    }
  };

  void SetUp() override {
    LogFixture::SetUp();
    // The process id and the test name keep test processes that run side by side out of each
    // other's files.
    directory_ = std::filesystem::temp_directory_path() /
                 ("tarvex_tls_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the trust store is given its path.
    std::ofstream(File("anchors.pem")) << authority_.Root().Pem();
    trust_ = std::make_shared<platform::TrustStore>(File("anchors.pem"));
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    LogFixture::TearDown();
  }

  std::string File(const std::string& name) const { return (directory_ / name).string(); }

  std::unique_ptr<OpenSslTestServer> Serve(const platform::IssuedCertificate& certificate,
                                           const std::vector<std::string>& arguments = {}) {
    // Counting up first gives each server its own pair of files, 1.crt and 1.key for the first, so
    // one test can run several servers.
    const auto name = std::to_string(++servers_);
    certificate.WriteFiles(File(name + ".crt"), File(name + ".key"));
    return std::make_unique<OpenSslTestServer>(File(name + ".crt"), File(name + ".key"), arguments);
  }

  std::shared_ptr<TcpConnector> Connector() {
    return std::make_shared<TcpConnector>(pool_.get_executor(), std::make_shared<LoopbackResolver>());
  }

  asio::any_io_executor Executor() { return pool_.get_executor(); }

  platform::CertificateRequest ForLocalhost() const { return {"localhost", {"localhost"}, {"127.0.0.1"}}; }

  // Declared before the other members here and so destroyed after them; its destructor stops and
  // joins the threads.
  asio::thread_pool pool_{2};
  platform::TestCertificateAuthority authority_{"Tarvex TLS Test Root"};
  std::shared_ptr<const platform::TrustStore> trust_;
  std::filesystem::path directory_;
  int servers_ = 0;
};

}  // namespace tarvex::transport
