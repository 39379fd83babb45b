/*
 * Judges TLS server chains with OpenSSL and reports which anchors, the system's or the user's,
 * vouch for them. The constructor reads the user's file; the first verification builds the stores,
 * which later verifications share without a lock. Evaluate goes through VerifyServerChain, which
 * runs Verify against the system store and, if that fails, against the combined one, and then
 * checks the host name. During Verify a callback collects problems by depth, and these become the
 * status of each chain element. A process-wide default store sits behind its own mutex.
 */
#include "platform/trust/trust_store.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace tarvex::platform {
namespace {

// Many OpenSSL errors fold into one status, so a too-small key or too-weak digest reads as an
// invalid signature. The results are single bits that RecordProblem can combine; an error not
// listed becomes kOther, so it still counts.
int32_t StatusOf(int error) {
  switch (error) {
    case X509_V_OK:
      return chain_status::kNoError;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return chain_status::kNotTimeValid;
    case X509_V_ERR_CERT_REVOKED:
      return chain_status::kRevoked;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return chain_status::kNotSignatureValid;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return chain_status::kNotValidForUsage;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_REJECTED:
      return chain_status::kUntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return chain_status::kPartialChain;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return chain_status::kInvalidBasicConstraints;
    default:
      return chain_status::kOther;
  }
}

int ProblemsIndex() {
  // The static is initialised once even under concurrent first calls, so all verifications use one
  // slot and none uses up another index.
  static const int kIndex = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

// Collects every problem by depth instead of stopping at the first, so each chain element gets its status.
int RecordProblem(int ok, X509_STORE_CTX* context) {
  if (!ok) {
    auto* problems =
        static_cast<std::map<int, int32_t>*>(X509_STORE_CTX_get_ex_data(context, ProblemsIndex()));
    // One certificate may fail several checks: an expired one (0x1) with a weak key (0x8) ends up
    // as 0x9.
    if (problems)
      (*problems)[X509_STORE_CTX_get_error_depth(context)] |= StatusOf(X509_STORE_CTX_get_error(context));
  }
  // Returning 1 tells OpenSSL to carry on, so X509_verify_cert can succeed despite problems. That
  // is why Verify also requires the map to be empty.
  return 1;
}

// Null only when memory runs out; a verification against no store trusts nothing.
X509_STORE* NewSystemStore() {
  X509_STORE* store = X509_STORE_new();
  if (store && X509_STORE_set_default_paths(store) != 1) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

std::mutex defaultMutex;
std::shared_ptr<const TrustStore> defaultStore;

std::string BareHost(std::string_view host) {
  // "[::1]" becomes "::1". The size check comes first because front() and back() may not be called
  // on an empty view.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

bool IsIpLiteral(const std::string& host) {
  // 16 bytes hold an IPv6 address, the larger of the two; the parsed address itself is not used.
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

int TrustStore::DefaultSecurityLevel() {
  // What a new TLS connection of this host starts with, so that a chain judged here is judged as the
  // TLS layer itself would judge it (the system configuration may raise the compiled-in level).
  static const int kLevel = [] {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    const int level = context ? SSL_CTX_get_security_level(context) : 1;
    SSL_CTX_free(context);
    return level;
  }();
  return kLevel;
}

TrustStore::TrustStore(std::optional<std::string> userAnchorsFile) {
  if (userAnchorsFile) {
    // Read now, so that a bad file is refused where it is named rather than at some later connection.
    userFile_ = X509_STORE_new();
    if (!userFile_ || X509_STORE_load_file(userFile_, userAnchorsFile->c_str()) != 1) {
      // A constructor that throws does not get its destructor run, so the store is freed here.
      // X509_STORE_free accepts null, which covers a failed allocation.
      X509_STORE_free(userFile_);
      throw std::runtime_error("The trusted certificates file could not be read: " + *userAnchorsFile);
    }
  }
}

TrustStore::~TrustStore() {
  X509_STORE_free(userFile_);
  X509_STORE_free(user_);
  X509_STORE_free(system_);
}

void TrustStore::LoadStores() const {
  // Concurrent first verifications wait here until the stores are complete. The pointers do not
  // change after that, so Verify can read them without locking.
  std::call_once(loaded_, [this] {
    system_ = NewSystemStore();
    if (!userFile_) return;
    user_ = NewSystemStore();
    if (!user_) return;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(userFile_);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
      // An object holds either a certificate or a CRL, and the getter for the other kind gives
      // null. Adding takes a new reference, so the entries outlive userFile_, which may be freed
      // only after this loop because it owns the list.
      if (X509* cert = X509_OBJECT_get0_X509(object)) X509_STORE_add_cert(user_, cert);
      if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object)) X509_STORE_add_crl(user_, crl);
    }
    X509_STORE_free(userFile_);
    userFile_ = nullptr;
  });
}

std::shared_ptr<const TrustStore> TrustStore::Default() {
  std::lock_guard lock(defaultMutex);
  // Built on first use, so a store installed earlier through SetDefault means none is made here;
  // installing null makes the next call build a fresh one. Callers keep their shared_ptr, so a
  // replaced store lives until they finish with it.
  if (!defaultStore) defaultStore = std::make_shared<const TrustStore>();
  return defaultStore;
}

void TrustStore::SetDefault(std::shared_ptr<const TrustStore> store) {
  std::lock_guard lock(defaultMutex);
  defaultStore = std::move(store);
}

std::vector<ChainElement> TrustStore::Verify(X509_STORE* store, const Certificate& leaf,
                                             std::span<const Certificate> intermediates, int securityLevel,
                                             bool& trusted) const {
  trusted = false;
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  for (const auto& certificate : intermediates) {
    // The stack borrows the pointers without adding references, so it is released below with
    // sk_X509_free, which leaves the certificates alone. These certificates only help to build the
    // chain; they are not anchors.
    if (!certificate.IsEmpty()) sk_X509_push(untrusted, certificate.Native());
  }
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  std::vector<ChainElement> chain;
  std::map<int, int32_t> problems;
  if (context && X509_STORE_CTX_init(context, store, leaf.Native(), untrusted) == 1) {
    X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
    // A context built here starts at level 0; weak keys and digests must fail as they do in the handshake.
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context),
                                     securityLevel < 0 ? DefaultSecurityLevel() : securityLevel);
    // The callback is a plain function and reaches this call's map through the context, so
    // concurrent verifications do not mix their results.
    X509_STORE_CTX_set_ex_data(context, ProblemsIndex(), &problems);
    X509_STORE_CTX_set_verify_cb(context, RecordProblem);
    const bool verified = X509_verify_cert(context) == 1;
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context);
    for (int i = 0; built && i < sk_X509_num(built); ++i) {
      // The position in the built chain equals OpenSSL's error depth: 0 is the leaf and the last
      // element is the one nearest the root.
      auto it = problems.find(i);
      // The chain belongs to the context, which is freed below, so each element takes its own
      // reference.
      chain.push_back({Certificate::Share(sk_X509_value(built, i)), it == problems.end() ? 0 : it->second});
    }
    trusted = verified && problems.empty();
  }
  // If the setup failed or no chain was built, the leaf alone stands in with a problem status, so
  // callers with a leaf get at least one element.
  if (chain.empty()) chain.push_back({leaf, chain_status::kPartialChain});
  X509_STORE_CTX_free(context);
  sk_X509_free(untrusted);
  return chain;
}

