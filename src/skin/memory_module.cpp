/*
 * Loads a 32-bit Windows library (PE32) from a byte buffer into mapped memory and finds its
 * exports by name. LoadModuleFromMemory checks the headers, maps the image, copies headers and
 * sections, relocates, binds imports, checks the export tables, protects the pages and then calls
 * the entry point; protection waits until the loader has finished writing to the image. The module
 * object carries the mapping, the loaded libraries and a readable flag for each page, which later
 * lookups consult before they touch memory. FreeMemoryModule undoes a load, whole or partial.
 */
#include "skin/memory_module.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "skin/platform.h"

namespace morvane::skin {

namespace {

constexpr std::uint16_t kMz = 0x5A4D;          // "MZ"
constexpr std::uint32_t kPe = 0x00004550;      // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x010B;   // the optional header of a 32-bit image
constexpr std::uint64_t kFileHeaderSize = 20;
constexpr std::uint64_t kOptionalHeaderFixed = 96;  // PE32 optional header before its data directories
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kImportDescriptorSize = 20;
constexpr std::uint64_t kExportDirectorySize = 40;
constexpr std::uint32_t kMaxImageSize = 256u << 20;  // far beyond any skin library
constexpr std::uint32_t kExportDirectory = 0;
constexpr std::uint32_t kImportDirectory = 1;
constexpr std::uint32_t kRelocationDirectory = 5;
constexpr std::uint16_t kRelocationHighLow = 3;
constexpr std::uint32_t kImportByOrdinal = 0x80000000;
constexpr std::uint32_t kProcessAttach = 1;
constexpr std::uint32_t kProcessDetach = 0;

// Little-endian reads of a byte range, each one only after its bounds have
// been checked by the caller with Has.
struct Bytes {
  // Not owned. A view of the mapped image also sees what is written through the base pointer, so
  // reads after relocation give the relocated values.
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;

