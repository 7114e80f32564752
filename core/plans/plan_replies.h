// The plan readers' half of the talk with an assistant's own tool: the
// requests sent to `codex app-server` and how the answers that arrive through
// a Replies reader (the tool's standard output) become a Status. An answer
// of any other form gives unavailable() or, for the Codex quota windows and
// credits, no usage; nothing throws. No state of its own: one call per
// child, on the thread that owns its Replies.
#pragma once

#include <functional>
#include <string_view>

#include "core/plans/provider_plans.h"
#include "core/plans/tool_replies.h"

namespace tq::plans {

// The app-server exchange: initialize, read the account and, for a ChatGPT
// sign-in, its rate limits. `send` writes one request line to the tool's
// standard input and says false when that is no longer possible.
Status talkToCodex(Replies& replies, const std::function<bool(std::string_view)>& send);

// What `claude auth status` printed, read to the end of its output.
Status readClaude(Replies& replies);

}  // namespace tq::plans
