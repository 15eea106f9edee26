#include "media/output_path.hpp"

namespace marquee {

bool is_special_file(const std::filesystem::path& target) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(target, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

std::filesystem::path staging_path_for(const std::filesystem::path& target) {
  if (is_special_file(target)) return target;
  std::filesystem::path staged = target;
  staged += ".partial";
  return staged;
}

void publish_output(const std::filesystem::path& staged, const std::filesystem::path& target) {
  if (staged != target) std::filesystem::rename(staged, target);
}

void discard_staged_output(const std::filesystem::path& staged,
                           const std::filesystem::path& target) {
  std::error_code ignored;
  if (staged != target) std::filesystem::remove_all(staged, ignored);
}

}  // namespace marquee
