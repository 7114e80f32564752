// The documents the account service and the client exchange, and the small
// pure helpers of sign-in and sync: form bodies, PKCE tokens, receipt hashes
// and the daily digest's counts. Decoders return none (or an Error) for any
// reply that does not have the expected form; nothing here throws or touches
// the network. Plain values, usable on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "app/account_settings.h"
#include "core/records/provider.h"
#include "core/records/receipt.h"
#include "core/support/instant.h"
#include "core/support/result.h"

namespace tq {

// The service's client configuration (config.json).
struct AccountConfiguration {
  QUrl auth;  // the identity service
  QUrl api;   // the account API
  QString macClient;  // this desktop client's OAuth client id
};

// Decodes config.json: "auth", "api" and "macClient" texts; both URLs must be
// https, "auth" inside the identity host suffix and "api" inside the API host
// suffix. None for anything else.
std::optional<AccountConfiguration> decodeConfiguration(std::string_view json, const AccountSettings& settings);

// The token endpoint's reply.
struct OAuthToken {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  double expiresIn = 0;  // seconds
};
Expected<OAuthToken> decodeToken(std::string_view json);

// The account status the API replies with.
struct AccountStatus {
  std::string accountID;
  bool onboarded = false;
  std::optional<std::string> onboardedAt;  // internet date-time with fraction
  int64_t totalPrompts = 0;
  int64_t freeRemaining = 0;
  bool paid = false;
  std::optional<std::vector<std::string>> acknowledged;  // receipt hashes
  std::optional<std::string> inviteCode;
  std::optional<int64_t> dailyEmailDue;  // seconds since 1970

  bool operator==(const AccountStatus&) const = default;
};
Expected<AccountStatus> decodeAccountStatus(std::string_view json);

// The digest upload's reply: {"accepted": boolean}.
Expected<bool> decodeSnapshotResponse(std::string_view json);

// An onboardedAt text as an instant: an internet date-time that has
// fractional seconds ("2025-01-02T03:04:05.678Z"). Without a fraction, or
// unreadable: none.
std::optional<Instant> parseOnboardedAt(std::string_view text);

// One provider's line of the daily digest.
struct DigestSummary {
  int64_t prompts = 0;  // receipts with a prompt in the period
  int64_t priced = 0;   // of those, the ones with a dollar estimate
  int64_t micros = 0;   // their estimates in millionths of a dollar, each truncated
  bool partial = false;
  bool operator==(const DigestSummary&) const = default;
};

// Codex first, then Claude.
using DigestSummaries = std::array<DigestSummary, 2>;

// Counts the receipts with a prompt whose date, in whole seconds since 1970,
// lies in [due - 86400, due). Each summary starts with `partial`; an
// incomplete or unpriced receipt sets it.
DigestSummaries summarizeDigest(const std::vector<Receipt>& receipts, int64_t due, bool partial);

// {"due":…,"device":"…","collectedAt":…,"providers":{"codex":{…},"claude":{…}}}
std::string encodeDigest(int64_t due, const std::string& device, int64_t collectedAt,
                         const DigestSummaries& providers);

// {"ids":[…]}
std::string encodeUsage(const std::vector<std::string>& hashes);

// An amount in dollars as whole millionths, the fraction dropped (toward
// zero); saturates beyond the 64-bit range.
int64_t truncatedMicros(const Decimal& dollars);

// An application/x-www-form-urlencoded body: fields in ascending name order,
// values percent-encoded (UTF-8, upper-case hex) except A-Z a-z 0-9 - . _ ~,
// names as they are.
QByteArray formBody(const std::map<std::string, std::string>& fields);

// 32 bytes from the system's secure generator, base64url without "=" (43
// characters).
std::string randomToken();

// The PKCE S256 challenge of `verifier`: SHA-256, base64url without "=".
std::string codeChallenge(std::string_view verifier);

// SHA-256 of the receipt id's bytes, as 64 lower-case hex digits.
std::string receiptHash(std::string_view receiptID);

}  // namespace tq
