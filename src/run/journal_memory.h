// What a run journal knows, kept in memory for the lookups of a run: one
// compact record per entry (each string once, digests as 32 bytes) and hash
// indexes into the records. A later entry of the same key takes the place of
// an earlier one in the index; the records themselves are only appended, so
// the index keys (views of the records' addresses) stay valid.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "run/journal_entries.h"

namespace morvane {

class FinishedPictures {
 public:
  // Entries whose digest is not 32 bytes are not kept.
  void Add(const StoredPicture& picture);
  void Add(const UploadedPicture& picture);

  std::optional<StoredPicture> Stored(std::string_view address) const;
  std::optional<UploadedPicture> UploadedFrom(std::string_view address, const UploadParameters& parameters) const;
  std::optional<UploadedPicture> UploadedBytes(std::string_view digest, const UploadParameters& parameters) const;

  // Distinct addresses stored, and distinct addresses and parameters uploaded.
  size_t storedAddresses() const { return storedByAddress_.size(); }
  size_t uploadedAddresses() const { return uploadedByAddress_.size(); }
  void Clear();

 private:
  using Digest = std::array<unsigned char, 32>;
  struct StoredRecord {
    std::string address;
    std::string fileName;
    uint64_t size = 0;
    Digest digest{};
    bool earlier = false;
  };
  struct UploadedRecord {
    std::string address;
    std::string answered;
    Digest digest{};
    uint32_t parameters = 0;  // index into parameters_
    UploadVerdict verdict = UploadVerdict::NotChecked;
    bool earlier = false;
  };
  struct AddressKey {
    std::string_view address;
    uint32_t parameters = 0;
    bool operator==(const AddressKey&) const = default;
  };
  struct DigestKey {
    Digest digest{};
    uint32_t parameters = 0;
    bool operator==(const DigestKey&) const = default;
  };
  struct Hash {
    size_t operator()(const AddressKey& key) const;
    size_t operator()(const DigestKey& key) const;
  };

  std::optional<uint32_t> FindParameters(const UploadParameters& parameters) const;
  UploadedPicture Picture(const UploadedRecord& record) const;

  std::deque<StoredRecord> stored_;
  std::unordered_map<std::string_view, size_t> storedByAddress_;
  // The parameters seen, each once (a run has one or two).
  std::vector<UploadParameters> parameters_;
  std::map<UploadParameters, uint32_t> parameterIndex_;
  std::deque<UploadedRecord> uploaded_;
  std::unordered_map<AddressKey, size_t, Hash> uploadedByAddress_;
  std::unordered_map<DigestKey, size_t, Hash> uploadedByDigest_;
};

}  // namespace morvane
