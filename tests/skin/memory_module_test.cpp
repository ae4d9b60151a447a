// The in-memory module loader on the fixture library built for the tests:
// refusals, relocation away from and at the preferred base, exports, imports
// through a resolver, section protections, and damaged images.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "fixture_image.h"
#include "skin/memory_module.h"
#include "skin/platform.h"

namespace morvane::skin {
namespace {

using test::FakeResolver;
using test::FixtureImage;

// Indices into the data directories of the PE optional header, as DirectoryRva and DirectoryEntry
// take them.
constexpr int kExports = 0, kImports = 1, kRelocations = 5;

// Assembles the value byte by byte, so p need not be aligned. The top byte is widened first,
// because shifting a promoted int by 24 could reach the sign bit.
std::uint32_t Read32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The fields of a 32-bit image can hold just the low half of a 64-bit address, so expectations are
// cut the same way: 0x7F0012340000 becomes 0x12340000.
std::uint32_t Low32(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Declare the resolver before a Loaded that uses it. Destroying the module releases its libraries
// through the resolver, and locals are destroyed in reverse order, so the resolver then outlives
// the module.
struct Loaded {
  MemoryModulePtr module;
  std::string error;
};

// A refused image gives an empty module and the reason in error. Passing false for
// tryPreferredBase makes relocation necessary even where the preferred range is free.
Loaded Load(const FixtureImage& image, FakeResolver& resolver, bool tryPreferredBase = true) {
  Loaded l;
  LoadOptions o;
  o.resolver = &resolver;
  o.tryPreferredBase = tryPreferredBase;
  o.error = &l.error;
  l.module.reset(LoadModuleFromMemory(image.span(), o));
  return l;
}

// Every relocated dword holds the image's own expected address, and the
// relocations of the image are exactly the fixture's sites.
void ExpectSitesHoldTheirTargets(const FixtureImage& image, const MemoryModule& m) {
  const std::vector<std::uint32_t> targets = image.Targets();
  std::vector<std::uint32_t> sites;
  for (std::uint32_t i = 0; i < targets.size(); ++i) sites.push_back(image.SitesRva() + 4 * i);
  // The whole list is compared, so a missing, additional or reordered relocation fails as well.
  // ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_EQ(image.HighLowSites(), sites);
  for (std::size_t i = 0; i < sites.size(); ++i) {
    // The sum wraps at 32 bits, as the loaded dword does. With the base at 0x20000000 and a target
    // of 0x1010, the site must hold 0x20001010.
    EXPECT_EQ(Read32(m.base + sites[i]), Low32(m.base) + targets[i]) << "site " << i;
  }
}

TEST(MemoryModule, RefusesImagesWithoutItsSignatures) {
  struct Case {
    const char* what;
    std::function<void(FixtureImage&)> damage;
    const char* error;
  };
  // The expected texts are parts of the message, in which PE\0\0 is printed with backslashes and
  // digits, not NUL bytes. Cutting to 0x3C leaves 60 bytes of the 64-byte DOS header, ending just
  // before the header offset. An offset 2 bytes before the end leaves room for half of the 4-byte
  // signature.
  const Case cases[] = {
      {"no MZ", [](FixtureImage& f) { f.bytes[0] = 'X'; }, "does not begin with MZ"},
      {"shorter than a DOS header", [](FixtureImage& f) { f.bytes.resize(0x3C); }, "does not begin with MZ"},
      {"header offset past the end", [](FixtureImage& f) { f.Put32(0x3C, static_cast<std::uint32_t>(f.bytes.size()) - 2); }, "PE\\0\\0"},
      {"no PE at the header offset", [](FixtureImage& f) { f.bytes[f.NtOffset()] = 'X'; }, "PE\\0\\0"},
      {"PE without its two zero bytes", [](FixtureImage& f) { f.bytes[f.NtOffset() + 3] = 1; }, "PE\\0\\0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureImage image = FixtureImage::Load();
    c.damage(image);
    FakeResolver resolver;
    // Counted before the load and again after it, so mappings that already existed do not matter.
    // The empty loads list shows that the refusal comes before any library is loaded.
    const std::size_t mappings = platform::LiveMappings();
    Loaded l = Load(image, resolver);
    EXPECT_FALSE(l.module);
    EXPECT_NE(l.error.find(c.error), std::string::npos) << l.error;
    EXPECT_EQ(platform::LiveMappings(), mappings);
    EXPECT_TRUE(resolver.loads.empty());
  }
}

TEST(MemoryModule, RelocatesEveryAddressAwayFromThePreferredBase) {
  const FixtureImage image = FixtureImage::Load();
  FakeResolver resolver;
  Loaded l = Load(image, resolver, /*tryPreferredBase=*/false);
  ASSERT_TRUE(l.module) << l.error;
  const MemoryModule& m = *l.module;
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(m.base), image.ImageBase());
  EXPECT_EQ(m.headers, m.base + image.NtOffset());
  // The 24 skips the 4-byte signature and the 20-byte file header; 28 is the place of ImageBase in
  // the optional header.
  EXPECT_EQ(Read32(m.headers + 24 + 28), Low32(m.base));  // the copy's ImageBase
  ExpectSitesHoldTheirTargets(image, m);
  // Each section's address is recorded in its header, and bytes that are
  // not relocation sites or import slots are copied as they are.
  for (const auto& s : image.Sections()) {
    // Offset 8 of a section header is the virtual size in the file, but the loaded copy must hold
    // the low 32 bits of the section's mapped address there.
    EXPECT_EQ(Read32(m.base + s.headerOffset + 8), Low32(m.base) + s.virtualAddress) << s.name;
  }
  for (const char* name : {".text", ".rdata", ".edata"}) {
    const auto s = image.Section(name);
    EXPECT_EQ(0, std::memcmp(m.base + s.virtualAddress, &image.bytes[s.rawPointer], s.virtualSize)) << name;
  }
}

TEST(MemoryModule, AppliesNoRelocationAtThePreferredBase) {
  const FixtureImage image = FixtureImage::Load();
  FakeResolver resolver;
  Loaded first = Load(image, resolver);
  ASSERT_TRUE(first.module) << first.error;
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(first.module->base), image.ImageBase());
  const auto data = image.Section(".data");
  // The relocated dwords lie in .data. At the preferred base the difference to add is 0, so the
  // section must equal its bytes in the file.
  EXPECT_EQ(0, std::memcmp(first.module->base + data.virtualAddress, &image.bytes[data.rawPointer], data.virtualSize));
  ExpectSitesHoldTheirTargets(image, *first.module);

  // With the preferred range taken, a second copy goes elsewhere and is relocated.
  Loaded second = Load(image, resolver);
  ASSERT_TRUE(second.module) << second.error;
  // The first module is still alive and holds the range; releasing it earlier would leave the
  // preferred base free for this copy.
  EXPECT_NE(second.module->base, first.module->base);
  ExpectSitesHoldTheirTargets(image, *second.module);
}

TEST(MemoryModule, FindsExportsByTheirExactName) {
  const FixtureImage image = FixtureImage::Load();
  FakeResolver resolver;
  Loaded l = Load(image, resolver, false);
  ASSERT_TRUE(l.module) << l.error;
  const std::vector<std::uint32_t> targets = image.Targets();
  const MemoryModule* m = l.module.get();
  // The expected addresses come from the fixture's target table: entry 5 is fixture_answer, and
  // entries 0 and 1 are the two tables themselves. fixture_count is the first dword of .data, so
  // its address is the section's start.
  EXPECT_EQ(FindExportByName(m, "fixture_answer"), m->base + targets[5]);
  EXPECT_EQ(FindExportByName(m, "fixture_sites"), m->base + targets[0]);
  EXPECT_EQ(FindExportByName(m, "fixture_targets"), m->base + targets[1]);
  EXPECT_EQ(FindExportByName(m, "fixture_count"), m->base + image.Section(".data").virtualAddress);
  // Near misses: another case, one character short, one too many, an empty name, and a name that
  // the image imports instead of exporting.
  for (const char* missing : {"Fixture_answer", "fixture_answe", "fixture_answer_", "", "fake_add"}) {
    EXPECT_EQ(FindExportByName(m, missing), nullptr) << missing;
  }
  EXPECT_EQ(FindExportByName(m, "fixture_forward"), nullptr);  // forwarders are not followed
  EXPECT_EQ(FindExportByName(nullptr, "fixture_answer"), nullptr);
}

TEST(MemoryModule, AnOrdinalIndexOutsideTheFunctionTableFindsNothing) {
  FixtureImage image = FixtureImage::Load();
  const std::uint32_t dir = image.DirectoryRva(kExports);
  // Offset 20 of the export directory is the number of functions, and offset 36 the address of the
  // name ordinals. Valid indices run from 0 to functions - 1, so functions is the smallest bad
  // one. The load must still succeed; the lookup of that one name fails.
  const std::uint32_t functions = image.U32(image.FileOffset(dir + 20));
  const std::size_t ordinals = image.FileOffset(image.U32(image.FileOffset(dir + 36)));
  image.Put16(ordinals + 0, static_cast<std::uint16_t>(functions));  // fixture_answer, first by name
  FakeResolver resolver;
  Loaded l = Load(image, resolver, false);
  ASSERT_TRUE(l.module) << l.error;
  EXPECT_EQ(FindExportByName(l.module.get(), "fixture_answer"), nullptr);
  EXPECT_NE(FindExportByName(l.module.get(), "fixture_count"), nullptr);
}

TEST(MemoryModule, BindsImportsByNameAndOrdinalThroughTheResolver) {
  const FixtureImage image = FixtureImage::Load();
  // Declared outside the block so that it survives the module: the end of the block unloads the
  // module, and the releases are counted afterwards.
  FakeResolver resolver;
  {
    Loaded l = Load(image, resolver, false);
    ASSERT_TRUE(l.module) << l.error;
    const MemoryModule& m = *l.module;
    const std::vector<std::uint32_t> targets = image.Targets();
    // Entries 6 to 9 of the target table are the addresses of the import slots, which must hold
    // the resolver's made-up addresses after loading.
    EXPECT_EQ(Read32(m.base + targets[6]), FakeResolver::kFakeAdd);
    EXPECT_EQ(Read32(m.base + targets[7]), FakeResolver::kFakeMul);
    EXPECT_EQ(Read32(m.base + targets[8]), FakeResolver::kFakeSeven);
    EXPECT_EQ(Read32(m.base + targets[9]), FakeResolver::kAuxValue);
    ASSERT_EQ(m.moduleCount(), 2u);
    EXPECT_STREQ(resolver.NameOf(m.modules[0]), "fakeaux.dll");
    EXPECT_STREQ(resolver.NameOf(m.modules[1]), "fakelib.dll");
    EXPECT_EQ(resolver.live, 2);
  }
  EXPECT_EQ(resolver.live, 0);
  EXPECT_EQ(resolver.releases.size(), 2u);
}

TEST(MemoryModule, AnImportThatCannotBeBoundRefusesTheImageAndFreesIt) {
  struct Case {
    const char* what;
    std::function<void(FakeResolver&)> change;
    const char* error;
  };
  // The load binds fakeaux.dll before fakelib.dll, so when something of fakelib.dll is missing at
  // least one library has already been given out. That is why live must be back at 0 after the
  // refusal.
  const Case cases[] = {
      {"missing library", [](FakeResolver& r) { r.libraries.erase("fakelib.dll"); }, "library fakelib.dll cannot be loaded"},
      {"missing function", [](FakeResolver& r) { r.libraries["fakelib.dll"].names.erase("fake_mul"); }, "function fake_mul of fakelib.dll cannot be found"},
      {"missing ordinal", [](FakeResolver& r) { r.libraries["fakelib.dll"].ordinals.clear(); }, "function ordinal 7 of fakelib.dll cannot be found"},
      {"address beyond 32 bits",
       [](FakeResolver& r) { r.libraries["fakeaux.dll"].names["aux_value"] = std::uintptr_t{0xFFFFFFFF} + 1; },
       "function aux_value of fakeaux.dll lies beyond a 32-bit address"},
  };
  const FixtureImage image = FixtureImage::Load();
  for (const Case& c : cases) {
    // Where addresses have 32 bits, 0xFFFFFFFF + 1 wraps to 0, which Find returns for a name that
    // is not there, so the case cannot be built.
    if (sizeof(std::uintptr_t) == 4 && std::string(c.what) == "address beyond 32 bits") continue;
    SCOPED_TRACE(c.what);
    FakeResolver resolver;
    c.change(resolver);
    const std::size_t mappings = platform::LiveMappings();
    Loaded l = Load(image, resolver, false);
    EXPECT_FALSE(l.module);
    EXPECT_EQ(l.error, c.error);
    EXPECT_EQ(platform::LiveMappings(), mappings);
    EXPECT_EQ(resolver.live, 0);
  }
}

#ifndef _WIN32
TEST(MemoryModule, WithoutAResolverAnImageWithImportsIsRefusedHere) {
  const FixtureImage image = FixtureImage::Load();
  std::string error;
  LoadOptions o;
  o.error = &error;
  const std::size_t mappings = platform::LiveMappings();
  EXPECT_EQ(LoadModuleFromMemory(image.span(), o), nullptr);
  EXPECT_EQ(error, "library fakeaux.dll cannot be loaded");
  EXPECT_EQ(platform::LiveMappings(), mappings);
}
#endif

TEST(MemoryModule, ProtectionFollowsTheSectionFlags) {
  constexpr std::uint32_t x = kSectionExecutable, r = kSectionReadable, w = kSectionWritable;
  // Pairs of section flags and the page protection they must give. Write without read gives a
  // write-copy protection, while read and write together give plain read-write. The not-cached
  // flag is added on top of the protection, and the initialised-data flag changes nothing.
  const std::pair<std::uint32_t, std::uint32_t> table[] = {
      {0, kPageNoAccess},
      {w, kPageWriteCopy},
      {r, kPageReadOnly},
      {r | w, kPageReadWrite},
      {x, kPageExecute},
      {x | w, kPageExecuteWriteCopy},
      {x | r, kPageExecuteRead},
      {x | r | w, kPageExecuteReadWrite},
      {r | kSectionNotCached, kPageReadOnly | kPageNoCache},
      {x | r | kSectionNotCached | kSectionInitialisedData, kPageExecuteRead | kPageNoCache},
  };
  for (const auto& [flags, protection] : table) EXPECT_EQ(SectionProtection(flags), protection) << std::hex << flags;
}

#ifdef __linux__
// The permissions of the mapping that holds `address`, as /proc/self/maps shows them.
std::string MappedPermissions(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    char perms[5] = {};
    // The buffer has room for four letters and the terminating zero; the fourth letter, private or
    // shared, is cut off in the result. The range is half open, so an address equal to a mapping's
    // end does not belong to it.
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) == 3 && a >= from && a < to)
      return std::string(perms, 3);
  }
  return "unmapped";
}

