// Overloaded: a visitor made of lambdas, for std::visit over a variant.
//
//   std::visit(vimo::Overloaded{[](const A& a) { ... }, [](const B& b) { ... }}, value);
//
// Each lambda handles the alternatives it accepts; a generic `[](const auto&)` catches the
// rest. A plain aggregate: it holds copies of the lambdas and nothing else.
#pragma once

namespace vimo {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace vimo
