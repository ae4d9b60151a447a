/*
 * Reads a built PE library as plain bytes to find its sections, relocations and test tables, and
 * supplies fake import libraries. The lookups build on bounds-checked integer readers, and a
 * relative address goes through the section table to become a file offset. Nothing is cached, so
 * bytes changed by a test take effect in the next call, and damaged headers mislead these lookups
 * too. The resolver logs what it loads and releases.
 */
#include "fixture_image.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace morvane::skin::test {

FixtureImage FixtureImage::Load() {
  std::ifstream in(MORVANE_SKIN_FIXTURE, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " MORVANE_SKIN_FIXTURE);
  FixtureImage image;
  image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return image;
}

// Little-endian, so the bytes 34 12 give 0x1234. An offset past the end makes at() throw.
std::uint16_t FixtureImage::U16(std::size_t o) const { return static_cast<std::uint16_t>(bytes.at(o) | bytes.at(o + 1) << 8); }

// The upper half is widened before the shift, because as a promoted int 0x8000 << 16 would not
// fit.
std::uint32_t FixtureImage::U32(std::size_t o) const { return U16(o) | static_cast<std::uint32_t>(U16(o + 2)) << 16; }

void FixtureImage::Put16(std::size_t o, std::uint16_t v) {
  bytes.at(o) = static_cast<std::uint8_t>(v);
  bytes.at(o + 1) = static_cast<std::uint8_t>(v >> 8);
}

void FixtureImage::Put32(std::size_t o, std::uint32_t v) {
  Put16(o, static_cast<std::uint16_t>(v));
  Put16(o + 2, static_cast<std::uint16_t>(v >> 16));
}

std::vector<FixtureSection> FixtureImage::Sections() const {
  std::vector<FixtureSection> sections;
  const int count = U16(FileHeader() + 2);
  for (int i = 0; i < count; ++i) {
    const std::size_t o = SectionTable() + 40 * i;
    FixtureSection s;
    s.name.assign(reinterpret_cast<const char*>(&bytes.at(o)), 8);
    // A name of eight characters has no terminating zero; all 8 are kept then.
    s.name.resize(s.name.find('\0') == std::string::npos ? 8 : s.name.find('\0'));
    s.headerOffset = o;
    s.virtualSize = U32(o + 8);
    s.virtualAddress = U32(o + 12);
    s.rawSize = U32(o + 16);
    s.rawPointer = U32(o + 20);
    s.characteristics = U32(o + 36);
    sections.push_back(s);
  }
  return sections;
}

FixtureSection FixtureImage::Section(const std::string& name) const {
  for (const FixtureSection& s : Sections()) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("the fixture has no section " + name);
}

std::size_t FixtureImage::FileOffset(std::uint32_t rva) const {
  for (const FixtureSection& s : Sections()) {
    // Bounded by rawSize, not virtualSize, since zero-filled space has no bytes in the file. With
    // a section at 0x1000 stored at 0x400, rva 0x1010 gives 0x410.
    if (rva >= s.virtualAddress && rva < s.virtualAddress + s.rawSize) return s.rawPointer + (rva - s.virtualAddress);
  }
  throw std::runtime_error("no raw data at rva " + std::to_string(rva));
}

std::vector<std::uint32_t> FixtureImage::HighLowSites() const {
  std::vector<std::uint32_t> sites;
  std::size_t at = FileOffset(DirectoryRva(5));
  const std::size_t end = at + U32(DirectoryEntry(5) + 4);
  while (at + 8 <= end) {
    const std::uint32_t page = U32(at), size = U32(at + 4);
    // A block size of 0 would keep the loop at the same place for ever.
    if (size < 8) break;
    for (std::size_t e = at + 8; e + 2 <= at + size; e += 2) {
      // The top 4 bits are the type and the low 12 the offset in the page: 0x3010 on page 0x2000
      // gives 0x2010. Padding entries have type 0 and are skipped.
      if (U16(e) >> 12 == 3) sites.push_back(page + (U16(e) & 0xFFF));
    }
    at += size;
  }
  return sites;
}

// .data begins with fixture_count, fixture_sites and fixture_targets.
std::uint32_t FixtureImage::SitesRva() const { return Section(".data").virtualAddress + 4; }

std::vector<std::uint32_t> FixtureImage::Targets() const {
  const std::size_t data = Section(".data").rawPointer;
  const std::uint32_t count = U32(data);
  std::vector<std::uint32_t> targets;
  // The targets follow the count and the sites: with a count of 10 they start 4 + 40 = 44 bytes
  // in.
  for (std::uint32_t i = 0; i < count; ++i) targets.push_back(U32(data + 4 + 4 * count + 4 * i));
  return targets;
}

FakeResolver::FakeResolver() {
  libraries["fakelib.dll"].names = {{"fake_add", kFakeAdd}, {"fake_mul", kFakeMul}};
  libraries["fakelib.dll"].ordinals = {{7, kFakeSeven}};
  libraries["fakeaux.dll"].names = {{"aux_value", kAuxValue}};
}

LibraryHandle FakeResolver::Load(const char* name) {
  auto it = libraries.find(name);
  if (it == libraries.end()) return nullptr;
  loads.push_back(name);
  ++live;
  // The handle is the address of the map entry, which std::map keeps in place until that entry is
  // erased. The casts in the other methods must name this same pair type.
  return &*it;
}

const char* FakeResolver::NameOf(LibraryHandle library) const {
  return static_cast<const std::pair<const std::string, Library>*>(library)->first.c_str();
}

std::uintptr_t FakeResolver::Find(LibraryHandle library, const char* name) {
  const auto& names = static_cast<std::pair<const std::string, Library>*>(library)->second.names;
  auto it = names.find(name);
  return it == names.end() ? 0 : it->second;
}

std::uintptr_t FakeResolver::FindOrdinal(LibraryHandle library, std::uint16_t ordinal) {
  const auto& ordinals = static_cast<std::pair<const std::string, Library>*>(library)->second.ordinals;
  auto it = ordinals.find(ordinal);
  return it == ordinals.end() ? 0 : it->second;
}

void FakeResolver::Release(LibraryHandle library) {
  releases.push_back(NameOf(library));
  --live;
}

}  // namespace morvane::skin::test
