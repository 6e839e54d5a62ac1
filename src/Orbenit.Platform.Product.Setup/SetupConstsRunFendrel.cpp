/*
 * Reads one property of a JSON file and separates what may be absent from what is wrong. A null
 * document, or a "run" that is missing or null, gives the default name; an unreadable file,
 * malformed JSON or a value of another type throws.
 */
#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "SetupConsts.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

constexpr const char* kDefaultRunFendrel = "Orbenit.Platform.Deployment.Fendrel";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::system_error(errno, std::generic_category(),
                            "Cannot read \"" + path.string() + "\"");
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    throw std::system_error(errno, std::generic_category(),
                            "Cannot read \"" + path.string() + "\"");
  }
  // The mark is three bytes long, so a file of EF BB BF 7B 7D is handed on as "{}".
  if (text.starts_with(kUtf8ByteOrderMark)) text.erase(0, kUtf8ByteOrderMark.size());
  return text;
}

}  // namespace

std::string SetupConsts::GetRunFendrel(const std::filesystem::path& fendrel_folder) {
  const std::filesystem::path path = fendrel_folder / "fendrel.json";
  // Strict: no comments, no trailing commas.
  const nlohmann::json document = nlohmann::json::parse(ReadText(path));
  if (document.is_null()) return kDefaultRunFendrel;
  if (!document.is_object()) {
    throw std::runtime_error("\"" + path.string() + "\" does not hold a JSON object.");
  }
  auto run = document.find("run");
  // The end check has to come first, because the iterator must not be dereferenced when the
  // property is missing.
  if (run == document.end() || run->is_null()) return kDefaultRunFendrel;
  if (!run->is_string()) {
    throw std::runtime_error("The property \"run\" of \"" + path.string() + "\" is not a string.");
  }
  // An empty string is returned as it stands; it does not select the default.
  return run->get<std::string>();
}

}  // namespace Orbenit::Platform::Product::Setup
