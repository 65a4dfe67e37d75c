// Content endpoints: node lists, region names and extras, translations, the
// content feeds with their pictures, and the public address look-ups.
#include <QHostAddress>

#include "stand-ins/service/service_endpoints.h"
#include "stand-ins/service/service_stand_in.h"

namespace morvaleq::standin {

namespace {

HttpReply textReply(const QByteArray& body, int status = 200) {
  return HttpReply{status, {}, "text/plain; charset=utf-8", {}, body};
}

}  // namespace

HttpReply ServiceEndpoints::nodes(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  // The user type decides the lists: the sign-up list only for new users and
  // administrators; the access rules are the app's.
  const QString type = request.queryValue("utype");
  // A type such as "newcomer" or "site-admin" passes, but a bare "admin" does not, because the
  // hyphen is part of the test. A missing utype is empty and gets the lists without "free_signup".
  const bool signupList = type.startsWith(QLatin1String("new")) || type.endsWith(QLatin1String("-admin"));
  ordered_json lists = ordered_json::object();
  for (auto it = demo().nodes.begin(); it != demo().nodes.end(); ++it)
    if (it.key() != "free_signup" || signupList) lists[it.key()] = it.value();
  return ok({{"node", std::move(lists)}});
}

HttpReply ServiceEndpoints::regionNames(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  const std::string lang = request.queryValue("lang").toStdString();
  const ordered_json& names = demo().regionNames;
  // An unknown or missing language falls back to the English names, and to an empty object if
  // there are none, so the reply keeps its shape.
  if (names.contains(lang)) return data(names[lang]);
  return data(names.value("en", ordered_json::object()));
}

HttpReply ServiceEndpoints::regionInfo(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  return data(demo().regionInfo);
}

HttpReply ServiceEndpoints::translations(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  const std::string lang = request.queryValue("lang").toStdString();
  // Unlike the region names there is no English fallback here: an unknown language yields an empty
  // object.
  return data(demo().translations.value(lang, ordered_json::object()));
}

HttpReply ServiceEndpoints::contentFeed(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  // "/proxy/web-content/" language "/api/" kind "/feed"
  const QList<QByteArray> parts = request.path.mid(int(qstrlen("/proxy/web-content/"))).split('/');
  // The prefix is cut by length alone, so the caller must already have matched it. A rest of
  // "en/api/news/feed" splits into four parts: language "en", kind "news". An extra or missing
  // slash changes the count and ends in 404.
  if (parts.size() != 4 || parts[1] != "api" || parts[3] != "feed") return emptyReply(404);
  const ordered_json& feeds = demo().feeds;
  const std::string language = parts[0].toStdString();
  const std::string kind = parts[2].toStdString();
  // The order matters: a const JSON object must not be indexed with a key it lacks, so each level
  // is checked before the next one is read.
  if (!feeds.contains(language) || !feeds[language].contains(kind) || !feeds[language][kind].is_array())
    return emptyReply(404);
  // One line of JSON: the app takes the list from a single-line text.
  return HttpReply{200,
                   {},
                   "application/json; charset=utf-8",
                   {},
                   QByteArray::fromStdString(feeds[language][kind].dump())};
}

HttpReply ServiceEndpoints::picture(const RecordedRequest& request) {
  QByteArray name = request.path.mid(int(qstrlen("/proxy/web-content/media/")));
  // The suffix test comes first, so the four characters chopped next are surely ".png":
  // "cover.png" asks demoPicture for "cover".
  if (!name.endsWith(".png")) return emptyReply(404);
  name.chop(4);
  const QByteArray png = demoPicture(name);
  if (png.isEmpty()) return emptyReply(404);
  return HttpReply{200, {}, "image/png", {{"Cache-Control", "max-age=3600"}}, png};
}

// Address and country come from separate fields of the shared data, while city, region and time
// zone are fixed. A changed country code therefore shows up here without moving the city. No
// scripted refusal is looked up for this reply.
HttpReply ServiceEndpoints::ipDetails(const RecordedRequest&) {
  const ordered_json details{{"ip", demo().publicAddress.toStdString()},
                             {"city", "San Jose"},
                             {"region", "California"},
                             {"country", service_.data_.countryCode.toStdString()},
                             {"loc", "37.3394,-121.8950"},
                             {"org", "AS64500 Demo Networks"},
                             {"timezone", "America/Los_Angeles"}};
  // Written over several lines, as the service does: the app reads it as text.
  return HttpReply{
      200, {}, "application/json; charset=utf-8", {}, QByteArray::fromStdString(details.dump(2)) + '\n'};
}

HttpReply ServiceEndpoints::publicIp(const RecordedRequest&) {
  // The body ends in a newline, so a reader has to trim it before using the address.
  return textReply(demo().publicAddress.toUtf8() + '\n');
}

HttpReply ServiceEndpoints::countryByIp(const RecordedRequest& request) {
  const QByteArray address =
      QByteArray::fromPercentEncoding(request.path.mid(int(qstrlen("/v1/ip/country/"))));
  // The address is percent-decoded first, since the colons of an IPv6 address may arrive as %3A.
  // It is only checked for being well formed: any valid address gets the same configured country.
  if (QHostAddress(QString::fromLatin1(address)).isNull()) return textReply("invalid address\n", 400);
  return textReply(service_.data_.countryCode.toUtf8() + '\n');
}

}  // namespace morvaleq::standin
