// Compiled-in deployment defaults of server access: the operator's host lists
// and mirror pages, the request-signing substitution, extra trusted roots and
// the limits of a request.
// A deployment file can replace each of them (platform/core/deployment_settings.h).
// The service's stand-in compiles this file too, so both sides sign alike.
#include "lib/server/http_client.h"
#include "platform/core/deployment_settings.h"

namespace morvaleq {

namespace {

// Ordered steps, each replacing every occurrence of the first character by the
// second, applied one after another (so "a" ends as "9"). The server applies
// the same list before it checks a request's "sign".
ordered_json defaultSignSubstitution() {
  static constexpr const char* kSteps[][2] = {{"=", "_"}, {"&", "."},  {"a", "@"}, {"@", "9"},
                                              {"e", "3"}, {"3", "!"},  {"o", "0"}, {"{", "("},
                                              {"}", ")"}, {"\"", "'"}, {":", ";"}};
  ordered_json steps = ordered_json::array();
  for (const auto& step : kSteps) steps.push_back(ordered_json::array({step[0], step[1]}));
  return steps;
}

const bool registered = [] {
  DeploymentSettings::instance().addDefaults(ordered_json{
      {"signSubstitution", defaultSignSubstitution()},
      {"builtInHosts", ordered_json::array({
                           "https://api.morvaleq.example",
                           "https://api2.morvaleq.example",
                           "https://api3.morvaleq.example",
                           "https://gw.morvaleq-edge.example",
                           "https://gw2.morvaleq-edge.example",
                           "https://m.mvq-link.example",
                           "https://m2.mvq-link.example",
                           "https://node-api.mvq-net.example",
                           "https://node-api2.mvq-net.example",
                       })},
      // Extra hosts per channel word; none is for this build's own channel.
      {"channelHostTable", ordered_json{{"mvqpartner", ordered_json::array({
                                                           "https://p1.mvq-partner.example",
                                                           "https://p2.mvq-partner.example",
                                                           "https://p3.mvq-partner.example",
                                                       })}}},
      {"builtInMirrorPages", ordered_json::array({
                                 "https://code.example.org/morvaleq/notes/raw/main/README.md",
                                 "https://gist.example.net/morvaleq/5f2c9a1e/raw",
                                 "https://articles.example.com/morvaleq/release-notes",
                                 "https://blog.example.io/morvaleq/2024/status.html",
                                 "https://pages.example.dev/morvaleq/mirror/index.html",
                             })},
      // Public address look-ups, asked for the country of the machine's
      // address: an IP-details JSON service ("/json"), a public-address text
      // service (the base itself) and a country-by-address text service
      // ("/v1/ip/country/" and the address).
      {"ipDetailsServiceUrl", "https://ip-details.example"},
      {"publicIpServiceUrl", "https://public-ip.example"},
      {"countryByIpServiceUrl", "https://ip-country.example"},
      // PEM files whose certificates the HTTP client trusts besides the
      // system's roots (development and test deployments).
      {"extraTrustedRootCertificates", ordered_json::array()},
      // The largest reply body read; a node list of 20,000 nodes is far below it.
      {"maxReplyBodyBytes", kDefaultMaxReplyBodyBytes},
      // The deadline of a request that names none of its own, retries and waits included.
      {"requestTimeoutMs", kDefaultRequestTimeoutMs},
  });
  return true;
}();

}  // namespace

}  // namespace morvaleq
