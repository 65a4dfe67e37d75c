// App links, from the text a second launch hands over to the running
// instance's channel to the location the app would navigate to: any bytes
// give a refused message or link, or a target inside the app; never a crash.
//
// Input: one byte of flags (bit 0: the init screen's hand-over), then the
// text, read as the channel's message line and as a link.
#include <QStringList>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "host/instance_channel.h"
#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/core/service_locator.h"
#include "lib/ui/screens.h"
#include "platform/plugins/package_info.h"

namespace {

void follow(const QUrl& link, bool markInitialized) {
  using namespace morvaleq;
  const std::optional<AppLinkTarget> target = appLinkTarget(link, markInitialized);
  if (!target) {
    if (markInitialized) std::abort();  // the hand-over always reaches a page
    return;
  }
  if (!target->path.startsWith(u'/')) std::abort();
  const QString query = target->link.query(QUrl::FullyEncoded);
  QVariantMap parameters = queryParameters(query);
  queryEntries(query);
  if (const std::optional<QString> screen = routeScreenAt(target->path)) {
    stripAppLinkParameters(*screen, parameters);
    if (*screen == QLatin1String("paymentPending") && parameters.contains(QStringLiteral("payurl"))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvaleq;
  // The version and the bundle identifier that the readers ask the package information for.
  static const bool packaged = [] {
    serviceLocator().registerSingleton(
        std::make_shared<plugins::PackageInfo>(plugins::PackageInfo{"Morvaleq", "com.morvaleq.mac", "1.6.0", "160"}));
    return true;
  }();
  (void)packaged;
  if (size < 1) return 0;
  const bool markInitialized = data[0] & 1;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const QString text = QString::fromUtf8(bytes);

  // What the channel takes from a second launch, then what the app makes of it.
  if (const std::optional<host::LaunchRequest> request = host::readLaunchRequest(bytes); request && request->link)
    follow(QUrl(*request->link), markInitialized);
  const host::LaunchRequest fromArguments = host::launchRequestFromArguments({QStringLiteral("Morvaleq"), text});
  if (fromArguments.link) follow(QUrl(*fromArguments.link), markInitialized);
  follow(QUrl(text), markInitialized);
  return 0;
}
