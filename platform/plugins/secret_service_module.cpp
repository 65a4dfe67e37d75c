// GLib names struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <functional>
#include <utility>

#include "platform/core/async.h"
#include "platform/plugins/secret_service_backend.h"

namespace morvaleq::plugins {

namespace {

using Status = SecretServiceReply::Status;

// Items are found again by this schema's name and by both attributes, since SECRET_SCHEMA_NONE has
// libsecret match the name too. Renaming the schema or an attribute would leave the values already
// stored out of reach of search and clear.
const SecretSchema* secureStoreSchema() {
  static const SecretSchema schema = {"com.morvaleq.mac.SecureStorage",
                                      SECRET_SCHEMA_NONE,
                                      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  // The schema is static, so the pointer stays valid for calls that are still running after their
  // caller has gone.
  return &schema;
}

SecretServiceReply failedReply(const QString& why) { return {Status::Failed, std::nullopt, why}; }

// Takes over the error: its message is copied into the reply before the error is freed, so the
// caller must not touch it again. The fallback text is used only when libsecret gave no error at
// all.
SecretServiceReply replyFromError(GError* error, const char* fallback) {
  SecretServiceReply reply =
      failedReply(error ? QString::fromUtf8(error->message) : QString::fromLatin1(fallback));
  if (error) g_error_free(error);
  return reply;
}

// A service that opens after its deadline is let go with the call's state.
struct OpenedSecretService {
  // Holds one reference, or null once connect() has taken the service over. Then the destructor
  // has nothing to release.
  SecretService* service = nullptr;
  ~OpenedSecretService() {
    if (service) g_object_unref(service);
  }
};

// State shared by the waiting coroutine and the GLib callback, each holding its own shared_ptr.
// Whichever finishes last releases it, so neither a timeout nor a late answer finds it freed.
struct PendingSecretCall {
  GCancellable* cancellable = g_cancellable_new();
  Completer<SecretServiceReply> done;
  // Turns the GLib result into a reply. It may run after the coroutine that made it has ended, so
  // it must own whatever it captures.
  std::function<SecretServiceReply(GObject*, GAsyncResult*)> finish;
  ~PendingSecretCall() { g_object_unref(cancellable); }
};

// Runs on the GLib loop when a call ends, whether answered, failed or cancelled.
void finishSecretCall(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the heap-allocated shared_ptr that runSecretCall passed as data, and frees it on
  // return. This relies on GLib calling back exactly once for each started call: no callback would
  // leak the state, a second one would use freed memory.
  std::unique_ptr<std::shared_ptr<PendingSecretCall>> call(
      static_cast<std::shared_ptr<PendingSecretCall>*>(data));
  (*call)->done.complete((*call)->finish(source, result));
}

using StartSecretCall = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
using FinishSecretCall = std::function<SecretServiceReply(GObject*, GAsyncResult*)>;

// Starts the call and waits for its answer until the deadline, then cancels it;
// its late answer finds the call's state still there and goes nowhere. The
// callers hand named functions: GCC 12 destroys a temporary in the arguments
// of an awaited call twice.
QCoro::Task<SecretServiceReply> runSecretCall(qint64 deadlineMs, const StartSecretCall& start,
                                              const FinishSecretCall& finish) {
  auto call = std::make_shared<PendingSecretCall>();
  // A copy, because after a timeout the caller's own function object is gone while the callback
  // still needs it.
  call->finish = finish;
  // start runs here, before the first suspension, so it may capture its caller's locals by
  // reference. The extra shared_ptr is the callback's share of the state.
  start(call->cancellable, &finishSecretCall, new std::shared_ptr<PendingSecretCall>(call));
  const std::optional<SecretServiceReply> reply = co_await withTimeout(call->done.future(), deadlineMs);
  if (reply) co_return *reply;
  // Cancelling does not drop the callback: GLib still delivers it, with a cancelled error, and
  // that is what releases the callback's share of the state.
  g_cancellable_cancel(call->cancellable);
  co_return SecretServiceReply{Status::TimedOut, std::nullopt,
                               QStringLiteral("no answer within %1 ms").arg(deadlineMs)};
}

// Builds the attributes that name one item. The table frees its keys and values with g_free, so
// both are duplicated, the literals too. The caller gets one reference and must release it.
GHashTable* secretAttributes(const QString& account, const QString& key) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("account"), g_strdup(account.toUtf8().constData()));
  g_hash_table_insert(table, g_strdup("key"), g_strdup(key.toUtf8().constData()));
  return table;
}

using StartItemCall =
    std::function<void(SecretService*, GHashTable* attributes, GCancellable*, GAsyncReadyCallback, gpointer)>;

// A call about the item that holds an account's key.
QCoro::Task<SecretServiceReply> runItemCall(qint64 deadlineMs, SecretService* service, const QString& account,
                                            const QString& key, const StartItemCall& start,
                                            const FinishSecretCall& finish) {
  // service is null until connect() has succeeded; the item calls then fail at once instead of
  // waiting for the deadline.
  if (!service) co_return failedReply(QStringLiteral("not connected"));
  // Capturing by reference is enough: runSecretCall runs this before it suspends, and this frame
  // is still waiting for it then.
  const StartSecretCall begin = [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    GHashTable* attributes = secretAttributes(account, key);
    start(service, attributes, cancellable, callback, data);
    // Releases the reference from secretAttributes only after start has returned, as start reads
    // the table.
    g_hash_table_unref(attributes);
  };
  const SecretServiceReply reply = co_await runSecretCall(deadlineMs, begin, finish);
  co_return reply;
}

}  // namespace

