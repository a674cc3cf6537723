/*
 * Connects the transducer library to the engine's files and errors. Writing runs a builder over an
 * adapter that puts each chunk into an engine File, then cuts the file to the written length and
 * syncs it. Opening gets the image by mapping or by reading, and both ways pass through verified
 * before a TermDictionary exists. Lookups and walks run on that image, and the transducer's errors
 * are turned into engine errors at each call. A walk step has three outcomes: an error, the end,
 * or a term with its value.
 */
#include "lib/engine/src/dictionary/term_dictionary.h"

#include <optional>

#include "lib/common/try.h"

namespace vimo::engine {
namespace {

// Streams the builder's bytes into an engine File; keeps the engine's own error so that a
// failed write comes back unchanged instead of as the transducer's copy of it.
class FileSinkAdapter final : public transducer::Sink {
 public:
  // Keeps only a reference, so the File must outlive the adapter.
  explicit FileSinkAdapter(File& file) : file_(file) {}

  std::expected<std::size_t, transducer::IoError> write_some(
      std::span<const std::uint8_t> data) override {
    // Each chunk goes right behind the last one, from offset 0, whatever the file held before.
    auto written = file_.write_at(
        offset_, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!written) {
      transducer::IoError io{{}, written.error().to_string()};
      // The transducer's error gets a code only when the engine error is an I/O error; otherwise
      // the text alone tells the cause.
      if (const auto* e = written.error().get_if<Error::IOError>()) io.code = e->error.code();
      // Comes after the text and code are taken, since the move empties the error.
      failure_ = std::move(written).error();
      return std::unexpected(std::move(io));
    }
    // Moves on only after a successful write, so offset() is the number of image bytes written so
    // far.
    offset_ += data.size();
    return data.size();
  }

  std::uint64_t offset() const { return offset_; }
  const std::optional<Error>& failure() const { return failure_; }

