// Endpoint rotation of a pooled client: how requests and probes pick
// endpoints, how the up/down flags survive a new client of the same host
// list, and the settings every endpoint's SDK client gets. Nothing here
// sends a request.
#include "s3/AwsS3Client.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "s3/EndpointsOf.h"
#include "s3/ActiveMap.h"

namespace {

S3BucketCfg Bucket(const std::string& hosts) {
  S3BucketCfg cfg;
  cfg.bucket_id = 3;
  cfg.host = hosts;
  cfg.bucket_name = "b";
  cfg.protocol = S3BucketCfg::kHttp;
  cfg.uri = S3BucketCfg::kPathStyle;
  cfg.access = "AKID";
  cfg.secret = "secret";
  return cfg;
}

// Builds the client without a pool. The 16 and 1000 come back as max_connections and
// request_timeout_ms in the settings test. The map is passed in so that a test can read its flags
// or hand the same one to a second client.
std::shared_ptr<AwsS3Client> Make(const S3BucketCfg& cfg, std::shared_ptr<ActiveMap> map) {
  return std::make_shared<AwsS3Client>(cfg, 2, 8 << 20, 2, 16, 1000, std::move(map));
}

// The indices of `n` picks and whether each found an endpoint up.
std::vector<std::pair<uint32_t, bool>> Picks(AwsS3Client& client, int n) {
  std::vector<std::pair<uint32_t, bool>> picks;
  for (int i = 0; i < n; ++i) {
    ClientManager* endpoint = nullptr;
    bool up = client.FetchNextActive(&endpoint);
    // The pointer is read even when no endpoint was up, since FetchNextActive still sets it then.
    // With an empty host list it stays null, so the client needs at least one endpoint here.
    picks.emplace_back(endpoint->index, up);
  }
  return picks;
}

using PickList = std::vector<std::pair<uint32_t, bool>>;

TEST(AwsS3ClientTest, EndpointsFromTheHostListWithThePoolsSettings) {
  // Empty pieces at the start, in the middle and at the end are dropped; the rest keep their order
  // and ports, so indices 0 to 2 are h1:9000, h2 and h3:80.
  S3BucketCfg cfg = Bucket(",h1:9000,,h2,h3:80,");
  cfg.region = "eu-west-1";
  auto client = Make(cfg, std::make_shared<ActiveMap>());
  ASSERT_EQ(client->EndpointCount(), 3u);
  EXPECT_EQ(client->ActiveCount(), 3u);
  std::vector<ClientManager*> endpoints = EndpointsOf(*client);
  const char* hosts[] = {"h1:9000", "h2", "h3:80"};
  for (uint32_t i = 0; i < 3; ++i) {
    const aws::ClientConfiguration& config = endpoints[i]->client->Config();
    EXPECT_EQ(config.endpoint_override, hosts[i]);
    EXPECT_EQ(config.scheme, aws::Scheme::kHttp);
    EXPECT_EQ(config.max_connections, 16u);
    EXPECT_EQ(config.request_timeout_ms, 1000);
    // Unlike the two limits above, this value is not an argument of Make.
    EXPECT_EQ(config.connect_timeout_ms, 5000);
    EXPECT_EQ(config.region, "eu-west-1");
    EXPECT_TRUE(config.verify_ssl);
  }
}

TEST(AwsS3ClientTest, SchemeRegionAndCredentialsFromTheConfiguration) {
  struct Case {
    uint8_t protocol;
    aws::Scheme scheme;
  };
  // Only a record that asks for HTTP is reached in the clear.
  const Case cases[] = {{S3BucketCfg::kHttps, aws::Scheme::kHttps},
                        {S3BucketCfg::kHttp, aws::Scheme::kHttp},
                        {S3BucketCfg::kUnset, aws::Scheme::kHttps},
                        {7, aws::Scheme::kHttps}};
  for (const Case& c : cases) {
    S3BucketCfg cfg = Bucket("h");
    cfg.protocol = c.protocol;
    // The cast makes a failure print a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(AwsS3Client::MakeClientConfiguration(cfg, 1, 1).scheme, c.scheme) << int(c.protocol);
  }
  // No region: the client's default stays.
  EXPECT_EQ(AwsS3Client::MakeClientConfiguration(Bucket("h"), 1, 1).region, aws::ClientConfiguration().region);

  S3BucketCfg cfg = Bucket("h");
  cfg.token = "session";
  aws::Credentials credentials = AwsS3Client::MakeCredentials(cfg);
  EXPECT_EQ(credentials.access_key_id, "AKID");
  EXPECT_EQ(credentials.secret_key, "secret");
  EXPECT_EQ(credentials.session_token, "session");
  EXPECT_EQ(AwsS3Client::MakeCredentials(Bucket("h")).session_token, "");

  // Path style unless the record asks for virtual hosts.
  const std::pair<uint8_t, bool> styles[] = {
      {S3BucketCfg::kVirtualHost, true}, {S3BucketCfg::kPathStyle, false}, {S3BucketCfg::kUnset, false}};
  for (const auto& [uri, virtual_host] : styles) {
    S3BucketCfg styled = Bucket("h");
    styled.uri = uri;
    EXPECT_EQ(AwsS3Client::UsesVirtualHost(styled), virtual_host) << int(uri);
  }
}

// The return value tells whether the endpoint is up, not whether one was given: with all three
// down, they are still handed out in turn, with false.
TEST(AwsS3ClientTest, RotationSkipsDownEndpointsAndTriesEachOnceWhenAllAreDown) {
  auto client = Make(Bucket("h1,h2,h3"), std::make_shared<ActiveMap>());
  std::vector<ClientManager*> endpoints = EndpointsOf(*client);
  client->SetDown(endpoints[1]);
  EXPECT_EQ(Picks(*client, 4), (PickList{{0, true}, {2, true}, {0, true}, {2, true}}));

  client->SetDown(endpoints[0]);
  client->SetDown(endpoints[2]);
  EXPECT_EQ(client->ActiveCount(), 0u);
  // The cursor stood after position 2: the next in turn is 0.
  EXPECT_EQ(Picks(*client, 4), (PickList{{0, false}, {1, false}, {2, false}, {0, false}}));

  // Four picks over three endpoints left the cursor at 1. Index 1 is down, so 2 is picked; the
  // next search passes 0 and 1 and comes round to 2 again.
  client->SetActive(endpoints[2]);
  EXPECT_EQ(Picks(*client, 2), (PickList{{2, true}, {2, true}}));
}

// The count and the log follow changes of a flag, not calls: were the second SetDown counted, the
// count would be 0 with h1 still up. Changes also show in the shared map.
TEST(AwsS3ClientTest, SetDownAndSetActiveChangeOnlyWhatTheyMustAndLog) {
  LogCapture log;
  auto map = std::make_shared<ActiveMap>();
  auto client = Make(Bucket("h1,h2"), map);
  std::vector<ClientManager*> endpoints = EndpointsOf(*client);

  client->SetDown(endpoints[1]);
  client->SetDown(endpoints[1]);
  EXPECT_EQ(client->ActiveCount(), 1u);
  EXPECT_EQ(map->Flags(), (std::vector<bool>{true, false}));
  EXPECT_EQ(log.Find("INFO", "Bucket stat DOWN id=1 uri=h2").size(), 1u);

  // This endpoint is up already, so the call must neither raise the count to 2 nor log.
  client->SetActive(endpoints[0]);
  EXPECT_EQ(client->ActiveCount(), 1u);
  client->SetActive(endpoints[1]);
  client->SetActive(endpoints[1]);
  EXPECT_EQ(client->ActiveCount(), 2u);
  EXPECT_EQ(map->Flags(), (std::vector<bool>{true, true}));
  EXPECT_EQ(log.Find("INFO", "Bucket stat UP id=1 uri=s3").size(), 1u);
  EXPECT_TRUE(log.Find("INFO", "Bucket stat UP id=0").empty());
}

TEST(AwsS3ClientTest, DownCursorRotatesOverDownEndpointsApartFromRequests) {
  auto client = Make(Bucket("h1,h2,h3"), std::make_shared<ActiveMap>());
  std::vector<ClientManager*> endpoints = EndpointsOf(*client);
  ClientManager* picked = nullptr;
  EXPECT_FALSE(client->FetchNextDown(&picked));
  EXPECT_EQ(picked, nullptr);

  client->SetDown(endpoints[1]);
  client->SetDown(endpoints[2]);
  std::vector<uint32_t> probes;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client->FetchNextDown(&picked));
    probes.push_back(picked->index);
  }
  // Index 0 is up and passed over; after 2 the search wraps round and comes back to 1.
  EXPECT_EQ(probes, (std::vector<uint32_t>{1, 2, 1}));
  // The requests' rotation did not move.
  EXPECT_EQ(Picks(*client, 2), (PickList{{0, true}, {0, true}}));
}

