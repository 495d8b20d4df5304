// The short locates popup (L on the main screen): the destinations the
// platform offered and the account's locate requests, live from the
// short-locate events. n starts a request (symbol: the active one, editable;
// quantity typed; Enter sends it, Esc drops it), a accepts the selected
// request's offer and x declines it; Up and Down select; Esc closes. Each
// outcome shows on the popup's own message line while that opening shows,
// and on the status line. On a broker without locates the popup says so.
#pragma once

#include "app.h"
#include "term/input.h"

namespace vellomar {

inline constexpr const char* kNoLocates = "Short locates are not offered by this broker";

void open_short_locates(App& app);
void handle_locates_key(App& app, const term::KeyEvent& key);

// Whether the connected broker takes locate requests.
bool offers_short_locates(const App& app);

}  // namespace vellomar