  // Compares `length` with what is left instead of adding it to `offset`, so the sum cannot wrap.
  // With size 100, offset 98 and length 4, only 2 bytes are left and the answer is false.
  bool Has(std::uint64_t offset, std::uint64_t length) const { return offset <= size && length <= size - offset; }
  std::uint16_t U16(std::uint64_t o) const { return static_cast<std::uint16_t>(data[o] | data[o + 1] << 8); }
  std::uint32_t U32(std::uint64_t o) const {
    return static_cast<std::uint32_t>(data[o]) | static_cast<std::uint32_t>(data[o + 1]) << 8 |
           static_cast<std::uint32_t>(data[o + 2]) << 16 | static_cast<std::uint32_t>(data[o + 3]) << 24;
  }
  // The NUL-terminated text at `offset`; none when it has no end inside.
  std::optional<std::string_view> CString(std::uint64_t offset) const {
    if (offset >= size) return std::nullopt;
    const void* end = std::memchr(data + offset, 0, size - offset);
    if (!end) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(data + offset),
                            static_cast<const std::uint8_t*>(end) - (data + offset));
  }
};

// Writes byte by byte, so the target needs no alignment; relocation targets and import slots may
// lie at any address.
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

struct Directory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct Section {
  std::string name;
  std::uint64_t headerOffset = 0;  // of its section header, in the image
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawPointer = 0;
  std::uint32_t characteristics = 0;
};

// What the loader takes from the headers of the image bytes. Later steps use
// these checked values, never the copy in the mapped image, which the
// image's own sections could overwrite.
struct Headers {
  std::uint32_t ntOffset = 0;
  std::uint16_t machine = 0;
  // This total and the next one stand in as the size of a section that has no raw bytes of its own
  // (see ProtectSections).
  std::uint32_t sizeOfInitialisedData = 0;
  std::uint32_t sizeOfUninitialisedData = 0;
  std::uint32_t entryPoint = 0;
  std::uint32_t imageBase = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint64_t headerCopy = 0;  // bytes copied from the start of the image
  // Entries the image does not have stay at zero, which the later steps read as "no such
  // directory".
  Directory directories[16];
  std::vector<Section> sections;
};

// Returns false in every case, so that a failed check can record its reason and leave in one
// statement. `error` may be null when the caller wants no reason.
bool Refuse(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// Fills `h` from the raw bytes, and each offset read from them is checked before it is followed.
// The copying steps rely on this: they copy headers and sections without further bounds checks.
bool ParseHeaders(Bytes file, Headers& h, std::string* error) {
  if (!file.Has(0, 64) || file.U16(0) != kMz) return Refuse(error, "the image does not begin with MZ");
  h.ntOffset = file.U32(0x3C);
  const std::uint64_t nt = h.ntOffset;
  if (!file.Has(nt, 4) || file.U32(nt) != kPe) return Refuse(error, "the header offset does not lead to PE\\0\\0");
  if (!file.Has(nt + 4, kFileHeaderSize)) return Refuse(error, "the file header runs past the image");
  h.machine = file.U16(nt + 4);
  const std::uint16_t sectionCount = file.U16(nt + 6);
  const std::uint16_t optionalSize = file.U16(nt + 20);
  const std::uint64_t opt = nt + 4 + kFileHeaderSize;
  if (!file.Has(opt, optionalSize) || optionalSize < kOptionalHeaderFixed)
    return Refuse(error, "the optional header runs past the image or is too short");
  if (file.U16(opt) != kPe32Magic) return Refuse(error, "not a 32-bit image");
  h.sizeOfInitialisedData = file.U32(opt + 8);
  h.sizeOfUninitialisedData = file.U32(opt + 12);
  h.entryPoint = file.U32(opt + 16);
  h.imageBase = file.U32(opt + 28);
  h.sectionAlignment = file.U32(opt + 32);
  h.sizeOfImage = file.U32(opt + 56);
  const std::uint32_t sizeOfHeaders = file.U32(opt + 60);
  if (h.sizeOfImage == 0 || h.sizeOfImage > kMaxImageSize) return Refuse(error, "the image size is 0 or too large");
  // An entry point of 0 passes and means that the image has none; the loader then calls nothing.
  if (h.entryPoint >= h.sizeOfImage) return Refuse(error, "the entry point lies outside the image");

  // The smallest of the declared count, the array's 16 slots and the entries that fit into the
  // optional header. An optional header of 224 bytes has room for (224 - 96) / 8 = 16, one of 112
  // bytes for 2, whatever count it declares.
  const std::uint64_t directoryCount =
      std::min<std::uint64_t>({file.U32(opt + 92), 16, (optionalSize - kOptionalHeaderFixed) / 8});
  for (std::uint64_t i = 0; i < directoryCount; ++i) {
    h.directories[i].rva = file.U32(opt + kOptionalHeaderFixed + 8 * i);
    h.directories[i].size = file.U32(opt + kOptionalHeaderFixed + 8 * i + 4);
  }

  // The headers copied into the image: e_lfanew + SizeOfHeaders bytes, as
  // far as the image bytes and the mapped range reach. The section table
  // must lie inside them, for the loader records each section's address in
  // its header there.
  const std::uint64_t table = opt + optionalSize;
  // With the PE header at 128, an optional header of 224 bytes and 3 sections, the table begins at
  // 128 + 24 + 224 = 376 and ends at 376 + 120 = 496.
  const std::uint64_t tableEnd = table + kSectionHeaderSize * sectionCount;
  if (!file.Has(table, kSectionHeaderSize * sectionCount)) return Refuse(error, "the section table runs past the image");
  h.headerCopy = std::min<std::uint64_t>({nt + sizeOfHeaders, file.size, h.sizeOfImage});
  if (tableEnd > h.headerCopy) return Refuse(error, "the section table lies outside the headers");

  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t o = table + kSectionHeaderSize * i;
    Section s;
    const char* name = reinterpret_cast<const char*>(file.data + o);
    // A name of the full 8 bytes has no NUL behind it, so the length is capped at 8.
    s.name.assign(name, strnlen(name, 8));
    s.headerOffset = o;
    s.virtualAddress = file.U32(o + 12);
    s.rawSize = file.U32(o + 16);
    s.rawPointer = file.U32(o + 20);
    s.characteristics = file.U32(o + 36);
    // A section that began before the end of the table would overwrite section headers, into which
    // the loader writes addresses while it copies.
    if (s.virtualAddress < tableEnd || s.virtualAddress >= h.sizeOfImage)
      return Refuse(error, "section " + s.name + " lies outside the image or over its headers");
    // Without raw bytes the raw pointer is never followed, so it is not checked. The sum below is
    // taken in 64 bits, for a 32-bit one could wrap and pass.
    if (s.rawSize > 0) {
      if (!file.Has(s.rawPointer, s.rawSize)) return Refuse(error, "section " + s.name + " runs past the end of the image bytes");
      if (std::uint64_t{s.virtualAddress} + s.rawSize > h.sizeOfImage)
        return Refuse(error, "section " + s.name + " runs past the image");
    }
    h.sections.push_back(std::move(s));
  }
  return true;
}

// With pages of 0x1000 bytes, 0x1234 goes down to 0x1000 and up to 0x2000; a multiple of the page
// size stays as it is in both.
std::uint64_t RoundDown(std::uint64_t v, std::uint64_t page) { return v / page * page; }
std::uint64_t RoundUp(std::uint64_t v, std::uint64_t page) { return (v + page - 1) / page * page; }

// Walks the relocation blocks, checking each one, and adds `delta` to every
// HIGHLOW target when `apply` is set.
bool Relocate(Bytes image, std::uint8_t* base, const Headers& h, std::uint32_t delta, bool apply, std::string* error) {
  const Directory dir = h.directories[kRelocationDirectory];
  if (dir.size == 0) return true;
  if (!image.Has(dir.rva, dir.size)) return Refuse(error, "the relocation directory runs past the image");
  std::uint64_t offset = dir.rva;
  const std::uint64_t end = std::uint64_t{dir.rva} + dir.size;
  // A block header takes 8 bytes; a shorter rest at the end of the directory is ignored.
  while (end - offset >= 8) {
    const std::uint32_t blockAddress = image.U32(offset);
    const std::uint32_t blockSize = image.U32(offset + 4);
    if (blockAddress == 0 && blockSize == 0) break;  // the end mark some linkers write
    // The lower limit makes sure that each round moves forward, the upper one that `offset` never
    // passes `end`, where the unsigned difference in the loop condition would wrap.
    if (blockSize < 8 || blockSize > end - offset) return Refuse(error, "a relocation block runs past the relocation directory");
    for (std::uint64_t e = offset + 8; e + 2 <= offset + blockSize; e += 2) {
      const std::uint16_t entry = image.U16(e);
      if (entry >> 12 != kRelocationHighLow) continue;  // other types are skipped
      // The upper 4 bits of an entry are its type, the lower 12 an offset from the block's
      // address: entry 0x3A10 in the block for 0x2000 is type 3 and points to 0x2A10.
      const std::uint64_t target = std::uint64_t{blockAddress} + (entry & 0x0FFF);
      if (!image.Has(target, 4)) return Refuse(error, "a relocation points past the image");
      if (apply) Put32(base + target, image.U32(target) + delta);
    }
    offset += blockSize;
  }
  return true;
}

// Fills the import address tables with the addresses the resolver finds. A failure may leave some
// slots filled and some libraries loaded; the caller then frees the whole module.
bool BindImports(Bytes image, MemoryModule& m, const Headers& h, std::string* error) {
  const Directory dir = h.directories[kImportDirectory];
  if (dir.rva == 0) return true;
  for (std::uint64_t d = dir.rva;; d += kImportDescriptorSize) {
    if (!image.Has(d, kImportDescriptorSize)) return Refuse(error, "the import table runs past the image");
    // A descriptor without a name ends the table. The directory's size is not consulted, so a
    // table lacking this end is refused once it reaches the end of the image.
    const std::uint32_t nameRva = image.U32(d + 12);
    if (nameRva == 0) return true;
    const auto library = image.CString(nameRva);
    if (!library) return Refuse(error, "an imported library's name runs past the image");
    const std::string libraryName(*library);
    LibraryHandle handle = m.resolver->Load(libraryName.c_str());
    if (!handle) return Refuse(error, "library " + libraryName + " cannot be loaded");
    // Recorded before any function is looked up, so that FreeMemoryModule releases this library
    // too when a later import fails. A library named by two descriptors is loaded twice and
    // released twice.
    m.modules.push_back(handle);
    // Some images have no separate lookup table; their address table then holds the lookup entries
    // itself. Each entry is read before its own slot is overwritten, so sharing one table works.
    const std::uint32_t lookup = image.U32(d) != 0 ? image.U32(d) : image.U32(d + 16);
    const std::uint32_t addresses = image.U32(d + 16);
    if (addresses == 0) return Refuse(error, "an import of " + libraryName + " has no address table");
    for (std::uint64_t i = 0;; ++i) {
      const std::uint64_t entryAt = lookup + 4 * i;
      const std::uint64_t slotAt = addresses + 4 * i;
      if (!image.Has(entryAt, 4)) return Refuse(error, "an import lookup table runs past the image");
      const std::uint32_t entry = image.U32(entryAt);
      if (entry == 0) break;
      if (!image.Has(slotAt, 4)) return Refuse(error, "an import address table runs past the image");
      std::uintptr_t address = 0;
      std::string what;
      // The top bit marks an import by number: 0x80000011 asks for ordinal 17. Otherwise the entry
      // is the address of a hint and a name.
      if (entry & kImportByOrdinal) {
        const auto ordinal = static_cast<std::uint16_t>(entry & 0xFFFF);
        what = "ordinal " + std::to_string(ordinal);
        address = m.resolver->FindOrdinal(handle, ordinal);
      } else {
        const auto name = image.CString(std::uint64_t{entry} + 2);  // behind the 2-byte hint
        if (!name) return Refuse(error, "an imported name runs past the image");
        what = std::string(*name);
        address = m.resolver->Find(handle, what.c_str());
      }
      if (address == 0) return Refuse(error, "function " + what + " of " + libraryName + " cannot be found");
      // A slot holds 4 bytes, so in a 64-bit process a function above 4 GB would be cut to a wrong
      // address.
      if (address > 0xFFFFFFFFu) return Refuse(error, "function " + what + " of " + libraryName + " lies beyond a 32-bit address");
      Put32(m.base + slotAt, static_cast<std::uint32_t>(address));
    }
  }
}

// Checks the export tables while the pages are not yet protected, so a broken table fails the load
// instead of a later lookup. The counts are held in 64 bits, so that 4 * functions cannot wrap:
// 0x40000001 functions would come to 4 bytes in 32 bits.
bool CheckExports(Bytes image, const Headers& h, std::string* error) {
  const Directory dir = h.directories[kExportDirectory];
  if (dir.size == 0) return true;
  if (!image.Has(dir.rva, kExportDirectorySize)) return Refuse(error, "the export directory runs past the image");
  const std::uint64_t functions = image.U32(dir.rva + 20), names = image.U32(dir.rva + 24);
  const std::uint32_t functionTable = image.U32(dir.rva + 28), nameTable = image.U32(dir.rva + 32),
                      ordinalTable = image.U32(dir.rva + 36);
  if (functions > 0 && !image.Has(functionTable, 4 * functions)) return Refuse(error, "the export function table runs past the image");
  if (names > 0 && (!image.Has(nameTable, 4 * names) || !image.Has(ordinalTable, 2 * names)))
    return Refuse(error, "the export name tables run past the image");
  for (std::uint64_t i = 0; i < names; ++i) {
    if (!image.CString(image.U32(nameTable + 4 * i))) return Refuse(error, "an exported name runs past the image");
  }
  return true;
}

// Whether the whole range lies in the image and on pages still marked readable. With pages of
// 0x1000 bytes, 4 bytes at 0xFFE touch pages 0 and 1, and both must be readable. An empty range
// touches none; it is answered early because the last-byte sum could wrap below zero.
bool Readable(const MemoryModule& m, std::uint64_t rva, std::uint64_t length) {
  if (!Bytes{m.base, m.sizeOfImage}.Has(rva, length)) return false;
  if (length == 0) return true;
  const std::uint64_t page = platform::PageSize();
  for (std::uint64_t p = rva / page; p <= (rva + length - 1) / page; ++p) {
    if (p >= m.readablePages.size() || !m.readablePages[p]) return false;
  }
  return true;
}

// The NUL-terminated text at `rva` inside the readable pages that begin there.
std::optional<std::string_view> ReadableCString(const MemoryModule& m, std::uint64_t rva) {
  const std::uint64_t page = platform::PageSize();
  std::uint64_t limit = rva;
  // Moves `limit` on to the first page that is not readable, or to the end of the image. From
  // 0x1234 it goes to 0x2000, then 0x3000. If the first page is unreadable it stays at `rva`, and
  // there is no text.
  while (limit < m.sizeOfImage && limit / page < m.readablePages.size() && m.readablePages[limit / page])
    limit = std::min<std::uint64_t>(RoundDown(limit, page) + page, m.sizeOfImage);
  if (limit <= rva) return std::nullopt;
  return Bytes{m.base, limit}.CString(rva);
}

// `from` and `to` are page-aligned offsets into the image, and the page at `to` is left out.
void MarkPages(MemoryModule& m, std::uint64_t from, std::uint64_t to, bool readable) {
  const std::uint64_t page = platform::PageSize();
  for (std::uint64_t p = from / page; p < to / page && p < m.readablePages.size(); ++p) m.readablePages[p] = readable;
}

bool ReadableProtection(std::uint32_t protection) {
  // The low byte holds the basic protection; modifiers such as no-cache lie above it in the
  // Windows constants. Execute-only and no-access pages count as unreadable.
  switch (protection & 0xFF) {
    case kPageReadOnly: case kPageReadWrite: case kPageWriteCopy:
    case kPageExecuteRead: case kPageExecuteReadWrite: case kPageExecuteWriteCopy:
      return true;
    default:
      return false;
  }
}

// Step 8: discardable sections give their pages back; the others get the
// protection of their flags. A page shared by two sections takes the later
// one's protection, as on Windows, but a discardable section gives back
// only pages of its own.
bool ProtectSections(MemoryModule& m, const Headers& h, std::string* error) {
  const std::uint64_t page = platform::PageSize();
  for (const Section& s : h.sections) {
    if (s.characteristics & kSectionDiscardable) {
      std::uint64_t next = m.mappedSize;
      for (const Section& other : h.sections) {
        // `next` becomes the start of the nearest section above this one, or stays at the end of
        // the mapping. The section headers need not be in address order, so all are looked at.
        if (other.virtualAddress > s.virtualAddress) next = std::min<std::uint64_t>(next, other.virtualAddress);
      }
      const std::uint64_t from = RoundUp(s.virtualAddress, page);
      // The start is rounded up and the end cut at the next section's page, which keeps shared
      // pages. With 0x1000-byte pages, a section at 0x5000 with 0x1200 raw bytes and a neighbour
      // at 0x6800 gives back only 0x5000 to 0x6000.
      const std::uint64_t to = std::min(RoundUp(std::uint64_t{s.virtualAddress} + s.rawSize, page), RoundDown(next, page));
      if (to > from) {
        if (!platform::Decommit(m.base + from, to - from)) return Refuse(error, "section " + s.name + " cannot be given back");
        // Lookups must not touch these pages any more; the cleared flags make Readable refuse
        // them.
        MarkPages(m, from, to, false);
      }
      continue;
    }
    std::uint64_t size = s.rawSize;
    if (size == 0) {
      if (s.characteristics & kSectionInitialisedData) size = h.sizeOfInitialisedData;
      else if (s.characteristics & kSectionUninitialisedData) size = h.sizeOfUninitialisedData;
    }
    if (size == 0) continue;  // stays as committed
    const std::uint64_t from = RoundDown(s.virtualAddress, page);
    // The optional header's sizes are totals of the image: kept inside it.
    const std::uint64_t to = std::min<std::uint64_t>(RoundUp(std::uint64_t{s.virtualAddress} + size, page), m.mappedSize);
    const std::uint32_t protection = SectionProtection(s.characteristics);
    if (!platform::Protect(m.base + from, to - from, protection)) return Refuse(error, "section " + s.name + " cannot be protected");
    MarkPages(m, from, to, ReadableProtection(protection));
  }
  return true;
}

}  // namespace