// The map holds the flags together with the host list they belong to. A client with the same list
// takes them over even if its secret differs; a different list starts with its endpoints up.
TEST(AwsS3ClientTest, NewClientKeepsTheFlagsOfAnUnchangedHostList) {
  auto map = std::make_shared<ActiveMap>();
  auto old_client = Make(Bucket("h1,h2,h3"), map);
  std::vector<ClientManager*> old_endpoints = EndpointsOf(*old_client);
  old_client->SetDown(old_endpoints[1]);

  S3BucketCfg changed_secret = Bucket("h1,h2,h3");
  changed_secret.secret = "rotated";
  auto same_hosts = Make(changed_secret, map);
  EXPECT_EQ(same_hosts->ActiveCount(), 2u);
  EXPECT_FALSE(same_hosts->IsActive(1));
  EXPECT_EQ(Picks(*same_hosts, 2), (PickList{{0, true}, {2, true}}));

  // The second host was down and is in both lists, yet it starts up: the list is compared as a
  // whole, not host by host.
  auto new_hosts = Make(Bucket("h1,h2,h4"), map);
  EXPECT_EQ(new_hosts->ActiveCount(), 3u);
  EXPECT_EQ(map->Flags(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(map->Hosts(), "h1,h2,h4");

  // A client of the old list no longer writes into the new list's flags.
  old_client->SetDown(old_endpoints[0]);
  EXPECT_EQ(map->Flags(), (std::vector<bool>{true, true, true}));
  // The old client still keeps its own state: h2 from before and now h1 are down, which leaves h3.
  EXPECT_EQ(old_client->ActiveCount(), 1u);
}

// False alone does not tell an empty list from endpoints that are all down; the null pointer does,
// so a caller must check it before use.
TEST(AwsS3ClientTest, NoEndpointsGivesNothingToPick) {
  auto client = Make(Bucket(",,"), std::make_shared<ActiveMap>());
  EXPECT_EQ(client->EndpointCount(), 0u);
  ClientManager* picked = nullptr;
  EXPECT_FALSE(client->FetchNextActive(&picked));
  EXPECT_EQ(picked, nullptr);
  EXPECT_FALSE(client->FetchNextDown(&picked));
}

}  // namespace
