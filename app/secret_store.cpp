// Implementation details: QtKeychain reaches the Secret Service through
// libsecret's asynchronous calls, which would pop up an unlock dialog for a
// locked collection and wait for the user. So every call first asks libsecret,
// synchronously and without its unlock flag, whether the default collection
// (where QtKeychain stores) exists and is unlocked, and touches nothing
// otherwise. Jobs have no parent: QtKeychain's libsecret callbacks refer to
// the job, so a job must live until it finishes even if this store is gone;
// the connection to its finished signal dies with the store instead.

#include "app/secret_store.h"

#include <mutex>
#include <utility>

#include <QStringDecoder>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <qt6keychain/keychain.h>

namespace tq {

namespace {

// A keyring daemon that does not answer in this time counts as none.
constexpr int kKeyringCallMs = 5000;

// QtKeychain picks KWallet on KDE, whose lock state libsecret cannot see and
// which opens its own dialogs. From QtKeychain 0.15 on QTKEYCHAIN_BACKEND
// overrides that choice: Secret Service it is, everywhere, unless the user
// chose a backend themselves.
void useSecretService() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (qEnvironmentVariableIsEmpty("QTKEYCHAIN_BACKEND")) qputenv("QTKEYCHAIN_BACKEND", "libsecret");
  });
}

#if !TQ_KEYCHAIN_TAKES_BACKEND_SETTING
// Older QtKeychain (Debian 12 has 0.13) ignores the variable and decides by
// the desktop, with these rules: a KDE session (4, 5 or 6) stores in KWallet
// whenever a wallet service answers on the bus.
bool kdeSession() {
  const QByteArray version = qgetenv("KDE_SESSION_VERSION");
  const bool kde = version == "4" || version == "5" || version == "6";
  const QByteArray current = qgetenv("XDG_CURRENT_DESKTOP");
  if (current == "GNOME" || current == "Unity" || current == "XFCE") return false;
  if (current == "KDE") return kde;
  const QByteArray session = qgetenv("DESKTOP_SESSION");
  if (session == "gnome" || session == "xubuntu" || session.contains("xfce")) return false;
  if (session == "kde4") return true;
  if (session == "kde") return kde;
  if (!qgetenv("GNOME_DESKTOP_SESSION_ID").isEmpty()) return false;
  return !qgetenv("KDE_FULL_SESSION").isEmpty() && kde;
}

// A wallet service runs, or would be started by the first call to it.
bool walletOnBus(GDBusConnection* bus) {
  const auto ask = [bus](const gchar* method, GVariant* arguments, const GVariantType* replyType) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, arguments, replyType, G_DBUS_CALL_FLAGS_NONE, kKeyringCallMs, nullptr,
                                       nullptr);
  };
  const char* const wallets[] = {"org.kde.kwalletd6", "org.kde.kwalletd5", "org.kde.kwalletd"};
  bool found = false;
  for (const char* wallet : wallets) {
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", wallet), G_VARIANT_TYPE("(b)"))) {
      gboolean has = FALSE;
      g_variant_get(owned, "(b)", &has);
      g_variant_unref(owned);
      found = found || has;
    }
  }
  if (GVariant* names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) {
      for (const char* wallet : wallets) found = found || g_strcmp0(name, wallet) == 0;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }
  return found;
}
#endif

// True when QtKeychain would keep the item somewhere other than the Secret
// Service seen here; then the keyring counts as missing, since its lock
// state cannot be known and reaching it could prompt.
bool keychainLeavesSecretService([[maybe_unused]] GDBusConnection* bus) {
#if TQ_KEYCHAIN_TAKES_BACKEND_SETTING
  return qgetenv("QTKEYCHAIN_BACKEND") != "libsecret";
#else
  return kdeSession() && walletOnBus(bus);
#endif
}

