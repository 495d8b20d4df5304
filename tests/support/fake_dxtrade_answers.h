// The fake DXtrade platform's built-in answers, apart from its server code:
// the start page, the login and the account switch, whose checks a scripted
// switch may reuse. Each reports what is wrong with a request it cannot
// accept as a violation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_dxtrade.h"

namespace vellomar::testing {

// A start page whose head holds <meta name="csrf" content="{token}">.
std::string default_start_page(std::string_view csrf_token);

struct BuiltinAnswer {
  ScriptedAnswer answer;
  std::optional<std::string> violation;
};

// The answer to a request no test scripted; 404 with a violation for one the
// platform does not serve.
BuiltinAnswer builtin_answer(const FakeDxtrade::Options& options, const std::string& start_page,
                             const RecordedRequest& request);

// Why an account switch to `account` may not happen: 403 unless the request
// carries `csrf_token` once as X-CSRF-Token, 400 for an account not in
// `accounts`; nothing when it may.
std::optional<ScriptedAnswer> switch_refusal(std::string_view csrf_token, const std::vector<std::string>& accounts,
                                             const RecordedRequest& request, std::string_view account);

}  // namespace vellomar::testing
