// What the init stages lean on: the launch time's two text forms and the
// legacy root certificate in the process's TLS configuration.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "lib/core/app_launch_time.h"
#include "lib/core/preferences.h"
#include "lib/core/service_locator.h"
#include "lib/server/legacy_root_certificate.h"
#include "tests/support/app_environment.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

// Covers both directions of the launch time's text: microseconds to text, then stored text back to
// microseconds. The seconds get three decimals when nothing lies beyond the millisecond, and six
// otherwise, so 45'123 microseconds become .045123.
TEST(AppLaunchTime, StartUpWritesTheTFormAndReadersTakeBothForms) {
  // 2026-01-31 08:05:00.000 UTC, then with 123 microseconds beyond the millisecond.
  constexpr qint64 kMicros = 1'769'846'700'000'000;
  EXPECT_EQ(appLaunchTimeText(kMicros), "2026-01-31T08:05:00.000Z");
  EXPECT_EQ(appLaunchTimeText(kMicros + 45'123), "2026-01-31T08:05:00.045123Z");
  EXPECT_EQ(utcDateTimeText(kMicros), "2026-01-31 08:05:00.000Z") << "the other writers keep the blank";

  AppEnvironment app;
  app.setUpServices();
  Preferences& store = *serviceLocator().get<Preferences>();
  // With nothing stored the reader gives no value, so callers have to handle an absent launch
  // time.
  EXPECT_FALSE(readAppLaunchTime(store).has_value());
  // Both texts carry six decimals here. A reader that stopped at milliseconds would return 45'000
  // extra microseconds instead of 45'123 and fail.
  for (const QString& text : {appLaunchTimeText(kMicros + 45'123), utcDateTimeText(kMicros + 45'123)}) {
    SCOPED_TRACE(text.toStdString());
    waitTask(store.setString(kAppLaunchTimeKey, text));
    const std::optional<LocalDateTime> read = readAppLaunchTime(store);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->epochMicros, kMicros + 45'123);
  }
  // Text that is no date reads like a missing value; it does not raise.
  waitTask(store.setString(kAppLaunchTimeKey, "last tuesday"));
  EXPECT_FALSE(readAppLaunchTime(store).has_value());
}

namespace {

// Restores the process's TLS configuration after a test changed it.
class LegacyRootTest : public ::testing::Test {
 protected:
  ~LegacyRootTest() override { QSslConfiguration::setDefaultConfiguration(saved_); }

 private:
  // Taken while the fixture is constructed, before the test body can change the default.
  // GoogleTest builds a new fixture per test, so one test's added roots do not reach the next.
  QSslConfiguration saved_ = QSslConfiguration::defaultConfiguration();
};

}  // namespace

TEST_F(LegacyRootTest, TheBuiltInCertificateIsIsrgRootX1) {
  const QSslCertificate certificate = legacyRootCertificate();
  ASSERT_FALSE(certificate.isNull());
  // The SHA-256 digest pins the exact certificate bytes; the names and dates below would also fit
  // a different certificate with the same fields.
  EXPECT_EQ(certificate.digest(QCryptographicHash::Sha256).toHex(),
            "96bcec06264976f37460779acf28c5a7cfe8a3c0aae11a8ffcee05c0bddf08c6");
  EXPECT_EQ(certificate.subjectInfo(QSslCertificate::CommonName), QStringList{"ISRG Root X1"});
  EXPECT_EQ(certificate.issuerInfo(QSslCertificate::Organization),
            QStringList{"Internet Security Research Group"});
  EXPECT_TRUE(certificate.isSelfSigned());
  // Converted to UTC first, because in another zone the calendar date could shift by a day.
  EXPECT_EQ(certificate.effectiveDate().toUTC().date(), QDate(2015, 6, 4));
  EXPECT_EQ(certificate.expiryDate().toUTC().date(), QDate(2035, 6, 4));
}

TEST_F(LegacyRootTest, ASystemWithoutTheRootGetsItOnceAndKeepsItsOwnRoots) {
  const QSslCertificate legacy = legacyRootCertificate();
  // A stand-in for a system store that lacks it: any other root the system has.
  QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
  // Without this the first system root might be the legacy one itself, and the call below would
  // find nothing to add.
  system.removeAll(legacy);
  ASSERT_FALSE(system.isEmpty());
  const QList<QSslCertificate> oldSystem{system.first()};

  // The callback supplies the system's roots in place of the real store. True means the
  // certificate was added, false that it was there already.
  EXPECT_TRUE(trustRootCertificate(legacy, [&] { return oldSystem; }));
  const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
  EXPECT_TRUE(trusted.contains(legacy));
  EXPECT_TRUE(trusted.contains(oldSystem.first())) << "naming roots must not drop the system's own";
  // Already trusted is no error and adds nothing.
  EXPECT_FALSE(trustRootCertificate(legacy, [&] { return oldSystem; }));
  // Counted rather than looked up, since contains() would not notice a second copy.
  EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().count(legacy), 1);
}

TEST_F(LegacyRootTest, ASystemThatTrustsTheRootKeepsItsConfigurationAndAnUnreadableRootRaises) {
  const QList<QSslCertificate> before = QSslConfiguration::defaultConfiguration().caCertificates();
  // The supplied list already holds the root, so the call reports false and must leave the default
  // configuration exactly as it was.
  EXPECT_FALSE(trustRootCertificate(legacyRootCertificate(),
                                    [] { return QList<QSslCertificate>{legacyRootCertificate()}; }));
  EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before);
  EXPECT_NO_THROW(addLegacyRootCertificate());
  // A null certificate is an error, not a case of nothing to add.
  EXPECT_THROW(trustRootCertificate(QSslCertificate(), {}), std::runtime_error);
}

