// ViewsFileSystem: for tests of the readers that take a file's mapping only where a warm-up
// has touched it. Wraps another FileSystem; a file's view (its mapping on the real file
// system) either waits until `release` is ready (the files in `held`) or holds bytes unlike
// the file's (the files in `false_views`), so that a read through it gives away that it
// took the mapping. Everything else goes to the wrapped file system.
#pragma once

#include <future>
#include <memory>
#include <set>
#include <string>

#include "lib/engine/src/kvstore/file_system.h"

namespace vimo::engine::testing {

class ViewsFileSystem final : public FileSystem {
 public:
  explicit ViewsFileSystem(FileSystem& base = FileSystem::real()) : base_(base) {}

  std::set<std::filesystem::path> held, false_views;
  std::shared_future<void> release;

  Result<void> create_dir_all(const std::filesystem::path& dir) override {
    return base_.create_dir_all(dir);
  }
  Result<bool> exists(const std::filesystem::path& path) override { return base_.exists(path); }
  Result<void> remove(const std::filesystem::path& path) override { return base_.remove(path); }
  using FileSystem::write_file_atomically;
  Result<void> write_file_atomically(const std::filesystem::path& path,
                                     std::span<const std::string_view> pieces) override {
    return base_.write_file_atomically(path, pieces);
  }
  Result<std::unique_ptr<FileLock>> lock(const std::filesystem::path& path) override {
    return base_.lock(path);
  }
  Result<std::unique_ptr<File>> open(const std::filesystem::path& path) override {
    auto file = base_.open(path);
    if (!file) return file;
    return std::make_unique<ViewFile>(std::move(*file),
                                      held.contains(path) ? release : std::shared_future<void>(),
                                      false_views.contains(path));
  }

 private:
  class FalseView final : public FileView {
   public:
    explicit FalseView(std::size_t size) : owned_(size, '\x5A') { bytes_ = owned_; }

   private:
    std::string owned_;
  };

  class ViewFile final : public File {
   public:
    ViewFile(std::unique_ptr<File> file, std::shared_future<void> wait, bool false_view)
        : file_(std::move(file)), wait_(std::move(wait)), false_view_(false_view) {}
    Result<std::uint64_t> size() const override { return file_->size(); }
    Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const override {
      return file_->read_at(offset, out);
    }
    Result<void> write_at(std::uint64_t offset, std::string_view data) override {
      return file_->write_at(offset, data);
    }
    Result<void> truncate(std::uint64_t size) override { return file_->truncate(size); }
    Result<void> sync() override { return file_->sync(); }
    Result<std::shared_ptr<const FileView>> view(bool whole) const override {
      if (wait_.valid()) wait_.wait();
      if (!false_view_) return file_->view(whole);
      auto size = file_->size();
      if (!size) return std::unexpected(std::move(size).error());
      return std::make_shared<const FalseView>(static_cast<std::size_t>(*size));
    }

   private:
    std::unique_ptr<File> file_;
    std::shared_future<void> wait_;
    bool false_view_;
  };

  FileSystem& base_;
};

}  // namespace vimo::engine::testing
