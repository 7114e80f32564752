// Receipts for the account tests, the same in every process that makes them.
#pragma once

#include <string>
#include <vector>

#include "app/account_records.h"
#include "core/records/receipt.h"
#include "core/support/decimal.h"
#include "core/support/instant.h"

namespace tq::testing_account {

// Receipts with prompts, one a minute from `startUnix`, newest first as an
// import report lists them; ids "claude:<prefix><i>" with i from 0 (oldest).
inline std::vector<Receipt> prompts(int count, double startUnix, const std::string& prefix = "p") {
  std::vector<Receipt> receipts;
  for (int i = count - 1; i >= 0; --i) {
    Receipt r;
    r.id = "claude:" + prefix + std::to_string(i);
    r.provider = Provider::claude;
    r.date = instantFromUnix(startUnix + 60.0 * i);
    r.prompt = "prompt " + std::to_string(i);
    ModelUsage row;
    row.tokens.input = 10;
    row.equivalentUSD = Decimal::parse("0.0123456");
    r.models.push_back(row);
    receipts.push_back(r);
  }
  return receipts;
}

inline std::vector<std::string> hashesOf(const std::vector<Receipt>& receipts) {
  std::vector<std::string> out;
  for (const Receipt& r : receipts) out.push_back(receiptHash(r.id));
  return out;
}

// 2025-01-01T00:00:00Z, the test service's default onboardedAt.
constexpr double kOnboarded = 1'735'689'600;

}  // namespace tq::testing_account
