#include "netclient/connection/role_names.h"

#include <gtest/gtest.h>

#include "netclient/connection/connector_request.h"
#include "netclient/connection/server_connector.h"
#include "netclient/errors/message_format_exception.h"

namespace tarvex::netclient {
namespace {

TEST(RoleNamesTest, EachRoleHasItsChannelAndCounterpart) {
  const struct {
    std::string_view name;
    uint8_t channel;
    std::string_view counterpart;
  } rows[] = {
      {RoleNames::kRole1, 9, RoleNames::kRole3},  {RoleNames::kRole2, 32, RoleNames::kRole4},
      {RoleNames::kRole3, 10, RoleNames::kRole1}, {RoleNames::kRole4, 33, RoleNames::kRole2},
      {RoleNames::kRole5, 2, RoleNames::kRole6},  {RoleNames::kRole6, 1, RoleNames::kRole7},
      {RoleNames::kRole7, 2, RoleNames::kRole6},  {RoleNames::kRole8, 31, RoleNames::kRole9},
      {RoleNames::kRole9, 30, RoleNames::kRole8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RoleNames::ChannelOf(row.name), row.channel);
    EXPECT_EQ(RoleNames::CounterpartOf(row.name), row.counterpart);
  }
  EXPECT_EQ(RoleNames::RelatedOf(RoleNames::kRole3), std::vector<std::string>{std::string(RoleNames::kRole3Related)});
  EXPECT_TRUE(RoleNames::RelatedOf(RoleNames::kRole1).empty());
}

TEST(RoleNamesTest, TextsOutsideTheTableAreRefusedWithTheirName) {
  for (const std::string_view name : {"", "xmd", "cm", "cmdd", "hst3", "HST2", "svc.any"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(RoleNames::IsRoleName(name));
    try {
      RoleNames::ChannelOf(name);
      ADD_FAILURE() << "no error";
    } catch (const InvalidRecordException& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos);
    }
    EXPECT_THROW(RoleNames::CounterpartOf(name), InvalidRecordException);
  }
}

// The connecting end receives on what the accepting end sends on, and the other way round.
TEST(RoleNamesTest, ConnectChannelsMirrorTheAcceptingEndsChannels) {
  for (const auto role : RoleNames::kAll) {
    SCOPED_TRACE(role);
    const auto connecting = RoleNames::ConnectChannels(role);
    const std::string accepted = RoleNames::CounterpartOf(role);
    EXPECT_EQ(connecting.Remote, RoleNames::ChannelOf(role));        // the accepting end's local
    EXPECT_EQ(connecting.Local, RoleNames::ChannelOf(accepted));     // the accepting end's remote
  }
}

TEST(ConnectorRequestTest, ExpandsPlaceholdersAndFallsBackToTheDefaultTemplate) {
  ConnectorRequest request;
  request.SetValue("scheme", "tcp");
  request.SetValue("port", "1");
  request.SetValue("port", "2303");
  request.SetValue("options", "o");
  EXPECT_EQ(request.Expand("%scheme%://host:%port%/%scheme%"), "tcp://host:2303/tcp");
  EXPECT_EQ(request.ToString(), "tarvex-connect scheme=tcp port=2303 options=o");
  // A value that holds its own placeholder ends the replacement of that placeholder.
  request.SetValue("extra", "<%extra%>");
  EXPECT_EQ(request.Expand("[%extra%]"), "[<%extra%>]");
  ConnectorRequest copy(request);
  copy.SetValue("scheme", "tls");
  EXPECT_EQ(copy.Expand("%scheme%"), "tls");
  EXPECT_EQ(request.Expand("%scheme%"), "tcp");
  ConnectorRequest empty;
  EXPECT_EQ(empty.Expand(""), "tarvex-connect") << "no item whose placeholder has no value";
}

TEST(ConnectorRequestTest, AnItemWhosePlaceholderHasNoValueIsLeftOut) {
  const struct {
    const char* text;
    bool withPort;
    const char* expected;
  } cases[] = {
      {"", false, "tarvex-connect scheme=tcp options=tarvex-host"},
      {"", true, "tarvex-connect scheme=tcp port=5 options=tarvex-host"},
      {"a %port% b", false, "a b"},
      {"a  x=%port%:%scheme%  b", false, "a b"},
      {"a  x=%port%:%scheme%  b", true, "a x=5:tcp b"},
      {"%port%", false, "tarvex-connect scheme=tcp options=tarvex-host"},  // nothing left: the default
      {"a %other% b", false, "a %other% b"},  // not a placeholder of this host: kept as written
      {"e=%extra%", false, "tarvex-connect scheme=tcp options=tarvex-host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ConnectorRequest request;
    request.SetValue("scheme", "tcp");
    request.SetValue("options", "tarvex-host");
    if (c.withPort) request.SetValue("port", "5");
    EXPECT_EQ(request.Expand(c.text), c.expected);
  }
}

TEST(ServerConnectorTest, DefaultPortsBySchemeAndKind) {
  const struct {
    std::string_view scheme;
    int32_t port;
  } schemes[] = {{"tcp", 2303}, {"ws", 2303}, {"tls", 443}, {"WSS", 443}, {"Tls", 443},
                 {"", 2303},    {"raw", 2303}, {"direct", 2303}, {"bogus", 2303}};
  for (const auto& row : schemes) EXPECT_EQ(ServerConnector::GetDefaultPort(row.scheme), row.port) << row.scheme;
  const std::pair<int32_t, int32_t> kinds[] = {{1, 2303}, {2, 443}, {3, 2303}, {4, 443}, {0, 2303}, {5, 2303}, {-1, 2303}};
  for (const auto& [kind, port] : kinds) EXPECT_EQ(ServerConnector::GetDefaultPortForKind(kind), port) << kind;
}

}  // namespace
}  // namespace tarvex::netclient
