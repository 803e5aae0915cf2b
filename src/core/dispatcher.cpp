#include "core/dispatcher.hpp"

#include <boost/asio/defer.hpp>

#include "platform/main_thread.hpp"

namespace brindle {
namespace {

// A body that throws is a bug; the page still gets its one answer.
CommandResult failed_with(const std::exception& error) {
  return std::unexpected(Answer(std::string("the command failed: ") + error.what()));
}

Task<void> run_task(Task<CommandResult> task, Reply reply) {
  CommandResult result;
  try {
    result = co_await std::move(task);
  } catch (const std::exception& error) {
    result = failed_with(error);
  }
  reply(std::move(result));
  // A body that never waited (an exchange made right on its pool thread) would have its end
  // posted by co_spawn, which wakes another idle thread just to let it go. Deferred, it ends on
  // this thread, after the reply.
  co_await asio::defer(asio::use_awaitable);
}

CommandResult run_inline(InlineBody body, const CommandContext& call) {
  try {
    return body(call);
  } catch (const std::exception& error) {
    return failed_with(error);
  }
}

// Whether `exchange` took the call on the main loop. Only the thread that runs the loop offers it.
bool taken_on_main_loop(const ExchangeBody& exchange, const CommandContext& call, Reply& reply) {
  if (!exchange.on_main_loop || !runs_main_loop()) return false;
  try {
    return exchange.on_main_loop(call, reply);
  } catch (const std::exception& error) {
    if (reply) reply(failed_with(error));
    return true;
  }
}

}  // namespace

void reply_from_pool(Runtime& runtime, Task<CommandResult> task, Reply reply) {
  runtime.spawn_blocking(run_task(std::move(task), std::move(reply)));
}

Dispatcher::Dispatcher(AppServices services, CommandRegistry commands)
    : services_(std::move(services)), commands_(std::move(commands)) {}

void Dispatcher::dispatch(Invocation call) {
  const CommandBody* body = commands_.find(call.command);
  if (!body) return call.reply(std::unexpected(Answer(command_not_found(call.command))));

  CommandContext context(std::move(call.command), std::move(call.args), managed_, services_);
  if (auto* inline_body = std::get_if<InlineBody>(body))
    return call.reply(run_inline(*inline_body, context));
  if (auto* exchange = std::get_if<ExchangeBody>(body)) {
    if (taken_on_main_loop(*exchange, context, call.reply)) return;
    return reply_from_pool(services_.runtime, exchange->body(std::move(context)),
                           std::move(call.reply));
  }
  services_.runtime.spawn(
      run_task(std::get<TaskBody>(*body)(std::move(context)), std::move(call.reply)));
}

}  // namespace brindle