TEST(HashedCertificateFolders, AStoreThatHoldsTheRootIsReadWithoutATlsBackend) {
  // Looks for the OpenSSL backend plugin among the libraries mapped into this process, which shows
  // whether it was loaded without loading it.
  const auto tlsLoaded = [] {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libqopensslbackend");
  };
  // A loaded plugin stays mapped, so the final check can mean something only in a process that has
  // done no TLS work yet.
  if (tlsLoaded()) GTEST_SKIP() << "an earlier test in this process loaded the TLS backend";
  QTemporaryDir folder;
  QFile file(QDir(folder.path()).filePath("4042bcee.0"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Writes the raw PEM text. Building a QSslCertificate to export it would itself need the TLS
  // backend.
  file.write(legacyRootCertificatePem());
  // Closing flushes the text to disk before the lookup reads the folder.
  file.close();
  // SSL_CERT_DIR is the variable OpenSSL reads for its hashed certificate folder; it points the
  // lookup at this one until it is unset below.
  qputenv("SSL_CERT_DIR", folder.path().toLocal8Bit());
  addLegacyRootCertificate();
  qunsetenv("SSL_CERT_DIR");
  EXPECT_FALSE(tlsLoaded());
}

// The lookup goes by file name, the subject hash followed by a number, and then compares the
// certificate inside. With another certificate in 4042bcee.0 it must go on to 4042bcee.1, while
// the right certificate in legacy.pem is not found.
TEST(HashedCertificateFolders, TheRootIsFoundUnderItsSubjectHashAmongOthersOfTheSameHash) {
  const QSslCertificate legacy = legacyRootCertificate();
  // The name the system's own folders use for it (c_rehash).
  ASSERT_EQ(subjectHashName(legacy), "4042bcee");
  QList<QSslCertificate> others = QSslConfiguration::systemCaCertificates();
  others.removeAll(legacy);
  ASSERT_FALSE(others.isEmpty());
  const QByteArray other = others.first().toPem();

  struct Case {
    const char* name;
    QList<QPair<QString, QByteArray>> files;
    bool holds;
  };
  const Case cases[] = {
      {"empty_folder", {}, false},
      {"under_its_hash", {{"4042bcee.0", legacy.toPem()}}, true},
      {"after_another_of_the_same_hash", {{"4042bcee.0", other}, {"4042bcee.1", legacy.toPem()}}, true},
      {"only_another_certificate", {{"4042bcee.0", other}}, false},
      {"under_another_name", {{"legacy.pem", legacy.toPem()}}, false},
      {"unreadable_text", {{"4042bcee.0", "not a certificate"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    for (const auto& [name, bytes] : c.files) {
      // The file is closed at the end of each loop pass, so its bytes are on disk before the check
      // after the loop.
      QFile file(QDir(folder.path()).filePath(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(bytes);
    }
    // The first folder does not exist; it must be passed over without ending the search.
    EXPECT_EQ(hashedFoldersHold({QDir(folder.path()).filePath("missing"), folder.path()}, legacy), c.holds);
  }
  EXPECT_FALSE(hashedFoldersHold({}, legacy));
  EXPECT_EQ(subjectHashName(QSslCertificate()), "");
}
