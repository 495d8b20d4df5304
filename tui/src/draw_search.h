// The symbol search popup: the query with its cursor, the search's message
// (else the keys), and the results as Symbol, Description, Type and Exchange,
// the selected one highlighted. Rows that do not fit are not shown.
#pragma once

#include "app.h"
#include "term/buffer.h"

namespace vellomar {

void draw_search_popup(const App& app, term::Buffer& buffer);

}  // namespace vellomar