// libsecret's calls on the main thread's GLib loop, which the client has
// checked is running.
class LibsecretBackend final : public SecretServiceBackend {
 public:
  explicit LibsecretBackend(qint64 deadlineMs) : deadlineMs_(deadlineMs) {}
  ~LibsecretBackend() override {
    if (service_) g_object_unref(service_);
  }
  QCoro::Task<SecretServiceReply> connect() override;
  QCoro::Task<SecretServiceReply> lookup(QString account, QString key) override;
  QCoro::Task<SecretServiceReply> store(QString account, QString key, QString value) override;
  QCoro::Task<SecretServiceReply> clear(QString account, QString key) override;

 private:
  qint64 deadlineMs_;
  // Owns one reference. Null until connect() succeeds, and null again after a failed attempt, so a
  // later connect() tries anew.
  SecretService* service_ = nullptr;
};

// Opens the service once; a further call after a success returns an empty, successful reply
// without any traffic on the bus.
QCoro::Task<SecretServiceReply> LibsecretBackend::connect() {
  if (service_) co_return SecretServiceReply{};
  // Shared with the finish function below. If the service opens after the deadline, the last owner
  // to go is that function, and the service is released with it.
  auto opened = std::make_shared<OpenedSecretService>();
  // A service of this client's own, not libsecret's shared one, so that
  // nothing of one client's state reaches another's.
  const StartSecretCall start = [](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, callback,
                        data);
  };
  // Captures opened by value, since it may run after connect() has returned TimedOut. The source
  // object is not needed to finish an open.
  const FinishSecretCall finish = [opened](GObject*, GAsyncResult* result) {
    GError* error = nullptr;
    opened->service = secret_service_open_finish(result, &error);
    if (!opened->service) return replyFromError(error, "the Secret Service did not open");
    g_clear_error(&error);
    return SecretServiceReply{};
  };
  const SecretServiceReply reply = co_await runSecretCall(deadlineMs_, start, finish);
  if (!reply.ok()) co_return reply;
  // Moves the reference out, so that the destructor of opened does not release the service now
  // held by service_.
  service_ = std::exchange(opened->service, nullptr);
  // The shared session connection would end the process when the bus goes.
  g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)), FALSE);
  // Gives the proxy's own D-Bus calls the same limit in milliseconds, in place of D-Bus's default.
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service_), int(deadlineMs_));
  co_return reply;
}

