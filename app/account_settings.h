// Where the account service lives and what this build calls itself there.
// The service URL and the two host suffixes are build-time defaults that
// QSettings keys override; the callback URL and the keyring item follow from
// the build's application id, build number and release flag, which settings
// cannot change. Plain values, safe to copy.
#pragma once

#include <QString>
#include <QUrl>

class QSettings;

namespace tq {

struct AccountSettings {
  static constexpr const char* kServiceUrlKey = "account.serviceURL";
  static constexpr const char* kIdentityHostSuffixKey = "account.identityHostSuffix";
  static constexpr const char* kApiHostSuffixKey = "account.apiHostSuffix";

  QString serviceUrl;  // https://…/account/; config.json is fetched from it
  QString identityHostSuffix;
  QString apiHostSuffix;
  QString applicationId;
  QString buildNumber;  // empty: the build has none
  bool releaseBuild = false;

  // The build's values, each replaced by its key in `settings` when that is
  // present (`settings` may be null).
  static AccountSettings load(const QSettings* settings);

  // The service URL when it is an https URL with a host; otherwise empty,
  // which means that accounts are unavailable in this build.
  QUrl serviceBase() const;

  // <application id>://oauth/callback
  QUrl callbackUrl() const;
  QString callbackScheme() const { return applicationId.toLower(); }

  // The keyring item: service "<application id>.oauth"; account
  // "refresh-token-release" for release builds, else
  // "refresh-token-preview-<version>" (or "…-local" without a version).
  QString keyringService() const;
  QString keyringAccount() const;
};

// True when `text` is a sign-in callback of `scheme` and nothing else: at most
// 8 KiB, a valid URL of that scheme (any case) with host "oauth", path
// "/callback", a query, and no user, port or fragment. Everything a second
// start hands over is checked with this before it reaches the sign-in.
bool isCallbackUrl(const QString& text, const QString& scheme);
// The same with this build's scheme.
bool isCallbackUrl(const QString& text);

// True when `host` is `suffix` or a name inside that domain: the match is on a
// label boundary, so "evilexample.com" is not inside "example.com". A leading
// dot on `suffix` is ignored; an empty suffix matches nothing. Case-insensitive.
bool hostHasSuffix(const QString& host, const QString& suffix);

// `base` with one more path component: "https://a/b/" + "c" gives
// "https://a/b/c", as does "https://a/b" + "c".
QUrl appendingPath(const QUrl& base, const QString& component);

}  // namespace tq