TEST(MemoryModule, MapsEachSectionWithItsProtectionAndGivesBackTheDiscardableOne) {
  const FixtureImage image = FixtureImage::Load();
  // The discardable .reloc is expected to allow no access, since its pages are given back once the
  // image is loaded.
  const std::pair<const char*, const char*> expected[] = {
      {".text", "r-x"}, {".xo", "--x"},  {".data", "rw-"},  {".xrw", "rwx"},  {".rdata", "r--"},
      {".noac", "---"}, {".bss", "rw-"}, {".edata", "r--"}, {".idata", "rw-"}, {".reloc", "---"},
  };
  // A section added to the fixture but not to the table fails here instead of going unchecked.
  ASSERT_EQ(image.Sections().size(), std::size(expected));
  EXPECT_TRUE(image.Section(".reloc").characteristics & kSectionDiscardable);
  FakeResolver resolver;
  Loaded l = Load(image, resolver, false);
  ASSERT_TRUE(l.module) << l.error;
  for (const auto& [name, perms] : expected) {
    EXPECT_EQ(MappedPermissions(l.module->base + image.Section(name).virtualAddress), perms) << name;
  }
  const auto bss = image.Section(".bss");
  EXPECT_EQ(std::string(bss.virtualSize, '\0'),
            std::string(reinterpret_cast<const char*>(l.module->base + bss.virtualAddress), bss.virtualSize));
  // Kept because the module object is gone after the reset. The address is then looked up in the
  // list of mappings, not read through.
  const std::uint8_t* base = l.module->base;
  l.module.reset();
  EXPECT_EQ(MappedPermissions(base), "unmapped");
}
#endif