// Gives three answers: success with a value, success without one when no item matches, and Failed
// when an item exists but its secret cannot be had. The caller depends on the last two being kept
// apart.
QCoro::Task<SecretServiceReply> LibsecretBackend::lookup(QString account, QString key) {
  // A search rather than a lookup, which reads a locked item as an absent one.
  // Nothing is unlocked: a prompt would outlast the deadline.
  const StartItemCall start = [](SecretService* service, GHashTable* attributes, GCancellable* cancellable,
                                 GAsyncReadyCallback callback, gpointer data) {
    // LOAD_SECRETS fetches the secret along with the item, so the finish function can read it
    // without another call. Without SECRET_SEARCH_ALL at most one item comes back.
    secret_service_search(service, secureStoreSchema(), attributes, SECRET_SEARCH_LOAD_SECRETS, cancellable,
                          callback, data);
  };
  const FinishSecretCall finish = [](GObject* source, GAsyncResult* result) {
    GError* error = nullptr;
    GList* items = secret_service_search_finish(SECRET_SERVICE(source), result, &error);
    if (error) {
      g_list_free_full(items, g_object_unref);
      return replyFromError(error, "");
    }
    // With no item found this default reply goes back as it is: a success whose value is not set.
    SecretServiceReply reply;
    if (items) {
      SecretItem* item = SECRET_ITEM(items->data);
      // Null for a locked item and also for one whose secret was not loaded. Both take the failure
      // branch, so a value that is held is not reported as absent.
      SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
      if (value) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Copies the bytes before the secret is released. A stored empty text still gives a value,
        // unlike a missing item.
        reply.value = QString::fromUtf8(bytes, qsizetype(length));
        secret_value_unref(value);
      } else {
        reply = failedReply(QStringLiteral("the keyring that holds the value is locked"));
      }
    }
    // The list and a reference to each item belong to this function; an empty list is null, which
    // GLib accepts.
    g_list_free_full(items, g_object_unref);
    return reply;
  };
  const SecretServiceReply reply =
      co_await runItemCall(deadlineMs_, service_, account, key, start, finish);
  co_return reply;
}

QCoro::Task<SecretServiceReply> LibsecretBackend::store(QString account, QString key, QString value) {
  // The label is what a keyring program shows: account "main" and key "token" give "Morvaleq main:
  // token". Searches go by the attributes, not by this text.
  const QString label = QStringLiteral("Morvaleq %1: %2").arg(account, key);
  // value and label live in this coroutine's frame, and start runs before the first suspension, so
  // references to them hold.
  const StartItemCall start = [&value, &label](SecretService* service, GHashTable* attributes,
                                               GCancellable* cancellable, GAsyncReadyCallback callback,
                                               gpointer data) {
    const QByteArray bytes = value.toUtf8();
    // libsecret copies the bytes, so the byte array may go when this function returns although the
    // call is still running.
    SecretValue* secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    // An item with the same attributes in the default collection is updated, so storing a key
    // again replaces its value.
    secret_service_store(service, secureStoreSchema(), attributes, SECRET_COLLECTION_DEFAULT,
                         label.toUtf8().constData(), secret, cancellable, callback, data);
    // Drops this function's own reference; the running call keeps one for as long as it needs the
    // secret.
    secret_value_unref(secret);
  };
  const FinishSecretCall finish = [](GObject* source, GAsyncResult* result) {
    GError* error = nullptr;
    if (!secret_service_store_finish(SECRET_SERVICE(source), result, &error))
      return replyFromError(error, "the Secret Service did not take the value");
    return SecretServiceReply{};
  };
  const SecretServiceReply reply =
      co_await runItemCall(deadlineMs_, service_, account, key, start, finish);
  co_return reply;
}

QCoro::Task<SecretServiceReply> LibsecretBackend::clear(QString account, QString key) {
  const StartItemCall start = [](SecretService* service, GHashTable* attributes, GCancellable* cancellable,
                                 GAsyncReadyCallback callback, gpointer data) {
    // Matches on account and key together, so the account's other keys stay.
    secret_service_clear(service, secureStoreSchema(), attributes, cancellable, callback, data);
  };
  const FinishSecretCall finish = [](GObject* source, GAsyncResult* result) {
    GError* error = nullptr;
    // False without an error: there was nothing to remove.
    if (!secret_service_clear_finish(SECRET_SERVICE(source), result, &error) && error)
      return replyFromError(error, "");
    return SecretServiceReply{};
  };
  const SecretServiceReply reply =
      co_await runItemCall(deadlineMs_, service_, account, key, start, finish);
  co_return reply;
}

}  // namespace morvaleq::plugins

// C linkage keeps the symbol's name unmangled, so it can be found by name in the built module. The
// caller owns the returned backend, which reaches no service until connect() is awaited.
extern "C" Q_DECL_EXPORT morvaleq::plugins::SecretServiceBackend* morvaleqSecretServiceBackend(qint64 deadlineMs) {
  return new morvaleq::plugins::LibsecretBackend(deadlineMs);
}
