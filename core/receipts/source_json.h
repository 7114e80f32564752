// The JSON form of one ledger source, as the ledger file and the journal
// hold it, and its strict reader (false with `err` set on anything else).
// Apart from ledger.h, so that what only uses a ledger does not take in the
// JSON parser's header.
#pragma once

#include <string>

#include "core/receipts/ledger.h"
#include "core/support/json_read.h"
#include "core/support/json_writer.h"

namespace tq {

void writeJson(JsonWriter& w, const Source& source);
bool readJson(json::Value v, Source& out, std::string& err);

}  // namespace tq
