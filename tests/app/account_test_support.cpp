/*
 * Connects the account tests to a real Secret Service keyring and to a local test service. Keyring
 * items are read straight through libsecret, while a guard object locks the default collection on
 * construction and unlocks it over D-Bus on destruction. The fixture builds options whose pointers
 * and clock refer to its own members, makes connections from them, and spins the event loop until
 * each asynchronous step has ended. Connections must therefore be destroyed before the fixture.
 */
#include "tests/app/account_test_support.h"

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace tq::testing_account {

namespace {

// What tests/app/with-keyring unlocks the keyring with.
constexpr const char* kKeyringPassword = "tallyquill-test";

// Built once on first use and kept for the life of the process, so the returned pointer stays
// valid. The flag makes a lookup match on the two attributes alone, whatever schema name the item
// was stored under.
const SecretSchema* itemSchema() {
  static const SecretSchema schema = [] {
    // Zeroing the struct also ends the attribute list: libsecret stops at the first entry without
    // a name.
    SecretSchema s{};
    s.name = "org.qt.keychain";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

SecretCollection* defaultCollection(SecretService* service) {
  return secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                          nullptr);
}

}  // namespace

// A failed lookup and an absent item both return nullopt; the failure is told apart by the test
// failure it records.
std::optional<std::string> keyringItem(const AccountSettings& settings) {
  GError* error = nullptr;
  // The temporary UTF-8 buffers live until the whole call ends, so the raw pointers are valid
  // during it. The final nullptr ends the attribute list.
  gchar* secret = secret_password_lookup_sync(itemSchema(), nullptr, &error, "user",
                                              settings.keyringAccount().toUtf8().constData(), "server",
                                              settings.keyringService().toUtf8().constData(), nullptr);
  if (error) {
    ADD_FAILURE() << "keyring lookup: " << error->message;
    g_error_free(error);
  }
  if (!secret) return std::nullopt;
  std::string out(secret);
  secret_password_free(secret);
  return out;
}

LockedKeyring::LockedKeyring() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  SecretCollection* collection = service ? defaultCollection(service) : nullptr;
  EXPECT_TRUE(collection) << "no default keyring to lock";
  if (!collection) return;
  // The list borrows the collection, so freeing the list leaves the reference to be dropped
  // separately.
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr);
  g_list_free(objects);
  // The lock call's result and error are ignored; this check is what reports a collection that
  // stayed open.
  EXPECT_TRUE(secret_collection_get_locked(collection));
  g_object_unref(collection);
  g_object_unref(service);
}

// gnome-keyring unlocks a collection without a prompt only through its own
// interface, with the keyring's password sent in a "plain" session.
LockedKeyring::~LockedKeyring() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    ADD_FAILURE() << "no session bus";
    return;
  }
  // Returns a reply the caller must unref, or null after recording a failure. The call takes over
  // the floating argument variant and gives up after 10000 ms.
  const auto call = [bus](const char* interface, const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  10000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  };
  GVariant* session = call("org.freedesktop.Secret.Service", "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")));
  GVariant* alias = call("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
  if (session && alias) {
    const gchar* sessionPath = nullptr;
    const gchar* collection = nullptr;
    // Both paths are borrowed from inside the replies, so session and alias are released after the
    // unlock call.
    g_variant_get(session, "(v&o)", nullptr, &sessionPath);
    g_variant_get(alias, "(&o)", &collection);
    const std::string password = kKeyringPassword;
    GVariant* none = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
    GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1);
    GVariant* secret = g_variant_new("(o@ay@ays)", sessionPath, none, value, "text/plain");
    if (GVariant* done = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                              g_variant_new("(o@(oayays))", collection, secret))) {
      g_variant_unref(done);
    }
  }
  if (session) g_variant_unref(session);
  if (alias) g_variant_unref(alias);
  g_object_unref(bus);
  EXPECT_EQ(SecretStore::keyringState(), SecretStore::KeyringState::unlocked);
}

AccountFixture::AccountFixture()
    : defaults(QString::fromStdString((dir.path() / "settings.ini").string()), QSettings::IniFormat) {
  // Keyring items and callback schemes of one test are its own.
  name_ = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()).toLower();
}

// The clock reads `now` at each call, so moving it in a test affects a live connection. Opening a
// browser counts as a failure until a test installs its own opener.
AccountOptions AccountFixture::options() {
  AccountOptions options;
  options.settings = settings();
  options.defaults = &defaults;
  options.clock = [this] { return now; };
  options.extraCertificateAuthorities = TestService::authority();
  options.openBrowser = [](const QUrl& url) {
    ADD_FAILURE() << "unexpected sign-in page " << url.toString().toStdString();
    return false;
  };
  return options;
}

std::unique_ptr<AccountConnection> AccountFixture::connection(AccountOptions options) {
  auto account = std::make_unique<AccountConnection>(std::move(options));
  EXPECT_TRUE(waitFor([&] { return !account->loadingToken(); }));
  return account;
}

// The token has to be accepted by the service and stored before the connection is built, because
// the connection reads the keyring as it starts. The settings are also used before options is
// moved from.
std::unique_ptr<AccountConnection> AccountFixture::signedIn(AccountOptions options) {
  service.validRefreshTokens.insert(QStringLiteral("refresh-stored"));
  storeRefreshToken(*options.settings, QStringLiteral("refresh-stored"));
  auto account = connection(std::move(options));
  EXPECT_TRUE(account->connected());
  return account;
}

// The receipts are copied into shared, immutable storage, so the caller's vector need not outlive
// the exchange.
bool AccountFixture::syncNow(AccountConnection& account, const std::vector<Receipt>& receipts,
                             std::optional<bool> coverage) {
  if (!account.sync(std::make_shared<const std::vector<Receipt>>(receipts), coverage)) return false;
  EXPECT_TRUE(waitFor([&] { return !account.busy(); }));
  return true;
}

void AccountFixture::signIn(AccountConnection& account) {
  account.connectAccount();
  EXPECT_TRUE(waitFor([&] { return !account.busy(); }));
}

}  // namespace tq::testing_account
