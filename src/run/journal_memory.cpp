/*
 * Keeps finished pictures as appended records and finds them again through hash indexes that hold
 * positions in those records. An Add turns the digest into raw bytes, appends the record and
 * points the indexes at it; a lookup goes from key to position and copies the record out as a full
 * entry. Upload parameters are replaced by a small number, so an upload's key is an address or a
 * digest plus that number. Nothing here locks, so threads that share an object must do so
 * themselves.
 */
#include "run/journal_memory.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace morvane {

namespace {

constexpr size_t kMix = 0x9E3779B97F4A7C15ull;

// The 32 bytes of a digest; false when it is not 32 bytes long.
template <typename Digest>
bool ToDigest(std::string_view bytes, Digest* digest) {
  if (bytes.size() != digest->size()) return false;
  std::memcpy(digest->data(), bytes.data(), bytes.size());
  return true;
}

}  // namespace

size_t FinishedPictures::Hash::operator()(const AddressKey& key) const {
  // The multiplication spreads the small parameter number over the whole word, so one address
  // under numbers 0 and 1 gets different hashes; number 0 leaves the address's hash as it is.
  return std::hash<std::string_view>{}(key.address) ^ (key.parameters * kMix);
}

size_t FinishedPictures::Hash::operator()(const DigestKey& key) const {
  size_t head = 0;  // a digest's bytes are spread evenly already
  std::memcpy(&head, key.digest.data(), sizeof head);
  return head ^ (key.parameters * kMix);
}

void FinishedPictures::Add(const StoredPicture& picture) {
  StoredRecord record{picture.address, picture.fileName, picture.size, {}, picture.earlier};
  if (!ToDigest(picture.digest, &record.digest)) return;
  stored_.push_back(std::move(record));
  // The key views the record's own address, since the caller's string may be gone later. When an
  // address is added a second time, the old key stays and its position goes from 0 to 1, so the
  // old record has to stay too.
  storedByAddress_.insert_or_assign(stored_.back().address, stored_.size() - 1);
}

void FinishedPictures::Add(const UploadedPicture& picture) {
  UploadedRecord record{picture.address, picture.answered, {}, 0, picture.verdict, picture.earlier};
  // Rejected before the parameters are numbered, so a digest of the wrong length changes nothing.
  if (!ToDigest(picture.digest, &record.digest)) return;
  // The new number is the size before the push: the first parameters get 0, the next 1, which is
  // their place in parameters_.
  auto [at, added] = parameterIndex_.try_emplace(picture.parameters, static_cast<uint32_t>(parameters_.size()));
  if (added) parameters_.push_back(picture.parameters);
  record.parameters = at->second;
  uploaded_.push_back(std::move(record));
  const UploadedRecord& kept = uploaded_.back();
  const size_t index = uploaded_.size() - 1;
  uploadedByAddress_.insert_or_assign(AddressKey{kept.address, kept.parameters}, index);
  uploadedByDigest_.insert_or_assign(DigestKey{kept.digest, kept.parameters}, index);
}

std::optional<StoredPicture> FinishedPictures::Stored(std::string_view address) const {
  auto it = storedByAddress_.find(address);
  if (it == storedByAddress_.end()) return std::nullopt;
  const StoredRecord& r = stored_[it->second];
  return StoredPicture{r.address, r.fileName, r.size,
                       std::string(reinterpret_cast<const char*>(r.digest.data()), r.digest.size()), r.earlier};
}

std::optional<uint32_t> FinishedPictures::FindParameters(const UploadParameters& parameters) const {
  auto it = parameterIndex_.find(parameters);
  if (it == parameterIndex_.end()) return std::nullopt;
  return it->second;
}

UploadedPicture FinishedPictures::Picture(const UploadedRecord& r) const {
  UploadedPicture p;
  p.address = r.address;
  p.digest.assign(reinterpret_cast<const char*>(r.digest.data()), r.digest.size());
  p.parameters = parameters_[r.parameters];
  p.answered = r.answered;
  p.verdict = r.verdict;
  p.earlier = r.earlier;
  return p;
}

std::optional<UploadedPicture> FinishedPictures::UploadedFrom(std::string_view address,
                                                              const UploadParameters& parameters) const {
  // Parameters without a number have no uploads yet; the lookup ends here and does not number
  // them.
  const std::optional<uint32_t> index = FindParameters(parameters);
  if (!index) return std::nullopt;
  auto it = uploadedByAddress_.find(AddressKey{address, *index});
  if (it == uploadedByAddress_.end()) return std::nullopt;
  return Picture(uploaded_[it->second]);
}

std::optional<UploadedPicture> FinishedPictures::UploadedBytes(std::string_view digest,
                                                               const UploadParameters& parameters) const {
  DigestKey key;
  const std::optional<uint32_t> index = FindParameters(parameters);
  if (!index || !ToDigest(digest, &key.digest)) return std::nullopt;
  key.parameters = *index;
  auto it = uploadedByDigest_.find(key);
  if (it == uploadedByDigest_.end()) return std::nullopt;
  return Picture(uploaded_[it->second]);
}

// The indexes go before the records whose text their keys view. parameterIndex_ and parameters_
// have to be emptied together, because new numbers come from the size of parameters_.
void FinishedPictures::Clear() {
  storedByAddress_.clear();
  stored_.clear();
  uploadedByAddress_.clear();
  uploadedByDigest_.clear();
  uploaded_.clear();
  parameterIndex_.clear();
  parameters_.clear();
}

}  // namespace morvane