std::optional<QString> utf8Text(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

SecretStore::SecretStore(QString service, QString account, QObject* parent)
    : QObject(parent), service_(std::move(service)), account_(std::move(account)) {
  useSecretService();
}

bool SecretStore::keychainChoosesByDesktop() {
#if TQ_KEYCHAIN_TAKES_BACKEND_SETTING
  return false;
#else
  return true;
#endif
}

SecretStore::KeyringState SecretStore::keyringState() {
  GError* error = nullptr;
  // libsecret starts the keyring daemon when nobody owns its name yet and
  // waits for it as long as the bus lets it (25 s), on the caller's thread.
  // The start is asked for here with our own limit instead: a daemon that
  // never takes the name (one of another session already runs, say) reads
  // as a missing keyring within seconds.
  GDBusConnection* sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!sessionBus) return KeyringState::missing;
  GVariant* started = g_dbus_connection_call_sync(
      sessionBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
      g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kKeyringCallMs, nullptr, nullptr);
  g_object_unref(sessionBus);
  if (!started) return KeyringState::missing;
  g_variant_unref(started);
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) {
    g_clear_error(&error);
    return KeyringState::missing;
  }
  // Asked afresh each time: libsecret's objects cache the lock state and
  // learn of an unlock only when the daemon signals it, which not all do.
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  const auto call = [bus](const gchar* path, const gchar* interface, const gchar* method, GVariant* arguments,
                          const GVariantType* replyType) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, arguments, replyType,
                                       G_DBUS_CALL_FLAGS_NONE, kKeyringCallMs, nullptr, nullptr);
  };
  KeyringState state = KeyringState::missing;
  if (keychainLeavesSecretService(bus)) {
    g_object_unref(service);
    return state;
  }
  if (GVariant* alias = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                             g_variant_new("(s)", SECRET_COLLECTION_DEFAULT), G_VARIANT_TYPE("(o)"))) {
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    // "/" names no collection: the keyring has no default yet.
    if (g_strcmp0(path, "/") != 0) {
      if (GVariant* locked = call(path, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                  G_VARIANT_TYPE("(v)"))) {
        GVariant* value = nullptr;
        g_variant_get(locked, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
          state = g_variant_get_boolean(value) ? KeyringState::locked : KeyringState::unlocked;
        }
        g_variant_unref(value);
        g_variant_unref(locked);
      }
    }
    g_variant_unref(alias);
  }
  g_object_unref(service);
  return state;
}

void SecretStore::track(QKeychain::Job* job) {
  ++pending_;
  connect(job, &QKeychain::Job::finished, this, [this] { --pending_; });
}

void SecretStore::read(std::function<void(Reading)> done) {
  if (keyringState() != KeyringState::unlocked) {
    QMetaObject::invokeMethod(this, [done = std::move(done)] { done(Reading{}); }, Qt::QueuedConnection);
    return;
  }
  auto* job = new QKeychain::ReadPasswordJob(service_);
  job->setKey(account_);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* finished) {
    auto* read = static_cast<QKeychain::ReadPasswordJob*>(finished);
    Reading reading;
    if (read->error() == QKeychain::EntryNotFound) {
      reading.kind = Reading::Kind::none;
    } else if (read->error() == QKeychain::NoError) {
      std::optional<QString> text = utf8Text(read->binaryData());
      reading.kind = text && !text->isEmpty() ? Reading::Kind::secret : Reading::Kind::none;
      if (text) reading.secret = std::move(*text);
    }
    done(std::move(reading));
  });
  track(job);
  job->start();
}

void SecretStore::write(const QString& secret, std::function<void(bool)> done) {
  if (keyringState() != KeyringState::unlocked) {
    QMetaObject::invokeMethod(this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
    return;
  }
  auto* job = new QKeychain::WritePasswordJob(service_);
  job->setKey(account_);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setTextData(secret);
  connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* finished) {
    done(finished->error() == QKeychain::NoError);
  });
  track(job);
  job->start();
}

void SecretStore::remove(std::function<void()> done) {
  if (keyringState() != KeyringState::unlocked) {
    if (done) QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
    return;
  }
  auto* job = new QKeychain::DeletePasswordJob(service_);
  job->setKey(account_);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  if (done) connect(job, &QKeychain::Job::finished, this, [done = std::move(done)] { done(); });
  track(job);
  job->start();
}

}  // namespace tq
