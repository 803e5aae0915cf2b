#pragma once
// Command bodies read many fallible values in a row; each failure is the command's answer.

// Declares `var` from a std::expected and returns its error as the command's error value.
// NOLINTBEGIN(bugprone-macro-parentheses): `var` names the variable it declares.
#define BRINDLE_TRY(var, expr) \
  auto var = (expr);           \
  if (!var) return std::unexpected(::brindle::Answer(var.error()))

// The same inside a command task.
#define BRINDLE_CO_TRY(var, expr) \
  auto var = (expr);              \
  if (!var) co_return std::unexpected(::brindle::Answer(var.error()))
// NOLINTEND(bugprone-macro-parentheses)
