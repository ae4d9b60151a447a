// Calls into the skin engine: a function found by name in the skin module
// and called with up to 15 integer arguments. Pointers and handles travel as
// std::intptr_t. A name that the module does not have calls nothing and
// gives 0, as does every call while no skin module is loaded.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "skin/memory_module.h"

namespace morvane::skin {

inline constexpr std::size_t kMaxSkinArguments = 15;

using SkinFunction = std::function<std::intptr_t(std::span<const std::intptr_t> arguments)>;

// A skin engine's table of exports. An engine of the program's own registers
// its functions by name; a module loaded from memory adds its exports, which
// are called in the calling convention of Windows library functions where
// the platform can run the module's code (32-bit x86 Windows only).
class SkinModule {
 public:
  SkinModule() = default;
  // The exports of `module` (not owned; it must outlive this module).
  explicit SkinModule(const MemoryModule* module) : module_(module) {}

  void Register(std::string name, SkinFunction function);
  // The function called `name`; null when there is none.
  const SkinFunction* Find(std::string_view name) const;

 private:
  mutable std::map<std::string, SkinFunction, std::less<>> exports_;
  const MemoryModule* module_ = nullptr;
};

// The process-wide skin module: null while none is loaded. Not owned.
void SetSkinModule(SkinModule* module);
SkinModule* CurrentSkinModule();

// Looks `name` up in the skin module and, when found, calls it with
// `arguments`; otherwise (and with more than 15 arguments) calls nothing and
// gives 0. On the user-interface thread only.
std::intptr_t CallSkinFunction(std::string_view name, std::span<const std::intptr_t> arguments);

template <typename... Args>
  requires(std::convertible_to<Args, std::intptr_t> && ...)
std::intptr_t CallSkinFunction(std::string_view name, Args... args) {
  static_assert(sizeof...(Args) <= kMaxSkinArguments, "a skin function takes at most 15 arguments");
  const std::intptr_t values[] = {static_cast<std::intptr_t>(args)..., 0};
  return CallSkinFunction(name, std::span<const std::intptr_t>(values, sizeof...(Args)));
}

}  // namespace morvane::skin
