// Job blessing, the on-demand start of a blessed job, and authorization.
#include "platform/servicemanagement/service_management.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/bundle/bundle.h"
#include "platform/bundle/property_list.h"
#include "platform/core/deployment_settings.h"
#include "platform/security/authorization.h"
#include "platform/servicemanagement/system_paths.h"
#include "platform/xpc/unix_socket.h"
#include "tests/support/fake_system.h"
#include "tests/support/file_bytes.h"
#include "tests/support/helper_sandbox.h"
#include "tests/support/small_disk.h"

using namespace morvaleq;
using namespace morvaleq::security;
using namespace morvaleq::servicemanagement;

namespace {

// The one label names the tool's file, its registration, its Mach service and its socket, so the
// paths in these tests are all built from it.
const QString kLabel = QStringLiteral("com.morvaleq.mac.helper");

// A reference that carries `rights`, or none when the authorizer refuses.
struct Authorization {
  // Stays null when the request is refused, which the tests use to tell the two outcomes apart.
  AuthorizationRef ref = nullptr;
  // Drops the status that AuthorizationCreate returns and leaves only the reference to look at; a
  // test that needs the status calls the function itself.
  explicit Authorization(std::vector<std::string> rights) {
    AuthorizationRights set;
    for (auto& right : rights) set.items.push_back({right, 0});
    AuthorizationCreate(&set, nullptr, kAuthorizationFlagExtendRights, &ref);
  }
  // Frees the reference when the object goes out of scope, also when an ASSERT leaves the test
  // early, so that the count of references in use can return to zero.
  ~Authorization() {
    if (ref) AuthorizationFree(ref, kAuthorizationFlagDefaults);
  }
};

// A copy of the build's bundle whose parts a test may spoil.
QString copyBundle(const QTemporaryDir& dir) {
  // The bundle's path is a literal fixed when the tests are built, which is why it can be joined
  // to "/Contents" without an operator.
  const QString source = QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents");
  const QString target = dir.filePath(QStringLiteral("Copy.app/Contents"));
  for (const QString& file : {QStringLiteral("Info.plist"), QStringLiteral("Resources/") + kLabel + ".sha256",
                              QStringLiteral("Library/LaunchServices/") + kLabel}) {
    // QFile::copy does not create missing folders, so each file's folder is made first.
    QDir().mkpath(QFileInfo(target + "/" + file).absolutePath());
    QFile::copy(source + "/" + file, target + "/" + file);
  }
  // Returns the folder of the application, not its Contents, as setMainBundlePath is given it
  // below.
  return dir.filePath(QStringLiteral("Copy.app"));
}

// The sandbox is declared first, so it is set up before the manager is constructed and taken down
// only after the manager is gone.
class BlessingTest : public ::testing::Test {
 protected:
  morvaleq::testing::HelperSandbox sandbox;
  LaunchdServiceManager manager;

  // Hands back the error and, through `blessed`, the result of the call, so a test can check that
  // the two agree: success without an error, failure with one.
  std::optional<ServiceManagementError> bless(AuthorizationRef authorization, bool* blessed = nullptr) {
    std::optional<ServiceManagementError> error;
    const bool ok = manager.jobBless(QLatin1String(kSMDomainSystemLaunchd), kLabel, authorization, &error);
    if (blessed) *blessed = ok;
    return error;
  }
};

}  // namespace