ChainVerification TrustStore::VerifyServerChain(const Certificate& leaf,
                                                std::span<const Certificate> intermediates,
                                                int securityLevel) const {
  ChainVerification result;
  // Without a leaf the result keeps its defaults: no anchor and an empty chain.
  if (leaf.IsEmpty()) return result;
  LoadStores();
  bool trusted = false;
  result.Chain = Verify(system_, leaf, intermediates, securityLevel, trusted);
  if (trusted) {
    result.Anchor = TrustAnchor::kSystem;
    return result;
  }
  if (user_) {
    // The user's store holds the system anchors too, so its chain is the fuller account of what is wrong.
    result.Chain = Verify(user_, leaf, intermediates, securityLevel, trusted);
    if (trusted) result.Anchor = TrustAnchor::kUser;
  }
  return result;
}

bool TrustStore::MatchesHost(const Certificate& leaf, std::string_view host) {
  if (leaf.IsEmpty() || host.empty()) return false;
  const std::string bare = BareHost(host);
  if (IsIpLiteral(bare)) return X509_check_ip_asc(leaf.Native(), bare.c_str(), 0) == 1;
  // "*.wild.test" covers "a.wild.test", but the flag refuses a wildcard that is only part of a
  // label, such as "w*.test".
  return X509_check_host(leaf.Native(), bare.data(), bare.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                         nullptr) == 1;
}

int32_t TrustStore::Evaluate(std::span<const Certificate> chain, std::string_view host) const {
  // This check must come first: front() and subspan(1) need at least one element. A chain of just
  // the leaf then passes an empty list of intermediates.
  if (chain.empty() || chain.front().IsEmpty()) return trust_result::kDeny;
  auto verification = VerifyServerChain(chain.front(), chain.subspan(1));
  if (verification.Anchor == TrustAnchor::kNone || !MatchesHost(chain.front(), host))
    return trust_result::kDeny;
  return verification.Anchor == TrustAnchor::kSystem ? trust_result::kUnspecified : trust_result::kProceed;
}

}  // namespace tarvex::platform
