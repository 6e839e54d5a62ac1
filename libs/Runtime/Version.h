#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Runtime {

// A version number of two to four dot-separated components. A component that a version lacks
// is -1, so it ranks below 0: 8.0 is lower than 8.0.0.
class Version {
 public:
  Version(std::int32_t major, std::int32_t minor, std::int32_t build = -1,
          std::int32_t revision = -1);

  // Each component is a decimal integer within 32 bits, not below 0; white space around it and
  // a leading sign are tolerated. Throws std::invalid_argument or std::out_of_range otherwise.
  static Version Parse(std::string_view text);
  static std::optional<Version> TryParse(std::string_view text);

  std::int32_t Major() const { return major_; }
  std::int32_t Minor() const { return minor_; }
  std::int32_t Build() const { return build_; }
  std::int32_t Revision() const { return revision_; }

  // The dotted form with the components the version has, for example 3.4.1.1057.
  std::string ToString() const;

  friend auto operator<=>(const Version&, const Version&) = default;
  friend bool operator==(const Version&, const Version&) = default;

 private:
  std::int32_t major_;
  std::int32_t minor_;
  std::int32_t build_;
  std::int32_t revision_;
};

}  // namespace Runtime