std::uint32_t SectionProtection(std::uint32_t c) {
  // Indexed by executable, readable, writable.
  static constexpr std::uint32_t kTable[2][2][2] = {
      {{kPageNoAccess, kPageWriteCopy}, {kPageReadOnly, kPageReadWrite}},
      {{kPageExecute, kPageExecuteWriteCopy}, {kPageExecuteRead, kPageExecuteReadWrite}},
  };
  // Executable and readable but not writable picks kTable[1][1][0], kPageExecuteRead. Writable
  // without readable picks a write-copy protection, which ReadableProtection counts as readable.
  std::uint32_t p = kTable[(c & kSectionExecutable) != 0][(c & kSectionReadable) != 0][(c & kSectionWritable) != 0];
  if (c & kSectionNotCached) p |= kPageNoCache;
  return p;
}

// Returns a module that the caller gives back with FreeMemoryModule, or null with the reason in
// `options.error`. The headers are parsed before anything is mapped, so a refusal there leaves
// nothing to undo.
MemoryModule* LoadModuleFromMemory(std::span<const std::uint8_t> bytes, const LoadOptions& options) {
  const Bytes file{bytes.data(), bytes.size()};
  Headers h;
  if (!ParseHeaders(file, h, options.error)) return nullptr;

  std::uint8_t* base = platform::MapImage(h.imageBase, h.sizeOfImage, options.tryPreferredBase, /*low=*/true);
  if (!base) {
    Refuse(options.error, "no address space for the image");
    return nullptr;
  }
  auto* m = new MemoryModule;
  m->base = base;
  m->headers = base + h.ntOffset;
  m->sizeOfImage = h.sizeOfImage;
  // With 0x1000-byte pages an image of 0x12345 bytes maps 0x13000. Bounds checks on image contents
  // use `sizeOfImage`; protecting and unmapping work on whole pages and use this size.
  m->mappedSize = RoundUp(h.sizeOfImage, platform::PageSize());
  m->preferredBase = h.imageBase;
  m->machine = h.machine;
  m->entryPoint = h.entryPoint;
  m->exportRva = h.directories[kExportDirectory].rva;
  m->exportSize = h.directories[kExportDirectory].size;
  // Only the pointer is kept, and freeing the module uses it again: a resolver given in the
  // options must outlive the module.
  m->resolver = options.resolver ? options.resolver : &platform::SystemResolver();
  m->readablePages.assign(m->mappedSize / platform::PageSize(), 1);
  // Every failure from here on goes through this. `initialised` is still false then, so the entry
  // point gets no detach call; the libraries loaded so far and the mapping are given back.
  auto fail = [&] {
    FreeMemoryModule(m);
    return nullptr;
  };

  // Headers, with the actual base in the copy's ImageBase.
  const auto actualBase = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base));
  std::memcpy(base, file.data, h.headerCopy);
  Put32(m->headers + 4 + kFileHeaderSize + 28, actualBase);

  // Sections; each one's address goes into its header's physical-address field.
  for (const Section& s : h.sections) {
    if (s.rawSize > 0) {
      std::memcpy(base + s.virtualAddress, file.data + s.rawPointer, s.rawSize);
    } else if (h.sectionAlignment > 0) {
      // A section without raw bytes is cleared for one alignment unit, cut at the end of the
      // image: with alignment 0x1000, a section at 0x8800 in an image of 0x9000 bytes gets 0x800
      // zero bytes.
      std::memset(base + s.virtualAddress, 0, std::min<std::uint64_t>(h.sectionAlignment, h.sizeOfImage - s.virtualAddress));
    }
    Put32(base + s.headerOffset + 8, actualBase + s.virtualAddress);
  }

  const Bytes image{base, h.sizeOfImage};
  // Wraps modulo 2^32, which also serves a base below the preferred one. Preferred 0x10000000 and
  // actual 0x00A50000 give 0xF0A50000; adding that to a stored 0x10002A10 yields 0x00A52A10.
  const std::uint32_t delta = actualBase - h.imageBase;
  // The blocks are walked even at the preferred base, where nothing is added, so a broken table is
  // refused wherever the image lands.
  if (!Relocate(image, base, h, delta, reinterpret_cast<std::uintptr_t>(base) != h.imageBase, options.error)) return fail();
  if (!BindImports(image, *m, h, options.error)) return fail();
  if (!CheckExports(image, h, options.error)) return fail();
  if (!ProtectSections(*m, h, options.error)) return fail();

  // An image for a machine this process cannot run is still loaded, and its exports can be looked
  // up; its entry point is called neither now nor when it is freed.
  if (h.entryPoint != 0 && platform::CanRunMachine(h.machine)) {
    if (!platform::CallEntry(base + h.entryPoint, base, kProcessAttach)) {
      Refuse(options.error, "the entry point refused the attach");
      return fail();
    }
    m->initialised = true;
  }
  return m;
}

