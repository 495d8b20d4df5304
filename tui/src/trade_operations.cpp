/*
 * Splits each trade into a job that makes the broker call and a completion, returned by the job,
 * that applies the result to App. The jobs capture no App reference; only the completion is handed
 * one, so status changes stay out of the broker call.
 */
#include "trade_operations.h"

#include <utility>

#include <fmt/format.h>

#include "number_text.h"

namespace vellomar {

void send_order(App& app, OrderTicket ticket, OrderOutcome on_outcome) {
  // Must be built before the ticket is moved into the job; BUY, 10 and AAPL give "BUY 10 AAPL" for
  // both status and operation name.
  const std::string order = fmt::format("{} {} {}", ticket.side, plain_decimal(ticket.quantity), ticket.symbol);
  app.status = fmt::format("Sending {}…", order);
  run_broker_operation(app, {.what = fmt::format("place_order {}", order),
                             .job = [ticket = std::move(ticket), on_outcome = std::move(on_outcome)](
                                        Broker& broker, std::stop_token) mutable -> Completion {
                               auto placed = broker.place_order(ticket.symbol, ticket.side, ticket.order_type,
                                                                ticket.quantity, ticket.limit_price, std::nullopt,
                                                                ticket.tif, std::nullopt, std::nullopt);
                               // Moves the move-only callback out of the job's own captures, hence
                               // the mutable lambda, so a job can run only once.
                               return [placed = std::move(placed), on_outcome = std::move(on_outcome)](
                                          App& app) mutable { on_outcome(app, placed); };
                             }});
}

void close_position(App& app, std::string position_id, std::string symbol) {
  app.status = fmt::format("Closing {}…", symbol);
  run_broker_operation(app, {.what = fmt::format("close_position {}", symbol),
                             .job = [id = std::move(position_id), symbol](Broker& broker, std::stop_token) {
                               auto closed = broker.close_position(id, symbol);
                               // Holds its own copy of the symbol because it runs after the job
                               // has returned.
                               return [symbol, closed = std::move(closed)](App& app) {
                                 app.status = closed ? fmt::format("Closing {}", symbol)
                                                     : fmt::format("Close error: {}", closed.error().display());
                               };
                             }});
}

}  // namespace vellomar
