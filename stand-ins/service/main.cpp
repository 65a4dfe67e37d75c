// The service's stand-in as a program, for running the app against it:
//
//   morvaleq-service-stand-in --deployment FILE [--ports P1,P2,...] [--hosts N] [--ca FILE] [--keep-alive]
//
// Starts the hosts (given ports, else N ephemeral ones), writes the deployment
// JSON for the app to FILE (with a "standIn" block naming the ports) and runs
// until it is killed.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/core/whole_file.h"
#include "stand-ins/service/service_stand_in.h"

using morvaleq::standin::HostRole;
using morvaleq::standin::ordered_json;
using morvaleq::standin::ServiceStandIn;

namespace {

// Ends the process with status 2 and does not return. Callers count on that and go on without a
// check of their own.
void fail(const QString& message) {
  std::fprintf(stderr, "morvaleq-service-stand-in: %s\n", qPrintable(message));
  std::exit(2);
}

// With an empty text, gives `hosts` zeros, one for each ephemeral port. Otherwise the list alone
// sets the number of hosts and `hosts` is ignored: "8443, 0" makes two.
QList<quint16> parsePorts(const QString& text, int hosts) {
  QList<quint16> ports;
  if (text.isEmpty()) {
    for (int i = 0; i < hosts; ++i) ports << 0;
    return ports;
  }
  for (const QString& part : text.split(QLatin1Char(','))) {
    bool ok = false;
    // An empty part does not convert, so "8443,,8444" ends the program instead of skipping the
    // gap.
    const uint port = part.trimmed().toUInt(&ok);
    if (!ok || port > 65535) fail(QStringLiteral("not a port: %1").arg(part));
    ports << quint16(port);
  }
  return ports;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Stand-in of the service's server (development and tests only)."));
  parser.addHelpOption();
  const QCommandLineOption deployment(QStringLiteral("deployment"),
                                      QStringLiteral("Deployment JSON to write."), QStringLiteral("file"));
  const QCommandLineOption ports(QStringLiteral("ports"),
                                 QStringLiteral("Comma-separated ports; 0 is ephemeral."),
                                 QStringLiteral("list"));
  const QCommandLineOption hosts(QStringLiteral("hosts"),
                                 QStringLiteral("Number of ephemeral hosts (default 3)."),
                                 QStringLiteral("count"), QStringLiteral("3"));
  const QCommandLineOption ca(QStringLiteral("ca"),
                              QStringLiteral("Where to write the CA certificate (PEM)."),
                              QStringLiteral("file"));
  const QCommandLineOption outage(
      QStringLiteral("outage"),
      QStringLiteral("Every service host goes down AFTER seconds after the start, "
                     "for FOR seconds."),
      QStringLiteral("AFTER:FOR"));
  const QCommandLineOption payAfter(
      QStringLiteral("pay-after"),
      QStringLiteral("Seconds after which an open web or USDT payment counts as paid."),
      QStringLiteral("seconds"));
  const QCommandLineOption keepAlive(
      QStringLiteral("keep-alive"),
      QStringLiteral("Connections stay open after a reply for the client's next request, "
                     "as most web servers keep them."));
  parser.addOptions({deployment, ports, hosts, ca, outage, payAfter, keepAlive});
  // Handles --help and unknown options by itself and exits in those cases, so the code below sees
  // only options declared above.
  parser.process(app);
  if (!parser.isSet(deployment)) fail(QStringLiteral("--deployment FILE is required"));

  // Both paths are made absolute, so that the CA path written into the JSON holds for a reader
  // with another working directory.
  const QString deploymentPath = QFileInfo(parser.value(deployment)).absoluteFilePath();
  const QString caPath = parser.isSet(ca)
                             ? QFileInfo(parser.value(ca)).absoluteFilePath()
                             : QFileInfo(deploymentPath).absolutePath() + QStringLiteral("/stand-in-ca.pem");
  // Text that is not a number gives 0, which the range check refuses. With --ports the count is
  // not used, so it is not checked either.
  const int hostCount = parser.value(hosts).toInt();
  if (!parser.isSet(ports) && (hostCount < 1 || hostCount > 32))
    fail(QStringLiteral("--hosts must be 1 to 32"));

  ServiceStandIn standIn;
  if (parser.isSet(payAfter)) {
    bool whole = false;
    // `whole` stays false for text such as "1.5" or "10s". Zero is accepted.
    const qint64 seconds = parser.value(payAfter).toLongLong(&whole);
    if (!whole || seconds < 0) fail(QStringLiteral("--pay-after must be a number of seconds"));
    standIn.data().demo.payAfterMs = seconds * 1000;
  }
  if (!standIn.start(parsePorts(parser.value(ports), hostCount), caPath)) fail(standIn.errorString());
  standIn.routeDemoNodesToProbes();
  standIn.setKeepAlive(parser.isSet(keepAlive));

  ordered_json settings = standIn.deploymentSettings();
  ordered_json portList = ordered_json::array();
  // The ports are read back from the started hosts, because a requested port 0 does not tell which
  // one the system chose.
  for (int i = 0; i < standIn.hostCount(); ++i) portList.push_back(standIn.host(i).port());
  settings["standIn"] = {{"ports", portList}, {"caCertificate", caPath.toStdString()}};
  // Written whole or not at all, so that a starter can wait for the file.
  if (const auto failure =
          morvaleq::writeWholeFile(deploymentPath, QByteArray::fromStdString(settings.dump(2)) + '\n'))
    fail(QStringLiteral("cannot write %1: %2").arg(deploymentPath, failure->reason));

  // Method, path and the dispatch command alone: queries and bodies carry tokens.
  auto logRequest = [](const morvaleq::standin::RecordedRequest& request) {
    // Indexed by the numeric value of the role, so the names must keep the order of HostRole, and
    // a new role needs its name at the matching place.
    static const char* const kRoles[] = {"host", "ip-details", "public-ip", "country-by-ip"};
    const QString command = request.queryValue("cmd");
    // Only a short word of letters, digits and underscores is printed. A command of 33 characters,
    // or one with a space or line break, is left out, so that it cannot break up the log line.
    const bool word = !command.isEmpty() && command.size() <= 32 &&
                      std::all_of(command.begin(), command.end(),
                                  [](QChar c) { return c.isLetterOrNumber() || c == u'_'; });
    std::fprintf(stderr, "%s %d: %s %s%s%s (connection %d, request %d)\n", kRoles[int(request.role)],
                 request.host, request.method.constData(), request.path.constData(), word ? " cmd=" : "",
                 word ? command.toLatin1().constData() : "", request.connection, request.onConnection);
  };
  // No receiver object is given, so each connection lasts as long as the host that sends the
  // signal. `logRequest` captures nothing and can be copied into all of them.
  for (int i = 0; i < standIn.hostCount(); ++i)
    QObject::connect(&standIn.host(i), &morvaleq::standin::StandInHost::requestReceived, logRequest);
  for (auto role : {HostRole::IpDetails, HostRole::PublicIp, HostRole::CountryByIp})
    QObject::connect(&standIn.lookupHost(role), &morvaleq::standin::StandInHost::requestReceived, logRequest);
  if (parser.isSet(outage)) {
    const QStringList parts = parser.value(outage).split(QLatin1Char(':'));
    bool afterOk = false, forOk = false;
    // value() gives an empty string for a part that is not there, so "5" alone leaves `forOk`
    // false instead of reading past the list.
    const qint64 after = parts.value(0).toLongLong(&afterOk);
    const qint64 length = parts.value(1).toLongLong(&forOk);
    if (parts.size() != 2 || !afterOk || !forOk || after < 0 || length <= 0)
      fail(QStringLiteral("--outage takes AFTER:FOR in whole seconds"));
    // Seconds become milliseconds here: "5:10" schedules an outage after 5000 ms that lasts 10000
    // ms, on every service host but not on the look-up hosts.
    for (int i = 0; i < standIn.hostCount(); ++i) standIn.host(i).scheduleOutage(after * 1000, length * 1000);
    std::fprintf(stderr, "every host goes down after %llds for %llds\n", after, length);
  }
  // Printed only after the hosts have started and the deployment file is written, so a starter
  // that reads this line can use both.
  std::printf("ready %s\n", qPrintable(deploymentPath));
  // Output to a pipe is buffered in blocks. Without the flush, a starter waiting for the line
  // could wait as long as the program runs.
  std::fflush(stdout);
  return app.exec();
}