// Goes through the names in table order and takes the first exact, case-sensitive match. The
// name's position selects an entry of the ordinal table, and that entry is the index into the
// function table: if name 2 has ordinal entry 5, the result is function 5. Null when there is no
// usable match.
void* FindExportByName(const MemoryModule* m, std::string_view name) {
  if (!m || m->exportSize == 0) return nullptr;
  const Bytes image{m->base, m->sizeOfImage};
  const std::uint32_t dir = m->exportRva;
  // Checked again although the load did so, because ProtectSections may since have given pages
  // back or made them unreadable.
  if (!Readable(*m, dir, kExportDirectorySize)) return nullptr;
  const std::uint64_t functions = image.U32(dir + 20), names = image.U32(dir + 24);
  const std::uint32_t functionTable = image.U32(dir + 28), nameTable = image.U32(dir + 32),
                      ordinalTable = image.U32(dir + 36);
  if (functions == 0 || names == 0) return nullptr;
  if (!Readable(*m, functionTable, 4 * functions) || !Readable(*m, nameTable, 4 * names) ||
      !Readable(*m, ordinalTable, 2 * names))
    return nullptr;
  for (std::uint64_t i = 0; i < names; ++i) {
    const std::uint32_t nameRva = image.U32(nameTable + 4 * i);
    const auto exported = ReadableCString(*m, nameRva);
    // A name on an unreadable page is passed over, so the names behind it can still be found.
    if (!exported || *exported != name) continue;
    const std::uint16_t index = image.U16(ordinalTable + 2 * i);
    if (index >= functions) return nullptr;
    const std::uint32_t rva = image.U32(functionTable + 4 * std::uint64_t{index});
    if (rva == 0 || rva >= m->sizeOfImage) return nullptr;
    // An address inside the export directory is the text of a forward to another library, not
    // code. For a directory at 0x6000 of 0x200 bytes, 0x6150 is such a text.
    if (rva >= dir && rva - dir < m->exportSize) return nullptr;  // forwarded: not followed
    return m->base + rva;
  }
  return nullptr;
}

// The order matters: the detach call runs image code, which may use imported functions, so the
// libraries are released after it, last loaded first. The mapping goes once nothing needs it. Null
// is accepted.
void FreeMemoryModule(MemoryModule* m) {
  if (!m) return;
  if (m->initialised) platform::CallEntry(m->base + m->entryPoint, m->base, kProcessDetach);
  for (auto it = m->modules.rbegin(); it != m->modules.rend(); ++it) m->resolver->Release(*it);
  m->modules.clear();
  platform::UnmapImage(m->base, m->mappedSize);
  delete m;
}

}  // namespace morvane::skin
