// The short locates popup: the destinations, the account's locate requests
// (symbol, quantity, status, offered price, fee and expiry; the selected one
// highlighted), the new request's fields while one is typed, and the popup's
// message (else its keys) on the last line.
#pragma once

#include "app.h"
#include "term/buffer.h"

namespace vellomar {

void draw_locates_popup(const App& app, term::Buffer& buffer);

}  // namespace vellomar
