// The tests' own reading of the fixture library's bytes: just enough of the
// PE layout to find the fields that the tests check or damage, written apart
// from the loader so that the two check each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "skin/memory_module.h"

namespace morvane::skin::test {

struct FixtureSection {
  std::string name;
  std::size_t headerOffset = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawPointer = 0;
  std::uint32_t characteristics = 0;
};

class FixtureImage {
 public:
  // skin_fixture.dll as built for the tests.
  static FixtureImage Load();

  std::vector<std::uint8_t> bytes;

  std::span<const std::uint8_t> span() const { return bytes; }
  std::uint16_t U16(std::size_t offset) const;
  std::uint32_t U32(std::size_t offset) const;
  void Put16(std::size_t offset, std::uint16_t value);
  void Put32(std::size_t offset, std::uint32_t value);

  // Offsets of the headers' fields in the file.
  std::size_t NtOffset() const { return U32(0x3C); }
  std::size_t FileHeader() const { return NtOffset() + 4; }
  std::size_t OptionalHeader() const { return NtOffset() + 24; }
  std::size_t DirectoryEntry(int index) const { return OptionalHeader() + 96 + 8 * index; }
  std::size_t SectionTable() const { return OptionalHeader() + U16(FileHeader() + 16); }

  std::uint32_t ImageBase() const { return U32(OptionalHeader() + 28); }
  std::uint32_t SizeOfImage() const { return U32(OptionalHeader() + 56); }
  std::uint32_t DirectoryRva(int index) const { return U32(DirectoryEntry(index)); }

  std::vector<FixtureSection> Sections() const;
  FixtureSection Section(const std::string& name) const;
  // The file offset of `rva`, which must lie in a section's raw data.
  std::size_t FileOffset(std::uint32_t rva) const;

  // The targets of every HIGHLOW relocation, from the .reloc data.
  std::vector<std::uint32_t> HighLowSites() const;

  // The fixture's own tables: the relocated sites and the address, relative
  // to the base, that each must hold.
  std::uint32_t SitesRva() const;
  std::vector<std::uint32_t> Targets() const;
};

// A resolver of the fake libraries that the fixture imports from; it counts
// the libraries it has given out and not yet got back.
class FakeResolver : public ImportResolver {
 public:
  static constexpr std::uintptr_t kFakeAdd = 0x0A000010;
  static constexpr std::uintptr_t kFakeMul = 0x0A000020;
  static constexpr std::uintptr_t kFakeSeven = 0x0A000070;  // ordinal 7
  static constexpr std::uintptr_t kAuxValue = 0x0A000100;

  struct Library {
    std::map<std::string, std::uintptr_t> names;
    std::map<std::uint16_t, std::uintptr_t> ordinals;
  };
  std::map<std::string, Library> libraries;
  std::vector<std::string> loads;     // in order
  std::vector<std::string> releases;  // in order
  int live = 0;

  FakeResolver();
  LibraryHandle Load(const char* name) override;
  std::uintptr_t Find(LibraryHandle library, const char* name) override;
  std::uintptr_t FindOrdinal(LibraryHandle library, std::uint16_t ordinal) override;
  void Release(LibraryHandle library) override;
  const char* NameOf(LibraryHandle library) const;
};

}  // namespace morvane::skin::test