 private:
  File& file_;
  std::uint64_t offset_ = 0;
  std::optional<Error> failure_;
};

// Turns both a failed open and a failed checksum into an engine error, so no caller gets an
// unchecked image.
Result<transducer::FstImage> verified(transducer::Result<transducer::FstImage> image) {
  if (!image) return std::unexpected(Error(image.error()));
  if (auto checked = image->verify_checksum(); !checked) {
    return std::unexpected(Error(checked.error()));
  }
  return std::move(*image);
}

}  // namespace

Result<TermDictionary> TermDictionary::open(FileSystem& fs, const std::filesystem::path& path) {
  // The real file system gets a read-only mapping; the others are read through the
  // interface so that tests stay in memory and see injected faults.
  const bool present = VIMO_TRY(fs.exists(path));
  // Checked before fs.open, which write_term_dictionary also uses to make new files: opening first
  // could leave an empty file behind for a mere read.
  if (!present) return std::unexpected(Error::io_errno(ENOENT));
  // Compares the object, not its type, so a wrapper around the real file system takes the reading
  // path below.
  if (&fs == &FileSystem::real()) {
    auto image = VIMO_TRY(verified(transducer::FstImage::open_file(path)));
    return TermDictionary(std::move(image));
  }
  auto file = VIMO_TRY(fs.open(path));
  const std::uint64_t size = VIMO_TRY(file->size());
  std::vector<std::uint8_t> bytes(size);
  VIMO_TRY(file->read_exact_at(0, std::span(reinterpret_cast<char*>(bytes.data()), bytes.size())));
  return from_bytes(std::move(bytes));
}

Result<TermDictionary> TermDictionary::from_bytes(std::vector<std::uint8_t> bytes) {
  auto image = VIMO_TRY(verified(transducer::FstImage::open(std::move(bytes))));
  return TermDictionary(std::move(image));
}

Result<std::optional<std::uint64_t>> TermDictionary::get(std::string_view term) const {
  auto found = image_.get(term);
  if (!found) return std::unexpected(Error(found.error()));
  // An absent term is a success that holds no value; only a failed lookup is an error.
  return *found;
}

Result<void> TermDictionary::for_each(const transducer::Automaton& automaton, const Visitor& visit,
                                      transducer::StreamBound lower,
                                      transducer::StreamBound upper) const {
  auto stream =
      transducer::FstStream::create(image_, automaton, std::move(lower), std::move(upper));
  if (!stream) return std::unexpected(Error(stream.error()));
  for (;;) {
    auto item = stream->next();
    if (!item) return std::unexpected(Error(item.error()));
    // An empty item is the normal end of the walk, also when no term matched.
    if (!*item) return {};
    // Returns at once when the visitor fails, so later terms are not visited.
    VIMO_TRY(visit((*item)->key, (*item)->value));
  }
}

Result<std::optional<std::uint64_t>> TermDictionary::first_value_from(std::string_view key) const {
  static const transducer::AlwaysMatch kEvery;
  // With no upper bound, the first item is the smallest term at or above the key. For apple 0,
  // apply 1 and banana 2, the key "appm" gives 2 and "c" gives none.
  auto stream =
      transducer::FstStream::create(image_, kEvery, transducer::StreamBound::included(key));
  if (!stream) return std::unexpected(Error(stream.error()));
  auto item = stream->next();
  if (!item) return std::unexpected(Error(item.error()));
  if (!*item) return std::nullopt;
  return (*item)->value;
}

Result<bool> TermDictionary::values_are_ranks() const {
  auto stream = transducer::FstStream::all(image_);
  if (!stream) return std::unexpected(Error(stream.error()));
  for (std::uint64_t rank = 0;; ++rank) {
    auto item = stream->next();
    if (!item) return std::unexpected(Error(item.error()));
    // Reached with no mismatch, so an empty dictionary counts as ranked.
    if (!*item) return true;
    // Stops at the first value that is off: 0, 1, 3 ends at rank 2.
    if ((*item)->value != rank) return false;
  }
}

Result<std::vector<std::pair<std::string, std::uint64_t>>> TermDictionary::collect_strings() const {
  auto stream = transducer::FstStream::all(image_);
  if (!stream) return std::unexpected(Error(stream.error()));
  auto all = stream->collect_strings();
  if (!all) return std::unexpected(Error(all.error()));
  return std::move(*all);
}

Result<void> write_term_dictionary(
    FileSystem& fs, const std::filesystem::path& path,
    const std::vector<std::pair<std::string_view, std::uint64_t>>& terms) {
  // The lambda refers to terms, which is enough because it is used only during this call.
  return write_term_dictionary(fs, path, terms.size(), [&](std::size_t i) { return terms[i]; });
}

Result<void> write_term_dictionary(
    FileSystem& fs, const std::filesystem::path& path, std::size_t count,
    const std::function<std::pair<std::string_view, std::uint64_t>(std::size_t)>& term) {
  auto file = VIMO_TRY(fs.open(path));
  // Drops the old content first, so a shorter new image has no old bytes behind it.
  VIMO_TRY(file->truncate(0));
  auto owned_sink = std::make_unique<FileSinkAdapter>(*file);
  // The builder takes ownership of the sink; this pointer keeps its offset and stored error within
  // reach.
  FileSinkAdapter* sink = owned_sink.get();
  auto fail = [&](const transducer::TransducerError& e) -> Error {
    // Prefers the engine error kept by the sink, as the transducer's copy has only its text and
    // code. Other faults, such as keys out of order, are converted.
    if (e.is_io() && sink->failure()) return *sink->failure();
    return Error(e);
  };
  auto builder = transducer::FstBuilder::create(std::move(owned_sink));
  if (!builder) return std::unexpected(fail(builder.error()));
  for (std::size_t i = 0; i < count; ++i) {
    const auto [key, value] = term(i);
    // Can fail for the key itself or for a write it sets off; fail tells the two apart.
    if (auto inserted = builder->insert(key, value); !inserted) {
      return std::unexpected(fail(inserted.error()));
    }
  }
  auto finished = std::move(*builder).finish();
  if (!finished) return std::unexpected(fail(finished.error()));
  // Read after finish, so that it includes what finish itself wrote.
  const std::uint64_t length = sink->offset();
  VIMO_TRY(file->truncate(length));
  // Synced last, so success is reported only once the whole image and its length have been handed
  // to storage.
  return file->sync();
}

}  // namespace vimo::engine
