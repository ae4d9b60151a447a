#include "skin/skin_call.h"

#include <utility>

#include "skin/platform.h"

namespace morvane::skin {

namespace {

SkinModule* current = nullptr;

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
// A library function of a 32-bit Windows image, called with exactly the
// arguments given: the callee removes them from the stack itself.
template <std::size_t... I>
std::intptr_t CallWith(void* f, const std::intptr_t* a, std::index_sequence<I...>) {
  using Function = std::intptr_t(__stdcall*)(decltype((void)I, std::intptr_t{})...);
  return reinterpret_cast<Function>(f)(a[I]...);
}

template <std::size_t... N>
std::intptr_t CallExport(void* f, std::span<const std::intptr_t> a, std::index_sequence<N...>) {
  std::intptr_t result = 0;
  ((a.size() == N ? (result = CallWith(f, a.data(), std::make_index_sequence<N>{}), true) : false) || ...);
  return result;
}

SkinFunction ExportFunction(void* address) {
  return [address](std::span<const std::intptr_t> a) {
    return CallExport(address, a, std::make_index_sequence<kMaxSkinArguments + 1>{});
  };
}
#endif

}  // namespace

void SkinModule::Register(std::string name, SkinFunction function) { exports_[std::move(name)] = std::move(function); }

const SkinFunction* SkinModule::Find(std::string_view name) const {
  if (auto it = exports_.find(name); it != exports_.end()) return &it->second;
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
  if (module_ && platform::CanRunMachine(module_->machine)) {
    if (void* address = FindExportByName(module_, name))
      return &exports_.emplace(std::string(name), ExportFunction(address)).first->second;
  }
#endif
  return nullptr;
}

void SetSkinModule(SkinModule* module) { current = module; }

SkinModule* CurrentSkinModule() { return current; }

std::intptr_t CallSkinFunction(std::string_view name, std::span<const std::intptr_t> arguments) {
  if (!current || arguments.size() > kMaxSkinArguments) return 0;
  const SkinFunction* f = current->Find(name);
  if (!f || !*f) return 0;
  return (*f)(arguments);
}

}  // namespace morvane::skin