TEST_F(BlessingTest, TheToolIsCopiedAndRegisteredUnderItsLabel) {
  Authorization authorization({kSMRightBlessPrivilegedHelper});
  bool blessed = false;
  // False here means that the optional is empty, that is, no error was reported.
  EXPECT_FALSE(bless(authorization.ref, &blessed));
  ASSERT_TRUE(blessed);

  QFile installed(sandbox.toolPath()),
      bundled(QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents/Library/LaunchServices/") + kLabel);
  ASSERT_TRUE(installed.open(QIODevice::ReadOnly) && bundled.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE so that a failure does not print two whole binaries.
  EXPECT_TRUE(installed.readAll() == bundled.readAll());
  EXPECT_TRUE(QFileInfo(sandbox.toolPath()).isExecutable());

  QFile registration(sandbox.root() + "/Library/LaunchDaemons/" + kLabel + ".plist");
  ASSERT_TRUE(registration.open(QIODevice::ReadOnly));
  // A list that cannot be parsed turns into an empty map, so the expectations below fail with a
  // message and nothing is read from an empty optional.
  const QVariantMap job = bundle::parsePropertyList(registration.readAll()).value_or(QVariant()).toMap();
  EXPECT_EQ(job.value("Label").toString(), kLabel);
  EXPECT_EQ(job.value("Program").toString(), sandbox.toolPath());
  EXPECT_TRUE(job.value("MachServices").toMap().value(kLabel).toBool());

  // Beside the tool, the user it serves: whoever installed it, in a file only root may change.
  QFile user(sandbox.toolPath() + ".user");
  ASSERT_TRUE(user.open(QIODevice::ReadOnly));
  // The user's number in decimal and a line end: user 1000 gives "1000\n".
  EXPECT_EQ(user.readAll(), QByteArray::number(::getuid()) + '\n');
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(user.fileName()).constData(), &info), 0);
  // The owner may write and everyone may read.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(BlessingTest, NothingIsInstalledWithoutTheRightOrFromASpoiledBundle) {
  QTemporaryDir dir;
  const QString copy = copyBundle(dir);
  // `spoil` is run just before the blessing of its row, and `rights` are those that the
  // authorization asks for.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::vector<std::string> rights;
    int code;
    QString description;
  };
  // The order matters because damage adds up in the one copy. The two rows about rights run while
  // the bundle is still whole, so only the missing right can stop them. By the last row both the
  // digest and the tool are gone, and the error expected is the one for the missing tool, not the
  // one for the digest.
  const Case cases[] = {
      {"no right",
       [] {},
       {},
       kSMErrorAuthorizationFailure,
       "The authorization does not carry the right com.apple.ServiceManagement.blesshelper."},
      {"another right",
       [] {},
       {"system.privilege.admin"},
       kSMErrorAuthorizationFailure,
       "The authorization does not carry the right com.apple.ServiceManagement.blesshelper."},
      {"tool changed after the build",
       [&] {
         // Appending one byte leaves the tool in place and changes its digest, so the file is
         // found but no longer matches the record.
         QFile tool(copy + "/Contents/Library/LaunchServices/" + kLabel);
         tool.open(QIODevice::Append);
         tool.write("x");
       },
       {kSMRightBlessPrivilegedHelper},
       kSMErrorInvalidSignature,
       "The helper tool com.morvaleq.mac.helper does not match the digest that the application records."},
      {"no recorded digest",
       [&] { QFile::remove(copy + "/Contents/Resources/" + kLabel + ".sha256"); },
       {kSMRightBlessPrivilegedHelper},
       kSMErrorInvalidSignature,
       "The helper tool com.morvaleq.mac.helper does not match the digest that the application records."},
      {"no tool",
       [&] { QFile::remove(copy + "/Contents/Library/LaunchServices/" + kLabel); },
       {kSMRightBlessPrivilegedHelper},
       kSMErrorToolNotValid,
       "The application contains no helper tool com.morvaleq.mac.helper."},
  };
  // Points the manager at the copy, so that the rows damage the copy and not the build's own
  // bundle.
  bundle::Bundle::setMainBundlePath(copy);
  for (const Case& c : cases) {
    c.spoil();
    Authorization authorization(c.rights);
    bool blessed = true;
    const auto error = bless(authorization.ref, &blessed);
    EXPECT_FALSE(blessed) << c.name;
    // Must hold before the error is dereferenced in the next lines.
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->code, c.code) << c.name;
    EXPECT_EQ(error->description, c.description) << c.name;
    // A refused blessing may leave none of its three files behind: the tool, the record of the
    // user and the registration.
    EXPECT_FALSE(QFile::exists(sandbox.toolPath())) << c.name;
    EXPECT_FALSE(QFile::exists(sandbox.toolPath() + ".user")) << c.name;
    EXPECT_FALSE(QFile::exists(sandbox.root() + "/Library/LaunchDaemons/" + kLabel + ".plist")) << c.name;
  }
}

TEST_F(BlessingTest, OnAFullDiskTheInstalledToolStaysAsItWasAndTheErrorSaysWhy) {
  const QByteArray tool = morvaleq::testing::fileBytes(
      QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents/Library/LaunchServices/") + kLabel);
  ASSERT_FALSE(tool.isEmpty());
  // Room for the tool installed before and half of a new one.
  const QString tools = QFileInfo(sandbox.toolPath()).absolutePath();
  // One and a half times the tool, rounded up to whole blocks of 4096 bytes. For a tool of 10,000
  // bytes that is 15,000, rounded up to 16,384: the old tool takes three blocks and one is left,
  // too little for the new one.
  morvaleq::testing::SmallDisk disk(tools, (tool.size() * 3 / 2 + 4095) / 4096 * 4096);
  // Not every machine lets the test mount a disk; it is then skipped with the reason.
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot().toStdString();
  // As long as the real tool but of other content, so only a comparison of the bytes can tell
  // which one is installed.
  const QByteArray older(tool.size(), 'o');
  {
    // The inner block closes the file, so all its bytes are on the small disk before the blessing
    // starts.
    QFile installed(sandbox.toolPath());
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    ASSERT_EQ(installed.write(older), older.size());
  }

  Authorization authorization({kSMRightBlessPrivilegedHelper});
  bool blessed = true;
  const auto error = bless(authorization.ref, &blessed);
  EXPECT_FALSE(blessed);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kSMErrorInternalFailure);
  EXPECT_EQ(error->description,
            "The helper tool could not be copied to " + sandbox.toolPath() + ": No space left on device.");
  // The old tool has to survive whole. Had the new one been written straight over it, the disk
  // would have filled up halfway and left neither.
  EXPECT_TRUE(morvaleq::testing::fileBytes(sandbox.toolPath()) == older);
  // The user's record, written before the tool, had room; nothing half-written is left beside them.
  EXPECT_EQ(QDir(tools).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({kLabel, kLabel + ".user"}));
  // A failed copy must also stop the registration, which would otherwise announce a job that was
  // not installed.
  EXPECT_FALSE(QFile::exists(sandbox.root() + "/Library/LaunchDaemons/" + kLabel + ".plist"));
}