TEST(MemoryModule, TheEntryPointRunsOnlyWhereTheImageCanRun) {
  const FixtureImage image = FixtureImage::Load();
  FakeResolver resolver;
  Loaded l = Load(image, resolver, false);
  // A successful load does not mean that the image was initialised; that depends on whether the
  // platform can run its machine type.
  ASSERT_TRUE(l.module) << l.error;
  EXPECT_EQ(l.module->machine, kMachineI386);
  // On Linux x86-64 an i386 image is never run: it loads, its entry point is
  // not called and it stays uninitialised.
  EXPECT_EQ(l.module->initialised, platform::CanRunMachine(kMachineI386));
#if defined(__linux__)
  EXPECT_FALSE(platform::CanRunMachine(kMachineI386));
#endif
}

// Damaged images: each change below makes one offset, size or count of the
// fixture point outside the image or the mapped range.
struct Damage {
  const char* what;
  std::function<void(FixtureImage&)> apply;
  const char* error;
};

// With a parameterised fixture each damage runs and is reported as a test of its own, so one
// failure does not hide the others.
class DamagedImage : public testing::TestWithParam<Damage> {};

TEST_P(DamagedImage, IsRefusedWithNothingLeftAllocated) {
  FixtureImage image = FixtureImage::Load();
  GetParam().apply(image);
  FakeResolver resolver;
  const std::size_t mappings = platform::LiveMappings();
  Loaded l = Load(image, resolver, false);
  EXPECT_FALSE(l.module);
  EXPECT_NE(l.error.find(GetParam().error), std::string::npos) << l.error;
  EXPECT_EQ(platform::LiveMappings(), mappings);
  // Checks live and not loads: a library may be loaded before the damage is found, provided it has
  // been released again.
  EXPECT_EQ(resolver.live, 0);
}

// Helpers for the table: the file offset of a field of a directory's table.
std::size_t At(const FixtureImage& f, int directory, std::uint32_t field) {
  // FileOffset throws for an rva without raw data, so the directory entry must still be intact
  // when this is called. At(f, kExports, 24) gives the file offset of the export directory's name
  // count.
  return f.FileOffset(f.DirectoryRva(directory) + field);
}

// Several rows start a table just inside the image and let it end outside, so that a check of the
// start alone would pass: the 40-byte export directory at SizeOfImage() - 20 ends 20 bytes too
// far. A function count of 0x40000000 at 4 bytes each makes 2^32, which wraps to 0 in 32-bit
// arithmetic and would look like an empty table. A relocation block of size 4 is smaller than its
// own 8-byte header.
const Damage kDamages[] = {
    {"truncated in the file header", [](FixtureImage& f) { f.bytes.resize(f.FileHeader() + 10); }, "file header runs past"},
    {"truncated in the optional header", [](FixtureImage& f) { f.bytes.resize(f.OptionalHeader() + 60); }, "optional header runs past"},
    {"optional header too short", [](FixtureImage& f) { f.Put16(f.FileHeader() + 16, 64); }, "optional header runs past the image or is too short"},
    {"a 64-bit optional header", [](FixtureImage& f) { f.Put16(f.OptionalHeader(), 0x20B); }, "not a 32-bit image"},
    {"truncated in the section table", [](FixtureImage& f) { f.bytes.resize(f.SectionTable() + 100); }, "section table runs past the image"},
    {"more sections than the image holds", [](FixtureImage& f) { f.Put16(f.FileHeader() + 2, 0xFFFF); }, "section table runs past the image"},
    {"section table beyond the headers", [](FixtureImage& f) { f.Put32(f.OptionalHeader() + 60, 0x100); }, "section table lies outside the headers"},
    {"image size 0", [](FixtureImage& f) { f.Put32(f.OptionalHeader() + 56, 0); }, "image size is 0"},
    {"entry point outside the image", [](FixtureImage& f) { f.Put32(f.OptionalHeader() + 16, f.SizeOfImage()); }, "entry point lies outside"},
    {"section data past the end of the bytes",
     [](FixtureImage& f) { f.Put32(f.Section(".data").headerOffset + 20, static_cast<std::uint32_t>(f.bytes.size()) - 16); },
     "section .data runs past the end of the image bytes"},
    {"truncated in the last section", [](FixtureImage& f) { f.bytes.resize(f.Section(".reloc").rawPointer + 8); },
     "section .reloc runs past the end of the image bytes"},
    {"section past the mapped image", [](FixtureImage& f) { f.Put32(f.Section(".reloc").headerOffset + 12, f.SizeOfImage() - 0x100); },
     "section .reloc runs past the image"},
    {"section outside the image", [](FixtureImage& f) { f.Put32(f.Section(".bss").headerOffset + 12, f.SizeOfImage()); },
     "section .bss lies outside the image"},
    {"section over the headers", [](FixtureImage& f) { f.Put32(f.Section(".text").headerOffset + 12, 0x10); },
     "section .text lies outside the image or over its headers"},
    {"relocation directory past the image",
     [](FixtureImage& f) { f.Put32(f.DirectoryEntry(kRelocations), f.SizeOfImage() - 8); }, "relocation directory runs past the image"},
    {"relocation block past its directory", [](FixtureImage& f) { f.Put32(At(f, kRelocations, 4), 0x400); },
     "relocation block runs past the relocation directory"},
    {"relocation block shorter than its header", [](FixtureImage& f) { f.Put32(At(f, kRelocations, 4), 4); },
     "relocation block runs past the relocation directory"},
    {"relocation past the image", [](FixtureImage& f) { f.Put32(At(f, kRelocations, 0), f.SizeOfImage() - 0x20); },
     "relocation points past the image"},
    {"import table past the image", [](FixtureImage& f) { f.Put32(f.DirectoryEntry(kImports), f.SizeOfImage() - 10); },
     "import table runs past the image"},
    {"library name past the image", [](FixtureImage& f) { f.Put32(At(f, kImports, 12), f.SizeOfImage() + 4); },
     "imported library's name runs past the image"},
    {"lookup table past the image", [](FixtureImage& f) { f.Put32(At(f, kImports, 0), f.SizeOfImage() - 2); },
     "import lookup table runs past the image"},
    {"imported name past the image", [](FixtureImage& f) { f.Put32(f.FileOffset(f.U32(At(f, kImports, 0))), f.SizeOfImage() - 1); },
     "imported name runs past the image"},
    {"address table past the image", [](FixtureImage& f) { f.Put32(At(f, kImports, 16), f.SizeOfImage() - 2); },
     "import address table runs past the image"},
    {"export directory past the image", [](FixtureImage& f) { f.Put32(f.DirectoryEntry(kExports), f.SizeOfImage() - 20); },
     "export directory runs past the image"},
    {"export function count past the image", [](FixtureImage& f) { f.Put32(At(f, kExports, 20), 0x40000000); },
     "export function table runs past the image"},
    {"export name count past the image", [](FixtureImage& f) { f.Put32(At(f, kExports, 24), 0x10000); },
     "export name tables run past the image"},
    {"export name table past the image", [](FixtureImage& f) { f.Put32(At(f, kExports, 32), f.SizeOfImage() - 4); },
     "export name tables run past the image"},
    {"exported name past the image", [](FixtureImage& f) { f.Put32(f.FileOffset(f.U32(At(f, kExports, 32))), f.SizeOfImage()); },
     "exported name runs past the image"},
};

// GoogleTest takes letters, digits and underscores in these names, so other characters become
// underscores: "image size 0" turns into image_size_0. Names must be unique, so two descriptions
// may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Loader, DamagedImage, testing::ValuesIn(kDamages), [](const auto& info) {
  std::string name;
  // The cast is needed because isalnum is undefined for negative char values.
  for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

}  // namespace
}  // namespace morvane::skin