TEST_F(BlessingTest, AClientStartsTheRegisteredJobAndOnlyThat) {
  const std::string service = kLabel.toStdString();
  // Has to come before the blessing, while the label is still unknown to the manager.
  EXPECT_FALSE(manager.startService(service));  // nothing registered yet
  Authorization authorization({kSMRightBlessPrivilegedHelper});
  ASSERT_FALSE(bless(authorization.ref));
  EXPECT_EQ(manager.socketPath(service),
            (sandbox.root() + "/var/run/xpc/" + kLabel + ".socket").toStdString());
  // In the sandbox the service is expected to run as the user who runs the test.
  EXPECT_EQ(manager.expectedPeerUid(service), ::geteuid());
  ASSERT_TRUE(manager.startService(service));
  // Asked straight after the start, without waiting: once startService returns true, a client must
  // be able to connect.
  EXPECT_TRUE(xpc::unixSocketAccepts(manager.socketPath(service)));
  ASSERT_TRUE(sandbox.waitForHelpers(1));
  // Already running: not started twice.
  EXPECT_TRUE(manager.startService(service));
  // A second process would make this 2.
  EXPECT_EQ(sandbox.helperPids().size(), 1);
  // Refused although another job is registered, so the label itself is looked up.
  EXPECT_FALSE(manager.startService("com.example.unregistered"));
}

TEST(Authorization, TheConfiguredAuthorizerAnswersAsTheDeploymentSays) {
  QTemporaryDir root;
  auto& settings = DeploymentSettings::instance();
  // Keeps the test within a temporary folder in place of the real system root.
  settings.override("systemRoot", root.path().toStdString());
  struct Case {
    const char* answer;
    OSStatus status;
  };
  // Each answer that the deployment can configure, with the status that the caller must get for
  // it.
  for (const Case c : {Case{"grant", errAuthorizationSuccess}, Case{"refuse", errAuthorizationDenied},
                       Case{"cancel", errAuthorizationCanceled}}) {
    settings.override("authorizer", c.answer);
    // Lives until the end of the round and is then freed by its destructor, so it leaves nothing
    // for the count at the end.
    Authorization authorization({kSMRightBlessPrivilegedHelper});
    EXPECT_EQ(authorization.ref != nullptr, c.status == errAuthorizationSuccess) << c.answer;
    // Asked a second time by a direct call, because the struct above does not pass on the status.
    AuthorizationRights rights{{{kSMRightBlessPrivilegedHelper, 0}}};
    AuthorizationRef ref = nullptr;
    EXPECT_EQ(AuthorizationCreate(&rights, nullptr, kAuthorizationFlagExtendRights, &ref), c.status)
        << c.answer;
    // Only the granted round leaves a reference to free; the other two keep it null.
    if (ref) AuthorizationFree(ref, 0);
    // An empty reference asks for nothing and is always had.
    EXPECT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagPreAuthorize, &ref),
              errAuthorizationSuccess);
    // Holds in the "grant" round as well: a reference made without any rights does not gain them
    // from a willing authorizer.
    EXPECT_FALSE(authorizationGrants(ref, kSMRightBlessPrivilegedHelper));
    AuthorizationFree(ref, 0);
  }
  // Rights that were never asked for (no extend flag) are not granted.
  settings.override("authorizer", "grant");
  AuthorizationRights rights{{{kSMRightBlessPrivilegedHelper, 0}}};
  AuthorizationRef ref = nullptr;
  // The call succeeds although the right is not given, so the status alone does not show that a
  // right is held; authorizationGrants has to be asked.
  ASSERT_EQ(AuthorizationCreate(&rights, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
  EXPECT_FALSE(authorizationGrants(ref, kSMRightBlessPrivilegedHelper));
  AuthorizationFree(ref, 0);
  // Every reference made in this test, by the struct or directly, has been freed by now.
  EXPECT_EQ(authorizationReferencesInUse(), 0);
  // The settings are one shared instance. Left in place, the overrides would reach later tests and
  // name a system root that is deleted when this test ends.
  settings.clearOverrides();
}
